// The driver's own records and functions, shared by its files: command line
// and run sequence (run.cpp), trace files (traces.cpp), correctness checking
// (check.cpp), measuring (measure.cpp) and reporting (report.cpp).
#pragma once

#include <cstdint>

#include "driver/mm.h"

// 0 quiet, 1 per-trace tables (-v), 2 also progress lines (-V).  Read by the
// timing library, hence C linkage.
extern "C" int verbose;

// Entry of the run sequence; main() hands it the default trace directory.
int allocrun_main(int argc, char **argv, const char *default_tracedir);
