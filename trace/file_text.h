// A trace file's text, a block at a time, for the reader's scanner: read
// with read(2) (or fread, where a tool hands over a FILE) and, where the
// file is zstd data (known by its magic number or a skippable frame's,
// whatever its name), decompressed on the way into the same block, so that
// neither the compressed nor the plain text is ever held whole.  A read that
// fails, or compressed data that is damaged, refuses the file: the fault
// record says why, and trace_refusal is thrown.
#pragma once

#include <cstdio>

#include "trace/trace.h"

// Thrown on a refusal, with the fault record filled in; the reader's entry
// points catch it.
struct trace_refusal {};
[[noreturn]] void refuse_trace(trace_fault *fault, trace_fault_kind kind);

struct file_text {
    FILE *file;  // null: read from fd
    int fd;
    trace_fault *fault;
    const unsigned char *begin = nullptr, *end = nullptr;  // the current block
    bool drained = false;                                  // the file has given everything
    bool compressed = false;
    size_t packed_at = 0, packed_len = 0;  // the unread part of the compressed bytes read ahead
    bool frame_open = false;               // a frame begun, or text of it not yet given out
    bool frame_start = false;              // the next compressed byte begins a frame
    unsigned long long frame_size = 0;     // the text the current frame's header declares, if it does
    unsigned long long frame_given = 0;    // the text the current frame has given so far
};

// The first block (empty for an empty file).
void start_text(file_text &t);
// The next block, once the current one is read; false at the end of the file.
bool next_text(file_text &t);
