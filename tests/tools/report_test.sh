#!/usr/bin/env bash
# allocrun-report on recorded program output: exactly the report lines on
# standard output, the trace name as progress on standard error, and with
# --keep the whole input back out of the compressed file.
# Usage: report_test.sh ALLOCRUN_REPORT DATA_DIR
set -euo pipefail
report=$1 data=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for p in tree list; do
  "$report" --label $p <"$data/$p-small.out" >"$scratch/$p.report" 2>"$scratch/$p.err"
  diff -u "$data/$p-small.report" "$scratch/$p.report" || status=1
  grep -q "^$p: .* trace 0: small.rep$" "$scratch/$p.err" || { echo "no progress line: $(cat "$scratch/$p.err")" >&2; status=1; }
done
# zstd is one of the packages tools/setup.sh installs: without it the test fails.
if ! command -v zstd >/dev/null; then
  echo "report_test: zstd not found (bash tools/setup.sh installs it)" >&2
  exit 1
fi
"$report" --keep "$scratch/kept.zst" <"$data/tree-small.out" >/dev/null 2>&1
zstd -dc "$scratch/kept.zst" | cmp - "$data/tree-small.out" || status=1
exit $status
