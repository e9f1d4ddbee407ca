#!/usr/bin/env bash
# The recorder's cost: a malloc-heavy program run alone and under
# allocrun-record, in pairs (the order of the two alternating from round to
# round), several rounds.  Each round prints both wall times and their ratio
# (recorded / alone); the last line gives the median of each and the ratio
# of the medians.  The default program is Python with PYTHONMALLOC=malloc
# (every object a malloc call) building and sorting a dictionary: some 12
# million calls, in the main thread; THREADS=N runs the same work split over
# N Python threads.
#
# Usage: bash bench/record-speed.sh [-b TOOLS_DIR] [-n ROUNDS] [-- PROGRAM [ARGS...]]
#
# Defaults: build/release/tools (built if missing), 5 rounds.  The trace
# goes to a temporary file and is removed; its operation count is shown.
set -euo pipefail
usage() { sed -n '2,14s/^# \{0,1\}//p' "$0"; }
root=$(cd "$(dirname "$0")/.." && pwd)
tools= rounds=5
while (($#)); do
  case $1 in
    -h|--help) usage; exit 0 ;;
    -b) [ $# -ge 2 ] || { echo "record-speed: -b needs a folder" >&2; exit 2; }
        tools=$2; shift 2
        [ -d "$tools" ] || { echo "record-speed: no tool folder $tools" >&2; exit 2; } ;;
    -n) [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]{0,3}$ ]] ||
          { echo "record-speed: -n needs a whole number of rounds from 1" >&2; exit 2; }
        rounds=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "record-speed: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
done
threads=${THREADS:-1}
[[ $threads =~ ^[1-9][0-9]{0,2}$ ]] || { echo "record-speed: THREADS must be a whole number from 1, not '$threads'" >&2; exit 2; }
if (($# == 0)); then
  command -v python3 >/dev/null || { echo "record-speed: python3 is missing; name a program after --" >&2; exit 1; }
  export PYTHONMALLOC=malloc
  set -- python3 -c "
import threading
def work(part, n):
    d = {}
    for i in range(part, 770000, n):
        s = str(i) * 3
        d[s] = (i, [s, i + 1.5])
        if i % 3 == 0:
            del d[s]
    return sorted(d.items())
n = $threads
if n == 1:
    work(0, 1)
else:
    ts = [threading.Thread(target=work, args=(k, n)) for k in range(n)]
    for t in ts: t.start()
    for t in ts: t.join()
"
fi
if [ -z "$tools" ]; then
  cd "$root"
  [ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
  cmake --build build/release -j "${JOBS:-4}" --target allocrun-record >/dev/null
  tools=$root/build/release/tools
fi
record=$(cd "$tools" && pwd)/allocrun-record
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

now() { date +%s.%N; }
# Wall seconds of one run of the arguments, output to the scratch folder.
timed() {
  local start end
  start=$(now)
  "$@" >"$scratch/out" 2>"$scratch/err" || { echo "record-speed: failed: $*" >&2; cat "$scratch/err" >&2; exit 1; }
  end=$(now)
  echo "$start $end" | awk '{printf "%.3f", $2 - $1}'
}
alone=() recorded=()
for ((r = 1; r <= rounds; ++r)); do
  # The last round's trace goes first: replacing it would count its removal.
  if ((r % 2)); then
    a=$(timed "$@")
    rm -f "$scratch/trace.rep"
    b=$(timed "$record" -o "$scratch/trace.rep" -- "$@")
  else
    rm -f "$scratch/trace.rep"
    b=$(timed "$record" -o "$scratch/trace.rep" -- "$@")
    a=$(timed "$@")
  fi
  alone+=("$a") recorded+=("$b")
  ops=$(sed -n 3p "$scratch/trace.rep")
  [ "$(head -c 7 "$scratch/trace.rep")" = threads ] && ops=$(sed -n 4p "$scratch/trace.rep")
  awk -v r="$r" -v a="$a" -v b="$b" -v ops="$ops" \
    'BEGIN { printf "round %d: alone %.3f s, recorded %.3f s, ratio %.2f (%s operations)\n", r, a, b, b / a, ops }'
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ma=$(median "${alone[@]}") mb=$(median "${recorded[@]}")
awk -v a="$ma" -v b="$mb" -v n="$rounds" \
  'BEGIN { printf "median of %d rounds: alone %.3f s, recorded %.3f s, ratio %.2f\n", n, a, b, b / a }'
