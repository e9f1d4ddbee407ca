#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs them all at
# once from the seed corpus in tests/fuzz/corpus.  Exploring (SECONDS, default
# 180): each target runs SECONDS from a new seed each run (FUZZ_SEED=N fixes
# it), and new inputs collect in build/fuzz/corpus/<target>.  --runs (the test
# command's step): each target a fixed number of inputs from seed 1 (or
# FUZZ_SEED) and the seed corpus alone, so that the run does the same work,
# and passes or fails alike, on every machine however fast or loaded.  An input
# that makes a target fail is kept as tests/fuzz/crashes/<target>-*.  Exit
# status 1 when any target failed.
#   [FUZZ_SEED=N] tools/fuzz.sh [SECONDS | --runs]
set -euo pipefail
usage() { echo "Usage: [FUZZ_SEED=N] bash tools/fuzz.sh [SECONDS | --runs]   (SECONDS: a whole number from 1, default 180)"; }
case ${1:-} in
  -h|--help) sed -n '2,11s/^# \{0,1\}//p' "$0"; usage; exit 0 ;;
esac
(($# <= 1)) || { echo "fuzz.sh: one argument at most, the seconds or --runs (try --help)" >&2; exit 2; }
# The inputs of each target with --runs: the five targets together take
# about 16 seconds on two cores of a current x86-64 machine under load, so
# that a machine half as fast still finishes within about 30 seconds.
declare -A runs=([fuzz_reader]=180000 [fuzz_reader_diff]=32000 [fuzz_replay_tree]=75000
                 [fuzz_replay_list]=120000 [fuzz_replay_example]=120000)
if [[ ${1:-} == --runs ]]; then
  counted=1 seconds=0 seed=${FUZZ_SEED:-1}
else
  counted=0 seconds=${1:-180} seed=${FUZZ_SEED:-0}
  [[ $seconds =~ ^[1-9][0-9]{0,6}$ ]] ||
    { echo "fuzz.sh: SECONDS must be a whole number from 1, not '$seconds' (try --help)" >&2; exit 2; }
fi
[[ $seed =~ ^[0-9]{1,9}$ ]] || { echo "fuzz.sh: FUZZ_SEED must be a whole number, not '$seed'" >&2; exit 2; }
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=build/fuzz
jobs=$(nproc)
# Each library is compiled up to eight sources at a time (a unity build):
# the fuzz targets link every object of the libraries they use anyway.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-O1 -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_UNITY_BUILD=ON \
  -DALLOCRUN_FUZZ=ON -DALLOCRUN_LINKER=lld -DALLOCRUN_SANITIZE=ON -DALLOCRUN_WERROR=ON -DALLOCRUN_BUILD_TESTS=OFF >/dev/null
targets=(fuzz_reader fuzz_reader_diff fuzz_replay_tree fuzz_replay_list fuzz_replay_example)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

mkdir -p tests/fuzz/crashes
pids=()
for t in "${targets[@]}"; do
  if ((counted)); then
    # New inputs go to a folder emptied first: each counted run starts from the seed corpus alone.
    corpus=$build/corpus-runs/$t
    rm -rf "$corpus"
    limit=(-runs="${runs[$t]}")
  else
    corpus=$build/corpus/$t
    limit=(-max_total_time="$seconds")
  fi
  mkdir -p "$corpus"
  "$build/fuzz/$t" "${limit[@]}" -max_len=4096 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 -seed="$seed" \
    -artifact_prefix="tests/fuzz/crashes/$t-" "$corpus" tests/fuzz/corpus >"$build/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz: $t: no finding ($(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$build/$t.log" | tail -1)s)"
  else
    status=1
    echo "fuzz: $t FAILED; the input is in tests/fuzz/crashes/, the log in $build/$t.log:" >&2
    tail -n 40 "$build/$t.log" >&2
  fi
done
exit $status
