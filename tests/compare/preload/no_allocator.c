/* A library that the dynamic loader can preload but that replaces no
 * allocator function: a preload that would leave the C library's in place. */
int allocrun_no_allocator(void);
int allocrun_no_allocator(void) { return 1; }
