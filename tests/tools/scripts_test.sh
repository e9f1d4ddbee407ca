#!/usr/bin/env bash
# The scripts under tools/ and bench/: --help gives the usage with status 0,
# bad arguments are refused with a message and status 2 before anything is
# built or run; and names with spaces go through the benchmark's summary.
# Usage: scripts_test.sh SOURCE_DIR
set -uo pipefail
src=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

# expect STATUS STREAM_REGEX SCRIPT ARGS...: the status, and a line of the
# script's output (standard output for 0, standard error otherwise).
expect() {
  local want=$1 re=$2 script=$3
  shift 3
  local rc
  (cd "$scratch" && exec bash "$src/$script" "$@") >"$scratch/out" 2>"$scratch/err" </dev/null
  rc=$?
  local stream=$scratch/err
  [ "$want" -ne 0 ] || stream=$scratch/out
  if [ $rc -ne "$want" ] || ! grep -Eq -- "$re" "$stream"; then
    echo "scripts_test: $script $* -> status $rc (expected $want and /$re/)" >&2
    sed 's/^/  out: /' "$scratch/out" | head -5 >&2
    sed 's/^/  err: /' "$scratch/err" | head -5 >&2
    status=1
  fi
}

#      status  output                                  script                       arguments
for s in tools/fuzz.sh tools/test-m32.sh tools/test.sh tools/setup.sh tools/run-default.sh \
         tools/gen/default-traces.sh tools/gen/measure-output.sh tools/gen/real-traces.sh \
         tools/gen/threaded-traces.sh bench/tree-speed.sh bench/example-vs-libc.sh bench/speed.sh bench/tools-memory.sh bench/record-speed.sh; do
  expect 0 'Usage' "$s" --help
done
expect 2 "SECONDS must be a whole number from 1, not 'abc'" tools/fuzz.sh abc
expect 2 "SECONDS must be a whole number from 1, not '0'"   tools/fuzz.sh 0
expect 2 'one argument at most'                            tools/fuzz.sh 10 20
expect 2 "no arguments expected, not 'x'"                  tools/test-m32.sh x
expect 2 "no arguments expected"                           tools/test.sh --keep
FUZZ_SECONDS=30 expect 2 "FUZZ_SECONDS is not read"          tools/test.sh
expect 2 "SECONDS must be a whole number from 1, not .--run." tools/fuzz.sh --run
expect 2 'usage: setup.sh'                                 tools/setup.sh everything
expect 2 'TOOLS_DIR and OUT_DIR are needed'                tools/gen/default-traces.sh
expect 2 'no allocrun-gen in /nonexistent'                 tools/gen/default-traces.sh /nonexistent out
expect 2 'TOOLS_DIR and OUT_DIR are needed'                tools/gen/real-traces.sh
expect 2 'unknown option --fast'                           tools/gen/real-traces.sh "$scratch" out --fast
expect 2 'TOOLS_DIR and OUT_DIR are needed'                tools/gen/threaded-traces.sh
expect 2 'unknown option --fast'                           tools/gen/threaded-traces.sh "$scratch" out --fast
expect 2 'no allocrun-record in /nonexistent'              tools/gen/threaded-traces.sh /nonexistent out
expect 2 'a PROGRAM and at least one TRACE'                tools/gen/measure-output.sh /bin/true
expect 2 'no trace nonesuch.rep'                           tools/gen/measure-output.sh /bin/true nonesuch.rep
ROUNDS=0 expect 2 "ROUNDS must be a whole number from 1, not '0'" bench/tree-speed.sh
ROUNDS=x expect 2 "ROUNDS must be a whole number from 1, not 'x'" bench/tree-speed.sh
TREE_TRACES=nonesuch.rep expect 2 'no trace traces/nonesuch.rep'  bench/tree-speed.sh
expect 2 'unknown option --quick'                          bench/tree-speed.sh --quick
expect 2 "-n needs a whole number from 1, not '0'"         bench/example-vs-libc.sh -n 0
expect 2 "-n needs a whole number from 1, not 'many'"      bench/example-vs-libc.sh -n many
expect 2 'unknown option -z'                               bench/example-vs-libc.sh -z
expect 2 'no trace nonesuch.rep'                           bench/example-vs-libc.sh -p /bin/true nonesuch.rep
expect 2 "RUNS must be a whole number from 1, not '0'"     bench/speed.sh 0
expect 2 "OPS must be a whole number"                      bench/tools-memory.sh x
expect 2 "no tool folder"                                  bench/tools-memory.sh -b /nonexistent
expect 2 "-n needs a whole number of rounds from 1"         bench/record-speed.sh -n 0
expect 2 "no tool folder"                                  bench/record-speed.sh -b /nonexistent
THREADS=0 expect 2 "THREADS must be a whole number from 1, not '0'" bench/record-speed.sh -b /tmp

# The benchmark's summary over a trace set and a trace whose names hold
# spaces, with a stand-in program that prints the two tables.
mkdir -p "$scratch/my set"
printf '0\n1\n2\n1\na 0 8\nf 0\n' >"$scratch/my set/a b.rep"
cat >"$scratch/stand-in" <<'PROGRAM'
#!/usr/bin/env bash
printf 'Results for libc malloc:\nTotal          50%%       2  0.000001\t  1000\n'
printf 'Results for mm malloc:\nTotal          80%%       2  0.000001\t  2000\n'
PROGRAM
chmod +x "$scratch/stand-in"
expect 0 '^my set/ +80%  geometric mean 2\.00x over 1 traces, lowest 2\.00x \(a b\.rep\)$' \
  bench/example-vs-libc.sh -n 1 -c none -p "$scratch/stand-in" "$scratch/my set/a b.rep"
grep -Eq '^a b\.rep +80% +1000 +2000 +2\.00x' "$scratch/out" || { echo "scripts_test: no row for 'a b.rep'" >&2; status=1; }
exit $status
