/* The binary log that the preloaded library writes and allocrun-record reads:
   a sequence of fixed-size records, in the order the calls took effect. */
#ifndef ALLOCRUN_RECORD_LOG_H
#define ALLOCRUN_RECORD_LOG_H

#include <stdint.h>

/* Kinds of log records. */
enum {
  LOG_ALLOC = 1,   /* result = new block of size bytes (malloc, calloc, aligned variants) */
  LOG_FREE = 2,    /* ptr released */
  LOG_REALLOC = 3, /* ptr resized to size bytes, now at result */
  LOG_IMAGE = 4    /* a new program image started in the recorded process (exec) */
};

struct log_record {
  uint32_t kind;
  uint32_t reserved;
  uint64_t ptr;
  uint64_t size;
  uint64_t result;
};

#ifdef __cplusplus
static_assert(sizeof(log_record) == 32, "log records are 32 bytes");
#else
_Static_assert(sizeof(struct log_record) == 32, "log records are 32 bytes");
#endif

/* Environment of the recorded program: the log file, and the pid of the one
   process that logs into it. */
#define RECORD_ENV_LOG "ALLOCRUN_RECORD_LOG"
#define RECORD_ENV_PID "ALLOCRUN_RECORD_PID"

#endif
