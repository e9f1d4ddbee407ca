#!/usr/bin/env bash
# Builds the test configuration (sanitizers on, warnings as errors) and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs
cmake --workflow --preset test
