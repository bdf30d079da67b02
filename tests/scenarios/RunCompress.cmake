# Runs `ostra-sim compress LIST` and checks that standard output is exactly
# the text of EXPECTED, and that every line of standard error is one of the
# library's prints, "[stdout] ...", of which there is at least one.
# Call: cmake -DSIM=<ostra-sim> -DLIST=<list> -DEXPECTED=<file> -P RunCompress.cmake
if(NOT SIM OR NOT LIST OR NOT EXPECTED)
  message(FATAL_ERROR "SIM, LIST and EXPECTED must be given")
endif()
execute_process(COMMAND ${SIM} compress ${LIST}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${EXPECTED} expected)
set(failures)
if(NOT code EQUAL 0)
  list(APPEND failures "exit code ${code}, expected 0")
endif()
if(NOT out STREQUAL expected)
  list(APPEND failures "standard output is not the text of ${EXPECTED}")
endif()
string(REGEX REPLACE "(\\[stdout\\] still have to deal with ipv6 prefix\\.\\.\\.\n)+" "" rest "${err}")
if(err STREQUAL "" OR NOT rest STREQUAL "")
  list(APPEND failures "standard error is not the library's prints, a line each")
endif()
if(failures)
  string(REPLACE ";" "\n  " failures "${failures}")
  message(FATAL_ERROR "${LIST}:\n  ${failures}\n--- standard output:\n${out}\n--- standard error:\n${err}")
endif()
