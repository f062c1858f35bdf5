# make test's report, on a fixture of ctest's output and LastTest.log (from a run of tests with
# long names that pass, skip, fail, time out and crash): the summary and the progress lines fit
# 80 columns with every skip and failure reason whole, the listing keeps every line ctest wrote,
# and run.sh ends with ctest's status. No ctest runs here: a stand-in replays the fixture.
#
#   cmake -DAWK=awk -DSH=sh -DSOURCE_DIR=<repo> -DWORK_DIR=<dir> -P check_report.cmake
cmake_minimum_required(VERSION 3.25)
set(report "${SOURCE_DIR}/tests/report")
set(fixture "${report}/fixture")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

string(ASCII 9 tab)
string(ASCII 13 cr)
string(ASCII 27 escape)
string(REPEAT "[^\n]" 81 wider_than_80)

# Fails naming `what` when a line of `text` is over 80 columns or holds a byte that moves the
# cursor.
function(expect_fits what text)
  if(text MATCHES "(${wider_than_80})")
    message(FATAL_ERROR "${what}: a line over 80 columns: ${CMAKE_MATCH_1}")
  endif()
  if(text MATCHES "[${tab}${cr}${escape}]")
    message(FATAL_ERROR "${what}: a tab, carriage return or escape in:\n${text}")
  endif()
  # A line cut inside a UTF-8 character ends in a lead byte.
  foreach(lead 195 197 226)
    string(ASCII ${lead} byte)
    string(FIND "${text}" "${byte}\n" at)
    if(at GREATER_EQUAL 0)
      message(FATAL_ERROR "${what}: a line cut inside a character at byte ${at}")
    endif()
  endforeach()
endfunction()

# Fails unless `text` holds each of the strings named by the variables after it, whole: in
# order, whatever spaces and line ends a wrap put between their characters.
function(expect_whole what text)
  string(REGEX REPLACE "[ \n]" "" squeezed "${text}")
  foreach(wanted IN LISTS ARGN)
    string(REGEX REPLACE "[ \n]" "" piece "${${wanted}}")
    string(FIND "${squeezed}" "${piece}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${what} lacks \"${${wanted}}\":\n${text}")
    endif()
  endforeach()
endfunction()

# --- The summary --------------------------------------------------------------------------------
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${AWK} -v lasttest=${fixture}/LastTest.log
          -v shown=build/test.log -v status=8 -f ${report}/summary.awk ${fixture}/ctest.out
  OUTPUT_VARIABLE summary RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "summary.awk ended with ${status}:\n${summary}")
endif()
expect_fits("the summary" "${summary}")
set(tmpfs_skip "skipped StartUp.AFullDiskLeavesOnlyWholeLinesInTheJournal: a small tmpfs cannot be mounted here (Operation not permitted; it needs root): no full disk to write to")
set(undumpable_skip "/proc/9942/mem cannot be opened: Permission denied (abm is not dumpable: only root, or a process with CAP_SYS_PTRACE, may read its memory)")
set(exit_code_skip "skipped memcheck_full_visit: no memcheck: sh setup.sh optional installs valgrind, with which this test runs a whole visit")
set(disabled "skipped docs_manual_page_renders_cleanly: disabled")
set(long_failure "failed EveryRecordOfEveryKind/RecordAllocation.FailingWhileCheckingNamesTheLineAndGivesNoSummaryOfTheLinesItHadReadBeforeTheFailure/held_cheque:")
set(first_failure "record_allocation_test.cpp:212: Failure Expected equality of these values: run.err Which is: \"abm: out of memory\\n\" \"abm: bank.txt:3: out of memory while reading the line; nothing was checked after it\\n\"")
set(second_failure "record_allocation_test.cpp:220: Failure Value of: output Expected: ends with \"GOODBYE\"")
string(ASCII 195 164 a_umlaut)
string(REPEAT "${a_umlaut}" 44 umlauts)
set(long_word "then a word of 90 bytes: k${umlauts}nk")
set(cmake_failure "failed style_every_file_formatted: CMake Error at /src/tests/f.cmake:1 (message): these files are not laid out as .clang-format says (make format lays them out): /src/tests/loader/refused_lines_hint_test.cpp /src/src/loader/check.cpp")
set(timeout "failed JournalLock.AReadersLockEndsTheMachineAfterABoundedWait (Timeout):")
set(crash "failed TerminalPty.EscapeSequencesAreOneKeyEach (Exception: SegFault):")
set(regex_failure "failed docs_copied_examples_README_md: Error regular expression found in output. Regex=[warning] the copied block at README.md:212 (warning: a block of 14 lines) no longer matches src/layers.txt")
set(closing "the full listing: build/test.log tests: 2 passed, 5 failed, 4 skipped")
expect_whole("the summary" "${summary}" tmpfs_skip undumpable_skip exit_code_skip disabled
             long_failure first_failure second_failure long_word cmake_failure timeout crash
             regex_failure closing)
