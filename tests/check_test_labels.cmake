# A test file that starts threads of its own must label the cases that do
# (VOX_TEST_LABEL(..., threads), support/test_labels.h), so that the
# ThreadSanitizer build runs them: a new threaded case cannot drop out of it
# unnoticed. Cases that reach threads only through the engine (the tracker's
# worker) are labelled by hand all the same.
#   cmake -DROOT=<source folder> -P check_test_labels.cmake
file(GLOB_RECURSE files ${ROOT}/tests/*.cpp ${ROOT}/examples/*_test.cpp ${ROOT}/tools/*_test.cpp)
set(failures "")
foreach(file ${files})
  file(STRINGS ${file} starts REGEX "std::(j?thread|async)([^_a-z]|$)")
  if(NOT starts)
    continue()
  endif()
  file(STRINGS ${file} labelled REGEX "^VOX_TEST_LABEL\\(.*, *threads\\);")
  if(NOT labelled)
    file(RELATIVE_PATH shown ${ROOT} ${file})
    string(APPEND failures "${shown}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "test files that start threads but label no case \"threads\":\n${failures}")
endif()
