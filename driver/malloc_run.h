// allocrun-malloc's run sequence (malloc_run.cpp).
#pragma once

// main() hands it the default trace directory.
int allocrun_malloc_main(int argc, char **argv, const char *default_tracedir);
