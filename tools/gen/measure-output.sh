#!/usr/bin/env bash
# Measures what a program writes over traces: bytes of standard output and
# seconds, per trace (with -f, each in its own run) and in all.
# Usage: measure-output.sh PROGRAM TRACE...
set -euo pipefail
case ${1:-} in
  -h|--help) sed -n '2,4s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
(($# >= 2)) || { echo "measure-output.sh: a PROGRAM and at least one TRACE are needed" >&2; echo "Usage: measure-output.sh PROGRAM TRACE..." >&2; exit 2; }
[ -x "$1" ] && [ -f "$1" ] || { echo "measure-output.sh: $1 is not a program" >&2; exit 2; }
program=$(realpath "$1")
shift
for trace in "$@"; do
  [ -f "$trace" ] || { echo "measure-output.sh: no trace $trace" >&2; exit 2; }
done
total=0
printf '%-24s %14s %8s\n' trace bytes seconds
for trace in "$@"; do
  dir=$(dirname "$trace") name=$(basename "$trace")
  start=$(date +%s.%N)
  bytes=$(cd "$dir" && "$program" -a -f "$name" | wc -c) ||
    { echo "measure-output: $program failed on $trace" >&2; exit 1; }
  end=$(date +%s.%N)
  total=$((total + bytes))
  printf '%-24s %14d %8.2f\n' "$name" "$bytes" "$(awk "BEGIN { print $end - $start }")"
done
printf '%-24s %14d\n' total "$total"
