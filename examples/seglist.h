/* The example allocator's heap checker: walks every block by its boundary
 * tags, the top, every free list and every quick list, for tests and for
 * debugging your own changes. */
#ifndef ALLOCRUN_SEGLIST_H
#define ALLOCRUN_SEGLIST_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    char problem[120];    /* the first fault found; empty when the heap is sound */
    unsigned blocks;      /* blocks after the fence, the top (when not empty) included */
    unsigned free_blocks; /* the top included */
    unsigned long free_bytes;
    unsigned long top_bytes; /* free bytes between the last block and the break */
    unsigned quick_blocks;   /* blocks on quick lists (counted as allocated above) */
} seglist_report;

/* 1 when the heap is sound, 0 with r->problem naming the first fault. */
int seglist_check(seglist_report *r);

#ifdef __cplusplus
}
#endif

#endif
