# In a tree built with NUVRA_SANITIZE=address every test carries the label asan
# and every instrumented process the tests start (the test itself, the service,
# the programs it drives) writes its AddressSanitizer and LeakSanitizer reports
# into a directory of its test's own in asan-reports/, as asan.<program>.<pid>:
# the tests run under tests/tools/asan-run, which makes a directory per run of
# a test and fails a test whose processes left a report, so that tests with
# process id namespaces of their own, whose processes have the same numbers,
# never overwrite each other's reports. ctest sets the other options for the
# whole run (asan-env.cmake). gcc's UBSan, loaded beside ASan, takes no log file: its
# reports go to the process's standard error. A finding ends the process that
# made it (-fno-sanitize-recover); scripts/run-tests fails the run when any
# report was written.
if(NOT NUVRA_SANITIZE STREQUAL "address")
  return()
endif()

set(NUVRA_ASAN_REPORTS ${CMAKE_BINARY_DIR}/asan-reports CACHE PATH
    "Where the processes of an asan test run write their reports")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY LABELS asan)
# As in the ThreadSanitizer tree: the sanitizer's dlopen interceptor calls
# dlopen for the program, and a RUNPATH serves only its own object's calls.
add_link_options(-Wl,--disable-new-dtags)
# The build lists each binary's tests as in the other trees, under the
# sanitizers' defaults: a leak at the exit of a listing fails the build.

set(_supp ${CMAKE_SOURCE_DIR}/tests/tools/lsan.supp)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/asan-env.cmake CONTENT
"file(MAKE_DIRECTORY \"${NUVRA_ASAN_REPORTS}\")
set(ENV{ASAN_OPTIONS} \"log_path=${NUVRA_ASAN_REPORTS}/asan:log_exe_name=1:detect_leaks=1:check_initialization_order=1:\$ENV{ASAN_OPTIONS}\")
set(ENV{LSAN_OPTIONS} \"suppressions=${_supp}:print_suppressions=0:\$ENV{LSAN_OPTIONS}\")
set(ENV{UBSAN_OPTIONS} \"print_stacktrace=1:halt_on_error=1:\$ENV{UBSAN_OPTIONS}\")
")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/asan-env.cmake)
# Every test program runs under asan-run: those of gtest_discover_tests and
# those add_test names as its command take it from their emulator (given to
# every program of the tree here, and put in front of the others by
# nuvra_tsan_wrap); a test that starts a program of the tree through a
# script of its own puts ${NUVRA_ASAN_RUN} in front. Reports of a process
# outside them go to asan-reports/ itself.
set(NUVRA_ASAN_RUN ${CMAKE_SOURCE_DIR}/tests/tools/asan-run ${NUVRA_ASAN_REPORTS})
set(CMAKE_CROSSCOMPILING_EMULATOR ${NUVRA_ASAN_RUN})

# The options reach the processes a test starts, and each fault ends its
# process with a report (here into a folder of the test's own).
add_executable(nuvra_asan_probe ${CMAKE_SOURCE_DIR}/tests/tools/asan-probe.cpp)
set(_probe_script [=[
rm -rf "$1" && mkdir -p "$1" &&
ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$1/asan" "$2" "$3" 2>"$1/stderr" &&
grep -qs "$4" "$1"/*]=])
foreach(case "leak|LeakSanitizer: detected memory leaks" "overflow|heap-buffer-overflow"
             "signed-overflow|runtime error: signed integer overflow")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 kind)
  list(GET case 1 pattern)
  add_test(NAME asan_reports_a_child_${kind}
           COMMAND sh -c "${_probe_script}" sh ${CMAKE_BINARY_DIR}/asan-probe/${kind}
                   $<TARGET_FILE:nuvra_asan_probe> ${kind} "${pattern}")
  set_tests_properties(asan_reports_a_child_${kind} PROPERTIES TIMEOUT 60)
endforeach()

# asan-run keeps the reports of every run of a test apart, and those of its
# processes: the same test run twice, each time in a process id namespace of
# its own where the probe's child has the same number, leaves two folders
# with one report each, and fails both times although the probe exits 0; a
# run without a report leaves nothing.
set(_run_script [=[
rm -rf "$1" &&
for run in 1 2; do
  "$2" "$1" unshare -p -f "$3" leak --gtest_filter=Probe.Leak 2>/dev/null
  test $? -eq 66 || exit 1
done
"$2" "$1" "$3" none --gtest_filter=Probe.Clean || exit 1
test "$(ls "$1" | wc -l)" -eq 2 &&
test "$(grep -l 'LeakSanitizer: detected memory leaks' "$1"/Probe.Leak.*/asan.nuvra_asan_probe.2 | wc -l)" -eq 2]=])
add_test(NAME asan_run_keeps_each_runs_reports
         COMMAND sh -c "${_run_script}" sh ${CMAKE_BINARY_DIR}/asan-probe/run ${CMAKE_SOURCE_DIR}/tests/tools/asan-run
                 $<TARGET_FILE:nuvra_asan_probe>)
set_tests_properties(asan_run_keeps_each_runs_reports PROPERTIES TIMEOUT 60)
