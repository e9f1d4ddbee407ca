#!/usr/bin/env bash
# allocrun-malloc's footprint of a trace that allocates one 200 KiB block and
# frees it (traces/give-back.rep): the allocator gives the block back at
# once (munmap), before the kernel's high-water mark of the resident set has
# caught up, and still the footprint holds the block and utilization stays
# within 100%.  Then the same with an allocator that meanwhile maps and reads
# a 4 MiB file: pages of files are no footprint.  Last, 12,000 live bytes
# (SMALL_TRACE) in pages the allocator made resident before the replay: the
# footprint still holds them.
#   footprint_test.sh PROGRAM ZOO_LIBRARY TRACE SMALL_TRACE
set -euo pipefail
program=$1 zoo=$2 trace=$3 small=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# The footprint and utilization of trace 0 in a -v run, with the environment $@.
figures() {
  (cd "$work" && env "$@" "$program" -v -f t.rep) >"$work/out"
  awk '/^Footprint/ { f = 1; next } f && $1 == "0" { print $3; f = 0 }
       /^Results for mm malloc:/ { t = 1; next } t && $1 == "0" { sub("%", "", $3); print $3; t = 0 }' "$work/out"
}

check() {  # check NAME LEAST MOST ENV...
  local name=$1 least=$2 most=$3
  shift 3
  local footprint util
  { read -r footprint; read -r util; } < <(figures "$@")
  echo "$name: footprint $footprint bytes, utilization $util%"
  if [ -z "$footprint" ] || [ "$footprint" -lt "$least" ] || [ "$footprint" -gt "$most" ] || [ "$util" -gt 100 ]; then
    echo "FAILED: $name: the footprint must lie in $least..$most bytes, the utilization within 100%"
    cat "$work/out"
    fail=1
  fi
}

# The block, its page-rounded size, and no more than 64 KiB of other pages.
cp "$trace" "$work/t.rep"
check "C library" 204800 $((204800 + 65536)) LD_PRELOAD=
check "munmap after the peak" 204800 $((204800 + 65536)) LD_PRELOAD="$zoo" ZOO_FAULT=none
head -c $((4 << 20)) /dev/zero | tr '\0' 'x' >"$work/file"
check "a file read meanwhile" 204800 $((204800 + 65536)) LD_PRELOAD="$zoo" ZOO_FAULT=filemap ZOO_SIZE=204800 \
  ZOO_AT=1 ZOO_FILE="$work/file"
cp "$small" "$work/t.rep"
check "12,000 live bytes in pages resident before" 12000 $((12288 + 65536)) LD_PRELOAD="$zoo" ZOO_PREFAULT=1
exit $fail
