// Memory of the harness's own, taken from the system with mmap and never
// from malloc: allocrun-malloc's malloc is the allocator under test, and
// what the harness keeps during a replay (the trace, the live payloads, the
// results) must neither count in that allocator's footprint nor lie where
// a faulty allocator could hand it out.  Every byte handed out has been
// written (zeroed), so that its pages are resident before a replay starts
// and a replay that uses them makes the resident set grow by nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// The trace reader's record and tables (trace_memory): bump allocation,
// zero-filled like calloc; once everything handed out has been given back,
// the next request starts from the beginning again.
void *own_tables_obtain(size_t count, size_t size);
void own_tables_release(void *p);

// Nodes of the live-payload set (payload_memory): blocks of
// payload_node_bytes from a free list.  own_nodes_reserve(n) makes n blocks
// ready before a replay, so that the replay writes no page that was not
// resident before it.
void *own_nodes_obtain(size_t size);
void own_nodes_release(void *p);
void own_nodes_reserve(size_t n);

// The hash tables of the live payloads (payload_hash_tables of
// live_payloads.h) for at most payloads live payloads needing at most blocks
// block entries, made ready before a replay: one mapping, kept for the next
// replay and mapped afresh where it needs more, zero-filled and resident
// when this returns; false when the system has no memory for it.
bool own_payload_tables(size_t payloads, size_t blocks);
// In a process forked after own_payload_tables, before its replay: the
// tables, which a fork leaves zero-filled but not resident, made resident.
void own_payload_tables_populate();

// A region shared with the processes forked after it is mapped (the worker
// of the timed replays among them), so that a trace read here once is read
// by every replay: own_shared_map() maps it, once, before the first fork
// (false when the system gives none); own_shared_obtain carves zero-filled
// memory from it, or null (errno ENOMEM) when it is full or not mapped;
// own_shared_reset() gives everything carved back at once.
// own_shared_seal() makes the region read-only in the calling process, so
// that the allocator under test cannot change a trace its replays read.
bool own_shared_map();
void *own_shared_obtain(size_t count, size_t size);
bool own_shared_holds(const void *p);
void own_shared_reset();
void own_shared_seal();

// Zero-filled memory that is never given back (the result arrays).
void *own_permanent(size_t bytes);

// Whether any byte of lo..hi (inclusive) lies in memory handed out from here.
bool own_memory_holds(uintptr_t lo, uintptr_t hi);

// The C++ runtime's exception memory (its emergency pool, taken before main,
// and each exception thrown): allocrun-malloc links a copy of the runtime's
// exception allocator whose malloc and free are these.  Never given back;
// the harness throws only on its way to an error.
extern "C" void *allocrun_runtime_malloc(size_t bytes);
extern "C" void allocrun_runtime_free(void *p);
