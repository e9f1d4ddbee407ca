# What the scripts that record shipped traces share (real-traces.sh,
# threaded-traces.sh), sourced by them once they have set
#   me      the script's name, for its messages
#   known   the names of the traces it records
#   needs   the commands the recordings need
# and before they define figures NAME FILE, which prints a trace's row.
# Reads the command line TOOLS_DIR OUT_DIR [--plain] [NAME...] and sets
# tools, out (absolute), plain, names, src (the repository), scratch (a
# folder removed at exit) and descriptor 3 (the figures rows, whatever the
# recorded programs' output is sent to).
(($# >= 2)) || { echo "$me: TOOLS_DIR and OUT_DIR are needed" >&2
                 echo "Usage: $me TOOLS_DIR OUT_DIR [--plain] [NAME...]" >&2; exit 2; }
tools=$1 out=$2
shift 2
plain=0
names=()
for a in "$@"; do
  case $a in
    --plain) plain=1 ;;
    -*) echo "$me: unknown option $a" >&2; exit 2 ;;
    *) names+=("$a") ;;
  esac
done
[ -x "$tools/allocrun-record" ] || { echo "$me: no allocrun-record in $tools" >&2; exit 2; }
for n in "${names[@]}"; do
  [[ " ${known[*]} " == *" $n "* ]] || { echo "$me: unknown trace $n (known: ${known[*]})" >&2; exit 2; }
done
for c in "${needs[@]}"; do
  command -v "$c" >/dev/null || { echo "$me: $c is not installed" >&2; exit 1; }
done
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
exec 3>&1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# wanted NAME: whether the command line asks for trace NAME (all, without names).
wanted() {
  ((${#names[@]} == 0)) && return 0
  local n
  for n in "${names[@]}"; do [[ $n == "$1" ]] && return 0; done
  return 1
}

# record NAME PROGRAM [ARGS...]: the whole run of PROGRAM (standard input and
# output as set by the caller), then its figures and the compressed file.
record() {
  local name=$1
  shift
  wanted "$name" || return 0
  "$tools/allocrun-record" -o "$out/$name.rep" -- "$@" 2>"$scratch/$name.log" || {
    cat "$scratch/$name.log" >&2
    return 1
  }
  cat "$scratch/$name.log" >&2
  figures "$name" "$out/$name.rep" >&3
  zstd -19 --long -q -f "$out/$name.rep" -o "$out/$name.rep.zst"
  ((plain)) || rm -f "$out/$name.rep"
}
