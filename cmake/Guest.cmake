# Guest code: freestanding 32-bit C++ for the system's i386 executables.
# No host headers or libraries; only the compiler's own stddef.h, stdarg.h and
# stdint.h are reachable (-nostdlibinc keeps the compiler's resource headers).

set(SPAWN_GUEST_TARGET i386-unknown-none-elf)

set(SPAWN_GUEST_COMPILE_OPTIONS
    --target=${SPAWN_GUEST_TARGET}
    -march=pentium2 # i686 with MMX, which the large-block copy uses
    -mno-sse
    -ffreestanding
    -nostdlibinc
    -fno-exceptions
    -fno-rtti
    -fno-threadsafe-statics
    -fno-stack-protector
    -fno-pic
    -fno-pie
    -fno-omit-frame-pointer
    -O2
    -g
    -Wall
    -Wextra
    -Wno-unused-parameter
    # Assertion reports name sources relative to the source root (Tul/Vector.h),
    # while the debug information keeps the absolute paths the compiler was
    # given, so a debugger finds the sources from any working folder.
    -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

# The checking build (SPAWN_SANITIZE) makes undefined behaviour in
# guest code trap: the host then reports the faulting instruction.
if(SPAWN_SANITIZE)
  # (not object-size: the allocator and its tests read block headers in front
  # of the objects they describe on purpose)
  list(APPEND SPAWN_GUEST_COMPILE_OPTIONS -fsanitize=undefined -fno-sanitize=object-size
       -fsanitize-trap=undefined)
endif()

# Linked for i386 Linux only to pick clang's driver: for an unknown OS it
# hands the link to gcc, for Linux it runs ld.lld itself, and with -nostdlib
# -static it adds nothing of Linux's (no start files, no libraries).
set(SPAWN_GUEST_LINK_OPTIONS
    --target=i386-unknown-linux-gnu
    -nostdlib
    -static
    -fuse-ld=lld
    -Wl,--no-undefined
    -Wl,-z,noexecstack)

# A static library of guest code.
# Guest sources include the system's headers as <stdio.h> (libc/) and
# <Tul/Vector.h>, <Rastel/Rect.h> (the source root).
set(SPAWN_GUEST_INCLUDE_DIRS ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/libc)

function(add_guest_library name)
  if(NOT ARGN)
    # A layer that has only headers so far.
    add_library(${name} INTERFACE)
    return()
  endif()
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${SPAWN_GUEST_COMPILE_OPTIONS})
  target_include_directories(${name} PRIVATE ${SPAWN_GUEST_INCLUDE_DIRS})
  target_compile_features(${name} PUBLIC cxx_std_20)
  set_target_properties(${name} PROPERTIES CXX_EXTENSIONS OFF)
endfunction()

# A guest executable installed into the root at DESTINATION (for example /bin).
#   add_guest_executable(Spawnbar DESTINATION /bin SOURCES main.cpp LIBS gui)
function(add_guest_executable name)
  cmake_parse_arguments(ARG "" "DESTINATION;OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_DESTINATION)
    set(ARG_DESTINATION /bin)
  endif()
  if(NOT ARG_OUTPUT_NAME)
    set(ARG_OUTPUT_NAME ${name})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${SPAWN_GUEST_COMPILE_OPTIONS})
  target_include_directories(${name} PRIVATE ${SPAWN_GUEST_INCLUDE_DIRS})
  target_compile_features(${name} PRIVATE cxx_std_20)
  target_link_options(${name} PRIVATE ${SPAWN_GUEST_LINK_OPTIONS})
  # The C library comes last so every layer above it can resolve into it.
  # lld resolves archives in any order, so the layers may call each other
  # (libc's execl uses Tul's Vector; Tul's strings use libc).
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tul libc)
  set_target_properties(${name} PROPERTIES
    CXX_EXTENSIONS OFF
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    RUNTIME_OUTPUT_DIRECTORY ${SPAWN_ROOT_DIR}${ARG_DESTINATION})
endfunction()
