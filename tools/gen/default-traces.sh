#!/usr/bin/env bash
# Makes the default traces: the seven generated ones (always; the test
# suite runs this into a scratch folder and compares byte for byte) and,
# with --record, the four recorded from programs of this machine.
# Usage: default-traces.sh TOOLS_DIR OUT_DIR [--record] [--large]
#   TOOLS_DIR: the folder with allocrun-gen and allocrun-record (build/<preset>/tools)
set -euo pipefail
usage() { echo "Usage: default-traces.sh TOOLS_DIR OUT_DIR [--record] [--large]"; }
case ${1:-} in
  -h|--help) sed -n '2,6s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
(($# >= 2)) || { echo "default-traces.sh: TOOLS_DIR and OUT_DIR are needed" >&2; usage >&2; exit 2; }
tools=$1 out=$2
shift 2
[ -x "$tools/allocrun-gen" ] || { echo "default-traces.sh: no allocrun-gen in $tools" >&2; exit 2; }
record=0 large=0
for a in "$@"; do
  case $a in
    --record) record=1 ;;
    --large) large=1 ;;
    *) echo "default-traces.sh: unknown option $a" >&2; exit 2 ;;
  esac
done
src=$(cd "$(dirname "$0")/../.." && pwd)
gen() { "$tools/allocrun-gen" "$@"; }
rec() { "$tools/allocrun-record" "$@" 2>/dev/null; }
mkdir -p "$out"

# ---- generated (the commands of the table in traces/README.md) ----
gen coalescing  -n 4000 --min-size 16 --max-size 1024  --max-live 120 --seed 4  -o "$out/coalescing-bal.rep"
gen random      -n 5000 --min-size 1  --max-size 4096  --max-live 80  --seed 5  -o "$out/random-bal.rep"
gen random      -n 5000 --min-size 1  --max-size 32768 --max-live 50  --seed 6  -o "$out/random2-bal.rep"
gen binary      -n 5000 --min-size 64 --max-size 448   --max-live 120 --seed 7  -o "$out/binary-bal.rep"
gen binary      -n 5000 --min-size 16 --max-size 112   --max-live 120 --seed 8  -o "$out/binary2-bal.rep"
gen realloc     -n 5000 --min-size 512 --max-size 65536 --max-live 80 --seed 9  -o "$out/realloc-bal.rep"
gen realloc-mix -n 5000 --min-size 16 --max-size 8192  --max-live 50  --seed 10 -o "$out/realloc2-bal.rep"

if ((large)); then
  mkdir -p "$out/large"
  gen random      -n 50000  --min-size 1  --max-size 8192  --max-live 1000 --seed 21 -o "$out/large/random-large.rep"
  gen binary      -n 60000  --min-size 32 --max-size 512   --max-live 2000 --seed 22 -o "$out/large/binary-large.rep"
  gen coalescing  -n 40000  --min-size 16 --max-size 2048  --max-live 500  --seed 23 -o "$out/large/coalescing-large.rep"
  gen realloc-mix -n 100000 --min-size 16 --max-size 16384 --max-live 400  --seed 24 -o "$out/large/realloc-mix-large.rep"
fi

# ---- recorded (not reproducible byte for byte: addresses and timing vary) ----
if ((record)); then
  cc1=$(gcc -print-prog-name=cc1)
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  json='import json; d = {str(i): list(range(i % 17)) for i in range(300)}; s = json.dumps(d); assert json.loads(s) == d'
  rec -o "$out/amptjp-bal.rep" --skip-calls 50000 --max-ops 2500 -- env PYTHONMALLOC=malloc PYTHONHASHSEED=0 /usr/bin/python3 -S -c "$json"
  rec -o "$out/cccp-bal.rep" --skip-calls 20000 --max-ops 4000 -- "$cc1" -E -quiet "$src/tools/record/preload.c" -o "$scratch/pre.i"
  rec -o "$out/cp-decl-bal.rep" --skip-calls 40000 --max-ops 4000 -- "$cc1" -quiet -O1 "$src/tools/record/preload.c" -o "$scratch/preload.s"
  perl='my %h; for my $i (1..3000) { $h{"k".($i*7919%1000)} .= $i; delete $h{"k".($i%1000)} if $i%3==0 } print scalar(keys %h), "\n"'
  rec -o "$out/expr-bal.rep" --skip-calls 3000 --max-ops 2500 -- env PERL_HASH_SEED=0 PERL_PERTURB_KEYS=0 perl -e "$perl"
  if ((large)); then
    rec -o "$out/large/python-large.rep" --skip-calls 50000 --max-ops 60000 -- env PYTHONMALLOC=malloc PYTHONHASHSEED=0 /usr/bin/python3 -S -c "$json"
    rec -o "$out/large/cc1-large.rep" --skip-calls 20000 --max-ops 80000 -- "$cc1" -quiet -O2 "$src/tools/record/preload.c" -o "$scratch/preload.s"
    rec -o "$out/large/perl-large.rep" --max-ops 30000 -- env PERL_HASH_SEED=0 PERL_PERTURB_KEYS=0 perl -e "${perl//3000/20000}"
  fi
fi
