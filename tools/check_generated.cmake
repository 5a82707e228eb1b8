# Runs a generator into the build folder and compares what it makes with the
# committed file, byte for byte.
#   cmake -DTOOL=<generator> -DARGS=<arg>|<arg>... -DOUT=<file> -DCOMMITTED=<file>
#         [-DTO_STDOUT=ON] [-DREMAKE=<how to remake it>] -P check_generated.cmake
# The arguments are separated by "|"; the word OUT among them stands for the
# output file. With TO_STDOUT the generator's standard output is the file.
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
string(REPLACE "|" ";" args "${ARGS}")
list(TRANSFORM args REPLACE "^OUT$" "${OUT}")
if(TO_STDOUT)
  execute_process(COMMAND ${TOOL} ${args} OUTPUT_FILE ${OUT} RESULT_VARIABLE result)
else()
  execute_process(COMMAND ${TOOL} ${args} OUTPUT_QUIET RESULT_VARIABLE result)
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed: ${result}")
endif()
file(SHA256 ${OUT} made)
file(SHA256 ${COMMITTED} committed)
if(NOT REMAKE)
  set(REMAKE "run the command in its header from the repository's root")
endif()
if(NOT made STREQUAL committed)
  message(FATAL_ERROR "${COMMITTED} differs from what its generator makes (${OUT}); ${REMAKE} and commit the result")
endif()
