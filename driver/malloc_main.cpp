// allocrun-malloc's entry point, compiled once per default trace directory.
#include "driver/malloc_run.h"

#ifndef ALLOCRUN_DEFAULT_TRACEDIR
#error "ALLOCRUN_DEFAULT_TRACEDIR must name the default trace directory"
#endif

int main(int argc, char **argv) { return allocrun_malloc_main(argc, argv, ALLOCRUN_DEFAULT_TRACEDIR); }
