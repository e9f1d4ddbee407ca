// The conventional text form of a trace, written line by line.
#include "tools/gen/trace_writer.h"

#include "support/output.h"

namespace tracetools {

// Formats into a local buffer and writes by length, as no terminator is added. The result of
// fwrite is not looked at here; gen_main.cpp tests the stream's error state in check_writes.
void write_header(FILE *out, uint32_t num_ids, uint32_t num_ops) {
    char line[64];
    char *p = fmt_i32(line, header_1);
    *p++ = '\n';
    p = fmt_u32(p, num_ids);
    *p++ = '\n';
    p = fmt_u32(p, num_ops);
    *p++ = '\n';
    p = fmt_i32(p, header_4);
    *p++ = '\n';
    std::fwrite(line, 1, static_cast<size_t>(p - line), out);
}

namespace {

// The operation's text and line end from p on; returns the end.
char *op_text(char *p, const trace_op &op) {
    // Indexed by op.kind, so the order must match the values of op_alloc, op_free and op_realloc.
    static constexpr char letter[] = {'a', 'f', 'r'};
    *p++ = letter[op.kind];
    *p++ = ' ';
    p = fmt_u32(p, op.id);
    if (op.kind != op_free) {
        *p++ = ' ';
        p = fmt_u32(p, static_cast<uint32_t>(op.size));
    }
    *p++ = '\n';
    return p;
}

}  // namespace

void write_op(FILE *out, const trace_op &op) {
    // The longest line is 24 bytes: a letter, two spaces, two ten-digit numbers and the line end.
    char line[32];
    char *p = op_text(line, op);
    std::fwrite(line, 1, static_cast<size_t>(p - line), out);
}

void write_threads_line(FILE *out, uint32_t threads) {
    char line[32] = "threads ";
    // The number starts right after the 8 characters of "threads ", over the terminator.
    char *p = fmt_u32(line + 8, threads);
    *p++ = '\n';
    std::fwrite(line, 1, static_cast<size_t>(p - line), out);
}

void write_op(FILE *out, const trace_op &op, unsigned thread) {
    char line[48];
    char *p = fmt_u32(line, thread);
    *p++ = ' ';
    p = op_text(p, op);
    std::fwrite(line, 1, static_cast<size_t>(p - line), out);
}

}  // namespace tracetools
