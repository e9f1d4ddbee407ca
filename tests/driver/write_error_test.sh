#!/usr/bin/env bash
# write_error_test.sh <program> <how> [args...]: runs the program with its
# standard output
#   full    on /dev/full,
#   closed  closed,
#   pipe    into a reader that quits after one line, with SIGPIPE ignored,
# and passes when it exits with status 1 and all of its standard error is
# "<program>: write error on standard output: <reason>" with the system's
# reason for that failure.  Status 77 (skipped) where /dev/full is missing.
set -u
program=$1 how=$2
shift 2
name=$(basename "$program")
err=$(mktemp)
trap 'rm -f "$err"' EXIT

case $how in
  full)
    [ -c /dev/full ] || { echo "no /dev/full here"; exit 77; }
    "$program" "$@" >/dev/full 2>"$err"
    status=$? reason="No space left on device" ;;
  closed)
    "$program" "$@" >&- 2>"$err"
    status=$? reason="Bad file descriptor" ;;
  pipe)
    trap '' PIPE
    "$program" "$@" 2>"$err" | head -n 1 >/dev/null
    status=${PIPESTATUS[0]} reason="Broken pipe" ;;
  *)
    echo "write_error_test.sh: unknown case '$how' (full, closed or pipe)"
    exit 2 ;;
esac

expected="$name: write error on standard output: $reason"
ok=1
if [ "$status" -ne 1 ]; then
  echo "exit status $status, expected 1"
  ok=0
fi
if ! printf '%s\n' "$expected" | cmp -s - "$err"; then
  echo "standard error was:"
  cat "$err"
  echo "expected exactly:"
  echo "$expected"
  ok=0
fi
((ok)) && echo "ok: $expected"
((ok))
