// The pages of the simulated heap's region beyond its break are closed
// (memlib.cpp); for the crash report, what a fault there means.
#pragma once

#include <cstddef>

// For a fault at addr in the closed pages of the region in use: writes
// ": a write past the simulated heap's end, address 0x..., break at 0x..."
// (write: 1 a write, 0 a read, -1 not known) into buf, NUL-terminated, and
// returns its length; for any other address returns 0.  Async-signal-safe.
size_t heap_fault_note(char *buf, size_t cap, const void *addr, int write);

// Whether mem_reset_brk closes the pages again (on at first).  Off, the
// pages once opened stay open until it is turned on, so that replays that
// reach the same heights (the timed ones) pay no system call for the guard;
// turning it on closes every page beyond the break at once.
void heap_guard_closing(bool on);
