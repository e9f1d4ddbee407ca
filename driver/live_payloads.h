// The live payloads of a correctness replay, each stamped with the order in
// which it was added.  The checks of add_range (check.cpp) ask it which live
// payload a new one overlaps.  Payloads on the simulated heap are kept in a
// bitmap of the heap with a hash table (payload_bitmap.h): every question and
// change costs O(1) plus a word per 512 bytes of the payload.  Payloads that
// may lie anywhere (allocrun-malloc's) are kept the same way in hash tables
// of a fixed size that a program gives the set before a replay
// (payload_hash.h); without them, in a B+ tree ordered by address: O(log n)
// for n live payloads, its memory proportional to the live payloads alone.
//
// The answer is the one a walk over a list of the live payloads, the most
// recently added first, would give: the first payload that holds an end of
// the new range, else the first that lies wholly inside it.  Live payloads
// never overlap one another (each passed this check when it was added), so at
// most one holds each end.
#pragma once

#include <cstddef>
#include <cstdint>

// One live payload.
struct live_payload {
    char *lo;  // first byte
    char *hi;  // last requested byte, inclusive
};

// Where the set takes its nodes from and gives them back: the C library's
// malloc and free unless a program sets its own (allocrun-malloc, whose
// malloc is the allocator under test).  Every node is one of two sizes, at
// most payload_node_bytes.  obtain gives null when no memory can be had.
struct payload_memory_source {
    void *(*obtain)(size_t size);
    void (*release)(void *p);
};
extern payload_memory_source payload_memory;

// Zero-filled memory for the tables of a set of payloads at any address
// (payload_hash.h), for at most payloads live payloads needing at most
// blocks block entries at once, given by a program before a replay (memory
// null: none).  One set at a time keeps its payloads there: the first
// insertion into a set without a region takes the tables when no other set
// holds them, and the set gives them back, zero-filled again, when it is
// cleared.
struct payload_tables {
    void *memory = nullptr;
    size_t bytes = 0, payloads = 0, blocks = 0;
    bool in_use = false;
};
extern payload_tables payload_hash_tables;

// The live payloads of one replay, reached through a pointer that is null
// while there are none (the first insertion creates the set, and it is
// released when its last payload goes).
struct payload_range;

// The live payload of set that the new range [lo, hi] overlaps, as the list
// walk would name it, into *hit; false when there is none.
bool overlapped_payload(const payload_range *set, uintptr_t lo, uintptr_t hi, live_payload *hit);

// The region that every payload of a set lies in, where there is one (the
// simulated heap), at most 4 GiB; its payloads start on 8-byte boundaries.
struct payload_region {
    uintptr_t lo;
    size_t bytes;
    size_t expected = 0;  // the most payloads the set will hold at once, where known
};

// Adds the payload [lo, hi], which overlaps none of *set's, as the most
// recently added one.  The first payload of a set decides how it keeps them:
// given a region, in a bitmap of it (payload_bitmap.h), the fastest way;
// without one, or where the bitmap cannot be had, in the tree.  False, with
// *set unchanged, when the memory for it cannot be obtained.
bool insert_payload(payload_range **set, char *lo, char *hi, const payload_region *region = nullptr);

// Forgets the payload that starts at lo; nothing happens when none does.
void erase_payload(payload_range **set, char *lo);

// Asks the processor to fetch what forgetting the payload of size bytes at
// lo will read, ahead of time; any address and size will do.
void prefetch_payload(const payload_range *set, const char *lo, size_t size = 1);

// Forgets every payload; *set becomes null.
void clear_payloads(payload_range **set);

// The most nodes a set of n payloads holds at once (its spare nodes
// included), and the size of the largest.
size_t payload_nodes_bound(size_t n);
extern const size_t payload_node_bytes;
