#!/usr/bin/env bash
# The alignment allocrun-malloc asks of each request size: under an allocator
# that aligns every request exactly as much as the C standard asks (the
# largest power of two not above the size, at most 16, and never more), a
# trace of every size from 1 to 40 passes; the same allocator aligning one
# size half as much (BROKEN_UNDERALIGN_SIZE) is caught at that size's line.
#   alignment_test.sh PROGRAM LIBRARY
set -euo pipefail
program=$1 library=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  printf '0\n40\n80\n1\n'
  for s in $(seq 1 40); do echo "a $((s - 1)) $s"; done
  for s in $(seq 1 40); do echo "f $((s - 1))"; done
} >"$work/sizes.rep"
fail=0
out=$(cd "$work" && LD_PRELOAD=$library "$program" -f sizes.rep)
if grep -q '^ERROR' <<<"$out" || ! grep -q '^Perf index = ' <<<"$out"; then
  echo "FAILED: exactly aligned requests refused:"; echo "$out"; fail=1
fi
for s in 2 3 4 7 8 9 15 16 17 24 32 40; do
  out=$(cd "$work" && BROKEN_UNDERALIGN_SIZE=$s LD_PRELOAD=$library "$program" -f sizes.rep)
  line=$((s + 4))
  if ! grep -q "^ERROR \[trace 0, line $line\]: Payload address (0x[0-9a-f]*) not aligned to " <<<"$out"; then
    echo "FAILED: a request of $s bytes aligned half as much is not caught at line $line:"; echo "$out"; fail=1
  fi
done
[ $fail -eq 0 ] && echo "every size checked"
exit $fail
