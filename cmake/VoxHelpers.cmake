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
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE vox_options ${ARG_LIBS} vox_test_support GTest::gtest GTest::gtest_main
                                        Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VOX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VOX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR} PROPERTIES LABELS unit)
  vox_add_whole_suite(${name} ${CMAKE_BINARY_DIR})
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
