#!/usr/bin/env bash
# Installs what allocrun needs, where it is missing.  Safe to run again: it
# installs nothing that is already there.
#   tools/setup.sh [run|test]   (default: test, which includes run)
set -euo pipefail

# Building and running the programs; CLI11 parses the tools' command lines,
# libzstd compresses a run's full output (the zstd program reads it back),
# nlohmann-json writes and reads allocrun-compare's results.
run_packages=(cmake ninja-build g++ zstd libcli11-dev libzstd-dev nlohmann-json3-dev)
# The tests: GoogleTest and the 32-bit libzstd and GoogleTest for the 32-bit
# x86 build, g++-multilib for its C++ library, clang, its runtimes and lld,
# which build the test configurations and the fuzz targets, the allocators
# that allocrun-compare swaps in for the C library's as further baselines,
# /usr/bin/time (the tools' memory tests), Chromium (the HTML report's
# browser test), GNU parallel (emitted comparison jobs) and clang-format
# (the code style's check).
test_packages=(libgtest-dev g++-multilib clang libclang-rt-14-dev lld clang-format
               libjemalloc2 libmimalloc2.0 libtcmalloc-minimal4 libzstd-dev:i386 libgtest-dev:i386
               time chromium parallel)

case ${1:-test} in
  -h|--help) echo "Usage: bash tools/setup.sh [run|test]   (default: test, which includes run)"; exit 0 ;;
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "setup.sh: usage: setup.sh [run|test]" >&2; exit 2 ;;
esac
(($# <= 1)) || { echo "setup.sh: usage: setup.sh [run|test]" >&2; exit 2; }

have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
need=()
for pkg in "${wanted[@]}"; do
  have "$pkg" || need+=("$pkg")
done

if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${need[*]}" >&2
  # Packages of another architecture (name:arch) need it known to dpkg.
  for pkg in "${need[@]}"; do
    arch=${pkg#*:}
    if [ "$arch" != "$pkg" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      $sudo dpkg --add-architecture "$arch"
    fi
  done
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi
