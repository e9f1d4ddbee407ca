#!/usr/bin/env bash
# The installed recorder: its preloaded library under lib/allocrun/, none in
# bin/, and the recorder finds it there.
# Usage: record_installed_test.sh BUILD_DIR BINDIR LIBDIR SAMPLE EXPECTED_DIR
set -euo pipefail
build=$1 bindir=$2 libdir=$3 sample=$4 expected=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
[ -f "$prefix/$libdir/allocrun/liballocrun-record.so" ] ||
  { echo "record_installed_test: no $libdir/allocrun/liballocrun-record.so" >&2; status=1; }
if ls "$prefix/$bindir"/*.so >/dev/null 2>&1; then
  echo "record_installed_test: a library in $bindir: $(ls "$prefix/$bindir"/*.so)" >&2
  status=1
fi
env -u ALLOCRUN_RECORD_LIB "$prefix/$bindir/allocrun-record" -o "$scratch/exec.rep" -- "$sample" exec 2>"$scratch/err" ||
  { echo "record_installed_test: $(cat "$scratch/err")" >&2; status=1; }
diff -u "$expected/sample-exec.rep" "$scratch/exec.rep" || status=1
exit $status
