/* The simulated heap: one contiguous region of fixed capacity that grows only
 * upward through mem_sbrk.  The allocator under test takes all its memory from
 * here, so the driver can check every payload against the heap's bounds and
 * measure how far the allocator let the heap grow. */
#ifndef ALLOCRUN_MEMLIB_H
#define ALLOCRUN_MEMLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The default capacity of the region; the setting ALLOCRUN_HEAP_SIZE chooses
 * another at run time (heap/heap_size.h). */
#define MEM_HEAP_CAPACITY (20 * (1 << 20)) /* 20 MiB */

void mem_init(void);           /* a fresh, zero-filled region of the capacity in force; the heap is empty */
void mem_deinit(void);         /* release the region */
void mem_reset_brk(void);      /* empty the heap; the bytes stay as they are */
void *mem_sbrk(int increment); /* grow by increment bytes; old break, or (void *)-1 */
void *mem_heap_lo(void);       /* first heap byte */
void *mem_heap_hi(void);       /* last heap byte (one below mem_heap_lo when empty) */
size_t mem_heapsize(void);     /* bytes in the heap */
size_t mem_pagesize(void);     /* the system's page size */

#ifdef __cplusplus
}
#endif

#endif
