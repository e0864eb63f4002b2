# Host code: modern C++ on x86-64 Linux.
set(SPAWN_HOST_COMPILE_OPTIONS -Wall -Wextra -Wpedantic -Wno-c99-designator)
set(SPAWN_HOST_LINK_OPTIONS)

if(SPAWN_SANITIZE)
  list(APPEND SPAWN_HOST_COMPILE_OPTIONS -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -fno-omit-frame-pointer -DSPAWN_CHECKING)
  list(APPEND SPAWN_HOST_LINK_OPTIONS -fsanitize=address,undefined)
endif()

if(SPAWN_FUZZ)
  # Every host library a fuzz target reaches gives libFuzzer its coverage.
  list(APPEND SPAWN_HOST_COMPILE_OPTIONS -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  list(APPEND SPAWN_HOST_LINK_OPTIONS -fsanitize=address,undefined)
endif()

# A library's objects wait only for what they include, not for the libraries
# it links to be built: the build runs wider sooner.
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)

function(add_host_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${SPAWN_HOST_COMPILE_OPTIONS})
  target_link_options(${name} INTERFACE ${SPAWN_HOST_LINK_OPTIONS})
  target_compile_features(${name} PUBLIC cxx_std_20)
endfunction()

function(add_host_executable name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${SPAWN_HOST_COMPILE_OPTIONS})
  target_link_options(${name} PRIVATE ${SPAWN_HOST_LINK_OPTIONS})
  target_compile_features(${name} PRIVATE cxx_std_20)
endfunction()

find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
find_package(PNG REQUIRED)
# spawnhost starts as often as a guest program does, and the dynamic loader's
# work is a good part of a start: libpng and zlib are linked in from their
# archives where the packages ship them (Debian's do), else as shared ones.
find_library(SPAWN_PNG_ARCHIVE NAMES libpng16.a libpng.a)
find_library(SPAWN_Z_ARCHIVE NAMES libz.a)
add_library(host_png INTERFACE)
if(SPAWN_PNG_ARCHIVE AND SPAWN_Z_ARCHIVE AND NOT SPAWN_SANITIZE AND NOT SPAWN_FUZZ)
  target_include_directories(host_png INTERFACE ${PNG_INCLUDE_DIRS})
  target_link_libraries(host_png INTERFACE ${SPAWN_PNG_ARCHIVE} ${SPAWN_Z_ARCHIVE} m)
else()
  target_link_libraries(host_png INTERFACE PNG::PNG)
endif()
find_package(nlohmann_json 3 REQUIRED)
find_package(CLI11 2 REQUIRED)
find_package(Threads REQUIRED)

# A host test program. Its own code is compiled without optimisation (most of
# a test unit is instantiated test, JSON and standard-library templates,
# which cost several times more to optimise than to parse; the code under
# test keeps the build's optimisation), with those libraries' headers
# precompiled once for all its units.
function(add_host_test name)
  add_host_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE -O0)
  target_precompile_headers(${name} PRIVATE
    <gtest/gtest.h> <nlohmann/json.hpp>
    <chrono> <filesystem> <functional> <map> <memory> <optional> <regex> <set> <string>
    <thread> <variant> <vector>)
endfunction()

# What a test program runs (spawnhost, guests, fonts) is built with it, as
# NAME_programs (in `all`): not with add_dependencies on the test itself,
# which would hold back compiling its units until all of those are linked.
#   test_programs(kernel_tests spawnhost kernel_probe)
function(test_programs name)
  add_custom_target(${name}_programs ALL)
  add_dependencies(${name}_programs ${name} ${ARGN})
endfunction()
