#!/usr/bin/env bash
# The main job: set-up, the release build, then both programs over the
# default traces with their reports in the terminal and progress on
# standard error.  The trace lines are discarded unless --keep names a file,
# into which the whole output goes compressed by zstd (a tree run writes
# gigabytes; the list program's output goes next to it as FILE-list.zst).
# A run stopped by Ctrl-C leaves the output up to the stop, said to be incomplete.
# Usage: bash tools/run-default.sh [--keep FILE.zst] [-- EXTRA-OPTIONS...]
set -euo pipefail

keep= keep_given=0 extra=()
while (($#)); do
  case $1 in
    --keep) [ $# -ge 2 ] || { echo "run-default.sh: --keep needs a file name" >&2; exit 2; }
            keep=$2 keep_given=1; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-default.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done

# A relative --keep name is taken from where the script was started.
if [ "$keep_given" = 1 ] && [ -n "$keep" ] && [ "${keep#/}" = "$keep" ]; then
  keep=$PWD/$keep
fi
cd "$(dirname "$0")/.."

# The kept files are checked before anything runs.  An ordinary file (new,
# or one there already) needs a writable folder; the filter writes it under
# a temporary name and puts it in place at the end.  A device or a FIFO
# (/dev/null, a pipe to another program) takes both programs' output, one
# zstd frame after the other, and nothing is created beside it.
direct_keep=
kept_file() {  # kept_file NAME: the file that keeps NAME's output
  if [ "$1" = allocrun-tree ] || [ -n "$direct_keep" ]; then
    printf '%s\n' "$keep"
  else
    printf '%s\n' "${keep%.zst}-${1#allocrun-}.zst"
  fi
}
if [ "$keep_given" = 1 ]; then
  [ -n "$keep" ] || { echo "run-default.sh: --keep needs a file name" >&2; exit 2; }
  if [ -c "$keep" ] || [ -p "$keep" ] || [ -b "$keep" ]; then
    [ -w "$keep" ] || { echo "run-default.sh: --keep $keep: not writable" >&2; exit 2; }
    direct_keep=1
  else
    folder=$(dirname -- "$keep")
    [ -d "$folder" ] || { echo "run-default.sh: --keep $keep: no folder $folder" >&2; exit 2; }
    [ -w "$folder" ] || { echo "run-default.sh: --keep $keep: folder $folder is not writable" >&2; exit 2; }
    for name in allocrun-tree allocrun-list; do
      f=$(kept_file $name)
      if [ -e "$f" ] && [ ! -f "$f" ]; then
        echo "run-default.sh: --keep: $f is there and is not a file" >&2
        exit 2
      fi
    done
  fi
fi

# A stop (Ctrl-C, kill) reaches the program and the filter, which write out
# what they hold; this script then says what was kept and ends.
stopped=
for sig in INT TERM HUP; do
  trap "stopped=$sig" $sig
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
  keep_args=() file=
  if [ "$keep_given" = 1 ]; then
    file=$(kept_file "$name")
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
  # The kept file is named as the whole output only when the filter wrote
  # it to the end of an output that was not cut short by a signal.
  kept=
  if [ -n "$file" ]; then
    if [ -z "$direct_keep" ] && [ ! -f "$file" ]; then
      kept=", no output kept"
    elif [ "${codes[0]}" -gt 128 ] || [ "${codes[1]}" -gt 128 ]; then
      kept=", $file is incomplete: the output up to the stop"
    elif [ "${codes[1]}" -ne 0 ]; then
      kept=", $file is incomplete: the filter failed"
    else
      kept=", full output in $file"
    fi
  fi
  printf 'run-default: %s took %.1f s%s\n' "$name" "$(awk "BEGIN { print $end - $start }")" "$kept" >&2
  if [ -n "$stopped" ]; then
    echo "run-default: stopped by SIG$stopped" >&2
    exit $((128 + $(kill -l "$stopped")))
  fi
  if [ "${codes[0]}" -ne 0 ] || [ "${codes[1]}" -ne 0 ]; then
    echo "run-default: $name exited with status ${codes[0]} (filter ${codes[1]})" >&2
    status=1
  fi
  echo
done
((ran)) || { echo "run-default: no program is built" >&2; exit 1; }
exit $status
