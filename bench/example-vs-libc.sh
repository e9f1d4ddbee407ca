#!/usr/bin/env bash
# The example allocator against the C library's malloc, per trace, in the same
# process and the same replay loop: each run is one
#   allocrun-example-quiet -a -l -v -f <trace>
# whose two tables (libc first, then mm) give both throughputs; the ratio of
# one run is mm Kops / libc Kops.  Per trace the script prints the median of
# RUNS such paired runs (and their spread), the mm utilization, and per trace
# set the geometric mean of the medians and the mean utilization.
#
# Usage: bash bench/example-vs-libc.sh [-n RUNS] [-p PROGRAM] [-c CPU] [TRACE...]
#
# Defaults: 11 runs, build/release/examples/allocrun-example-quiet, pinned to
# CPU 2 where taskset exists (-c none: not pinned), the default traces
# (traces/*.rep) and the large ones (traces/large/*.rep).  Any other program
# of the driver (a quiet one: trace lines cost time) can be held against the
# C library the same way with -p.  Exit status 1 when a run fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=11
program=$root/build/release/examples/allocrun-example-quiet
cpu=2
usage() { sed -n '2,16s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }
[[ ${1:-} != --help ]] || { usage; exit 0; }
while getopts ":n:p:c:h" opt; do
    case $opt in
    n) runs=$OPTARG ;;
    p) program=$OPTARG ;;
    c) cpu=$OPTARG ;;
    h) usage; exit 0 ;;
    :) echo "example-vs-libc: -$OPTARG needs a value (try --help)" >&2; exit 2 ;;
    *) echo "example-vs-libc: unknown option -$OPTARG (try --help)" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[[ $runs =~ ^[1-9][0-9]{0,5}$ ]] || { echo "example-vs-libc: -n needs a whole number from 1, not '$runs'" >&2; exit 2; }
[[ $cpu == none || $cpu =~ ^[0-9]+$ ]] || { echo "example-vs-libc: -c needs a core number or none, not '$cpu'" >&2; exit 2; }
[[ -d $(dirname "$program") ]] || { echo "example-vs-libc: no program $program (build the release preset first)" >&2; exit 2; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
[[ -x $program && -f $program ]] || { echo "example-vs-libc: no program $program (build the release preset first)" >&2; exit 2; }
if [[ $# -eq 0 ]]; then
    set -- "$root"/traces/*.rep "$root"/traces/large/*.rep
fi
for trace in "$@"; do
    [[ -f $trace ]] || { echo "example-vs-libc: no trace $trace" >&2; exit 2; }
done
pin=()
if [[ $cpu != none ]] && command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi

# One paired run: prints "libc_kops mm_kops util" (util in percent).  The
# driver opens -f names relative to the working directory, so the run starts
# in the trace's own folder.
paired_run() {
    local dir=$1 name=$2 out
    if ! out=$(cd "$dir" && "${pin[@]}" "$program" -a -l -v -f "$name" 2>&1); then
        echo "example-vs-libc: run failed on $dir/$name:" >&2
        echo "$out" >&2
        return 1
    fi
    awk '
        /^Results for libc malloc:/ { table = "libc" }
        /^Results for mm malloc:/ { table = "mm" }
        /^Total/ && table == "libc" { libc = $NF }
        /^Total/ && table == "mm" { mm = $NF; util = $2; sub(/%/, "", util) }
        /ERROR|Terminated/ { bad = 1 }
        END {
            if (bad || libc == "" || mm == "") exit 1
            print libc, mm, util
        }' <<<"$out" || { echo "example-vs-libc: no valid tables for $dir/$name" >&2; echo "$out" >&2; return 1; }
}

printf 'program: %s\nruns per trace: %d%s\n\n' "$program" "$runs" "${pin:+, pinned to CPU $cpu}"
printf '%-26s %5s %10s %10s %7s %7s %7s\n' trace util "libc Kops" "mm Kops" ratio min max
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for trace in "$@"; do
    dir=$(cd "$(dirname "$trace")" && pwd)
    name=$(basename "$trace")
    set_name=$(basename "$dir")
    samples=()
    for ((k = 0; k < runs; k++)); do samples+=("$(paired_run "$dir" "$name")"); done
    printf '%s\n' "${samples[@]}" | awk -v name="$name" -v set="$set_name" -v out="$results" '
        function median(a, n,   i, j, t) {
            for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        {
            n++; libc[n] = $1; mm[n] = $2; r[n] = $2 / $1; util = $3
            if (n == 1 || r[n] < lo) lo = r[n]
            if (n == 1 || r[n] > hi) hi = r[n]
        }
        END {
            m = median(r, n)
            printf "%-26s %4d%% %10d %10d %6.2fx %6.2fx %6.2fx\n", name, util, median(libc, n), median(mm, n), m, lo, hi
            printf "%s\t%s\t%.6f\t%d\n", set, name, m, util >> out
        }'
done

# Per trace set (the folder a trace lies in) and over all traces.
echo
awk -F '\t' '
    function row(label, n, logsum, usum, worst, wname) {
        printf "%-26s %4.0f%%  geometric mean %.2fx over %d traces, lowest %.2fx (%s)\n",
            label, usum / n, exp(logsum / n), n, worst, wname
    }
    {
        set = $1; n[set]++; lg[set] += log($3); us[set] += $4
        if (!(set in lo) || $3 < lo[set]) { lo[set] = $3; lon[set] = $2 }
        all++; alllg += log($3); allus += $4
        if (all == 1 || $3 < alllo) { alllo = $3; allon = $2 }
        if (!(set in seen)) { seen[set] = 1; order[++sets] = set }
    }
    END {
        for (i = 1; i <= sets; i++) { s = order[i]; row(s "/", n[s], lg[s], us[s], lo[s], lon[s]) }
        if (sets > 1) row("all", all, alllg, allus, alllo, allon)
    }' "$results"
