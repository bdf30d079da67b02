# Runs `ostra-sim compress` on a list and checks that it prints exactly the
# expected text, the output of the compression as it was first written. With
# REPEAT=N the list is given N times over, long enough to be read in parts
# side by side: the repeated lines change nothing. With STDIN=ON the list
# goes to standard input.
# Call: cmake -DSIM=<ostra-sim> -DLIST=<file> -DEXPECTED=<file> [-DREPEAT=N]
#             [-DSTDIN=ON] -DWORK=<dir> -P CheckOutput.cmake
if(NOT SIM OR NOT LIST OR NOT EXPECTED OR NOT WORK)
  message(FATAL_ERROR "SIM, LIST, EXPECTED and WORK must be given")
endif()

set(input ${LIST})
if(REPEAT)
  get_filename_component(name ${LIST} NAME)
  set(input ${WORK}/${name}.repeated)
  file(READ ${LIST} text)
  file(WRITE ${input} "")
  foreach(k RANGE 1 ${REPEAT})
    file(APPEND ${input} "${text}")
  endforeach()
endif()

if(STDIN)
  execute_process(COMMAND ${SIM} compress - INPUT_FILE ${input}
                  OUTPUT_VARIABLE output ERROR_QUIET RESULT_VARIABLE result)
else()
  execute_process(COMMAND ${SIM} compress ${input}
                  OUTPUT_VARIABLE output ERROR_QUIET RESULT_VARIABLE result)
endif()
if(REPEAT)
  file(REMOVE ${input})
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ostra-sim compress exited with ${result}")
endif()
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  file(WRITE ${WORK}/compress-output.txt "${output}")
  message(FATAL_ERROR "the output differs from ${EXPECTED}; it is in ${WORK}/compress-output.txt")
endif()
