#!/usr/bin/env bash
# An allocator passes every shipped threaded trace (traces/threaded/, real
# multi-threaded programs whose blocks are freed across threads) under
# allocrun-malloc: exit status 0, no error line, the trace valid with a
# measured utilization, and the index line.
#   threaded_traces_test.sh PROGRAM TRACE_DIR [LIBRARY]   (no LIBRARY: the C library's)
# Exit status 77 (a skip) when LIBRARY is not installed.
set -uo pipefail
program=$1 dir=$2 library=${3:-}
if [ -n "$library" ] && [ ! -e "$library" ]; then
  echo "skipped: $library is not installed"
  exit 77
fi
shopt -s nullglob
traces=("$dir"/*.rep.zst)
((${#traces[@]} > 0)) || { echo "FAILED: no threaded traces in $dir"; exit 1; }
fail=0
for trace in "${traces[@]}"; do
  name=$(basename "$trace")
  out=$(cd "$dir" && LD_PRELOAD=$library "$program" -v -f "$name" 2>&1)
  status=$?
  echo "== $name"
  echo "$out"
  ((status == 0)) || { echo "FAILED: $name: exit status $status"; fail=1; }
  grep -q '^ERROR' <<<"$out" && { echo "FAILED: $name: correctness errors"; fail=1; }
  grep -q '^Perf index = ' <<<"$out" || { echo "FAILED: $name: no index line"; fail=1; }
  [ -z "$library" ] || grep -q "^Allocator: malloc of $library" <<<"$out" ||
    { echo "FAILED: $name: $library not in use"; fail=1; }
  rows=$(awk '/^Results for mm malloc:/ { t = 1; next } t && $2 == "yes" && $3 ~ /^[0-9]+%$/ && $3 != "0%" { n++ } END { print n + 0 }' <<<"$out")
  [ "$rows" -eq 1 ] || { echo "FAILED: $name: not valid with a utilization"; fail=1; }
done
exit $fail
