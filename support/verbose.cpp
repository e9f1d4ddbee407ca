// The run's verbosity, set once by the command line.
#include "support/verbose.h"

extern "C" {
int verbose = 0;
}
