#!/usr/bin/env bash
# Memory and time of the trace tools by the length of the trace: for each
# operation count, allocrun-gen makes a trace of 100 live blocks at most
# (compressed with zstd as it comes, so that 100 million operations take
# some hundred MB of disk, not 1.2 GB), then allocrun-tracestat reads it;
# and allocrun-gen makes 4 million operations with --max-live 1e4 and 1e6.
# Each row: maximum resident size and seconds (from /usr/bin/time).  A
# tool whose memory is bounded by the live blocks shows the same few MB in
# every row; a generator whose frees take constant time shows the same
# seconds whatever --max-live.
#
# Usage: bash bench/tools-memory.sh [-b TOOLS_DIR] [OPS...]
#
# Defaults: build/release/tools (built if missing), 1000000 10000000 100000000.
set -euo pipefail
usage() { sed -n '2,14s/^# \{0,1\}//p' "$0"; }
root=$(cd "$(dirname "$0")/.." && pwd)
tools=
case ${1:-} in
  -h|--help) usage; exit 0 ;;
  -b) [ $# -ge 2 ] || { echo "tools-memory: -b needs a folder" >&2; exit 2; }
      tools=$2; shift 2
      [ -d "$tools" ] || { echo "tools-memory: no tool folder $tools" >&2; exit 2; } ;;
  -*) echo "tools-memory: unknown option $1 (try --help)" >&2; exit 2 ;;
esac
for n in "$@"; do
  [[ $n =~ ^[1-9][0-9]{0,9}$ ]] && ((n >= 2 && n <= 2147483647)) ||
    { echo "tools-memory: OPS must be a whole number from 2 to 2147483647, not '$n'" >&2; exit 2; }
done
(($#)) || set -- 1000000 10000000 100000000
[ -x /usr/bin/time ] || { echo "tools-memory: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
command -v zstd >/dev/null || { echo "tools-memory: the zstd program is missing" >&2; exit 1; }
if [ -z "$tools" ]; then
  cd "$root"
  [ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
  cmake --build build/release -j "${JOBS:-4}" --target allocrun-gen allocrun-tracestat >/dev/null
  tools=$root/build/release/tools
fi
tools=$(cd "$tools" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# measure COMMAND...: "<MB> <seconds>" of one run, its output discarded.
measure() {
  /usr/bin/time -o "$scratch/time" -f '%M %e' "$@" >/dev/null 2>"$scratch/err" ||
    { echo "tools-memory: $* failed: $(cat "$scratch/err")" >&2; exit 1; }
  awk '{ printf "%8.1f MB %8.2f s", $1 / 1024, $2 }' "$scratch/time"
}

printf '%-44s %11s %10s\n' run memory time
for n in "$@"; do
  "$tools/allocrun-gen" random -n "$n" --max-live 100 | zstd -q -1 -T0 >"$scratch/t.rep.zst"
  printf '%-44s %s\n' "allocrun-tracestat, $n ops, 100 live" "$(measure "$tools/allocrun-tracestat" "$scratch/t.rep.zst")"
  printf '%-44s %s\n' "allocrun-gen, $n ops, --max-live 100" \
    "$(measure "$tools/allocrun-gen" random -n "$n" --max-live 100 -o /dev/null)"
  rm -f "$scratch/t.rep.zst"
done
for live in 10000 1000000; do
  printf '%-44s %s\n' "allocrun-gen, 4000000 ops, --max-live $live" \
    "$(measure "$tools/allocrun-gen" random -n 4000000 --max-live "$live" -o /dev/null)"
done
