#!/usr/bin/env bash
# A trace passes allocrun-malloc's checks: no error line, "correct:1".  (Its
# utilization is left out: a footprint of a few pages varies from run to run.)
#   passes_test.sh PROGRAM TRACE [LIBRARY]
set -euo pipefail
program=$1 trace=$2 library=${3:-}
out=$(cd "$(dirname "$trace")" && LD_PRELOAD=$library "$program" -g -f "$(basename "$trace")")
echo "$out"
fail=0
grep -q '^ERROR' <<<"$out" && { echo "FAILED: correctness errors"; fail=1; }
grep -qx 'correct:1' <<<"$out" || { echo "FAILED: the trace is not valid"; fail=1; }
exit $fail
