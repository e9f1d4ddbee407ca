#!/usr/bin/env bash
# The HTML report in a real browser: headless Chromium loads the page from a
# file, the rendered DOM holds the summary and per-trace tables, the charts,
# the heap plots and the failed run with its first error line; screenshots at
# a laptop's and a phone's width are written.  Skipped (77) without Chromium.
#   browser_test.sh COMPARE PROGRAM CRASHING_PROGRAM TRACE_DIR OUT_DIR
set -euo pipefail
compare=$1 program=$2 crashing=$3 traces=$4 out=$5
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "browser_test: no chromium installed (tools/setup.sh test installs it): skipped"
  exit 77
fi
rm -rf "$out"
mkdir -p "$out"
# The crashing program makes the run fail (status 1), as it should.
status=0
"$compare" --repeat 2 --no-preload --traces "$traces" --html "$out/report.html" "$program" "$crashing" \
  > "$out/table.txt" 2> "$out/progress.txt" || status=$?
[ "$status" = 1 ] || { echo "allocrun-compare ended with $status, not 1"; cat "$out/progress.txt"; exit 1; }

flags=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
       --disable-sync)
[ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
run_browser() {  # a fresh profile for every run
  local profile
  profile=$(mktemp -d "$out/profile.XXXXXX")
  timeout 120 "$browser" "${flags[@]}" --user-data-dir="$profile" "$@" "file://$out/report.html" 2>>"$out/browser.log"
  rm -rf "$profile"
}
run_browser --dump-dom > "$out/dom.html"

fail=0
expect() {  # expect COUNT-AT-LEAST PATTERN WHAT
  local n
  n=$(grep -o -- "$2" "$out/dom.html" | wc -l)
  if [ "$n" -lt "$1" ]; then
    echo "rendered page: $3: found $n of '$2', wanted $1 or more"
    fail=1
  fi
}
expect 1 '<table class="summary">' "the summary table"
expect 1 '<table class="per-trace">' "the per-trace table"
expect 2 '<svg xmlns="http://www.w3.org/2000/svg" class="chart"' "the throughput and utilization charts"
expect 2 'class="axis"' "chart axes"
expect 2 'class="heap-plot"' "a heap plot per trace of the program"
expect 2 '<polyline class="heap"' "heap size lines"
expect 2 '<polyline class="live"' "live bytes lines"
expect 1 '<ul class="failures">' "the list of failed runs"
expect 1 'crashed: SIGSEGV (Segmentation fault)' "the crashed run's first error line"
expect 1 'libc malloc (baseline)' "the C library's row"
[ "$fail" = 0 ] || { echo "--- page as rendered:"; head -c 4000 "$out/dom.html"; exit 1; }

for size in 1280,900 390,844; do
  png="$out/report-${size/,/x}.png"
  run_browser --screenshot="$png" --window-size=$size > /dev/null
  if [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
    echo "no PNG screenshot at $size"
    exit 1
  fi
done
echo "browser_test: page rendered and checked; screenshots in $out"
