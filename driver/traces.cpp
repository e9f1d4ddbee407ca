// Trace files: read_trace parses one file into a trace_record, free_trace
// releases it.  Tokens are separated by any white space; only the first
// character of an operation word counts.  A file whose numbers are malformed
// or whose frees and reallocations name ids that are out of range or not live
// is refused with its path and line, so that no replay indexes past the
// per-id tables or hands the allocator a pointer it never gave out.
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/diagnostic.h"
#include "driver/driver.h"

namespace {

constexpr size_t path_capacity = 1024;
constexpr size_t max_word = 1023;

// Scratch buffer of the "Could not open" message; longer messages are cut.
char msg[1024];

// Reads a trace file one character ahead, counting line ends so that a
// refusal can name the line.
struct trace_scanner {
    FILE *file;
    const char *path;
    int line;
    int ahead;  // the next character, or EOF
};

void advance(trace_scanner &s) {
    if (s.ahead == '\n') s.line++;
    s.ahead = getc_unlocked(s.file);
}

bool at_space(const trace_scanner &s) { return s.ahead != EOF && std::isspace(s.ahead); }

void skip_space(trace_scanner &s) {
    while (at_space(s)) advance(s);
}

[[gnu::format(printf, 3, 4)]] [[noreturn]] void refuse(const trace_scanner &s, int line, const char *fmt, ...) {
    std::printf("Bad tracefile %s, line %d: ", s.path, line);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::putchar('\n');
    std::exit(1);
}

// One decimal number, optionally signed, which must end at white space or
// the end of the file and lie within [lo, hi] (a negative id or size is out
// of range).
int64_t read_number(trace_scanner &s, const char *what, int64_t lo, int64_t hi) {
    skip_space(s);
    int line = s.line;
    if (s.ahead == EOF) refuse(s, line, "%s is missing", what);
    bool negative = false;
    if (s.ahead == '+' || s.ahead == '-') {
        negative = s.ahead == '-';
        advance(s);
    }
    if (s.ahead == EOF || !std::isdigit(s.ahead)) refuse(s, line, "%s is not a number", what);
    uint64_t v = 0;
    bool huge = false;
    while (s.ahead != EOF && std::isdigit(s.ahead)) {
        if (v > (uint64_t{1} << 40)) huge = true;
        else v = v * 10 + static_cast<unsigned>(s.ahead - '0');
        advance(s);
    }
    if (s.ahead != EOF && !at_space(s)) refuse(s, line, "%s is not a number", what);
    int64_t value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    if (huge || value < lo || value > hi) refuse(s, line, "%s is out of range", what);
    return value;
}

int32_t read_header(trace_scanner &s, const char *what) {
    return static_cast<int32_t>(read_number(s, what, INT32_MIN, INT32_MAX));
}

uint32_t read_u32(trace_scanner &s, const char *what) {
    return static_cast<uint32_t>(read_number(s, what, 0, UINT32_MAX));
}

// The next operation word; false at the end of the file.  Its first
// character goes to *first, the line it starts on to *line, its length
// (counted up to one past the longest word allowed) to *len.
bool read_word(trace_scanner &s, int *first, int *line, size_t *len) {
    skip_space(s);
    if (s.ahead == EOF) return false;
    *first = s.ahead;
    *line = s.line;
    *len = 0;
    while (s.ahead != EOF && !at_space(s)) {
        if (*len <= max_word) ++*len;
        advance(s);
    }
    return true;
}

int32_t header_count(trace_scanner &s, const char *what) {
    skip_space(s);
    int line = s.line;
    int32_t n = read_header(s, what);
    if (n < 0) refuse(s, line, "%s is negative (%d)", what, n);
    return n;
}

// A free or reallocation must name an id below num_ids whose block is live.
void check_live(const trace_scanner &s, int line, const char *op, uint32_t id, const trace_record *trace,
                const unsigned char *live) {
    if (id >= static_cast<uint32_t>(trace->num_ids))
        refuse(s, line, "%s of id %u, which is not below num_ids (%d)", op, id, trace->num_ids);
    if (!live[id]) refuse(s, line, "%s of id %u, which is not allocated at that point", op, id);
}

template <class T>
T *obtain(size_t count, const char *failure) {
    void *p = std::calloc(count ? count : 1, sizeof(T));
    if (p == nullptr) unix_error(failure);
    return static_cast<T *>(p);
}

// Appends text to msg at len, cutting it where msg is full.
void append_cut(char (&buf)[sizeof msg], size_t &len, const char *text) {
    size_t n = std::strlen(text);
    if (n > sizeof buf - 1 - len) n = sizeof buf - 1 - len;
    std::memcpy(buf + len, text, n);
    len += n;
    buf[len] = '\0';
}

FILE *open_trace(const char *name, char *path) {
    size_t dir_len = std::strlen(tracedir), name_len = std::strlen(name);
    if (dir_len + name_len >= path_capacity) {
        std::printf("Bad tracefile %s%s: the path is longer than %zu characters\n", tracedir, name,
                    path_capacity - 1);
        std::exit(1);
    }
    std::memcpy(path, tracedir, dir_len);
    std::memcpy(path + dir_len, name, name_len + 1);
    FILE *file = std::fopen(path, "r");
    if (file == nullptr) {
        int err = errno;
        size_t len = 0;
        append_cut(msg, len, "Could not open ");
        append_cut(msg, len, path);
        append_cut(msg, len, " in read_trace");
        errno = err;
        unix_error(msg);
    }
    return file;
}

}  // namespace

