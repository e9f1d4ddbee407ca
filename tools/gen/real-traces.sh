#!/usr/bin/env bash
# Records the traces of traces/real/: six real programs of this machine
# (Debian 12, x86-64) run whole under allocrun-record, each written as
# OUT_DIR/<name>.rep.zst (zstd -19 --long) with its figures printed as a row
# of the table in traces/README.md.  Recorded traces are not reproducible byte
# for byte (a program's allocations depend on its environment), so a new
# recording gives figures close to, not equal to, the shipped ones.
# Usage: real-traces.sh TOOLS_DIR OUT_DIR [--plain] [NAME...]
#   TOOLS_DIR: the folder with allocrun-record (build/<preset>/tools)
#   --plain:   keep the uncompressed OUT_DIR/<name>.rep as well
#   NAME...:   record only these traces (names without .rep.zst)
# Needs python3, g++, sqlite3, git, bash, cmake and ninja, zstd; and this
# repository's history, since the compiler, git and cmake work on the tree of
# commit $snapshot.
set -euo pipefail
case ${1:-} in
  -h|--help) sed -n '2,13s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
me=real-traces.sh
known=(python-json cc1plus-O2 sqlite3-orders git-log-patch bash-words cmake-configure)
needs=(/usr/bin/python3 g++ sqlite3 git bash cmake ninja zstd awk)
source "$(dirname "$0")/recording.sh"
snapshot=717b1db
git -C "$src" archive "$snapshot" | tar -x -C "$scratch" --one-top-level=tree
tree=$scratch/tree

# figures NAME FILE: operations, ids, peak live requested bytes, peak live
# bytes with each payload rounded up to 8 and 32 bytes of header and trailer
# (a lower bound for the shipped allocators' heaps), reallocations, largest
# request.  Fails if the trace is not well-formed and balanced.
figures() {
  awk -v name="$1" '
    NR == 2 { ids = $1 } NR == 3 { nops = $1 } NR <= 4 { next }
    {
      k = substr($1, 1, 1); id = $2 + 0
      if (k == "a") {
        if (id in sz) bad++
        s = $3 + 0; r = int((s + 7) / 8) * 8 + 32
        sz[id] = s; rs[id] = r; live += s; lr += r; ++n
      } else if (k == "r") {
        if (!(id in sz)) { bad++; next }
        s = $3 + 0; r = int((s + 7) / 8) * 8 + 32
        live += s - sz[id]; lr += r - rs[id]; sz[id] = s; rs[id] = r; re++
      } else if (k == "f") {
        if (!(id in sz)) { bad++; next }
        live -= sz[id]; lr -= rs[id]; delete sz[id]; delete rs[id]; --n
      } else bad++
      if (k != "f") { if (s > big) big = s; if (id > maxid) maxid = id }
      if (live > peak) peak = live
      if (lr > peakr) peakr = lr
      ops++
    }
    END {
      if (n != 0 || bad || ops != nops || maxid != ids - 1) {
        printf "%s: not well-formed or not balanced (%d faults, %d live at end)\n", name, bad, n > "/dev/stderr"
        exit 1
      }
      printf "| %s.rep.zst | %d | %d | %d | %d | %d | %d |\n", name, ops, ids, peak, peakr, re, big
    }' "$2"
}

# ---- Python 3.11: JSON round trips of 8000 records, every object through malloc ----
cat >"$scratch/roundtrip.py" <<'EOF'
import json
records = [{"id": i, "name": "item%d" % i, "tags": ["t%d" % (i % 7), "u%d" % (i % 13)],
            "score": i * 0.5, "nested": {"a": list(range(i % 11)), "b": str(i) * (i % 5)}}
           for i in range(8000)]
for round in range(2):
    s = json.dumps(records)
    back = json.loads(s)
    assert back == records
    records = [dict(r, round=round) for r in back]
print(len(s))
EOF
record python-json env PYTHONMALLOC=malloc PYTHONHASHSEED=0 /usr/bin/python3 -S "$scratch/roundtrip.py" >/dev/null

# ---- GCC 12's C++ compiler proper, -O2, on one of this project's sources ----
cc1plus=$(g++ -print-prog-name=cc1plus)
record cc1plus-O2 "$cc1plus" -quiet -imultiarch x86_64-linux-gnu -I "$tree" -D_GNU_SOURCE -O2 -std=c++20 \
  "$tree/tools/gen/workloads.cpp" -o "$scratch/workloads.s"

# ---- SQLite 3.40: build a 200,000-row table, index it, query, update, delete, vacuum ----
cat >"$scratch/orders.sql" <<'EOF'
PRAGMA cache_size = -65536;
CREATE TABLE orders(id INTEGER PRIMARY KEY, customer TEXT, item TEXT, qty INTEGER, price REAL, note TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000)
INSERT INTO orders SELECT i, 'customer' || (i * 7919 % 5000), 'item' || (i % 997), i % 13 + 1, (i % 1000) / 10.0, printf('%.*c', i % 60, 'x') FROM n;
CREATE INDEX orders_customer ON orders(customer);
CREATE INDEX orders_item ON orders(item, qty);
SELECT customer, count(*), sum(qty * price) FROM orders GROUP BY customer ORDER BY 3 DESC LIMIT 5;
SELECT item, avg(price), max(length(note)) FROM orders WHERE qty > 6 GROUP BY item ORDER BY item LIMIT 5;
SELECT count(*) FROM orders a JOIN orders b ON a.customer = b.customer AND a.id < b.id AND b.id < a.id + 20000;
UPDATE orders SET note = upper(note) || '!' WHERE id % 3 = 0;
DELETE FROM orders WHERE qty = 1;
SELECT group_concat(item, ',') FROM (SELECT DISTINCT item FROM orders ORDER BY item LIMIT 200);
VACUUM;
SELECT count(*), total(price) FROM orders;
EOF
record sqlite3-orders sqlite3 "$scratch/orders.db" <"$scratch/orders.sql" >/dev/null

# ---- git: the history of this repository up to the snapshot, with patches and diffstats ----
record git-log-patch git -C "$src" --no-pager -c color.ui=never log -p --stat "$snapshot" >/dev/null

# ---- bash 5.2: a script counting words in an associative array, growing and thinning an array ----
cat >"$scratch/words.sh" <<'EOF'
declare -A count
words=()
for ((i = 0; i < 10000; i++)); do
  w="w$(( (i * 7919) % 3001 ))"
  count[$w]=$(( ${count[$w]:-0} + 1 ))
  words+=("$w")
  (( i % 5 == 0 )) && unset 'words[i/2]'
done
line=""
for k in "${!count[@]}"; do line+="$k=${count[$k]} "; done
echo "${#count[@]} ${#words[@]} ${#line}"
EOF
record bash-words bash "$scratch/words.sh" >/dev/null

# ---- CMake 3.25: configuring this project (its compiler checks run as child processes, not recorded) ----
record cmake-configure cmake -S "$tree" -B "$scratch/cmake-build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
