# Golden runs: a program's whole output, masked, against a checked-in file.
#
# allocrun_add_golden_test(NAME <ctest name> PROGRAM <target> EXPECTED <file>
#                          [STATUS <exit status or signal name like SIGABRT>]
#                          [STDERR <file>] [WORKING_DIRECTORY <dir>] [HASH]
#                          [ENV <NAME=VALUE>...]
#                          ARGS <args...>)
#
# Runs PROGRAM (argv[0] is the target's base name) with ARGS in
# WORKING_DIRECTORY (default: the calling folder's source directory; relative
# paths are taken from there, as are EXPECTED and STDERR), masks its standard
# output and compares it line by line with EXPECTED, checks the exit status
# (default 0) and, with STDERR, standard error.  ENV sets variables in the
# program's environment (LD_PRELOAD, for example).  With HASH, EXPECTED holds
# "fnv1a64 <hex> bytes <n> lines <m>" of the masked output instead of the
# text.  Masking: every 0x<hex> becomes 0x?; in rows of the results tables the
# secs and Kops fields become * (widths 10 and 6); in "Perf index = ..." the
# (thru) part and the total become *; "perfidx:N" becomes "perfidx:*".
#
# ALLOCRUN_UPDATE_GOLDEN=1 ctest ... rewrites EXPECTED (and STDERR) instead
# (yes, true and on too; a value that is not yes or no fails the test).

add_executable(allocrun_golden_run ${CMAKE_CURRENT_LIST_DIR}/golden_run.cpp)
target_link_libraries(allocrun_golden_run PRIVATE allocrun_support)
allocrun_build_settings(allocrun_golden_run)

function(allocrun_add_golden_test)
  cmake_parse_arguments(PARSE_ARGV 0 g "HASH" "NAME;PROGRAM;EXPECTED;STATUS;STDERR;WORKING_DIRECTORY" "ARGS;ENV")
  if(NOT g_NAME OR NOT g_PROGRAM OR NOT g_EXPECTED)
    message(FATAL_ERROR "allocrun_add_golden_test needs NAME, PROGRAM and EXPECTED")
  endif()
  cmake_path(ABSOLUTE_PATH g_EXPECTED BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set(cwd ${CMAKE_CURRENT_SOURCE_DIR})
  if(g_WORKING_DIRECTORY)
    cmake_path(ABSOLUTE_PATH g_WORKING_DIRECTORY BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE cwd)
  endif()
  set(cmd $<TARGET_FILE:allocrun_golden_run> --program $<TARGET_FILE:${g_PROGRAM}>
      --name $<TARGET_FILE_BASE_NAME:${g_PROGRAM}> --expected ${g_EXPECTED} --cwd ${cwd})
  if(DEFINED g_STATUS)
    list(APPEND cmd --status ${g_STATUS})
  endif()
  if(g_STDERR)
    cmake_path(ABSOLUTE_PATH g_STDERR BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND cmd --stderr ${g_STDERR})
  endif()
  if(g_HASH)
    list(APPEND cmd --hash)
  endif()
  foreach(setting IN LISTS g_ENV)
    list(APPEND cmd --env ${setting})
  endforeach()
  add_test(NAME ${g_NAME} COMMAND ${cmd} -- ${g_ARGS})
endfunction()

# The masking itself.
add_executable(allocrun_golden_mask_test ${CMAKE_CURRENT_LIST_DIR}/golden_mask_test.cpp)
target_link_libraries(allocrun_golden_mask_test PRIVATE GTest::gtest_main)
allocrun_build_settings(allocrun_golden_mask_test)
gtest_discover_tests(allocrun_golden_mask_test TEST_PREFIX golden.)

# The comparison and its reports.
add_test(NAME golden.selfcheck
         COMMAND ${CMAKE_COMMAND} -DGOLDEN_RUN=$<TARGET_FILE:allocrun_golden_run>
                 -DWORK=${CMAKE_CURRENT_BINARY_DIR}/golden-selfcheck -P ${CMAKE_CURRENT_LIST_DIR}/golden_selfcheck.cmake)
