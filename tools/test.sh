#!/usr/bin/env bash
# Builds and runs every test: the layout of every source against
# .clang-format (tools/format.sh), the shipped programs and the layers under
# them built by GCC as the release is, warnings as errors (preset
# gcc-warnings; the test builds are clang's), a fixed number of inputs
# through each fuzz target (tools/fuzz.sh --runs: all targets at once, from
# seed 1 and the seed corpus, so that the step does the same work and passes
# or fails alike on every machine), the 32-bit x86 build's tests, and the
# main test configuration (sanitizers on, warnings as errors).  Exploring
# for new findings is tools/fuzz.sh SECONDS's job, with a new seed each run.
set -euo pipefail
case ${1:-} in
  -h|--help) sed -n '2,10s/^# \{0,1\}//p' "$0"; echo "Usage: [FUZZ_SEED=N] bash tools/test.sh"; exit 0 ;;
esac
(($# == 0)) || { echo "test.sh: no arguments expected, not '$1' (try --help)" >&2; exit 2; }
[[ -z ${FUZZ_SECONDS+set} ]] ||
  { echo "test.sh: FUZZ_SECONDS is not read: the fuzz step runs a fixed number of inputs (longer runs: bash tools/fuzz.sh SECONDS)" >&2; exit 2; }
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
# Twice as many tests as cores: a good part of them waits (on sleeps, timers,
# child processes), and the cores would idle a third of the time.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$((2 * jobs))
bash tools/format.sh
cmake --workflow --preset gcc-warnings
bash tools/fuzz.sh --runs
bash tools/test-m32.sh
cmake --workflow --preset test
