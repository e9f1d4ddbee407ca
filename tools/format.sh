#!/usr/bin/env bash
# Checks that every C and C++ source of the project (the files git tracks)
# is laid out as .clang-format says, and names those that are not; with
# --fix, lays them out so.  Part of the test command.
set -euo pipefail
case ${1:-} in
  -h|--help) sed -n '2,4s/^# \{0,1\}//p' "$0"; echo "Usage: bash tools/format.sh [--fix]"; exit 0 ;;
  ''|--fix) ;;
  *) echo "format.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format.sh: clang-format is not installed (bash tools/setup.sh)" >&2; exit 1; }
mapfile -t files < <(git ls-files -- '*.c' '*.h' '*.cpp')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# One clang-format for all files (one per file spends its time starting up);
# each line it would change is an error line that begins with the file's name.
if ! findings=$(clang-format --dry-run -Werror "${files[@]}" 2>&1); then
  echo "format.sh: not laid out as .clang-format says (bash tools/format.sh --fix lays them out):" >&2
  named=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/  \1/p' <<<"$findings" | uniq)
  printf '%s\n' "${named:-$findings}" >&2
  exit 1
fi
