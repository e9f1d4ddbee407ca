// How much the run reports: 0 quiet, 1 per-trace tables (-v), 2 also
// progress lines (-V).  Set by the driver's command line, read by the trace
// reader and the timing library (C linkage: the timing object modules name it).
#pragma once

extern "C" int verbose;
