// The trace reader as it was before it read in blocks: one character ahead
// through getc, the same token rules, refusals and tables.  Kept unchanged as
// the oracle of the differential fuzz target (reader_diff_fuzz.cpp) and the
// reader benchmark: whatever bytes both are given, parse_trace must give the
// same result, fault record and tables as this one.  The threaded form
// ("threads N" first, a thread number before each operation) is read here in
// the same way, one character at a time.
#include "fuzz/oracle_reader.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t max_word = 1023;

// Reads a trace file one character ahead, counting line ends so that a
// refusal can name the line.  A refusal unwinds to oracle_parse_trace, which hands
// it to its caller in the fault record.
struct trace_scanner {
    FILE *file;
    int line;
    int ahead;  // the next character, or EOF
    trace_fault *fault;
};

struct refusal {};  // thrown by refuse, caught by oracle_parse_trace

void advance(trace_scanner &s) {
    if (s.ahead == '\n') s.line++;
    s.ahead = getc_unlocked(s.file);
}

bool at_space(const trace_scanner &s) { return s.ahead != EOF && std::isspace(s.ahead); }

void skip_space(trace_scanner &s) {
    while (at_space(s)) advance(s);
}

[[noreturn]] void fail(const trace_scanner &s, trace_fault_kind kind) {
    s.fault->kind = kind;
    throw refusal{};
}

[[gnu::format(printf, 3, 4)]] [[noreturn]] void refuse(const trace_scanner &s, int line, const char *fmt, ...) {
    s.fault->line = line;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s.fault->text, sizeof s.fault->text, fmt, ap);
    va_end(ap);
    fail(s, trace_refused);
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
T *obtain(const trace_scanner &s, size_t count, size_t limit, const char *failure) {
    void *p = count <= limit ? std::calloc(count ? count : 1, sizeof(T)) : nullptr;
    if (p == nullptr) {
        s.fault->failure = failure;
        s.fault->saved_errno = count <= limit ? errno : ENOMEM;
        fail(s, trace_no_memory);
    }
    return static_cast<T *>(p);
}

// A threaded trace's first line: 0 where the first word is not "threads".
int32_t read_threads_line(trace_scanner &s) {
    skip_space(s);
    int line = s.line;
    if (s.ahead != 't') return 0;
    for (const char *w = "threads"; *w != '\0'; w++) {
        if (s.ahead != *w) refuse(s, line, "header_1 is not a number");
        advance(s);
    }
    if (s.ahead != EOF && !at_space(s)) refuse(s, line, "header_1 is not a number");
    skip_space(s);
    if (s.ahead == EOF || s.line != line) refuse(s, line, "thread count is missing");
    return static_cast<int32_t>(read_number(s, "thread count", 1, 65535));
}

// The operations after the header, into trace's tables.
void parse_operations(trace_scanner &s, trace_record *trace) {
    size_t num_ids = static_cast<size_t>(trace->num_ids);
    // Which ids are live while reading.  The replays give block_sizes its
    // meaning before they read it, so it serves as this table meanwhile.
    auto *live = reinterpret_cast<unsigned char *>(trace->block_sizes);

    uint32_t max_index = 0;
    int64_t op_index = 0;
    int c, line;
    size_t len;
    for (;;) {
        unsigned thread = 0;
        if (trace->num_threads == 0) {
            if (!read_word(s, &c, &line, &len)) break;
        } else {
            skip_space(s);
            if (s.ahead == EOF) break;
            int thread_line = s.line;
            if (s.ahead != '+' && s.ahead != '-' && !std::isdigit(s.ahead))
                refuse(s, thread_line, "thread number is missing");
            int64_t t = read_number(s, "thread", 0, UINT32_MAX);
            if (t >= trace->num_threads)
                refuse(s, thread_line, "thread %lld is not below the thread count (%d)", static_cast<long long>(t),
                       trace->num_threads);
            thread = static_cast<unsigned>(t);
            if (!read_word(s, &c, &line, &len)) refuse(s, thread_line, "operation is missing after thread %u", thread);
            line = thread_line;
        }
        if (c != 'a' && c != 'f' && c != 'r') {
            s.fault->bogus = c;
            fail(s, trace_bogus_type);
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
        if (op_index < trace->num_ops) {
            trace->ops[op_index] = op;
            if (trace->threads != nullptr) trace->threads[op_index] = static_cast<uint16_t>(thread);
        }
        op_index++;
    }

    // Compared without wrapping, so that num_ids 0 never matches a huge id.
    if (int64_t{max_index} != int64_t{trace->num_ids} - 1) fail(s, trace_ids_check);
    if (trace->num_ops != op_index) fail(s, trace_ops_check);
}

void release_tables(trace_record *trace) {
    std::free(trace->ops);
    std::free(trace->blocks);
    std::free(trace->block_sizes);
    std::free(trace->threads);
    trace->ops = nullptr;
    trace->blocks = nullptr;
    trace->block_sizes = nullptr;
    trace->threads = nullptr;
}

}  // namespace

bool oracle_parse_trace(FILE *file, trace_record *trace, trace_fault *fault, size_t count_limit) {
    *fault = {};
    trace->ops = nullptr;
    trace->blocks = nullptr;
    trace->block_sizes = nullptr;
    trace->num_threads = 0;
    trace->threads = nullptr;
    trace_scanner s{file, 1, 0, fault};
    s.ahead = getc_unlocked(s.file);
    try {
        trace->num_threads = read_threads_line(s);
        trace->header_1 = read_header(s, "header_1");
        trace->num_ids = header_count(s, "num_ids");
        trace->num_ops = header_count(s, "num_ops");
        trace->header_4 = read_header(s, "header_4");

        size_t num_ids = static_cast<size_t>(trace->num_ids), num_ops = static_cast<size_t>(trace->num_ops);
        trace->ops = obtain<trace_op>(s, num_ops, count_limit, "malloc 2 failed in read_trace");
        trace->blocks = obtain<char *>(s, num_ids, count_limit, "malloc 3 failed in read_trace");
        trace->block_sizes = obtain<int32_t>(s, num_ids, count_limit, "malloc 4 failed in read_trace");
        if (trace->num_threads > 0)
            trace->threads = obtain<uint16_t>(s, num_ops, count_limit, "malloc 5 failed in read_trace");
        parse_operations(s, trace);
    } catch (const refusal &) {
        release_tables(trace);
        return false;
    }
    return true;
}
