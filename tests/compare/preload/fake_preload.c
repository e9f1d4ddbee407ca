/* A library that the dynamic loader can preload and that changes nothing:
 * the stand-in for a preloaded allocator in the comparison tests. */
int allocrun_fake_preload(void);
int allocrun_fake_preload(void) { return 1; }
