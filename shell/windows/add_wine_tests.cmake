# Read by CTest: one test per Windows test case, each run under Wine in the run's prefix.
# Inputs: WINE_RUN, RUN_PREFIX, PROGRAM, LIST; TEST_PREFIX (shell.wine) and FIXTURE (wine), the
# names' prefix and the fixture that starts the run's prefix.
if(NOT TEST_PREFIX)
  set(TEST_PREFIX shell.wine)
endif()
if(NOT FIXTURE)
  set(FIXTURE wine)
endif()
get_filename_component(work_dir ${PROGRAM} DIRECTORY)
if(NOT EXISTS ${LIST})
  set(lines "#error the Windows tests were not listed (build the project first)")
else()
  file(STRINGS ${LIST} lines)
endif()
foreach(line IN LISTS lines)
  if(line MATCHES "^#error (.*)")
    add_test(${TEST_PREFIX}.NotListed ${CMAKE_COMMAND} -E echo "${CMAKE_MATCH_1}")
    set_tests_properties(${TEST_PREFIX}.NotListed PROPERTIES WILL_FAIL TRUE)
    continue()
  endif()
  add_test(${TEST_PREFIX}.${line} ${WINE_RUN} run ${RUN_PREFIX} ${PROGRAM} --gtest_filter=${line})
  set_tests_properties(${TEST_PREFIX}.${line} PROPERTIES
    WORKING_DIRECTORY ${work_dir}
    FIXTURES_REQUIRED ${FIXTURE}
    TIMEOUT 180
    LABELS wine
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endforeach()
