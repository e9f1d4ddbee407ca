// The fatal-error routines shared by the driver and the trace reader: a
// message on standard output, then exit status 1 (exit flushes the shared
// stream).  Neither returns.
#pragma once

// The message and a line end on standard output; exit status 1.
[[noreturn]] void app_error(const char *message);
// "message: <strerror(errno)>" on standard output; exit status 1.
[[noreturn]] void unix_error(const char *message);

// Set by the program's own ways out (these two routines, a write error on
// standard output, a refused setting) before they end it: an exit that
// comes while it is clear, during a replay, is the allocator's.
extern volatile int harness_ending;
