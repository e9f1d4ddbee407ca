#!/usr/bin/env bash
# Installs what building, running and testing allocrun needs, where it is
# missing.  Safe to run again: it installs nothing that is already there.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
# Build and tests; zstd keeps a run's full output compressed; the allocators
# that allocrun-compare swaps in for the C library's as further baselines.
for pkg in cmake ninja-build g++ libgtest-dev zstd \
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
