# Guest test programs: built into <root>/tests and run under the host platform
# by guest_test_runner, one ctest each.
#   add_guest_test(libc_tests SOURCES libc_tests.cpp LIBS rastel)

set(SPAWN_GUEST_HARNESS_DIR ${CMAKE_SOURCE_DIR}/tests/guest/harness)

function(add_guest_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_guest_executable(${name} DESTINATION /tests SOURCES ${ARG_SOURCES}
                       LIBS ${ARG_LIBS} guest_harness)
  target_include_directories(${name} PRIVATE ${SPAWN_GUEST_HARNESS_DIR})
  if(TARGET spawnhost)
    set(host_program $<TARGET_FILE:spawnhost>)
  else()
    set(host_program ${CMAKE_BINARY_DIR}/spawnhost)
  endif()
  add_test(NAME guest.${name}
           COMMAND guest_test_runner ${host_program} ${SPAWN_ROOT_DIR} /tests/${name})
  set_tests_properties(guest.${name} PROPERTIES TIMEOUT ${SPAWN_GUEST_TEST_TIME_LIMIT})
endfunction()