// The record being read, reachable while a refusal ends the program.
trace_record *trace_in_reading;

trace_record *read_trace(const char *name) {
    if (verbose > 1) std::printf("Reading tracefile: %s\n", name);
    auto *trace = static_cast<trace_record *>(std::malloc(sizeof(trace_record)));
    if (trace == nullptr) unix_error("malloc 1 failed in read_trance");
    trace_in_reading = trace;

    char path[path_capacity];
    trace_scanner s{open_trace(name, path), path, 1, 0};
    s.ahead = getc_unlocked(s.file);

    trace->header_1 = read_header(s, "header_1");
    trace->num_ids = header_count(s, "num_ids");
    trace->num_ops = header_count(s, "num_ops");
    trace->header_4 = read_header(s, "header_4");

    size_t num_ids = static_cast<size_t>(trace->num_ids), num_ops = static_cast<size_t>(trace->num_ops);
    trace->ops = obtain<trace_op>(num_ops, "malloc 2 failed in read_trace");
    trace->blocks = obtain<char *>(num_ids, "malloc 3 failed in read_trace");
    trace->block_sizes = obtain<int32_t>(num_ids, "malloc 4 failed in read_trace");
    // Which ids are live while reading.  The replays give block_sizes its
    // meaning before they read it, so it serves as this table meanwhile.
    auto *live = reinterpret_cast<unsigned char *>(trace->block_sizes);

    uint32_t max_index = 0;
    int64_t op_index = 0;
    int c, line;
    size_t len;
    while (read_word(s, &c, &line, &len)) {
        if (c != 'a' && c != 'f' && c != 'r') {
            std::printf("Bogus type character (%c) in tracefile %s\n", c, path);
            std::exit(1);
        }
        if (len > max_word) refuse(s, line, "operation word longer than %zu characters", max_word);
        trace_op op{};
        switch (c) {
        case 'f':
            op = {op_free, read_u32(s, "id"), 0};
            check_live(s, line, "free", op.id, trace, live);
            live[op.id] = 0;
            break;
        case 'r':
            op.kind = op_realloc;
            op.id = read_u32(s, "id");
            op.size = static_cast<int32_t>(read_u32(s, "size"));
            check_live(s, line, "reallocate", op.id, trace, live);
            if (op.id > max_index) max_index = op.id;
            break;
        case 'a':
            op.kind = op_alloc;
            op.id = read_u32(s, "id");
            op.size = static_cast<int32_t>(read_u32(s, "size"));
            if (op.id > max_index) max_index = op.id;
            if (op.id < num_ids) live[op.id] = 1;
            break;
        }
        if (op_index < trace->num_ops) trace->ops[op_index] = op;
        op_index++;
    }
    std::fclose(s.file);

    // Compared without wrapping, so that num_ids 0 never matches a huge id.
    ALLOCRUN_CHECK_TEXT(int64_t{max_index} == int64_t{trace->num_ids} - 1, "max_index == trace->num_ids - 1",
                        "allocrun", 551, "read_trace");
    ALLOCRUN_CHECK_TEXT(trace->num_ops == op_index, "trace->num_ops == op_index", "allocrun", 552, "read_trace");
    trace_in_reading = nullptr;
    return trace;
}

void free_trace(trace_record *trace) {
    std::free(trace->ops);
    std::free(trace->blocks);
    std::free(trace->block_sizes);
    std::free(trace);
}
