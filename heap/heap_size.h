// The capacity of the simulated heap, chosen at run time: the environment
// setting ALLOCRUN_HEAP_SIZE, a byte count with an optional K, M or G suffix
// (binary: 256M is 268435456 bytes), or 20 MiB when it is unset or empty.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/settings.h"

inline constexpr const char *heap_size_variable = setting_of(setting_name::heap_size).name;
// The largest capacity: the allocators link their blocks by 32-bit offsets
// from the heap's first byte, so the heap stays below 4 GiB (here by one
// page); a 32-bit build also keeps every distance within the heap a
// ptrdiff_t, below 2 GiB.
inline constexpr uint64_t heap_size_max = PTRDIFF_MAX >= 0xFFFFF000 ? 0xFFFFF000 : 0x7FFFF000;

enum class heap_size_fault { none, not_a_size, zero, too_large };

// Parses a setting: decimal digits, then at most one of K, M, G (or k, m, g),
// nothing else.  On success *bytes is the count; otherwise why not.
heap_size_fault parse_heap_size(const char *text, uint64_t *bytes);

// The capacity every mem_init reserves, read from the environment once.  A
// bad setting ends the program with a message naming it on standard error
// and exit status 1.
size_t heap_capacity();

// With a capacity other than the default, one report line on standard
// output: "Heap capacity: <bytes> bytes (ALLOCRUN_HEAP_SIZE=<setting>)".
void report_heap_capacity();

// Ends the program after a region of heap_capacity() bytes could not be
// reserved (errno says why): the message, on standard error, names the
// setting when there is one.
[[noreturn]] void heap_capacity_unavailable();
