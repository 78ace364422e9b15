include(GoogleTest)

# In a tree built with NUVRA_SANITIZE=thread, the test binaries whose names match
# NUVRA_TSAN_TESTS carry the label tsan, run under tests/tools/tsan-run and are built
# by the target nuvra_tsan_tests (with the programs they start).
if(NUVRA_SANITIZE STREQUAL "thread")
  # The service, the client library, the platform, the response-system
  # library (nuvrasystem_*, rpc_*) and the relay.
  set(NUVRA_TSAN_TESTS "^(deviceservice|boardclient|platform|nuvrasystem|rpc|relay)_" CACHE STRING
      "Test binaries run under the label tsan in a ThreadSanitizer tree")
  # The manager's threads (discovery, the HID wrapper's reader, the firmware
  # engines' worker), the calibration program's HID paths and the tools with
  # threads.
  string(APPEND NUVRA_TSAN_TESTS "|^(common_hidwrapper(_quiet)?|discovery_(coordinator|link|zentor)"
         "|manager_firmware_(engine|hid)|calibrate_hid_program"
         "|halvmacgestures(_widget|_program)?|nuvramonitor_(unit|window))_tests$")
  add_custom_target(nuvra_tsan_tests)
  # The sanitizer's dlopen interceptor calls dlopen for the program, and a
  # RUNPATH serves only its own object's calls: an RPATH still finds the
  # suite's libraries by name (the client library the wrapper opens).
  add_link_options(-Wl,--disable-new-dtags)

  # A race in a process the test starts fails the test (tsan-run exits 66 where
  # the probe exits 0); reported only, it is shown and the run passes even
  # where the probe fails.
  add_executable(nuvra_tsan_probe ${CMAKE_SOURCE_DIR}/tests/tools/tsan-probe.cpp)
  target_link_libraries(nuvra_tsan_probe PRIVATE Threads::Threads)
  add_dependencies(nuvra_tsan_tests nuvra_tsan_probe)
  set(run ${CMAKE_SOURCE_DIR}/tests/tools/tsan-run ${CMAKE_BINARY_DIR}/tsan-probe-reports
          $<TARGET_FILE:nuvra_tsan_probe>)
  add_test(NAME tsan_run_fails_a_test_whose_child_races
           COMMAND sh -c "NUVRA_TSAN_RACES=fail \"$@\"; test $? -eq 66" sh ${run})
  add_test(NAME tsan_run_reports_a_child_race_without_failing
           COMMAND sh -c "out=$(NUVRA_TSAN_RACES=report \"$@\" 1 2>&1) && echo \"$out\" | grep -q 'ThreadSanitizer: data race'"
                   sh ${run})
  set_tests_properties(tsan_run_fails_a_test_whose_child_races tsan_run_reports_a_child_race_without_failing
                       PROPERTIES LABELS tsan TIMEOUT 60)
endif()

# nuvra_tsan_wrap(<name> <labels variable> [<emulator commands...>]) gives the test
# binary <name> its emulator commands (CROSSCOMPILING_EMULATOR); in a
# ThreadSanitizer tree where <name> matches NUVRA_TSAN_TESTS, tests/tools/tsan-run
# goes in front of them and tsan in front of the labels (of a list of labels
# spread over gtest_discover_tests' PROPERTIES, the discovered tests keep only the
# first), and nuvra_tsan_tests builds the binary. In an AddressSanitizer tree
# tests/tools/asan-run goes in front of every binary's (cmake/NuvraAsan.cmake).
function(nuvra_tsan_wrap name labels_var)
  set(emulator ${ARGN})
  if(NUVRA_SANITIZE STREQUAL "thread" AND name MATCHES "${NUVRA_TSAN_TESTS}")
    set(emulator ${CMAKE_SOURCE_DIR}/tests/tools/tsan-run ${CMAKE_BINARY_DIR}/tsan-reports ${emulator})
    set(${labels_var} tsan ${${labels_var}} PARENT_SCOPE)
    add_dependencies(nuvra_tsan_tests ${name})
  elseif(NUVRA_SANITIZE STREQUAL "address")
    set(emulator ${NUVRA_ASAN_RUN} ${emulator})
  endif()
  if(emulator)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  endif()
endfunction()

# nuvra_add_gtest(<name> SOURCES <files...> LIBS <libs...> [NAMESPACED] [NETNS] [LABELS <labels...>])
# NAMESPACED runs every test of the binary in its own mount and IPC namespace,
# with tmpfs on /tmp/nuvraboard and /etc/halvane (tests/tools/ns-run); NETNS
# adds a network namespace of its own (tests/tools/netns-run).
function(nuvra_add_gtest name)
  cmake_parse_arguments(T "NAMESPACED;NETNS" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    NUVRA_BUILD_BIN="${CMAKE_BINARY_DIR}/bin"
    NUVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(labels ${T_LABELS})
  set(emulator)
  if(T_NETNS)
    list(APPEND labels namespaced)
    list(APPEND emulator ${CMAKE_SOURCE_DIR}/tests/tools/netns-run)
  elseif(T_NAMESPACED)
    list(APPEND labels namespaced)
    list(APPEND emulator ${CMAKE_SOURCE_DIR}/tests/tools/ns-run)
  endif()
  nuvra_tsan_wrap(${name} labels ${emulator})
  set(properties TIMEOUT 120)
  if(labels)
    list(APPEND properties LABELS "${labels}")
  endif()
  gtest_discover_tests(${name} PROPERTIES ${properties} DISCOVERY_TIMEOUT 30)
endfunction()
