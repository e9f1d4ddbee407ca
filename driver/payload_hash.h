// The live payloads of a set whose payloads may lie at any address
// (allocrun-malloc's), in tables of a fixed size given to it: a sparse
// bitmap of the address space, one 8-byte granule a bit, kept in a hash
// table of 512-byte blocks (an entry per block that holds any live byte), and
// a hash table from each payload's first byte to its length and its
// insertion stamp.  A question or a change costs O(1) hash probes plus one
// entry per 512 bytes of the payload, every address computed rather than
// chased, so that the time per operation hardly grows with the live
// payloads.  The tables never grow: a program sizes them before a replay
// from the trace (payload_hash_blocks), and an insertion beyond them fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/live_payloads.h"

struct payload_hash;

// The most block entries a payload of size bytes can need: the 512-byte
// blocks [lo, lo + size - 1] touches, wherever lo lies.
uint64_t payload_hash_blocks(uint64_t size);

// The bytes of memory a set of at most payloads live payloads needing at
// most blocks block entries at once takes.
size_t payload_hash_bytes(size_t payloads, size_t blocks);

// A set in the zero-filled memory at memory, of payload_hash_bytes(payloads,
// blocks) bytes or more, empty; null when bytes is too small.
payload_hash *open_payload_hash(void *memory, size_t bytes, size_t payloads, size_t blocks);
// Forgets every payload, leaving the memory zero-filled again.
void close_payload_hash(payload_hash *set);

// The live payload that [lo, hi] overlaps, as the list walk would name it
// (live_payloads.h).
bool hash_overlapped(const payload_hash *set, uintptr_t lo, uintptr_t hi, live_payload *hit);

// Adds [lo, hi], which overlaps no live payload, as the most recently added;
// false, with the set unchanged, when its tables have no room for it.
bool hash_insert(payload_hash *set, uintptr_t lo, uintptr_t hi);

// Forgets the payload starting at lo; false when none does.
bool hash_erase(payload_hash *set, uintptr_t lo);

size_t hash_count(const payload_hash *set);

// Asks the processor to fetch what erasing the payload of size bytes at lo
// will read; any address and size will do, a wrong one costs a wasted fetch.
void hash_prefetch(const payload_hash *set, uintptr_t lo, size_t size);
