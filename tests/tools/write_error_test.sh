#!/usr/bin/env bash
# A tool whose standard output cannot be written says so and exits 1:
# "<program>: write error on standard output: <reason>", for a full device,
# a closed descriptor and (SIGPIPE ignored) a reader that is gone.
# Usage: write_error_test.sh TOOLS_DIR SAMPLE TRACE
set -uo pipefail
tools=$(cd "$1" && pwd) sample=$2 trace=$3
status=0

# expect NAME REASON WHERE COMMAND...: WHERE is full, closed or pipe.
expect() {
  local name=$1 reason=$2 where=$3
  shift 3
  local err rc
  case $where in
    full) err=$("$@" 2>&1 >/dev/full); rc=$? ;;
    closed) err=$("$@" 2>&1 >&-); rc=$? ;;
    pipe) err=$( (trap '' PIPE; "$@" | head -c 1 >/dev/null; exit "${PIPESTATUS[0]}") 2>&1); rc=$? ;;
  esac
  local want="$name: write error on standard output: $reason"
  if [ $rc -ne 1 ] || ! grep -qxF -- "$want" <<<"$err"; then
    echo "write_error_test: $* >$where: status $rc, stderr: $err (expected status 1 and '$want')" >&2
    status=1
  fi
}

#      program            reason                        where   command
expect allocrun-tracestat "No space left on device" full   "$tools/allocrun-tracestat" "$trace"
expect allocrun-tracestat "Bad file descriptor"     closed "$tools/allocrun-tracestat" "$trace"
expect allocrun-tracestat "No space left on device" full   "$tools/allocrun-tracestat" --help
expect allocrun-gen       "No space left on device" full   "$tools/allocrun-gen" random -n 1000
expect allocrun-gen       "Bad file descriptor"     closed "$tools/allocrun-gen" random -n 1000
expect allocrun-gen       "Broken pipe"             pipe   "$tools/allocrun-gen" random -n 1000000
expect allocrun-record    "No space left on device" full   "$tools/allocrun-record" -o - -- "$sample"
expect allocrun-record    "Bad file descriptor"     closed "$tools/allocrun-record" -o - -- "$sample"
exit $status
