#!/usr/bin/env bash
# Installs what building, running and testing allocrun needs, where it is
# missing.  Safe to run again: it installs nothing that is already there.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
# Build and tests (g++-multilib for the 32-bit x86 build, clang and its
# runtimes for the fuzz targets); zstd keeps a run's full output compressed;
# the allocators that allocrun-compare swaps in for the C library's as further
# baselines.
for pkg in cmake ninja-build g++ g++-multilib libgtest-dev zstd \
           clang libclang-rt-14-dev \
           libjemalloc2 libmimalloc2.0 libtcmalloc-minimal4; do
  have "$pkg" || need+=("$pkg")
done

if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${need[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi
