# Checks a trace of the threaded form ("threads N", the four header lines,
# then "T a ID SIZE", "T f ID", "T r ID SIZE"): thread numbers below N and
# given in the order of their first operation, every free and reallocation
# of a live id, num_ids and num_ops right, nothing live at the end.  Prints
# "threads N" and, for each size named in the comma-separated list sizes,
# "size S: A allocations, T threads, X freed by another thread"; a fault
# goes to the output as "bad: ..." and makes the status 1.
function bad(why) { print "bad: line " NR ": " why; failed = 1; exit 1 }
BEGIN {
  n = split(sizes, list, ",")
  for (i = 1; i <= n; ++i) watched[list[i]] = 1
}
NR == 1 { if ($1 != "threads" || NF != 2 || $2 !~ /^[0-9]+$/ || $2 < 2) bad("not a threads line: " $0); threads = $2; next }
NR <= 5 { header[NR] = $0; next }
{
  t = $1; kind = $2; id = $3
  if (t !~ /^[0-9]+$/ || t >= threads) bad("thread " t)
  if (!(t in seen)) { if (t != next_thread) bad("thread " t " before thread " next_thread); seen[t] = 1; ++next_thread }
  if (id !~ /^[0-9]+$/ || id >= header[3]) bad("id " id)
  ++ops
  if (kind == "a") {
    if (id in live) bad("id " id " allocated while live")
    live[id] = t; size[id] = $4
    if ($4 in watched) { ++allocs[$4]; by[$4, t] = 1 }
  } else if (kind == "f" || kind == "r") {
    if (!(id in live)) bad("id " id " not live")
    if (kind == "f") {
      if (size[id] in watched && live[id] != t) ++cross[size[id]]
      delete live[id]
    } else {
      live[id] = t; size[id] = $4
    }
  } else bad("operation " kind)
}
END {
  if (failed) exit 1
  if (header[2] != 0 || header[5] != 1 || ops != header[4]) { print "bad: header " header[2] " " header[3] " " header[4] " " header[5] " for " ops " operations"; exit 1 }
  for (id in live) { print "bad: id " id " live at the end"; exit 1 }
  if (next_thread != threads) { print "bad: " threads " threads named, " next_thread " seen"; exit 1 }
  print "threads " threads
  for (i = 1; i <= n; ++i) {
    s = list[i]; k = 0
    for (j = 0; j < threads; ++j) if ((s, j) in by) ++k
    printf "size %s: %d allocations, %d threads, %d freed by another thread\n", s, allocs[s], k, cross[s]
  }
}
