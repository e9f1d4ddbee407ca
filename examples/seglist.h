/* The example allocator's heap checker: walks every block by its boundary
 * tags and every free list, for tests and for debugging your own changes. */
#ifndef ALLOCRUN_SEGLIST_H
#define ALLOCRUN_SEGLIST_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    char problem[120];     /* the first fault found; empty when the heap is sound */
    unsigned blocks;       /* blocks between the fence and the end tag */
    unsigned free_blocks;
    unsigned long free_bytes;
} seglist_report;

/* 1 when the heap is sound, 0 with r->problem naming the first fault. */
int seglist_check(seglist_report *r);

#ifdef __cplusplus
}
#endif

#endif
