#!/usr/bin/env bash
# Builds and runs every test: the test configuration (sanitizers on, warnings
# as errors), the same in a 32-bit x86 build, and a short run of each fuzz
# target (FUZZ_SECONDS each, default 60, all targets at once).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs
cmake --workflow --preset test
bash tools/test-m32.sh
bash tools/fuzz.sh "${FUZZ_SECONDS:-60}"
