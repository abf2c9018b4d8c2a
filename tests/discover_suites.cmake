# Registers a unit-test binary's cases with ctest one test suite to an entry: run after each
# build of the binary (cmake -P, from tests/CMakeLists.txt), it lists the binary's cases and
# writes CTEST_FILE, which ctest includes.
#
# A process of a test binary spends about 40 ms loading its shared libraries before its first
# case, more than most unit cases take: a suite's cases share one process, so that a run starts
# some five hundred of them instead of nearly two thousand. A suite of one case keeps its full
# name; a suite of several is the entry `<Suite>.*`, and its output names each failed case
# (`[  FAILED  ] <Suite>.<Case>`), which --output-on-failure prints. One case alone runs as
# `<binary> --gtest_filter=<Suite>.<Case>`.
#
# Variables: TEST_EXECUTABLE, TEST_WORKING_DIR, CTEST_FILE, TEST_TIMEOUT (seconds for an entry).
cmake_minimum_required(VERSION 3.20)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests --gtest_also_run_disabled_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "listing the cases of ${TEST_EXECUTABLE} failed (${status}):\n${listing}\n${errors}")
endif()

# The listing: a suite's name at the start of a line, ending in a dot, then its cases indented
# by two spaces; either may be followed by a comment ("  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "  #.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set("cases_${suite}" "")
  elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "")
    list(APPEND "cases_${suite}" "${CMAKE_MATCH_1}")
  elseif(NOT line MATCHES "^[ ]*$" AND NOT line MATCHES "^Running main\\(\\)")
    message(FATAL_ERROR "an unexpected line in the listing of ${TEST_EXECUTABLE}: ${line}")
  endif()
endforeach()

set(text "")
foreach(suite IN LISTS suites)
  list(LENGTH "cases_${suite}" count)
  if(count EQUAL 0)
    continue()
  elseif(count EQUAL 1)
    list(GET "cases_${suite}" 0 case)
    set(name "${suite}.${case}")
    set(filter "${suite}.${case}")
  else()
    set(name "${suite}.*")
    set(filter "${suite}.*")
  endif()
  # A suite of many cases costs more: with no timings from an earlier run, it starts earlier.
  # A case that skips fails its entry: no case here may skip (a missing tool or a run as root is
  # a failure), and a skip must not hide its suite's failures.
  string(APPEND text
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==] "
    "--gtest_also_run_disabled_tests)\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] "
    "TIMEOUT ${TEST_TIMEOUT} COST ${count} FAIL_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${text}")
