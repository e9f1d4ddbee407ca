#!/usr/bin/env bash
# allocrun-tracestat on what is not a trace file: each refused at once with
# the reader's message or the system's reason, status 1, the other files
# still read.  A tracestat that read its input whole would not come back
# from /dev/zero (the test's time limit ends it).
# Usage: tracestat_input_test.sh TRACESTAT
set -uo pipefail
stat=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
printf '0\n1\n2\n1\na 0 8\nf 0\n' >ok.rep
cp ok.rep ./--help
status=0
#      input             stderr (a regex)
while IFS='|' read -r input err_re; do
  "$stat" "$input" ok.rep >out 2>err
  rc=$?
  if [ $rc -ne 1 ] || ! grep -Eqx -- "$err_re" err || ! grep -q '^ok\.rep ' out; then
    echo "tracestat_input_test: $input: status $rc, stderr: $(cat err) (expected 1 and '$err_re')" >&2
    status=1
  fi
done <<'CASES'
/dev/zero|allocrun-tracestat: refused: Bad tracefile /dev/zero, line 1: header_1 is not a number
/dev/urandom|allocrun-tracestat: refused: (Bad tracefile /dev/urandom, line [0-9]+: .*|Bogus type character .* in tracefile /dev/urandom)
.|allocrun-tracestat: cannot read \.: Is a directory
/proc/self/mem|allocrun-tracestat: cannot read /proc/self/mem: Input/output error
no-such.rep|allocrun-tracestat: cannot open no-such.rep: No such file or directory
CASES
# A file named like an option, after --.
"$stat" -- --help >out 2>err || { echo "tracestat_input_test: -- --help: $(cat err)" >&2; status=1; }
grep -q '^--help ' out || { echo "tracestat_input_test: -- --help not read as a file" >&2; status=1; }
exit $status
