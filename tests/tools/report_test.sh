#!/usr/bin/env bash
# allocrun-report on recorded program output: exactly the report lines on
# standard output, the trace name as progress on standard error, and with
# --keep the whole input back out of the compressed file: after the end of
# the input, and after a stop by SIGTERM (marked incomplete).  A --keep file
# that cannot be written is refused before anything is read, and the main
# job checks the --keep folder before it builds or runs anything.
# Usage: report_test.sh ALLOCRUN_REPORT DATA_DIR RUN_DEFAULT_SH
set -euo pipefail
report=$1 data=$2 run_default=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
command -v zstd >/dev/null || { echo "report_test: the zstd program is missing (tools/setup.sh installs it)" >&2; exit 1; }

for p in tree list; do
  "$report" --label $p <"$data/$p-small.out" >"$scratch/$p.report" 2>"$scratch/$p.err"
  diff -u "$data/$p-small.report" "$scratch/$p.report" || status=1
  grep -q "^$p: .* trace 0: small.rep$" "$scratch/$p.err" || fail "no progress line: $(cat "$scratch/$p.err")"
done

"$report" --keep "$scratch/kept.zst" <"$data/tree-small.out" >/dev/null 2>&1 || fail "--keep: status $?"
zstd -qdc "$scratch/kept.zst" | cmp - "$data/tree-small.out" || fail "--keep: the kept output differs"

# A folder that is not there: refused before the input is read.
set +e
printf 'Results for mm malloc:\n' | "$report" --keep "$scratch/no/such/dir/out.zst" >"$scratch/out" 2>"$scratch/err"
code=$?
set -e
[ $code -eq 2 ] || fail "--keep into a missing folder: status $code, want 2"
grep -qxF "allocrun-report: cannot write $scratch/no/such/dir/out.zst: No such file or directory" "$scratch/err" ||
  fail "--keep into a missing folder: $(cat "$scratch/err")"
[ ! -s "$scratch/out" ] || fail "--keep into a missing folder: it showed $(cat "$scratch/out")"

# Stopped by SIGTERM while the program still runs: the kept file is a whole
# zstd stream of everything read, and the filter says it is incomplete.
mkfifo "$scratch/fifo"
"$report" --keep "$scratch/stopped.zst" <"$scratch/fifo" >/dev/null 2>"$scratch/err" &
pid=$!
exec 5>"$scratch/fifo"
cat "$data/tree-small.out" >&5
# Once it shows progress it is reading: then stop it.
for _ in $(seq 100); do
  grep -q 'trace 0: small.rep' "$scratch/err" && break
  sleep 0.1
done
kill -TERM $pid
set +e
wait $pid
code=$?
set -e
exec 5>&-
[ $code -eq 143 ] || fail "stopped: status $code, want 143 (SIGTERM)"
tail -1 "$scratch/err" | grep -qxF \
  "allocrun-report: interrupted by SIGTERM; $scratch/stopped.zst holds the output up to there and is incomplete" ||
  fail "stopped: $(cat "$scratch/err")"
zstd -qdc "$scratch/stopped.zst" | cmp - "$data/tree-small.out" || fail "stopped: the kept output differs"

set +e
bash "$run_default" --keep "$scratch/no/such/dir/out.zst" >"$scratch/out" 2>"$scratch/err"
code=$?
set -e
[ $code -eq 2 ] || fail "run-default.sh --keep into a missing folder: status $code, want 2"
[ "$(cat "$scratch/err")" = "run-default.sh: --keep $scratch/no/such/dir/out.zst: no folder $scratch/no/such/dir" ] ||
  fail "run-default.sh --keep into a missing folder: $(cat "$scratch/err")"
exit $status
