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
find_package(nlohmann_json 3 REQUIRED)
find_package(CLI11 2 REQUIRED)
find_package(Threads REQUIRED)
