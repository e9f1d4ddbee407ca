#!/usr/bin/env bash
# The command lines of allocrun-gen, allocrun-tracestat and allocrun-record:
# --help, CLI11's error form, numbers in decimal only, the program of the
# recorder after the options; output paths checked before any work.
# Usage: command_line_test.sh TOOLS_DIR SAMPLE
set -uo pipefail
tools=$(cd "$1" && pwd) sample=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
status=0

# expect STATUS OUT_REGEX ERR_REGEX COMMAND...: the exit status, and a line
# of standard output and of standard error matching each regex ("" for an
# empty stream).
expect() {
  local want=$1 out_re=$2 err_re=$3
  shift 3
  "$@" >out 2>err
  local rc=$?
  local ok=1
  [ "$rc" -eq "$want" ] || ok=0
  if [ -z "$out_re" ]; then [ ! -s out ] || ok=0; else grep -Eq -- "$out_re" out || ok=0; fi
  if [ -z "$err_re" ]; then [ ! -s err ] || ok=0; else grep -Eq -- "$err_re" err || ok=0; fi
  if [ $ok -eq 0 ]; then
    echo "command_line_test: $* -> status $rc (expected $want)" >&2
    sed 's/^/  out: /' out | head -5 >&2
    sed 's/^/  err: /' err | head -5 >&2
    status=1
  fi
}
gen=$tools/allocrun-gen stat=$tools/allocrun-tracestat rec=$tools/allocrun-record
again='^Run with --help for more information\.$'
printf '0\n1\n2\n1\na 0 8\nf 0\n' >ok.rep

#      status stdout                      stderr                 command
expect 0 '^Usage: allocrun-gen \[OPTIONS\] kind$' ''         "$gen" --help
expect 0 '^Usage: allocrun-tracestat'   ''                     "$stat" --help
expect 0 '^Usage: allocrun-record'      ''                     "$rec" --help
expect 0 '^ok\.rep +2 '                 ''                     "$stat" ok.rep
expect 0 '^ok\.rep +2 '                 ''                     "$stat" -- ok.rep
expect 106 ''                           "$again"               "$stat"
expect 109 ''                           '^The following argument was not expected: --bogus$' "$stat" --bogus ok.rep
expect 105 ''                           '^kind: nonesuch not in'   "$gen" nonesuch
expect 106 ''                           '^kind is required$'   "$gen" -n 10
expect 105 ''                           "^-n,--ops: needs a decimal number from 2 to [0-9]+, not '0x10'$" "$gen" random -n 0x10
expect 105 ''                           "not '-3'$"            "$gen" random -n -3
expect 105 ''                           "not '1e3'$"           "$gen" random --seed 1e3
expect 105 ''                           "^--max-live: needs a decimal number from 1 "  "$gen" random --max-live 0
expect 0 '^10$'                         ''                     "$gen" random -n 010
expect 105 ''                           "^-n,--ops: needs a decimal number from 2 to 2147483647, not '2147483648'$" "$gen" random -n 2147483648
expect 105 ''                           "^--max-ops: needs a decimal number from 0 to 2147483647, not '010x'$" "$rec" --max-ops 010x -- true
expect 106 ''                           '^PROGRAM is required$' "$rec" -o x.rep
expect 109 ''                           '^The following argument was not expected: --bogus$' "$rec" --bogus true

# Output paths checked before any work: the program is not run, nothing is
# made, and what the path names stays as it was.
mkdir folder
expect 1 ''  '^allocrun-record: cannot write /nonexistent/x: no folder /nonexistent$' "$rec" -o /nonexistent/x -- touch ran
expect 1 ''  '^allocrun-record: cannot write : an empty file name$' "$rec" -o '' -- touch ran
expect 1 ''  '^allocrun-record: cannot write folder: is a folder$' "$rec" -o folder -- touch ran
[ ! -e ran ] || { echo "command_line_test: the recorder ran the program although it could not keep its trace" >&2; status=1; }
expect 1 ''  '^allocrun-gen: cannot write /nonexistent/x: no folder /nonexistent$' "$gen" random -o /nonexistent/x
expect 1 ''  '^allocrun-gen: cannot write : an empty file name$' "$gen" random -o ''
expect 1 ''  '^allocrun-gen: cannot write folder: is a folder$' "$gen" random -o folder
[ -d folder ] || { echo "command_line_test: the folder named as output is gone" >&2; status=1; }
# A name's control characters are shown escaped.
expect 1 ''  '^allocrun-gen: cannot write no\\x0adir/x: no folder no\\x0adir$' "$gen" random -o $'no\ndir/x'
expect 1 ''  '^allocrun-record: cannot write no\\x1bdir/x: no folder no\\x1bdir$' "$rec" -o $'no\x1bdir/x' -- true
# A library that cannot be loaded: its reason, no trace, status 1.
ALLOCRUN_RECORD_LIB=$scratch/nonesuch.so expect 1 '' \
  "^allocrun-record: the recording library cannot be loaded: $scratch/nonesuch.so: cannot open shared object file" \
  "$rec" -o lib.rep -- true
ALLOCRUN_RECORD_LIB=$scratch/ok.rep expect 1 '' "^allocrun-record: the recording library cannot be loaded: .*ok.rep: " \
  "$rec" -o lib.rep -- true
[ ! -e lib.rep ] || { echo "command_line_test: a trace was written without the library" >&2; status=1; }
# A device takes the trace as it is, and stays.
expect 0 '' '^allocrun-record: ' "$rec" -o /dev/null -- "$sample"
[ -c /dev/null ] || { echo "command_line_test: /dev/null is gone" >&2; status=1; }
# An existing trace is replaced whole, with its mode kept.
"$gen" random -n 10 -o kept.rep && chmod 640 kept.rep && "$gen" random -n 20 -o kept.rep
[ "$(sed -n 3p kept.rep)" = 20 ] && [ "$(stat -c %a kept.rep)" = 640 ] ||
  { echo "command_line_test: kept.rep not replaced as it should be: $(sed -n 3p kept.rep) $(stat -c %a kept.rep)" >&2; status=1; }
[ -z "$(ls | grep partial)" ] || { echo "command_line_test: temporary files left: $(ls)" >&2; status=1; }
exit $status
