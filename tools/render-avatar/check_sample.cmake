# Rebuilds the sample avatar from its sources and compares it with the
# committed package byte for byte.
execute_process(COMMAND ${PYTHON} -B ${BUILDER} --zelk-asm ${ZELK_ASM} --out ${OUT}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the sample avatar failed: ${result}")
endif()
file(SHA256 ${OUT} built)
file(SHA256 ${COMMITTED} committed)
if(NOT built STREQUAL committed)
  message(FATAL_ERROR "assets/sample.avatar differs from what its sources build; "
                      "run assets/sample-avatar/build.sh and commit the result")
endif()
