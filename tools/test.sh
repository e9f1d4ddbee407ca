#!/usr/bin/env bash
# Builds and runs every test: a short run of each fuzz target (FUZZ_SECONDS
# each, default 30, all targets at once, from a fixed seed so that a run
# passes or fails the same way on every machine of the same speed or
# slower), the 32-bit x86 build's tests, and the main test configuration
# (sanitizers on, warnings as errors).  Exploring for new findings is
# tools/fuzz.sh's job, with a new seed each run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs
FUZZ_SEED=${FUZZ_SEED:-1} bash tools/fuzz.sh "${FUZZ_SECONDS:-30}"
bash tools/test-m32.sh
cmake --workflow --preset test
