#!/usr/bin/env bash
# Builds the 32-bit x86 test configuration (-m32, sanitizers on, warnings as
# errors; preset test-m32, in build/test-m32) and runs its tests.
set -euo pipefail
case ${1:-} in
  -h|--help) sed -n '2,3s/^# \{0,1\}//p' "$0"; echo "Usage: bash tools/test-m32.sh"; exit 0 ;;
esac
(($# == 0)) || { echo "test-m32.sh: no arguments expected, not '$1' (try --help)" >&2; exit 2; }
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
# Twice as many tests as cores, as in tools/test.sh: many of them wait.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs} CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$((2 * jobs))}
cmake --workflow --preset test-m32
