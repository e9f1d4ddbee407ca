/* The allocator interface: the four calls and the team record through which
 * the driver reaches the allocator under test.  C linkage, so that an
 * allocator written in C links against the driver. */
#ifndef ALLOCRUN_MM_H
#define ALLOCRUN_MM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Names the authors of an allocator; every string is NUL-terminated.
 * Member 2 is optional: both of its fields empty, or both filled in. */
typedef struct {
    const char *team_name;
    const char *member1_name;
    const char *member1_id;
    const char *member2_name;
    const char *member2_id;
} team_record;

/* Defined by the allocator, read once by the driver at start-up. */
extern team_record team;

/* Prepare for a new replay on an emptied simulated heap; negative on failure. */
int mm_init(void);
/* A payload of at least size bytes, 8-byte aligned, inside the simulated heap; null on failure. */
void *mm_malloc(size_t size);
/* Release a live payload. */
void mm_free(void *ptr);
/* Resize a live payload, keeping its first min(old, size) bytes; null on failure. */
void *mm_realloc(void *ptr, size_t size);

#ifdef __cplusplus
}
#endif

#endif
