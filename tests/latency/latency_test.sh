#!/usr/bin/env bash
# The latency profile of an allocator with a slow path (10 ms, every 200th
# malloc) over slow.rep (1000 mallocs of 16 bytes, then their frees): the
# counts per kind of call, malloc's p99 fast, its p99.9 and maximum the slow
# path, and the five slowest calls those five mallocs, at their lines:
# exactly lines 204, 404, ..., 1004 where the slow path is counted per
# replay (simulated heap), lines 200 apart where it is counted per process
# (a preloaded malloc, whose count runs on over the timed replays).
#   latency_test.sh replay|process PROGRAM TRACE [LIBRARY]
set -euo pipefail
mode=$1 program=$2 trace=$3 library=${4:-}
file=$(mktemp)
trap 'rm -f "$file"' EXIT
(cd "$(dirname "$trace")" && ALLOCRUN_LATENCY=$file LD_PRELOAD=$library "$program" -f "$(basename "$trace")" >/dev/null)
cat "$file"
awk -v mode="$mode" '
    function fail(why) { print "FAILED: " why; bad = 1 }
    $1 == "latency" { blocks++; clock = $4 }
    $1 == "calls" { count[$2] = $3; p99[$2] = $6; p999[$2] = $7; max[$2] = $8 }
    $1 == "slow" { slow++; ns[slow] = $2; line[slow] = $3; op[slow] = $4 }
    END {
        if (blocks != 1) fail("one profile expected, found " blocks)
        if (ENVIRON["ALLOCRUN_LATENCY_CLOCK"] == "clock" && clock != "clock") fail("the clock not in use: " clock)
        if (count["malloc"] != 1000 || count["free"] != 1000 || count["realloc"] != 0)
            fail("calls counted wrong: " count["malloc"] " " count["realloc"] " " count["free"])
        if (p99["malloc"] >= 500000) fail("malloc p99 shows the slow path: " p99["malloc"])
        if (p999["malloc"] < 9000000) fail("malloc p99.9 misses the slow path: " p999["malloc"])
        if (max["malloc"] < 9000000) fail("malloc maximum misses the slow path: " max["malloc"])
        if (slow != 5) fail("five slowest calls expected, found " slow)
        for (i = 1; i <= slow; i++) {
            if (op[i] != "a" || ns[i] < 9000000) fail("slow call " i " is no slow malloc: " ns[i] " " line[i] " " op[i])
            if (i > 1 && ns[i] > ns[i - 1]) fail("slowest calls out of order")
            if (mode == "replay" && (line[i] - 4) % 200 != 0) fail("line " line[i] " is no slow malloc")
            if (mode == "process" && (line[i] - line[1]) % 200 != 0) fail("lines " line[1] " and " line[i] " not 200 apart")
        }
        exit bad
    }' "$file"
