# Runs one scenario with ostra-sim and checks what its header lines ask for:
#   # exit: N          the exit code (0 when none is given)
#   # stderr: TEXT     a text that standard error contains (any number of them)
#   # stdout: TEXT     a text that standard output contains
#   # nostderr: TEXT   a text that standard error does not contain
#   # nostdout: TEXT   a text that standard output does not contain
#   # stdin            the scenario goes to standard input instead of `run`
#   # json             --json is given; standard output must be the JSON state
#                      and nothing else, as python3's json module reads it
# A text check that holds on one machine only says which: "# simulated-stderr:
# TEXT" on the simulated machine, "# windows-stderr: TEXT" for ostra.dll under
# Wine (scripts/windows-sim), and so for the other three.
# Header texts may hold any character but a line feed.
# Call: cmake -DSIM=<ostra-sim> -DSCENARIO=<file> -DPYTHON=<python3>
#             -DWORK=<scratch folder> [-DMACHINE=simulated|windows] -P RunScenario.cmake
if(NOT SIM OR NOT SCENARIO OR NOT PYTHON OR NOT WORK)
  message(FATAL_ERROR "SIM, SCENARIO, PYTHON and WORK must be given")
endif()
if(NOT MACHINE)
  set(MACHINE simulated)
endif()

# Semicolons and brackets would cut or join list items; they travel as
# placeholders until the check.
file(READ ${SCENARIO} text)
string(REPLACE ";" "@semicolon@" text "${text}")
string(REPLACE "[" "@open@" text "${text}")
string(REPLACE "]" "@close@" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(header)
foreach(line IN LISTS lines)
  if(line MATCHES "^# (exit|stderr|stdout|nostderr|nostdout|stdin|json)")
    list(APPEND header "${line}")
  elseif(line MATCHES "^# ${MACHINE}-(stderr|stdout|nostderr|nostdout): ")
    string(REGEX REPLACE "^# ${MACHINE}-" "# " line "${line}")
    list(APPEND header "${line}")
  endif()
endforeach()
set(expected_exit 0)
set(from_stdin OFF)
set(json OFF)
set(checks)
foreach(line IN LISTS header)
  if(line MATCHES "^# exit: ([0-9]+)$")
    set(expected_exit ${CMAKE_MATCH_1})
  elseif(line STREQUAL "# stdin")
    set(from_stdin ON)
  elseif(line STREQUAL "# json")
    set(json ON)
  elseif(line MATCHES "^# (stderr|stdout|nostderr|nostdout): (.+)$")
    list(APPEND checks "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}")
  endif()
endforeach()

set(options)
if(json)
  list(APPEND options --json)
endif()
if(from_stdin)
  execute_process(COMMAND ${SIM} ${options} INPUT_FILE ${SCENARIO}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
else()
  execute_process(COMMAND ${SIM} ${options} run ${SCENARIO}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()

set(failures)
if(NOT code STREQUAL expected_exit)
  list(APPEND failures "exit code ${code}, expected ${expected_exit}")
endif()
foreach(check IN LISTS checks)
  string(FIND "${check}" "|" bar)
  string(SUBSTRING "${check}" 0 ${bar} kind)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${check}" ${start} -1 text)
  string(REPLACE "@semicolon@" ";" text "${text}")
  string(REPLACE "@open@" "[" text "${text}")
  string(REPLACE "@close@" "]" text "${text}")
  if(kind MATCHES "stderr$")
    set(stream "${err}")
  else()
    set(stream "${out}")
  endif()
  string(FIND "${stream}" "${text}" found)
  if(kind MATCHES "^no" AND NOT found EQUAL -1)
    list(APPEND failures "${kind}: found '${text}'")
  elseif(NOT kind MATCHES "^no" AND found EQUAL -1)
    list(APPEND failures "${kind}: missing '${text}'")
  endif()
endforeach()
if(json)
  # CMake's reader takes trailing text and trailing commas; python3's does not.
  get_filename_component(name ${SCENARIO} NAME_WE)
  set(json_file ${WORK}/${name}.json)
  file(WRITE ${json_file} "${out}")
  execute_process(
    COMMAND ${PYTHON} -c [[
import json, sys
state = json.load(open(sys.argv[1]))
for part in (state, state["afterUninitialize"]):
    assert isinstance(part["routes"], list) and isinstance(part["filters"], list)
    assert isinstance(part["counts"]["filters"], int)
]] ${json_file}
    RESULT_VARIABLE json_code ERROR_VARIABLE json_error)
  if(NOT json_code EQUAL 0)
    list(APPEND failures "standard output is not the JSON state: ${json_error}")
  endif()
endif()

if(failures)
  string(REPLACE ";" "\n  " failures "${failures}")
  message(FATAL_ERROR "${SCENARIO}:\n  ${failures}\n--- standard output:\n${out}\n--- standard error:\n${err}")
endif()
