#!/usr/bin/env bash
# Builds and runs every test: a short run of each fuzz target (FUZZ_SECONDS
# each, default 30, all targets at once, from a fixed seed so that a run
# passes or fails the same way on every machine of the same speed or
# slower), the 32-bit x86 build's tests, and the main test configuration
# (sanitizers on, warnings as errors).  Exploring for new findings is
# tools/fuzz.sh's job, with a new seed each run.
set -euo pipefail
case ${1:-} in
  -h|--help) sed -n '2,7s/^# \{0,1\}//p' "$0"; echo "Usage: [FUZZ_SECONDS=N] bash tools/test.sh"; exit 0 ;;
esac
(($# == 0)) || { echo "test.sh: no arguments expected, not '$1' (try --help)" >&2; exit 2; }
[[ ${FUZZ_SECONDS:-30} =~ ^[1-9][0-9]{0,6}$ ]] ||
  { echo "test.sh: FUZZ_SECONDS must be a whole number from 1, not '${FUZZ_SECONDS:-}'" >&2; exit 2; }
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs
FUZZ_SEED=${FUZZ_SEED:-1} bash tools/fuzz.sh "${FUZZ_SECONDS:-30}"
bash tools/test-m32.sh
cmake --workflow --preset test
