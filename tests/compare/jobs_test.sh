#!/usr/bin/env bash
# Runs spread out: --emit-jobs writes one command per program, trace set and
# round; GNU parallel runs them on this machine; --merge builds the report
# from their result files, holding every row (set, trace, allocator, status)
# of a direct run, the long run's rounds (--soak, in the first round's jobs)
# among them.  And -j N on one machine: the same rows, and the note that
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
"$compare" --repeat 2 --soak 2 --no-preload --traces "$traces" --csv "$out/direct.csv" "$program" > "$out/direct.txt" 2>/dev/null
"$compare" --repeat 2 --soak 2 --no-preload --traces "$traces" --emit-jobs "$out/jobs.txt" "$program" 2>/dev/null
jobs=$(wc -l < "$out/jobs.txt")
[ "$jobs" = 4 ] || { echo "wanted 4 jobs (2 allocators x 2 rounds), got $jobs:"; cat "$out/jobs.txt"; exit 1; }
parallel --will-cite -j 4 < "$out/jobs.txt" > "$out/parallel.log" 2>&1
results=$(ls "$out/jobs.txt.results" | grep -c '^job-.*\.json$')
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
grep -q '^Long run, 2 rounds' "$out/merged.txt" || { echo "no long run in the merged table"; cat "$out/merged.txt"; exit 1; }
# The same table's rows, figures apart: allocator names and statuses.  The
# columns' padding follows the figures' widths, so spaces count as one, and
# whether two ranges overlap ("~" and its legend) varies from run to run.
shape() { sed -E '/^Timing runs ran|^One timing run/d; s/; ~: the throughput range overlaps.*within noise//; s/ +[0-9][0-9.%x~-]*//g; s/ +/ /g' "$1" | grep -v '^$'; }
diff <(shape "$out/direct.txt") <(shape "$out/merged.txt") || { echo "merged table differs in shape"; exit 1; }

# How many ran at once comes from the jobs' records of when and where each
# ran: the most whose times overlap on one host, here recomputed from them.
most=$(python3 - "$out/jobs.txt.results" <<'PY'
import json, sys, glob
ev = []
for f in glob.glob(sys.argv[1] + "/job-*.json"):
    j = json.load(open(f))
    ev += [(j["started"], 1), (j["ended"], -1)]
now = most = 0
for _, d in sorted(ev):
    now += d
    most = max(most, now)
print(most)
PY
)
if [ "$most" = 1 ]; then want="One timing run at a time (from the jobs' records)."
else want="Timing runs ran up to $most at once (from the jobs' records)"; fi
grep -qF "$want" "$out/merged.txt" || { echo "merged table does not say: $want"; cat "$out/merged.txt"; exit 1; }

# A missing result and one whose round was changed: named, and the merge
# refused; with --allow-incomplete, a report marked incomplete (status 1).
cp -r "$out/jobs.txt.results" "$out/broken.results"
rm "$out/broken.results/job-00001.json"
sed -i 's/"round": 1/"round": 0/' "$out/broken.results/job-00003.json"
status=0
"$compare" --merge "$out/broken.results" > "$out/broken.txt" 2> "$out/broken.err" || status=$?
[ "$status" = 2 ] || { echo "a merge with a missing result ended with $status, not 2"; exit 1; }
for want in "job-00001.json: missing (libc malloc, round 1," "job-00003.json: inconsistent with its job" \
            "round 0 where its job has 1" "2 of 4 job results missing or inconsistent"; do
  grep -qF "$want" "$out/broken.err" || { echo "the refused merge does not say: $want"; cat "$out/broken.err"; exit 1; }
