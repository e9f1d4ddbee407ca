#!/usr/bin/env bash
# Runs spread out: --emit-jobs writes one command per program, trace set and
# round; GNU parallel runs them on this machine; --merge builds the report
# from their result files, holding every row (set, trace, allocator, status)
# of a direct run.  And -j N on one machine: the same rows, and the note that
# parallel timing runs share memory bandwidth.  Skipped (77) without GNU parallel.
#   jobs_test.sh COMPARE PROGRAM TRACE_DIR OUT_DIR
set -euo pipefail
compare=$1 program=$2 traces=$3 out=$4
if ! command -v parallel > /dev/null || ! parallel --version 2>/dev/null | grep -q "GNU parallel"; then
  echo "jobs_test: GNU parallel is not installed (tools/setup.sh test installs it): skipped"
  exit 77
fi
rm -rf "$out"
mkdir -p "$out"
"$compare" --repeat 2 --no-preload --traces "$traces" --csv "$out/direct.csv" "$program" > "$out/direct.txt" 2>/dev/null
"$compare" --repeat 2 --no-preload --traces "$traces" --emit-jobs "$out/jobs.txt" "$program" 2>/dev/null
jobs=$(wc -l < "$out/jobs.txt")
[ "$jobs" = 4 ] || { echo "wanted 4 jobs (2 allocators x 2 rounds), got $jobs:"; cat "$out/jobs.txt"; exit 1; }
parallel --will-cite -j 4 < "$out/jobs.txt" > "$out/parallel.log" 2>&1
results=$(ls "$out/jobs.txt.results" | wc -l)
[ "$results" = 4 ] || { echo "wanted 4 result files, got $results"; exit 1; }
"$compare" --merge "$out/jobs.txt.results" --csv "$out/merged.csv" --html "$out/merged.html" \
  --json "$out/merged.json" > "$out/merged.txt"

# The rows' keys: set, trace, file, allocator, role, program, preload, status, rounds.
keys() { cut -d, -f1-8,10 "$1" | sort; }
if ! diff <(keys "$out/direct.csv") <(keys "$out/merged.csv"); then
  echo "the merged report's rows differ from the direct run's"
  exit 1
fi
rows=$(wc -l < "$out/merged.csv")
[ "$rows" -ge 5 ] || { echo "too few rows in the merged CSV:"; cat "$out/merged.csv"; exit 1; }
grep -q '<table class="per-trace">' "$out/merged.html" || { echo "no per-trace table in the merged page"; exit 1; }
# The same table's rows, figures apart: allocator names and statuses.  The
# columns' padding follows the figures' widths, so spaces count as one, and
# whether two ranges overlap ("~" and its legend) varies from run to run.
shape() { sed -E 's/; ~: the throughput range overlaps.*within noise//; s/ +[0-9][0-9.%x~-]*//g; s/ +/ /g' "$1"; }
diff <(shape "$out/direct.txt") <(shape "$out/merged.txt") || { echo "merged table differs in shape"; exit 1; }

"$compare" -j 3 --repeat 2 --no-preload --traces "$traces" --csv "$out/j3.csv" "$program" > "$out/j3.txt" 2>/dev/null
diff <(keys "$out/direct.csv") <(keys "$out/j3.csv") || { echo "-j 3 rows differ from a run one at a time"; exit 1; }
grep -q "share memory bandwidth" "$out/j3.txt" || { echo "-j 3 does not note the shared memory bandwidth"; exit 1; }
echo "jobs_test: $jobs jobs through GNU parallel merged into every row of the direct run; -j 3 the same"
