// The exact peak of allocrun-malloc's footprint: the kernel's high-water
// mark of the resident set lags when memory is given back (munmap, madvise,
// a shrinking brk, mremap), so a peak that is given back at once can go
// unseen.  While the watch runs, every one of those system calls, the C
// library's own included, is stopped first (a seccomp filter that traps
// them), the anonymous resident set read (/proc/self/statm, through a
// descriptor opened before), and then made.
#pragma once

// Starts the watch in this process, for the rest of its life; false when
// the system does not allow it (no seccomp, no /proc).
bool watch_give_backs();

// The largest anonymous resident set seen before a give-back, in KiB; -1
// when there was none.
long long largest_anon_kb_before_give_back();
// Forgets it, for a new peak (the rounds of a long run).
void forget_largest_anon_kb();

// The anonymous resident set in KiB, read through statm_fd (a descriptor
// of /proc/self/statm, opened before): its "size resident shared ..." in
// pages, resident less shared (file and shared-memory pages); -1 when it
// cannot be read.  Allocates nothing, and may be called in a signal handler.
long long statm_anon_kb(int statm_fd);
