#!/usr/bin/env bash
# The HTML report in a real browser: headless Chromium loads the page from a
# file, the rendered DOM holds the summary and per-trace tables, the charts,
# the heap plots, the long run's table and chart (--soak) and the failed run
# with its first error line; screenshots at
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
"$compare" --repeat 2 --soak 2 --no-preload --traces "$traces" --html "$out/report.html" --latency "$program" "$crashing" \
  > "$out/table.txt" 2> "$out/progress.txt" || status=$?
[ "$status" = 1 ] || { echo "allocrun-compare ended with $status, not 1"; cat "$out/progress.txt"; exit 1; }

flags=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
       --disable-sync)
[ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
run_browser() {  # a fresh profile for every run; the page is the last argument's file or report.html
  local profile page=report.html
  case ${!#} in *.html | *.html#*) page=${!#}; set -- "${@:1:$#-1}" ;; esac
  profile=$(mktemp -d "$out/profile.XXXXXX")
  timeout 120 "$browser" "${flags[@]}" --user-data-dir="$profile" "$@" "file://$out/$page" 2>>"$out/browser.log"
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
expect 1 '<dt>Made</dt>' "when the page was made"
expect 1 '<dt>Command</dt><dd>allocrun-compare --repeat 2 --soak 2' "the command line"
expect 1 '<dt>CPU</dt>' "the machine"
expect 1 '<dt>Simulated heap</dt><dd>20 MiB' "the heap capacity"
expect 1 '<td class="kind-baseline">baseline</td>' "the baselines marked in words"
expect 1 'class="bar baseline"' "the baselines' bars drawn apart"
expect 1 'footprint in pages (baselines)' "what utilization is over"
expect 2 'class="chart latency-chart"' "a latency chart per trace"
expect 1 '<table class="latency">' "the latency table"
expect 1 '<table class="soak">' "the long run's table"
expect 1 '<polyline class="soak"' "the long run's line of the program"
[ "$fail" = 0 ] || { echo "--- page as rendered:"; head -c 4000 "$out/dom.html"; exit 1; }

# At each width the page itself never runs wider: a table scrolls in its own
# box, a chart scales to the width.  A copy of the page with a script lays it
# out at the width its address names (headless Chromium keeps its window at
# 500 px at least) and writes what runs past it into its DOM: anything but
# what a scrolling box holds, and a chart wherever it is.
sed 's|</body>|<script>{const w=+location.hash.slice(1);document.documentElement.style.width=w+"px";let bad=[];document.querySelectorAll("body *").forEach(e=>{const r=e.getBoundingClientRect();if(!(r.width>0\&\&r.right>w+1))return;const box=e.parentElement\&\&e.parentElement.closest(".scroll");if(box\&\&!e.closest("svg.chart")\&\&["auto","scroll"].includes(getComputedStyle(box).overflowX))return;bad.push(e.tagName+"."+(e.className.baseVal??e.className))});document.body.insertAdjacentHTML("beforeend","<pre id=measure>width "+w+" over: "+bad.join(",")+"</pre>")}</script></body>|' \
  "$out/report.html" > "$out/measure.html"
for width in 1280 390; do
  run_browser --dump-dom --window-size=1280,900 "measure.html#$width" > "$out/measure-$width.html"
  line=$(grep -o '<pre id="measure">width [0-9][^<]*' "$out/measure-$width.html" | sed 's/.*>//' || true)
  if [ "$line" != "width $width over: " ]; then
    echo "at $width px the page runs off the screen: ${line:-no measure}"
    fail=1
  fi
done
[ "$fail" = 0 ] || exit 1

for size in 1280,900 390,844; do
  png="$out/report-${size/,/x}.png"
  run_browser --screenshot="$png" --window-size=$size > /dev/null
  if [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
    echo "no PNG screenshot at $size"
    exit 1
  fi
done
echo "browser_test: page rendered and checked; screenshots in $out"
