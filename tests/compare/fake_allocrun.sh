#!/bin/sh
# Stands in for an allocrun program in the comparison tests.  What it does
# depends on the name it is run under: allocrun-good prints a canned report,
# allocrun-bad one with correctness errors, allocrun-crash dies of SIGSEGV,
# allocrun-slow sleeps past any timeout, allocrun-stuck too but says where it
# was when SIGTERM ends it, and allocrun-deaf ignores SIGTERM; all of them
# first print megabytes of trace lines.  With -l it prints a libc table, twice as fast
# when LD_PRELOAD is set; with -f it insists that ./FILE exists; -h prints
# a usage line on standard error and ends, as the real programs do.
ulimit -c 0
mode=${0##*/}
mode=${mode#allocrun-}
libc=0
file=
while [ $# -gt 0 ]; do
  case $1 in
    -l) libc=1 ;;
    -f) shift; file=$1 ;;
    -t) shift ;;
    -h) echo "Usage: allocrun [-hvVal] [-f <file>] [-t <dir>]" >&2; exit 0 ;;
  esac
  shift
done
if [ -n "$file" ] && [ ! -f "./$file" ]; then
  echo "Could not open ./$file in read_trace: No such file or directory"
  exit 1
fi
echo "Team Name:fake team"
echo "Member 1 :Fake Author:fake"
[ -z "$file" ] && echo "Using default tracefiles in /fake/traces/"
yes '24 [IN MALLOC]' | head -n 150000
if [ $libc = 1 ]; then
  if [ -n "$LD_PRELOAD" ]; then secs0=0.000225 secs1=0.000150 total=0.000375 kops0=25307 kops1=38987 ktot=30779
  else secs0=0.000450 secs1=0.000300 total=0.000750 kops0=12653 kops1=19493 ktot=15389; fi
  printf '\nResults for libc malloc:\ntrace  valid  util     ops      secs\t  Kops\n'
  printf ' 0       yes    0%%    5694  %s\t %s\n' $secs0 $kops0
  printf ' 1       yes    0%%    5848  %s\t %s\n' $secs1 $kops1
  printf 'Total             0%%   11542  %s\t %s\n' $total $ktot
fi
yes '0x7f0000001000 0 ' | head -n 150000
case $mode in
  crash) kill -SEGV $$ ;;
  slow) exec sleep 60 ;;
  stuck)
    # Says where it was when the time limit's SIGTERM comes, as the real
    # programs do, then dies of the signal.
    trap 'echo "allocrun-stuck: interrupted by SIGTERM in the correctness replay of trace 2 (cp-decl-bal.rep), at line 1712: r 40 96" >&2
          trap - TERM; kill -TERM $$' TERM
    sleep 60 &
    wait $!
    ;;
  deaf) trap '' TERM; exec sleep 60 ;;
  bad)
    echo "ERROR [trace 1, line 12]: mm_malloc failed."
    printf '\nResults for mm malloc:\ntrace  valid  util     ops      secs\t  Kops\n'
    printf ' 0       yes   50%%     100  0.001000\t   100\n'
    printf ' 1        no     -       -         -\t     -\n'
    printf 'Total            -       -         -\t     -\n\n'
    printf 'Terminated with 1 errors\ncorrect:1\nperfidx:0\n'
    ;;
  *)
    printf '\nResults for mm malloc:\ntrace  valid  util     ops      secs\t  Kops\n'
    if [ -n "$file" ]; then
      printf ' 0       yes   80%%    5694  0.002000\t  2847\n'
      printf 'Total            80%%    5694  0.002000\t  2847\n\n'
      printf 'Perf index = 48 (util) + 40 (thru) = 88/100\ncorrect:1\nperfidx:88\n'
    else
      printf ' 0       yes   89%%    5694  0.002000\t  2847\n'
      printf ' 1       yes   95%%    5848  0.001000\t  5848\n'
      printf 'Total            92%%   11542  0.003000\t  3847\n\n'
      printf 'Perf index = 55 (util) + 40 (thru) = 95/100\ncorrect:2\nperfidx:95\n'
    fi
    ;;
esac
