// The report's figures sealed between traces.  The simulated-heap programs
// run the allocator in their own process, where a stray write could change
// the error count or the results of an earlier trace.  After each trace the
// run sequence seals them (a checksum, kept in a page that is read-only
// meanwhile); before it uses them again it checks them, and a figure
// changed behind its back ends the run with a message that says so.
#pragma once

// Seals libc_stats and mm_stats (count entries each, either may be null)
// and errors as they stand.
void seal_figures(int count);

// Checks the figures against the seal, allowing the error count to have
// grown by at most new_errors (the lines a replay may have reported).  A
// change ends the program with exit status 1 after the line
// "ERROR: the report's figures were changed during trace T (NAME), not by
// the harness: a stray write of the allocator".
void check_figures(int trace_no, const char *name, int new_errors);
