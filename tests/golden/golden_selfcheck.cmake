# Checks that golden_run reports what it must: a differing line (with its
# number, raw bytes shown safely), a missing or surplus line, a wrong exit
# status, a differing standard error and a wrong hash; and that a match passes.
# Run as: cmake -DGOLDEN_RUN=<tool> -DWORK=<scratch dir> -P golden_selfcheck.cmake
set(ENV{ALLOCRUN_UPDATE_GOLDEN} "")
file(MAKE_DIRECTORY ${WORK})

# expect(<exit code> <output regex> <expected text> <extra golden_run args...> -- <sh script>)
function(expect code regex text)
  file(WRITE ${WORK}/expected "${text}")
  execute_process(COMMAND ${GOLDEN_RUN} --program /bin/sh --expected ${WORK}/expected ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL code OR NOT out MATCHES "${regex}")
    message(FATAL_ERROR "golden_run ${ARGN}: exit ${rc}, output:\n${out}${err}\nwanted exit ${code} and /${regex}/")
  endif()
endfunction()

expect(0 "^$" "0x? x\nPerf index = 9 (util) + * (thru) = */100\n"
       -- -c "printf '0xdeadbeef x\\nPerf index = 9 (util) + 31 (thru) = 40/100\\n'")
expect(1 "line 2\n  expected: b\\\\n\n  actual:   \\\\x01c\\\\n" "a\nb\n" -- -c "printf 'a\\n\\001c\\n'")
expect(1 "line 2\n  expected: <end of expected output>" "a\n" -- -c "printf 'a\\nb\\n'")
expect(1 "line 2\n  expected: b\\\\n\n  actual:   <end of output>" "a\nb\n" -- -c "printf 'a\\n'")
expect(1 "exit status: expected 0, got 3" "" -- -c "exit 3")
expect(0 "^$" "" --status SIGABRT -- -c "kill -ABRT $$")
file(WRITE ${WORK}/stderr "oops\n")
expect(0 "^$" "" --stderr ${WORK}/stderr -- -c "echo oops >&2")
expect(1 "standard error differs" "" --stderr ${WORK}/stderr -- -c "echo other >&2")
expect(1 "standard output differs" "fnv1a64 0000000000000000 bytes 2 lines 1\n" --hash -- -c "echo a")
expect(0 "^$" "fnv1a64 089bdc07b544e7b2 bytes 2 lines 1\n" --hash -- -c "echo a")
