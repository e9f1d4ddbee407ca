#!/usr/bin/env bash
# The generated default and large traces come out of default-traces.sh byte
# for byte.  Usage: regenerate_test.sh SOURCE_DIR TOOLS_DIR
set -euo pipefail
src=$1 tools=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bash "$src/tools/gen/default-traces.sh" "$tools" "$scratch" --large
status=0
count=0
for made in "$scratch"/*.rep "$scratch"/large/*.rep; do
  shipped=$src/traces/${made#"$scratch"/}
  count=$((count + 1))
  cmp "$made" "$shipped" || status=1
done
[ $count -eq 11 ] || { echo "regenerate_test: $count generated traces, expected 11" >&2; status=1; }
exit $status
