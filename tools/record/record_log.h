/* The log that the preloaded library writes and allocrun-record reads: a
   file that both map, a header and one ring of fixed-size records per
   thread slot.  Each thread of the recorded program writes its records into
   the ring of a slot of its own, with no lock and no system call; every
   record carries a number from one counter for the whole log, taken where
   the call takes effect, so the numbers give a valid global order.  What a
   program wrote is in the file's memory as soon as it is written: a crash,
   a kill or _exit loses nothing written before it. */
#ifndef ALLOCRUN_RECORD_LOG_H
#define ALLOCRUN_RECORD_LOG_H

#include <stdint.h>

/* Kinds of log records. */
enum {
    LOG_ALLOC = 1,        /* ptr = new block of size bytes (malloc, calloc, aligned variants) */
    LOG_FREE = 2,         /* ptr released */
    LOG_REALLOC = 3,      /* the slot's pending reallocation (LOG_REALLOC_START) done: now ptr, of size bytes */
    LOG_IMAGE = 4,        /* a new program image started in the recorded process (exec) */
    LOG_THREAD = 5,       /* a new thread took the slot */
    LOG_REALLOC_START = 6 /* a reallocation of ptr began (the old block may go back from here on) */
};

/* The 64-bit words, shared by the recorder and programs of either word size
   and some of them changed atomically, are 8-byte aligned in both (32-bit x86
   aligns a plain uint64_t to 4 in a struct). */
typedef uint64_t log_word __attribute__((aligned(8)));

struct log_record {
    log_word seq; /* place in the global order */
    uint32_t kind;
    uint32_t reserved;
    log_word ptr;
    log_word size;
};

/* The slots and their rings.  A 32-bit program maps (and uses) only the
   first LOG_SLOTS_32 slots; the layout is the same for both word sizes, so
   an exec into a program of the other size logs on in the same file. */
#define LOG_SLOTS 1024u
#define LOG_SLOTS_32 128u
#define LOG_RING 16384u /* records per slot, a power of 2 */
#define LOG_MAGIC 0x316c6f6763726c61ull

struct log_slot {
    /* Written by the slot's thread: (records written << 1) | 1 while a record
       is being written (its number taken, the record not yet complete). */
    log_word state;
    uint32_t owner; /* thread id of the thread that holds the slot, 0 for none */
    uint32_t pad0;
    char pad1[48];
    /* Written by the recorder: records read (their room may be written again). */
    log_word taken;
    char pad2[56];
    struct log_record ring[LOG_RING];
};

struct log_header {
    log_word magic;
    uint32_t slots_used; /* slots ever handed out: the recorder reads these */
    uint32_t stop;       /* set by the recorder: log nothing more */
    char pad0[48];
    log_word next_seq; /* the global counter */
    char pad1[4096 - 72];
};

#define LOG_FILE_SIZE(slots) (sizeof(struct log_header) + (uint64_t)(slots) * sizeof(struct log_slot))

#ifdef __cplusplus
static_assert(sizeof(log_record) == 32, "log records are 32 bytes");
static_assert(sizeof(log_header) == 4096, "the header is one page");
static_assert(sizeof(log_slot) % 4096 == 128, "a slot is two cache lines and its ring");
#else
_Static_assert(sizeof(struct log_record) == 32, "log records are 32 bytes");
_Static_assert(sizeof(struct log_header) == 4096, "the header is one page");
_Static_assert(sizeof(struct log_slot) % 4096 == 128, "a slot is two cache lines and its ring");
#endif

/* Environment of the recorded program: the log file, and the pid of the one
   process that logs into it. */
#define RECORD_ENV_LOG "ALLOCRUN_RECORD_LOG"
#define RECORD_ENV_PID "ALLOCRUN_RECORD_PID"

#endif
