#!/usr/bin/env bash
# allocrun-compare and allocrun-report with a standard output that cannot be
# written: a full device, a closed descriptor, a pipe without a reader (with
# SIGPIPE ignored).  Each must say so on standard error and exit 1.
# Usage: write_error_test.sh ALLOCRUN_COMPARE FAKE_PROGRAM ALLOCRUN_REPORT PROGRAM_OUTPUT
set -uo pipefail
compare=$1 fake=$2 report=$3 output=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap '' PIPE

# A pipe whose only reader is gone before anything is written.
mkfifo "$scratch/fifo"
exec 3<>"$scratch/fifo" 4>"$scratch/fifo" 3<&-

# program   stdout   reason
cases=(
  "compare  full     No space left on device"
  "compare  closed   Bad file descriptor"
  "compare  no-reader Broken pipe"
  "report   full     No space left on device"
  "report   closed   Bad file descriptor"
  "report   no-reader Broken pipe"
)
run() {  # run PROGRAM: the tool's command, its stdout already redirected
  case $1 in
    compare) "$compare" --no-preload "$fake" ;;
    report) "$report" --label t <"$output" ;;
  esac
}
status=0
for row in "${cases[@]}"; do
  read -r program out reason <<<"$row"
  case $out in
    full) run "$program" >/dev/full 2>"$scratch/err" ;;
    closed) run "$program" >&- 2>"$scratch/err" ;;
    no-reader) run "$program" >&4 2>"$scratch/err" ;;
  esac
  code=$?
  want="allocrun-$program: write error on standard output: $reason"
  if [ $code -ne 1 ] || ! grep -qxF "$want" "$scratch/err"; then
    echo "FAIL: allocrun-$program with stdout $out: status $code (want 1), standard error:" >&2
    sed 's/^/  /' "$scratch/err" >&2
    echo "  (want the line: $want)" >&2
    status=1
  fi
done
exit $status
