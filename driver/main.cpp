// The programs' entry point.  Kept apart from the driver library so that test
// executables can link the library with a main of their own; compiled twice,
// once with the build tree's default trace directory, once with the installed one.
#include "driver/driver.h"

#ifndef ALLOCRUN_DEFAULT_TRACEDIR
#error "ALLOCRUN_DEFAULT_TRACEDIR must name the default trace directory"
#endif

int main(int argc, char **argv) { return allocrun_main(argc, argv, ALLOCRUN_DEFAULT_TRACEDIR); }