done
[ ! -s "$out/broken.txt" ] || { echo "a refused merge printed a report"; exit 1; }
status=0
"$compare" --merge "$out/broken.results" --allow-incomplete --json "$out/broken.json" > "$out/broken.txt" 2>/dev/null || status=$?
[ "$status" = 1 ] || { echo "an incomplete merge ended with $status, not 1"; exit 1; }
grep -q "^Incomplete: 2 of 4 job results missing or inconsistent.$" "$out/broken.txt" || { echo "no incomplete note"; cat "$out/broken.txt"; exit 1; }
grep -q "Median of up to 2 rounds" "$out/broken.txt" || { echo "the rounds are not said to fall short"; cat "$out/broken.txt"; exit 1; }
grep -q '"incomplete": "2 of 4' "$out/broken.json" || { echo "the JSON is not marked incomplete"; exit 1; }
# Results left from an earlier list of the same names are not taken.
cp -r "$out/jobs.txt.results" "$out/again.results"
"$compare" --repeat 2 --no-preload --traces "$traces" --emit-jobs "$out/again" "$program" 2>/dev/null
status=0
"$compare" --merge "$out/again.results" > /dev/null 2> "$out/again.err" || status=$?
[ "$status" = 2 ] && grep -q "job-00000.json: inconsistent with its job .*a result of an earlier --emit-jobs" "$out/again.err" ||
  { echo "stale results merged (status $status):"; cat "$out/again.err"; exit 1; }
# Options that make no sense together.
for bad in "--merge $out/broken.results -f $traces/coalesce.rep" "--merge $out/broken.results --emit-jobs $out/x.txt" \
           "--from $out/merged.json --traces $traces" "--emit-jobs $out/x.txt --csv $out/x.csv $program"; do
  status=0
  # shellcheck disable=SC2086
  "$compare" $bad > /dev/null 2>&1 || status=$?
  [ "$status" -ge 100 ] || { echo "allocrun-compare $bad: status $status, not a usage error"; exit 1; }
done

"$compare" -j 3 --repeat 2 --no-preload --traces "$traces" --csv "$out/j3.csv" "$program" > "$out/j3.txt" 2>/dev/null
diff <(keys "$out/direct.csv") <(keys "$out/j3.csv") || { echo "-j 3 rows differ from a run one at a time"; exit 1; }
if [ "$(nproc)" -ge 3 ]; then
  grep -q "share memory bandwidth" "$out/j3.txt" || { echo "-j 3 does not note the shared memory bandwidth"; exit 1; }
fi
# More timing runs than cores: lowered, with a note, and the table says so.
if command -v taskset > /dev/null; then
  taskset -c 0 "$compare" -j 3 --no-preload -f "$traces/coalesce.rep" "$program" > "$out/one-core.txt" 2> "$out/one-core.err"
  grep -qF -- "-j 3 lowered to 1: this process may use 1 core" "$out/one-core.err" || { echo "-j 3 on one core not lowered"; cat "$out/one-core.err"; exit 1; }
  if grep -q "at once" "$out/one-core.txt"; then echo "one core, yet runs at once:"; cat "$out/one-core.txt"; exit 1; fi
fi
# Emitted with --latency: each job makes its latency pass, and the merge shows the profiles.
"$compare" --no-preload -f "$traces/coalesce.rep" --latency --emit-jobs "$out/lat.txt" "$program" 2>/dev/null
grep -q -- ' --latency ' "$out/lat.txt" || { echo "--latency not handed to the emitted jobs:"; cat "$out/lat.txt"; exit 1; }
parallel --will-cite -j 2 < "$out/lat.txt" > "$out/lat.log" 2>&1
"$compare" --merge "$out/lat.txt.results" --json "$out/lat.json" > "$out/lat-merged.txt"
[ "$(grep -Ec '^coalesce\.rep .* malloc +[0-9]+ ' "$out/lat-merged.txt")" = 2 ] ||
  { echo "the merged jobs' table lacks the two profiles:"; cat "$out/lat-merged.txt"; exit 1; }
grep -q '"latency"' "$out/lat.json" || { echo "no profile in the merged JSON"; exit 1; }
echo "jobs_test: $jobs jobs through GNU parallel merged into every row of the direct run; -j 3 the same"
