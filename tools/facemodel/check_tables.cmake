# Regenerates the head model and visibility mask tables (the generator
# checks the mesh constraints as it goes) and compares them with the
# committed sources byte for byte.
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${GENERATOR} --out ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "facemodel-gen failed: ${result}")
endif()
foreach(name head_model_table.h head_model_table.cpp visibility_mask_table.h visibility_mask_table.cpp)
  file(SHA256 ${OUT}/${name} built)
  file(SHA256 ${COMMITTED}/${name} committed)
  if(NOT built STREQUAL committed)
    message(FATAL_ERROR "src/facetrack/tables/${name} differs from what facemodel-gen makes; "
                        "run build/tools/facemodel/facemodel-gen --out src/facetrack/tables and commit the result")
  endif()
endforeach()
