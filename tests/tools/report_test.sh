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
grep -qxF "allocrun-report: cannot write $scratch/no/such/dir/out.zst: no folder $scratch/no/such/dir" "$scratch/err" ||
  fail "--keep into a missing folder: $(cat "$scratch/err")"
[ ! -s "$scratch/out" ] || fail "--keep into a missing folder: it showed $(cat "$scratch/out")"

# Hostile --keep paths: nothing but a file the filter made is ever removed
# or replaced.  keep_case NAME PATH STATUS MESSAGE: the filter over the
# small run's output, with its status, and a line of its standard
# error holds MESSAGE (when not empty); then the checks on what PATH is
# after it.
keep_case() {
  local name=$1 path=$2 want=$3 message=$4 code
  set +e
  "$report" --keep "$path" <"$data/tree-small.out" >/dev/null 2>"$scratch/err"
  code=$?
  set -e
  [ $code -eq "$want" ] || fail "--keep $name: status $code, want $want"
  [ -z "$message" ] || grep -qxF -- "$message" "$scratch/err" ||
    fail "--keep $name: $(cat "$scratch/err"), want '$message'"
}
if [ -c /dev/full ]; then
  # A device that fails: a message, and the device stays (as root the
  # filter once removed it).
  keep_case /dev/full /dev/full 2 "allocrun-report: what /dev/full got is incomplete"
  [ -c /dev/full ] || fail "--keep /dev/full: /dev/full is gone"
fi
keep_case /dev/null /dev/null 0 ""
[ -c /dev/null ] || fail "--keep /dev/null: /dev/null is gone"
mkdir "$scratch/folder"
keep_case folder "$scratch/folder" 2 "allocrun-report: cannot write $scratch/folder: is a folder"
[ -d "$scratch/folder" ] || fail "--keep folder: the folder is gone"
keep_case empty "" 2 "allocrun-report: cannot write : an empty file name"
# A FIFO is written to, as a stream.
mkfifo "$scratch/keep.fifo"
zstd -qdc <"$scratch/keep.fifo" >"$scratch/from-fifo" &
reader=$!
keep_case fifo "$scratch/keep.fifo" 0 ""
wait $reader
cmp "$scratch/from-fifo" "$data/tree-small.out" || fail "--keep FIFO: what came through differs"
[ -p "$scratch/keep.fifo" ] || fail "--keep FIFO: the FIFO is gone"
# An existing file is replaced only by a whole output; a failed one leaves
# it as it was (a file size limit makes the write fail).
echo "the earlier output" >"$scratch/earlier.zst"
set +e
(ulimit -f 1; trap '' XFSZ; exec "$report" --keep "$scratch/earlier.zst" <"$data/tree-small.out" >/dev/null 2>"$scratch/err")
code=$?
set -e
[ $code -eq 2 ] || fail "--keep over a file, the write failing: status $code, want 2"
grep -qxF "allocrun-report: $scratch/earlier.zst not written: it would be incomplete" "$scratch/err" ||
  fail "--keep over a file, the write failing: $(cat "$scratch/err")"
[ "$(cat "$scratch/earlier.zst")" = "the earlier output" ] || fail "--keep over a file: the earlier file was changed"
[ "$(ls "$scratch" | grep -c partial)" -eq 0 ] || fail "--keep: a temporary file was left: $(ls "$scratch")"
"$report" --keep "$scratch/earlier.zst" <"$data/tree-small.out" >/dev/null 2>&1 || fail "--keep over a file: status $?"
zstd -qdc "$scratch/earlier.zst" | cmp - "$data/tree-small.out" || fail "--keep over a file: not replaced"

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
# The script's other refusals, all before it builds anything.
run_default_case() {
  local want=$1 code
  shift
  set +e
  bash "$run_default" "$@" >"$scratch/out" 2>"$scratch/err"
  code=$?
  set -e
  [ $code -eq 2 ] || fail "run-default.sh $*: status $code, want 2"
  [ "$(cat "$scratch/err")" = "$want" ] || fail "run-default.sh $*: $(cat "$scratch/err"), want '$want'"
}
run_default_case "run-default.sh: --keep needs a file name" --keep ""
run_default_case "run-default.sh: --keep: $scratch/folder is there and is not a file" --keep "$scratch/folder"
mkdir "$scratch/folder-list.zst"
run_default_case "run-default.sh: --keep: $scratch/folder-list.zst is there and is not a file" --keep "$scratch/folder.zst"
run_default_case "run-default.sh: unknown option --frobnicate (try --help)" --frobnicate
bash "$run_default" --help | grep -q '^Usage: bash tools/run-default.sh' || fail "run-default.sh --help: no usage line"
exit $status
