# ko_host's manual page and its --help name the same options: each option
# --help lists has an entry in the manual, and each option entry of the
# manual is in --help.
#   cmake -DHOST=path/to/ko_host -DMAN=docs/man/ko_host.1 -P man_check.cmake
execute_process(COMMAND ${HOST} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ko_host --help exits with ${rc}")
endif()
file(READ ${MAN} man)
string(REPLACE "\\-" "-" man "${man}")

# Options in --help: words starting with - after a blank or a comma.
string(REGEX MATCHALL "[ ,]--?[a-z][a-z-]*" found "${help}")
set(help_options "")
foreach(option IN LISTS found)
  string(REGEX REPLACE "^[ ,]" "" option "${option}")
  list(APPEND help_options "${option}")
endforeach()
list(REMOVE_DUPLICATES help_options)
list(LENGTH help_options count)
if(count LESS 10)
  message(FATAL_ERROR "only ${count} options found in ko_host --help:\n${help}")
endif()

# Option entries of the manual: the lines .B/.BI/.BR that start a tagged
# paragraph (after .TP), with each option they name.
string(REGEX MATCHALL "\\.TP\n\\.B[IR]? [^\n]*" entries "${man}")
set(man_options "")
foreach(entry IN LISTS entries)
  string(REGEX MATCHALL "(^| |\")--?[a-z][a-z-]*" names "${entry}")
  foreach(name IN LISTS names)
    string(REGEX REPLACE "^[ \"]" "" name "${name}")
    list(APPEND man_options "${name}")
  endforeach()
endforeach()

set(missing "")
foreach(option IN LISTS help_options)
  list(FIND man_options "${option}" at)
  if(at LESS 0)
    list(APPEND missing "${option} (in --help, not in ${MAN})")
  endif()
endforeach()
foreach(option IN LISTS man_options)
  list(FIND help_options "${option}" at)
  if(at LESS 0)
    list(APPEND missing "${option} (in ${MAN}, not in --help)")
  endif()
endforeach()
if(missing)
  string(REPLACE ";" "\n  " missing "${missing}")
  message(FATAL_ERROR "ko_host's manual and --help differ:\n  ${missing}")
endif()
message(STATUS "ko_host --help and its manual name the same ${count} options")
