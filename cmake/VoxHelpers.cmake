# vox_glob_sources(<out var> <root> <dir>...): every .cpp below root/dir.
function(vox_glob_sources out root)
  set(sources)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${root}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# vox_add_subsystem(<target> DIRS <dir>... [LIBS <lib>...])
# One static library per subsystem, made of every .cpp under the given
# folders (relative to src/), so that adding a file needs no CMake edit.
function(vox_add_subsystem target)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS;EXCLUDE" ${ARGN})
  vox_glob_sources(sources ${CMAKE_SOURCE_DIR}/src ${ARG_DIRS})
  foreach(pattern ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT sources)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE vox_options ${ARG_LIBS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC vox_options ${ARG_LIBS})
endfunction()

# vox_add_test_suite(<name> DIRS <dirs under tests/> LIBS <lib>...)
# One GoogleTest executable per tests/ folder; each test case is its own
# CTest entry.
function(vox_add_test_suite name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  vox_glob_sources(sources ${CMAKE_SOURCE_DIR}/tests ${ARG_DIRS})
  if(VOX_TSAN)
    # The ThreadSanitizer build runs only the cases labelled "threads", so it
    # compiles only the test files that hold them, with the folder's support
    # sources (the files not named *_test.cpp); a folder without such cases
    # has no executable there.
    set(support ${sources})
    list(FILTER support EXCLUDE REGEX "_test\\.cpp$")
    set(threaded "")
    foreach(source ${sources})
      file(STRINGS ${source} marks REGEX "^VOX_TEST_LABEL\\(.*, *threads\\);")
      if(marks)
        list(APPEND threaded ${source})
      endif()
    endforeach()
    set(sources "")
    if(threaded)
      set(sources ${support} ${threaded})
    endif()
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE vox_options ${ARG_LIBS} vox_test_support GTest::gtest GTest::gtest_main
                                        Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VOX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VOX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  vox_add_gtest(${name} ${CMAKE_BINARY_DIR} ${sources})
endfunction()

# vox_add_gtest(<GoogleTest executable> <working directory> <source>...)
# Each case of the executable becomes a CTest entry labelled "unit", plus
# the label that a VOX_TEST_LABEL line in the sources (support/test_labels.h)
# gives its suite or the case itself; the executable joins vox_unit_tests
# (what the unit-labelled tests run) and, for each such label, the target
# vox_tests_<label> (what `ctest -L <label>` runs). A case takes at most one
# such label.
function(vox_add_gtest target dir)
  set(labels "")
  set(everyLabelled "")
  foreach(source ${ARGN})
    file(STRINGS ${source} marks REGEX "^VOX_TEST_LABEL\\(")
    foreach(mark ${marks})
      if(NOT mark MATCHES "^VOX_TEST_LABEL\\(([A-Za-z0-9_]+)(\\.[A-Za-z0-9_]+)?, *([a-z0-9_]+)\\);")
        message(FATAL_ERROR "${source}: cannot read the label of ${mark}")
      endif()
      set(label ${CMAKE_MATCH_3})
      if(CMAKE_MATCH_2)
        # One case, also as the instances of a parameterised one.
        set(patterns "${CMAKE_MATCH_1}${CMAKE_MATCH_2}" "*/${CMAKE_MATCH_1}${CMAKE_MATCH_2}/*")
      else()
        set(patterns "${CMAKE_MATCH_1}.*" "*/${CMAKE_MATCH_1}.*" "${CMAKE_MATCH_1}/*")
      endif()
      list(APPEND labels ${label})
      list(APPEND cases_${label} ${patterns})
      list(APPEND everyLabelled ${patterns})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES labels)
  foreach(label ${labels})
    list(JOIN cases_${label} ":" filter)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 WORKING_DIRECTORY ${dir} TEST_FILTER "${filter}"
      TEST_LIST ${target}_${label}_TESTS)
    # The cases are known only when CTest reads the discovered list (the
    # discovery's PROPERTIES cannot carry a list of labels), so a file read
    # after it labels them.
    set(labelling ${CMAKE_CURRENT_BINARY_DIR}/${target}_${label}_labels.cmake)
    file(WRITE ${labelling}
      "if(${target}_${label}_TESTS)\n"
      "  set_tests_properties(\${${target}_${label}_TESTS} PROPERTIES LABELS \"unit;${label}\")\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labelling})
    if(NOT TARGET vox_tests_${label})
      add_custom_target(vox_tests_${label})
    endif()
    add_dependencies(vox_tests_${label} ${target})
  endforeach()
  set(rest "")
  if(everyLabelled)
    list(JOIN everyLabelled ":" filter)
    set(rest TEST_FILTER "-${filter}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 WORKING_DIRECTORY ${dir} ${rest} PROPERTIES LABELS unit)
  vox_add_whole_suite(${target} ${dir})
  if(TARGET vox_unit_tests)
    add_dependencies(vox_unit_tests ${target})
  endif()
endfunction()

# vox_add_whole_suite(<GoogleTest executable> <working directory>)
# In the sanitizer configuration, the whole executable as one more CTest
# entry (label "suite") beside its per-case entries: a sanitized process
# costs about half a second to start and end, more than most cases, so the
# test command runs the suites whole.
function(vox_add_whole_suite name dir)
  if(VOX_SANITIZE)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${dir})
    set_tests_properties(${name} PROPERTIES LABELS suite)
  endif()
endfunction()
