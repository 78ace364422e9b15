include(GoogleTest)

# nuvra_add_gtest(<name> SOURCES <files...> LIBS <libs...> [NAMESPACED] [LABELS <labels...>])
# NAMESPACED runs every test of the binary in its own mount and IPC namespace,
# with tmpfs on /tmp/nuvraboard and /etc/halvane (tests/tools/ns-run).
function(nuvra_add_gtest name)
  cmake_parse_arguments(T "NAMESPACED" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    NUVRA_BUILD_BIN="${CMAKE_BINARY_DIR}/bin"
    NUVRA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(labels ${T_LABELS})
  if(T_NAMESPACED)
    list(APPEND labels namespaced)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/tools/ns-run)
  endif()
  set(properties TIMEOUT 120)
  if(labels)
    list(APPEND properties LABELS "${labels}")
  endif()
  gtest_discover_tests(${name} PROPERTIES ${properties} DISCOVERY_TIMEOUT 30)
endfunction()
