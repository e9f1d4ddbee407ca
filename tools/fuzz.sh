#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for
# SECONDS (default 180), all at once, from the seed corpus in
# tests/fuzz/corpus.  New inputs collect in build/fuzz/corpus/<target>; an
# input that makes a target fail is kept as tests/fuzz/crashes/<target>-*.
# Exit status 1 when any target failed.  FUZZ_SEED fixes libFuzzer's seed
# (by default a new one each run), so that a run can be repeated: with a fixed
# seed and corpus, a shorter run does what a longer one did first.
#   [FUZZ_SEED=N] tools/fuzz.sh [SECONDS]
set -euo pipefail
usage() { echo "Usage: [FUZZ_SEED=N] bash tools/fuzz.sh [SECONDS]   (SECONDS: a whole number from 1, default 180)"; }
case ${1:-} in
  -h|--help) sed -n '2,9s/^# \{0,1\}//p' "$0"; usage; exit 0 ;;
esac
(($# <= 1)) || { echo "fuzz.sh: one argument at most, the seconds (try --help)" >&2; exit 2; }
seconds=${1:-180}
seed=${FUZZ_SEED:-0}
[[ $seconds =~ ^[1-9][0-9]{0,6}$ ]] || { echo "fuzz.sh: SECONDS must be a whole number from 1, not '$seconds' (try --help)" >&2; exit 2; }
[[ $seed =~ ^[0-9]{1,9}$ ]] || { echo "fuzz.sh: FUZZ_SEED must be a whole number, not '$seed'" >&2; exit 2; }
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=build/fuzz
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-O1 -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DALLOCRUN_FUZZ=ON -DALLOCRUN_SANITIZE=ON -DALLOCRUN_WERROR=ON -DALLOCRUN_BUILD_TESTS=OFF >/dev/null
targets=(fuzz_reader fuzz_reader_diff fuzz_replay_tree fuzz_replay_list fuzz_replay_example)
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

mkdir -p tests/fuzz/crashes
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  "$build/fuzz/$t" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 -seed="$seed" \
    -artifact_prefix="tests/fuzz/crashes/$t-" "$build/corpus/$t" tests/fuzz/corpus >"$build/$t.log" 2>&1 &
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
