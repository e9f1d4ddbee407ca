#!/usr/bin/env bash
# The tools' memory does not grow with the trace: the generator writes the
# operations as it makes them, the recorder converts the log as the program
# writes it and stops the logging at --max-ops, the checker reads a trace
# operation by operation and keeps the live blocks only.  Maximum resident size from
# /usr/bin/time (exit status 77, reported as skipped, where it is missing).
# Usage: bounded_memory_test.sh TOOLS_DIR SAMPLE DATA_DIR
set -uo pipefail
tools=$(cd "$1" && pwd) sample=$2 data=$3
[ -x /usr/bin/time ] || { echo "bounded_memory_test: /usr/bin/time is missing (Debian package time)" >&2; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

# within LIMIT_KB COMMAND...: runs it, fails when it fails or its maximum
# resident size exceeds LIMIT_KB.
within() {
  local limit=$1
  shift
  if ! /usr/bin/time -o "$scratch/rss" -f %M "$@" >/dev/null 2>"$scratch/err"; then
    echo "bounded_memory_test: $* failed: $(cat "$scratch/err")" >&2
    status=1
    return
  fi
  local kb
  kb=$(tail -1 "$scratch/rss")
  if [ "$kb" -gt "$limit" ]; then
    echo "bounded_memory_test: $*: $kb KB resident, more than $limit KB" >&2
    status=1
  fi
}

# 3 million operations: some 36 MB as records and 30 MB as text, were they kept.
within 40000 "$tools/allocrun-gen" random -n 3000000 --max-live 1000 -o "$scratch/big.rep"
[ "$(sed -n 3p "$scratch/big.rep")" = 3000000 ] || { echo "bounded_memory_test: big.rep has no 3000000 operations" >&2; status=1; }
# 10 million calls, of which 10 operations are kept: 320 MB of log, were it
# all logged and read.
within 40000 "$tools/allocrun-record" -o "$scratch/many.rep" --max-ops 10 -- "$sample" many
printf '0\n1\n10\n1\na 0 16\nf 0\na 0 17\nf 0\na 0 18\nf 0\na 0 19\nf 0\na 0 20\nf 0\n' >"$scratch/many-expected.rep"
diff -u "$scratch/many-expected.rep" "$scratch/many.rep" || status=1
# 4 million operations of one live block in 2.5 KB of zstd: 48 MB as
# records, were they kept (as they were: 12 bytes per operation).
within 40000 "$tools/allocrun-tracestat" "$data/4m-ops.rep.zst"
exit $status
