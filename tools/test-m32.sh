#!/usr/bin/env bash
# Builds the 32-bit x86 test configuration (-m32, sanitizers on, warnings as
# errors; preset test-m32, in build/test-m32) and runs its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs} CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$jobs}
cmake --workflow --preset test-m32
