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
# A suite whose cases together take many seconds would be the last entry of a run still going
# while every other is done: TEST_SPLIT names such suites with a count of parts,
# `<Suite>=<N>` each, and the suite is then N entries `<Suite>.*/<K>of<N>`, gtest's own shards
# (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX: case i of the suite runs in part i mod N), which
# together run every case once.
#
# Variables: TEST_EXECUTABLE, TEST_WORKING_DIR, CTEST_FILE, TEST_TIMEOUT (seconds for an entry),
# TEST_SPLIT (<Suite>=<N> entries parted by commas; may be empty).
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

string(REPLACE "," ";" split "${TEST_SPLIT}")
foreach(entry IN LISTS split)
  if(NOT entry MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)=([2-9]|[1-9][0-9]+)$")
    message(FATAL_ERROR "TEST_SPLIT: `${entry}` is not <Suite>=<N> with N of 2 or more")
  endif()
  set("parts_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
endforeach()

set(text "")
foreach(suite IN LISTS suites)
  list(LENGTH "cases_${suite}" count)
  set(parts 1)
  if(count EQUAL 0)
    continue()
  elseif(count EQUAL 1)
    list(GET "cases_${suite}" 0 case)
    set(name "${suite}.${case}")
    set(filter "${suite}.${case}")
  else()
    set(name "${suite}.*")
    set(filter "${suite}.*")
    if(DEFINED "parts_${suite}")
      set(parts "${parts_${suite}}")
      if(parts GREATER count)
        set(parts ${count})
      endif()
    endif()
  endif()
  # A suite of many cases costs more: with no timings from an earlier run, it starts earlier; a
  # suite split in parts is one that takes long, and its parts start before the rest.
  # A case that skips fails its entry: no case here may skip (a missing tool or a run as root is
  # a failure), and a skip must not hide its suite's failures.
  if(parts EQUAL 1)
    string(APPEND text
      "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==] "
      "--gtest_also_run_disabled_tests)\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] "
      "TIMEOUT ${TEST_TIMEOUT} COST ${count} FAIL_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] "
      "LABELS [==[${TEST_LABEL}]==])\n")
  else()
    math(EXPR last "${parts} - 1")
    foreach(index RANGE 0 ${last})
      math(EXPR k "${index} + 1")
      set(part "${name}/${k}of${parts}")
      string(APPEND text
        "add_test([==[${part}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==] "
        "--gtest_also_run_disabled_tests)\n"
        "set_tests_properties([==[${part}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] "
        "TIMEOUT ${TEST_TIMEOUT} COST 100 FAIL_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] "
        "LABELS [==[${TEST_LABEL}]==] ENVIRONMENT [==[GTEST_TOTAL_SHARDS=${parts};GTEST_SHARD_INDEX=${index}]==])\n")
    endforeach()
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${text}")
