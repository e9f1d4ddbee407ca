#!/usr/bin/env bash
# The main job: set-up, the release build, then both programs over the
# default traces with their reports in the terminal and progress on
# standard error.  The trace lines are discarded unless --keep names a file,
# into which the whole output goes compressed by zstd (a tree run writes
# gigabytes; the list program's output goes next to it as FILE-list.zst).
# Usage: bash tools/run-default.sh [--keep FILE.zst] [-- EXTRA-OPTIONS...]
set -euo pipefail
cd "$(dirname "$0")/.."

keep= extra=()
while (($#)); do
  case $1 in
    --keep) [ $# -ge 2 ] || { echo "run-default.sh: --keep needs a file name" >&2; exit 2; }
            keep=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-default.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done

bash tools/setup.sh run
echo "run-default: building the release preset" >&2
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null

build=build/release
report=$build/tools/allocrun-report
ran=0 status=0
for name in allocrun-tree allocrun-list; do
  program=
  for candidate in "$build/$name" "$build/allocators/$name"; do
    [ -x "$candidate" ] && { program=$candidate; break; }
  done
  [ -n "$program" ] || { echo "run-default: $name is not built yet; skipped" >&2; continue; }
  ran=1
  keep_args=()
  if [ -n "$keep" ]; then
    file=$keep
    [ "$name" = allocrun-tree ] || file=${keep%.zst}-${name#allocrun-}.zst
    keep_args=(--keep "$file")
  fi
  echo "== $name" >&2
  start=$(date +%s.%N)
  # -V for the "Reading tracefile" progress lines; it includes -v's tables.
  set +e
  "$program" -V "${extra[@]}" | "$report" --label "$name" "${keep_args[@]}"
  codes=("${PIPESTATUS[@]}")
  set -e
  end=$(date +%s.%N)
  printf 'run-default: %s took %.1f s%s\n' "$name" "$(awk "BEGIN { print $end - $start }")" \
    "${keep:+, full output in ${keep_args[1]}}" >&2
  if [ "${codes[0]}" -ne 0 ] || [ "${codes[1]}" -ne 0 ]; then
    echo "run-default: $name exited with status ${codes[0]} (filter ${codes[1]})" >&2
    status=1
  fi
  echo
done
((ran)) || { echo "run-default: no program is built" >&2; exit 1; }
exit $status
