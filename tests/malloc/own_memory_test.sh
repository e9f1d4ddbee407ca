#!/usr/bin/env bash
# allocrun-malloc takes none of its own memory from the allocator under test
# while it replays: under a preloaded malloc that counts every call (in the
# children too), a trace's run makes exactly the calls of its operations,
# once in the correctness replay, once in each of the 10 timed replays and
# once in the correctness replay after them,
# beyond those of a run over a trace of one operation, which itself makes
# its operation's calls and no other (none at start-up, reading or report).
# The same with the footprint over time sampled and a long run of 3 rounds
# (ALLOCRUN_HEAP_TRACE, ALLOCRUN_SOAK): 3 replays more, and a free per round
# of each block the trace leaves live (the small trace's one).  Then the reading itself:
# a compressed copy of the trace costs no call more than the plain one (the
# zstd context), and eleven traces no calls but their operations' (a FILE
# and its buffer per file read would show).  With the latency pass
# (ALLOCRUN_LATENCY), one replay's calls more and none for its file.
#   own_memory_test.sh PROGRAM COUNTING_LIBRARY TRACE SMALL_TRACE
set -euo pipefail
program=$1 counter=$2 trace=$3 small=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

counts_of() {  # the counts of one run over the trace $1 (with "all": the default traces, each a copy of $1)
  cp "$1" "$work/t.rep"
  local args=(-f t.rep)
  if [ "${2:-}" = all ]; then
    mkdir -p "$work/all"
    for name in amptjp cccp cp-decl expr coalescing random random2 binary binary2 realloc realloc2; do
      cp "$1" "$work/all/$name-bal.rep"
    done
    args=(-t all)
  fi
  rm -f "$work/counts"
  (cd "$work" && env "${settings[@]}" COUNT_MALLOC_FILE="$work/counts" LD_PRELOAD="$counter" "$program" "${args[@]}" >"$work/out")
  [ -f "$work/counts" ] || { echo "the counting library wrote no counts"; exit 1; }
  grep -q '^Perf index = ' "$work/out" || { echo "no index line:"; cat "$work/out"; exit 1; }
  cat "$work/counts"
}

settings=()
read -r _ m0 _ c0 _ r0 _ f0 _ o0 < <(counts_of "$small")
read -r _ m1 _ c1 _ r1 _ f1 _ o1 < <(counts_of "$trace")
# A trace's operations of each kind, from its text after the four header
# numbers (one item per line), and the difference between the two traces.
operations() { awk 'NR > 4 { n[substr($1, 1, 1)]++ } END { print n["a"] + 0, n["r"] + 0, n["f"] + 0 }' "$1"; }
read -r a1 r1ops f1ops < <(operations "$trace")
read -r a0 r0ops f0ops < <(operations "$small")
allocs=$((a1 - a0)) reallocs=$((r1ops - r0ops)) frees=$((f1ops - f0ops))
replays=12
fail=0
check() {
  if [ "$2" -ne "$3" ]; then echo "$1: $2 calls where the operations make $3"; fail=1; fi
}
check malloc $((m1 - m0)) $((replays * allocs))
check realloc $((r1 - r0)) $((replays * reallocs))
check free $((f1 - f0)) $((replays * frees))
check calloc $((c1 - c0)) 0
check "aligned allocations" $((o1 - o0)) 0
[ "$m0" -gt 0 ] || { echo "the counting library counted nothing: not preloaded?"; fail=1; }
# Start-up, reading and report make no call at all (the C++ runtime's
# exception pool, taken before main, among them): the small trace's run
# makes its operations' calls and nothing more.
check "malloc, the whole small run" "$m0" $((replays * a0))
check "free, the whole small run" "$f0" $((replays * f0ops))
check "calloc, the whole small run" "$c0" 0

# Sampled and soaked: 15 replays, and the small trace's block freed after each round.
settings=(ALLOCRUN_HEAP_TRACE="$work/heap" ALLOCRUN_SOAK=3 ALLOCRUN_SOAK_FILE="$work/soak")
read -r _ m4 _ c4 _ r4 _ f4 _ o4 < <(counts_of "$small")
read -r _ m5 _ c5 _ r5 _ f5 _ o5 < <(counts_of "$trace")
settings=()
[ "$(grep -c '^soak ' "$work/soak")" -eq 2 ] && [ "$(grep -c '^trace ' "$work/heap")" -eq 2 ] ||
  { echo "no long run or no footprint over time"; fail=1; }
check "malloc, the small run soaked" "$m4" $((15 * a0))
check "free, the small run soaked" "$f4" $((15 * f0ops + 3 * (a0 - f0ops)))
check "calloc, the small run soaked" "$c4" 0
check "malloc, the trace soaked" $((m5 - m4)) $((15 * allocs))
check "realloc, the trace soaked" $((r5 - r4)) $((15 * reallocs))
check "calloc, the trace soaked" $((c5 - c4)) 0
check "aligned allocations, soaked" $((o5 - o4)) 0

# A compressed trace: the same counts as the plain one.
zstd -q -f "$trace" -o "$work/packed.rep"
read -r _ m2 _ c2 _ r2 _ f2 _ o2 < <(counts_of "$work/packed.rep")
[ "$m2 $c2 $r2 $f2 $o2" = "$m1 $c1 $r1 $f1 $o1" ] ||
  { echo "a compressed trace: malloc $m2 calloc $c2 realloc $r2 free $f2 other $o2, plain: $m1 $c1 $r1 $f1 $o1"; fail=1; }
# Eleven traces: ten times the trace's calls more than one.
read -r _ m3 _ c3 _ r3 _ f3 _ o3 < <(counts_of "$trace" all)
check "malloc, eleven traces" $((m3 - m1)) $((10 * replays * (a1)))
check "realloc, eleven traces" $((r3 - r1)) $((10 * replays * r1ops))
check "free, eleven traces" $((f3 - f1)) $((10 * replays * f1ops))
check "calloc, eleven traces" $((c3 - c1)) 0
check "aligned allocations, eleven traces" $((o3 - o1)) 0
read -r _ m4 _ c4 _ r4 _ f4 _ o4 < <(ALLOCRUN_LATENCY="$work/latency" counts_of "$trace")
check "malloc, with the latency pass" $((m4 - m1)) "$a1"
check "realloc, with the latency pass" $((r4 - r1)) "$r1ops"
check "free, with the latency pass" $((f4 - f1)) "$f1ops"
check "calloc and aligned allocations, with the latency pass" $((c4 - c1 + o4 - o1)) 0
grep -q '^latency 0 ' "$work/latency" || { echo "the latency pass wrote no profile"; fail=1; }
exit $fail
