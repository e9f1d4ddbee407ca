// Trace files in memory and the reader that fills them in: parse_trace, a
// seam that reports a refused file instead of ending the program, and
// read_trace, which turns a refusal into the reader's messages and statuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- Records ----

// One operation of a trace.
struct trace_op {
    int32_t kind;  // 0 allocate, 1 free, 2 reallocate
    uint32_t id;   // block id, as read
    int32_t size;  // requested bytes; not set for a free
};

static_assert(sizeof(trace_op) == 12);

enum : int32_t { op_alloc = 0, op_free = 1, op_realloc = 2 };

// One trace in memory, from the process heap (never the simulated heap).
// A threaded trace (first line "threads N") carries the thread of each
// operation in a table of its own, so that an operation stays 12 bytes and a
// trace of one thread costs nothing more: there, num_threads is 0 and
// threads null.
struct trace_record {
    int32_t header_1;  // stored, not consulted
    int32_t num_ids;   // ids are 0 .. num_ids - 1
    int32_t num_ops;
    int32_t header_4;             // stored, not consulted
    trace_op *ops;                // num_ops operations in file order
    char **blocks;                // per id: the current payload during a replay
    int32_t *block_sizes;         // per id: the requested size of that payload
    int32_t num_threads = 0;      // the N of "threads N"; 0: not threaded
    uint16_t *threads = nullptr;  // per operation: its thread, 0 .. num_threads - 1; null: not threaded
};

// The most threads a threaded trace may name.
inline constexpr int32_t max_trace_threads = 65535;

// The thread of operation k: 0 in a trace that is not threaded.
inline unsigned trace_thread(const trace_record *trace, int64_t k) {
    return trace->threads != nullptr ? trace->threads[k] : 0u;
}

// The line of operation k in the conventional layout (one header integer a
// line, one operation a line, and a threaded trace's "threads" line first),
// the line that error reports name.
inline int trace_line(const trace_record *trace, int64_t k) {
    return static_cast<int>(k) + (trace->threads != nullptr ? 6 : 5);
}

inline constexpr size_t tracedir_capacity = 1024;

// Directory prefix of every trace path; always ends in "/".
extern char tracedir[tracedir_capacity];

// Sets tracedir to dir, with "/" appended unless dir already ends in one (an
// empty dir gives "/").  False, with tracedir unchanged, when that does not
// fit into tracedir.
bool set_tracedir(const char *dir);

// ---- Reading ----

// Where the reader takes a trace's record and tables from, and gives them
// back: the C library's calloc and free unless a program sets its own
// (allocrun-malloc, whose malloc is the allocator under test).  obtain hands
// out zero-filled memory like calloc, or null with errno set.
struct trace_memory_source {
    void *(*obtain)(size_t count, size_t size);
    void (*release)(void *p);
};
extern trace_memory_source trace_memory;
// Whether the zstd decompression context takes its memory from mmap rather
// than from the C library's malloc (false unless a program sets it:
// allocrun-malloc, whose malloc is the allocator under test).
extern bool trace_zstd_mapped;

// Reads tracedir + name.  Every failure ends the program.
trace_record *read_trace(const char *name);
void free_trace(trace_record *trace);

// Why parse_trace refused a file; read_trace turns each into its message.
enum trace_fault_kind : int {
    trace_parsed,      // no fault
    trace_refused,     // "Bad tracefile <path>, line <line>: <text>"
    trace_bogus_type,  // an operation word starting with bogus
    trace_no_memory,   // a table could not be obtained: failure, with saved_errno
    trace_read_error,  // the file could not be read: saved_errno says why
    trace_ids_check,   // the largest allocated id is not num_ids - 1
    trace_ops_check,   // the operation count differs from num_ops
    trace_damaged,     // zstd-compressed, and the data is damaged: "Bad tracefile <path>: <text>"
};

struct trace_fault {
    trace_fault_kind kind;
    int line;
    int bogus;
    const char *failure;
    int saved_errno;
    char text[256];
};

// Bytes the reader takes from a file at a time, at most 1 MiB (0: 1 MiB);
// it holds one such block.  The fuzz targets make it small, so that tokens
// straddle blocks.
extern size_t trace_read_block;

// Parses an open trace file into trace's fields and tables.  A file that
// starts with the zstd magic number (28 B5 2F FD), or with a skippable
// frame's (50 2A 4D 18 to 5F 2A 4D 18), is read as the text it decompresses
// to, streamed block by block, skippable frames passed over.  False, with the
// tables released and *fault saying why, for a file read_trace refuses; a
// table of more than count_limit entries counts as one that could not be
// obtained.  A file whose first word is "threads" is a threaded trace:
// "threads N" (N from 1 to max_trace_threads) on its first line, the four
// header integers, then every operation led by its thread, below N; its
// threads go into trace->threads.  Never ends the program: read_trace and the
// fuzz targets call it.
bool parse_trace(FILE *file, trace_record *trace, trace_fault *fault, size_t count_limit);

// ---- Reading operation by operation ----

// A trace's four header integers, and its thread count.
struct trace_header {
    int32_t header_1;
    int32_t num_ids;
    int32_t num_ops;
    int32_t header_4;
    int32_t num_threads;  // the N of "threads N"; 0: not threaded
};

// Where scan_trace hands what it reads: header (may be null) once, after the
// header, then op for every operation in file order with the line it starts
// on and its thread (0 in a trace that is not threaded).  context is passed
// through.
struct trace_scan_sink {
    void *context;
    void (*header)(void *context, const trace_header &header);
    void (*op)(void *context, const trace_op &op, int line, unsigned thread);
};

// Reads an open trace file as parse_trace does, with the same checks and the
// same faults, but keeps none of its operations: each goes to sink as it is
// read.  The reader holds one block of the file and one bit per id (which ids
// are live), so a tool's memory follows the trace's ids, never its
// operations.  The consistency checks come at the end of the file: an
// operation handed to sink may still belong to a file that is then refused.
// count_limit bounds the bit table's words as parse_trace's tables.
bool scan_trace(FILE *file, trace_header *header, const trace_scan_sink &sink, trace_fault *fault, size_t count_limit);

// The message read_trace gives for a file that parse_trace refused, path
// naming the file, for programs that report a refusal and go on: into buf,
// cut to size - 1 characters.  The consistency checks, which read_trace
// reports as a failed assertion, read "<path>: <the assertion message>".
void describe_trace_fault(const trace_fault *fault, const char *path, char *buf, size_t size);

// The size as the allocator is handed it: the trace's 32-bit count, the same
// on every platform.
inline size_t request_size(int32_t size) { return static_cast<uint32_t>(size); }