if(NOT summary MATCHES "\ntests: 2 passed, 5 failed, 4 skipped\n$")
  message(FATAL_ERROR "the summary does not close on its counts:\n${summary}")
endif()
# A test that passed is counted, not named; GoogleTest's own lines around a failure are no part
# of its reason.
foreach(unwanted "StartUp.TheBankFileIsClosedOnceLoaded" "[  FAILED  ]" "1 FAILED TEST"
        "Global test environment tear-down")
  string(FIND "${summary}" "${unwanted}" at)
  if(at GREATER_EQUAL 0)
    message(FATAL_ERROR "the summary shows \"${unwanted}\":\n${summary}")
  endif()
endforeach()

# --- The progress lines -------------------------------------------------------------------------
foreach(terminal 0 1)
  set(listing "${WORK_DIR}/listing-${terminal}.log")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${AWK} -v listing=${listing} -v terminal=${terminal}
            -f ${report}/progress.awk
    INPUT_FILE ${fixture}/ctest.out OUTPUT_VARIABLE progress RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "progress.awk ended with ${status}:\n${progress}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${fixture}/ctest.out ${listing}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "the listing is not every line ctest wrote: ${listing}")
  endif()
  if(terminal)
    # Each drawing of the line starts at its first column; none may reach the 80th.
    if(NOT progress MATCHES "^${cr}tests 1/11: ")
      message(FATAL_ERROR "on a terminal the progress line is not drawn in place:\n${progress}")
    endif()
    string(REPLACE "${cr}" "\n" progress "${progress}")
    string(REPEAT "[^\n]" 80 wider_than_79)
    if(progress MATCHES "(${wider_than_79})")
      message(FATAL_ERROR "a progress line as wide as the terminal: ${CMAKE_MATCH_1}")
    endif()
  else()
    # A few lines: one at each quarter, and one for each failure.
    string(REGEX MATCHALL "(^|\n)tests [0-9]+/11: " quarters "${progress}")
    list(LENGTH quarters count)
    if(count GREATER 4)
      message(FATAL_ERROR "${count} progress lines, more than one a quarter:\n${progress}")
    endif()
    set(named_failure "failed: EveryRecordOfEveryKind/RecordAllocation.FailingWhileCheckingNamesTheLineAndGivesNoSummaryOfTheLinesItHadReadBeforeTheFailure/held_cheque")
    expect_whole("the progress" "${progress}" named_failure)
  endif()
  expect_fits("the progress (terminal ${terminal})" "${progress}")
  if(NOT progress MATCHES "\ntests 11/11: 5 failed, 4 skipped *\n$")
    message(FATAL_ERROR "the progress does not end on the last count:\n${progress}")
  endif()
endforeach()

# --- run.sh with a stand-in for ctest -----------------------------------------------------------
# It writes the fixture as ctest would, its LastTest.log in the build folder, and ends with
# STAND_IN_STATUS.
set(stand_in "${WORK_DIR}/ctest")
file(WRITE "${stand_in}" "#!/bin/sh
while [ $# -gt 0 ]; do [ \"$1\" = --test-dir ] && build=$2; shift; done
mkdir -p \"$build/Testing/Temporary\"
cp '${fixture}/LastTest.log' \"$build/Testing/Temporary/LastTest.log\"
cat \"$STAND_IN_OUTPUT\"
exit $STAND_IN_STATUS
")
file(CHMOD "${stand_in}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE "${WORK_DIR}/no-tests.out" "Test project ${WORK_DIR}/build\nNo tests were found!!!\n")
foreach(case "ctest.out;8;tests: 2 passed, 5 failed, 4 skipped"
             "ctest.out;0;tests: 2 passed, 5 failed, 4 skipped"
             "no-tests.out;8;ctest ended with status 8: No tests were found!!!")
  list(GET case 0 output)
  list(GET case 1 wanted_status)
  list(GET case 2 wanted_line)
  if(output STREQUAL "ctest.out")
    set(output "${fixture}/ctest.out")
  else()
    set(output "${WORK_DIR}/${output}")
  endif()
  file(REMOVE_RECURSE "${WORK_DIR}/build")
  file(MAKE_DIRECTORY "${WORK_DIR}/build")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env CTEST=${stand_in} STAND_IN_OUTPUT=${output}
            STAND_IN_STATUS=${wanted_status} ${SH} ${report}/run.sh ${WORK_DIR}/build 3
    OUTPUT_VARIABLE shown ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL wanted_status)
    message(FATAL_ERROR "run.sh ended with ${status} where ctest ended with ${wanted_status}:\n"
                        "${shown}${errors}")
  endif()
  expect_whole("run.sh's output" "${shown}" wanted_line)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${output} ${WORK_DIR}/build/test.log
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "build/test.log is not what ctest wrote")
  endif()
  if(EXISTS "${WORK_DIR}/build/test.status")
    message(FATAL_ERROR "run.sh left its status file behind")
  endif()
endforeach()
