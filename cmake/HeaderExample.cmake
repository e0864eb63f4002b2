# Copies the usage example out of a header's top comment into a file a test
# includes, so the example a reader sees is code that is compiled and run.
#   cmake -DHEADER=Tul/Vector.h -DOUTPUT=Vector.inc -P HeaderExample.cmake
# The top comment is the first run of "//" lines after "#pragma once"; the
# example is its lines indented three spaces past the "//". A compiler's
# complaint about it names the header's line.

file(READ "${HEADER}" text)
# Semicolons and brackets mean something to a CMake list: kept aside.
string(REPLACE ";" "@SEMICOLON@" text "${text}")
string(REPLACE "[" "@OPEN@" text "${text}")
string(REPLACE "]" "@CLOSE@" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(example "")
set(in_comment FALSE)
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "^//")
    set(in_comment TRUE)
    if(line MATCHES "^//   (.*)$")
      string(APPEND example "#line ${number} \"${HEADER}\"\n${CMAKE_MATCH_1}\n")
    endif()
  elseif(in_comment)
    break()
  elseif(NOT line STREQUAL "" AND NOT line STREQUAL "#pragma once")
    break()
  endif()
endforeach()
if(example STREQUAL "")
  message(FATAL_ERROR "${HEADER}: no usage example in its top comment")
endif()

string(REPLACE "@SEMICOLON@" ";" example "${example}")
string(REPLACE "@OPEN@" "[" example "${example}")
string(REPLACE "@CLOSE@" "]" example "${example}")
file(WRITE "${OUTPUT}" "${example}")
