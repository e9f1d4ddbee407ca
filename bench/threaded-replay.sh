#!/usr/bin/env bash
# allocrun-malloc's replay of a threaded trace against the same operations
# replayed on one thread (the trace without its threads line and thread
# column), in paired runs: each pair is one run of
#   allocrun-malloc -v -f <threaded trace>   and   allocrun-malloc -v -f <flat copy>
# under the same allocator, and its ratio threaded Kops / flat Kops.  Two
# traces of THREADS threads: "independent", each thread allocating and
# freeing blocks of its own ids (no thread waits for another: the replay's
# own cost and the allocator's scaling), and "producer-consumer" from
# allocrun-gen (most operations wait for another thread's: the handovers'
# cost).  Per allocator and trace the script prints the median Kops of
# each side over RUNS pairs and the median ratio.
#
# Usage: bash bench/threaded-replay.sh [-n RUNS] [-t THREADS] [-o OPS] [LIBRARY...]
#
# Defaults: 5 runs, 4 threads, 400000 operations a trace, the C library's
# malloc and, where installed, jemalloc, mimalloc and tcmalloc; the programs
# of build/release. Exit status 1 when a run fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=5 threads=4 ops=400000
usage() { sed -n '2,18s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; }
[[ ${1:-} != --help ]] || { usage; exit 0; }
while getopts ":n:t:o:h" opt; do
    case $opt in
    n) runs=$OPTARG ;;
    t) threads=$OPTARG ;;
    o) ops=$OPTARG ;;
    h) usage; exit 0 ;;
    :) echo "threaded-replay: -$OPTARG needs a value (try --help)" >&2; exit 2 ;;
    *) echo "threaded-replay: unknown option -$OPTARG (try --help)" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
for value in "$runs" "$threads" "$ops"; do
    [[ $value =~ ^[1-9][0-9]{0,8}$ ]] || { echo "threaded-replay: not a whole number from 1: '$value'" >&2; exit 2; }
done
((threads >= 2 && threads <= 256)) || { echo "threaded-replay: -t needs 2 to 256 threads, not $threads" >&2; exit 2; }
malloc_program=$root/build/release/tools/allocrun-malloc gen=$root/build/release/tools/allocrun-gen
for p in "$malloc_program" "$gen"; do
    [[ -x $p ]] || { echo "threaded-replay: no program $p (build the release preset first)" >&2; exit 2; }
done
libraries=("$@")
if ((${#libraries[@]} == 0)); then
    libraries=(libc)
    for lib in libjemalloc.so.2 libmimalloc.so.2 libtcmalloc_minimal.so.4; do
        [[ -e /usr/lib/x86_64-linux-gnu/$lib ]] && libraries+=("/usr/lib/x86_64-linux-gnu/$lib")
    done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk -v threads="$threads" -v ops="$ops" 'BEGIN {
    each = int(ops / threads / 2); ids = 200
    print "threads " threads; print 0; print threads * ids; print threads * each * 2; print 1
    for (i = 0; i < each; i++) for (t = 0; t < threads; t++) {
        id = t * ids + i % ids
        print t " a " id " " (16 + (i * 37 + t * 11) % 500); print t " f " id
    }
}' >"$work/independent.rep"
"$gen" producer-consumer -n "$ops" --threads "$threads" --seed 3 --max-live 2000 -o "$work/producer-consumer.rep"
for name in independent producer-consumer; do
    awk 'NR == 1 { next } NR <= 5 { print; next } { $1 = ""; sub(/^ /, ""); print }' "$work/$name.rep" >"$work/$name-flat.rep"
done

kops() {  # kops LIBRARY TRACE: the trace's Kops in one run
    local lib=$1 out
    [[ $lib == libc ]] && lib=
    out=$(cd "$work" && LD_PRELOAD=$lib "$malloc_program" -v -f "$2") || { echo "threaded-replay: a run failed" >&2; exit 1; }
    awk '$1 == "0" && $2 == "yes" { print $6 }' <<<"$out"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-26s %-18s %12s %12s %8s\n' allocator trace "threaded" "one thread" ratio
for lib in "${libraries[@]}"; do
    for name in independent producer-consumer; do
        : >"$work/t" && : >"$work/f" && : >"$work/r"
        for ((i = 0; i < runs; i++)); do
            t=$(kops "$lib" "$name.rep") f=$(kops "$lib" "$name-flat.rep")
            echo "$t" >>"$work/t" && echo "$f" >>"$work/f"
            awk -v t="$t" -v f="$f" 'BEGIN { print t / f }' >>"$work/r"
        done
        printf '%-26s %-18s %12s %12s %8.2f\n' "$(basename "$lib")" "$name" "$(median <"$work/t")" "$(median <"$work/f")" \
            "$(median <"$work/r")"
    done
done
