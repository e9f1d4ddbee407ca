#!/usr/bin/env bash
# The latency pass (ALLOCRUN_LATENCY) against a timed pass, by the length of
# the trace: for each operation count, allocrun-gen makes a random trace
# (100 live blocks at most), and allocrun-malloc (the C library's malloc)
# and allocrun-list-quiet (simulated heap) replay it, once with the latency
# pass and once without.  Each row: the seconds of one timed replay (the
# program's -v table), of the latency pass (its file), their ratio, and the
# maximum resident size of the run with and without the pass (from
# /usr/bin/time).  The pass keeps histograms of a fixed size, so the two
# sizes differ by the same few KB at every length while both grow with the
# trace itself (12 bytes per operation).
#
# Usage: bash bench/latency.sh [-b BUILD_DIR] [OPS...]
#
# Defaults: build/release (built if missing), 1000000 10000000.
set -euo pipefail
usage() { sed -n '2,15s/^# \{0,1\}//p' "$0"; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=
case ${1:-} in
  -h|--help) usage; exit 0 ;;
  -b) [ $# -ge 2 ] || { echo "latency: -b needs a folder" >&2; exit 2; }
      build=$2; shift 2
      [ -d "$build" ] || { echo "latency: no build folder $build" >&2; exit 2; } ;;
  -*) echo "latency: unknown option $1 (try --help)" >&2; exit 2 ;;
esac
for n in "$@"; do
  [[ $n =~ ^[1-9][0-9]{0,8}$ ]] && ((n >= 2)) ||
    { echo "latency: OPS must be a whole number from 2 to 999999999, not '$n'" >&2; exit 2; }
done
(($#)) || set -- 1000000 10000000
[ -x /usr/bin/time ] || { echo "latency: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
if [ -z "$build" ]; then
  cd "$root"
  [ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
  cmake --build build/release -j "${JOBS:-4}" --target allocrun-gen allocrun-malloc allocrun-list-quiet >/dev/null
  build=$root/build/release
fi
build=$(cd "$build" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

printf '%-20s %10s %12s %12s %7s %12s %12s\n' program ops "timed s" "latency s" ratio "RSS KB" "RSS+lat KB"
for n in "$@"; do
  "$build/tools/allocrun-gen" random -n "$n" --seed 7 -o "$scratch/t.rep"
  for program in "$build/tools/allocrun-malloc" "$build/allocators/allocrun-list-quiet"; do
    name=$(basename "$program")
    run() {  # run OUT [LATENCY_FILE]: the -v report to OUT, the maximum resident KB to OUT.rss
      (cd "$scratch" && ALLOCRUN_LATENCY=${2:-} /usr/bin/time -f %M -o "$1.rss" "$program" -v -f t.rep >"$1")
    }
    rm -f "$scratch/lat"
    run "$scratch/plain"
    run "$scratch/with" "$scratch/lat"
    # The timed replay's seconds: the trace's row of the -v table (trace, valid, util, ops, secs, Kops;
    # the util and ops columns run together from 10 million operations on).
    timed=$(awk '$1 == "0" && $2 == "yes" { secs = $(NF - 1) } END { print secs }' "$scratch/with")
    pass=$(awk '$1 == "latency" { print $7 }' "$scratch/lat")
    ratio=$(awk -v a="$pass" -v b="$timed" 'BEGIN { printf (b > 0 ? "%.2fx" : "-"), a / b }')
    printf '%-20s %10d %12s %12s %7s %12s %12s\n' "$name" "$n" "$timed" "$pass" "$ratio" \
      "$(cat "$scratch/plain.rss")" "$(cat "$scratch/with.rss")"
  done
done
