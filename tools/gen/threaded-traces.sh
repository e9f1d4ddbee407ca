#!/usr/bin/env bash
# Records the traces of traces/threaded/: four multi-threaded programs of
# this machine (Debian 12, x86-64) run whole under allocrun-record, each
# written in the threaded form as OUT_DIR/<name>.rep.zst (zstd -19 --long)
# with its figures printed as a row of the table in traces/README.md.  The
# inputs are made here (a fixed pseudo-random text, a fixed Python program),
# but which thread makes which call follows the scheduler, so a new
# recording gives figures close to, not equal to, the shipped ones.
# Usage: threaded-traces.sh TOOLS_DIR OUT_DIR [--plain] [NAME...]
#   TOOLS_DIR: the folder with allocrun-record (build/<preset>/tools)
#   --plain:   keep the uncompressed OUT_DIR/<name>.rep as well
#   NAME...:   record only these traces (names without .rep.zst)
# Needs /usr/bin/python3, xz, zstd, git and awk, and this repository's
# history, since git searches the tree of commit $snapshot.  Fails on a
# trace that is not well-formed and balanced, not threaded, or without a
# block freed by another thread than the one that allocated it.
set -euo pipefail
case ${1:-} in
  -h|--help) sed -n '2,16s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
me=threaded-traces.sh
known=(python-pool xz-T4-decompress zstd-T4 git-grep-T4)
needs=(/usr/bin/python3 xz zstd git awk)
source "$(dirname "$0")/recording.sh"
snapshot=717b1db

# figures NAME FILE: operations, ids, peak live requested bytes, the same
# peak with each payload rounded up to 8 and 32 bytes of header and trailer,
# reallocations, largest request, threads, operations per thread, and blocks
# freed by another thread than the one that allocated (or last reallocated)
# them.  Fails if the trace is not in the threaded form, not well-formed and
# balanced, or has no such free.
figures() {
  awk -v name="$1" '
    NR == 1 { if ($1 != "threads") { bad++; exit } nthr = $2; next }
    NR == 3 { ids = $1 } NR == 4 { nops = $1 } NR <= 5 { next }
    {
      t = $1 + 0; k = substr($2, 1, 1); id = $3 + 0
      if (t < 0 || t >= nthr) bad++
      per[t]++
      if (k == "a") {
        if (id in sz) bad++
        s = $4 + 0; r = int((s + 7) / 8) * 8 + 32
        sz[id] = s; rs[id] = r; owner[id] = t; live += s; lr += r; ++n
      } else if (k == "r") {
        if (!(id in sz)) { bad++; next }
        s = $4 + 0; r = int((s + 7) / 8) * 8 + 32
        live += s - sz[id]; lr += r - rs[id]; sz[id] = s; rs[id] = r; owner[id] = t; re++
      } else if (k == "f") {
        if (!(id in sz)) { bad++; next }
        if (owner[id] != t) cross++
        live -= sz[id]; lr -= rs[id]; delete sz[id]; delete rs[id]; delete owner[id]; --n
      } else bad++
      if (k != "f") { if (s > big) big = s; if (id > maxid) maxid = id }
      if (live > peak) peak = live
      if (lr > peakr) peakr = lr
      ops++
    }
    END {
      if (n != 0 || bad || ops != nops || maxid != ids - 1 || nthr < 2 || cross == 0) {
        printf "%s: not well-formed, not balanced, not threaded or no free across threads (%d faults, %d live at end, %d crossing frees)\n", name, bad, n, cross > "/dev/stderr"
        exit 1
      }
      list = per[0]
      for (i = 1; i < nthr; i++) list = list " " per[i] + 0
      printf "| %s.rep.zst | %d | %d | %d | %d | %d | %d | %d | %s | %d |\n", name, ops, ids, peak, peakr, re, big, nthr, list, cross
    }' "$2"
}

# ---- The input of the compressors: 8,000,000 bytes of words chosen by a 64-bit LCG ----
cat >"$scratch/words.py" <<'EOF'
import sys
n = int(sys.argv[1])
words = [("w%d" % i) * (1 + i % 3) for i in range(4096)]
x, size, out = 12345, 0, []
while size < n:
    x = (x * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
    w = words[(x >> 33) % 4096] + (" " if (x >> 20) & 7 else "\n")
    out.append(w)
    size += len(w)
sys.stdout.write("".join(out)[:n])
EOF
/usr/bin/python3 "$scratch/words.py" 8000000 >"$scratch/words.txt"

# ---- Python 3.11: a pool of 4 threads building, encoding and decoding records; the main thread frees them ----
cat >"$scratch/pool.py" <<'EOF'
import json, sys
from concurrent.futures import ThreadPoolExecutor
sys.setswitchinterval(0.0002)  # the GIL passes often, so that all four workers run

def work(k):
    records = [{"id": i, "part": k, "name": "item%d" % (i * 7919 % 10007), "tags": ["t%d" % (i % 7)],
                "nested": {"a": list(range(i % 9)), "b": str(i) * (i % 4)}} for i in range(120)]
    s = json.dumps(records)
    back = json.loads(s)
    assert back == records
    return back

with ThreadPoolExecutor(max_workers=4) as pool:
    results = list(pool.map(work, range(16)))
print(sum(len(r) for r in results))
del results
EOF
record python-pool env PYTHONMALLOC=malloc PYTHONHASHSEED=0 /usr/bin/python3 -S "$scratch/pool.py" >/dev/null

# ---- XZ Utils 5.4: decompressing the text, 31 blocks of 256 KiB, in 4 threads ----
if wanted xz-T4-decompress; then
  xz -T4 -1 --block-size=256KiB -c "$scratch/words.txt" >"$scratch/words.txt.xz"
  record xz-T4-decompress xz -T4 -d -c "$scratch/words.txt.xz" >/dev/null
fi

# ---- Zstandard 1.5: compressing the text at level 3 in 4 worker threads, jobs of 512 KiB ----
record zstd-T4 zstd -T4 -3 -B512KiB -q -c "$scratch/words.txt" >/dev/null

# ---- git 2.39: searching the tree of the snapshot for two patterns in 4 threads ----
record git-grep-T4 git -C "$src" --no-pager grep --threads=4 -n -e mm_ -e alloc "$snapshot" >/dev/null
