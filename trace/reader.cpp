// Trace files: read_trace parses one file into a trace_record, free_trace
// releases it.  Tokens are separated by any white space; only the first
// character of an operation word counts.  A threaded trace begins with
// "threads N" and leads every operation with its thread number, which goes
// into a table of its own.  A file whose numbers are malformed
// or whose frees and reallocations name ids that are out of range or not live
// is refused with its path and line, so that no replay indexes past the
// per-id tables or hands the allocator a pointer it never gave out.  The file
// is read in large blocks and scanned in place; beyond one block, the reader
// holds nothing but the trace's own tables; scan_trace, for the tools, hands
// each operation out as it is read and keeps none (one bit per id for the
// liveness check).  A zstd-compressed file reads as the text it
// decompresses to (file_text.h).
#include "trace/trace.h"

#include "trace/file_text.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "support/diagnostic.h"
#include "support/fatal.h"
#include "support/formats.h"
#include "support/output.h"
#include "support/printable.h"
#include "support/verbose.h"

namespace {

constexpr size_t path_capacity = 1024;
constexpr size_t max_word = 1023;

// Scratch buffer of the "Could not open" and "Could not read" messages;
// longer messages are cut.
char msg[1024];

// The character classes of the C library (std::isspace, std::isdigit) for
// every byte, taken afresh for each file read.
struct char_classes {
    bool space[256];
    bool digit[256];
};
char_classes classes;

void take_classes() {
    for (int c = 0; c < 256; c++) {
        classes.space[c] = std::isspace(c) != 0;
        classes.digit[c] = std::isdigit(c) != 0;
    }
}

// The reader scans the file's text a block at a time (file_text.h), in
// place, counting line ends so that a refusal can name the line.  A
// refusal unwinds to parse_trace, which hands it to its caller in the
// fault record.
struct trace_scanner {
    const unsigned char *cur;  // the next character
    const unsigned char *end;  // the end of what the block holds
    int line;
    trace_fault *fault;
    file_text text;
};

using refusal = trace_refusal;

[[noreturn]] void fail(const trace_scanner &s, trace_fault_kind kind) { refuse_trace(s.fault, kind); }

// The next block, once cur has reached end; false at the end of the file.
bool refill(trace_scanner &s) {
    if (!next_text(s.text)) return false;
    s.cur = s.text.begin;
    s.end = s.text.end;
    return true;
}

void start_reading(trace_scanner &s) {
    start_text(s.text);
    s.cur = s.text.begin;
    s.end = s.text.end;
}

// The next character, or EOF.
int peek(trace_scanner &s) {
    if (s.cur == s.end && !refill(s)) return EOF;
    return *s.cur;
}

bool is_space(int c) { return c != EOF && classes.space[c]; }

void skip_space(trace_scanner &s) {
    for (;;) {
        const unsigned char *p = s.cur, *e = s.end;
        int line = s.line;
        while (p < e && classes.space[*p]) line += *p++ == '\n';
        s.cur = p;
        s.line = line;
        if (p < e || !refill(s)) return;
    }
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
    // The usual number: unsigned, at most 12 digits (never near the 2^40 at
    // which longer ones count as huge), ending at white space, all within
    // the block.  (Digits are '0' to '9' in every locale.)
    const unsigned char *p = s.cur;
    if (s.end - p > 12 && static_cast<unsigned>(*p - '0') < 10) {
        uint64_t v = static_cast<unsigned>(*p - '0');
        const unsigned char *q = p + 1;
        for (unsigned d; q < p + 12 && (d = static_cast<unsigned>(*q - '0')) < 10; q++) v = v * 10 + d;
        if (classes.space[*q]) {
            auto value = static_cast<int64_t>(v);
            if (value < lo || value > hi) refuse(s, s.line, "%s is out of range", what);
            s.cur = q;
            return value;
        }
    }
    int line = s.line;
    int c = peek(s);
    if (c == EOF) refuse(s, line, "%s is missing", what);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        s.cur++;
        c = peek(s);
    }
    if (c == EOF || !classes.digit[c]) refuse(s, line, "%s is not a number", what);
    uint64_t v = 0;
    bool huge = false;
    for (;;) {
        const unsigned char *p = s.cur, *e = s.end;
        for (; p < e && classes.digit[*p]; p++) {
            if (v > (uint64_t{1} << 40)) huge = true;
            else v = v * 10 + static_cast<unsigned>(*p - '0');
        }
        s.cur = p;
        if (p < e || !refill(s)) break;
    }
    c = peek(s);
    if (c != EOF && !is_space(c)) refuse(s, line, "%s is not a number", what);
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
    // The usual word: one character, then white space within the block.
    if (s.end - s.cur > 1 && classes.space[s.cur[1]] && !classes.space[s.cur[0]]) {
        *first = s.cur[0];
        *line = s.line;
        *len = 1;
        s.cur++;
        return true;
    }
    int c = peek(s);
    if (c == EOF) return false;
    *first = c;
    *line = s.line;
    size_t n = 0;
    for (;;) {
        const unsigned char *p = s.cur, *e = s.end;
        while (p < e && !classes.space[*p]) p++;
        n += static_cast<size_t>(p - s.cur);
        s.cur = p;
        if (p < e || !refill(s)) break;
    }
    *len = n <= max_word ? n : max_word + 1;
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
template <class Live>
void check_live(const trace_scanner &s, int line, const char *op, uint32_t id, int32_t num_ids, const Live &live) {
    if (id >= static_cast<uint32_t>(num_ids))
        refuse(s, line, "%s of id %u, which is not below num_ids (%d)", op, id, num_ids);
    if (!live.test(id)) refuse(s, line, "%s of id %u, which is not allocated at that point", op, id);
}

// Which ids are live while reading: one byte per id (parse_trace's, in the
// block_sizes table it has anyway) or one bit per id (scan_trace's own).
struct live_bytes {
    unsigned char *at;
    bool test(uint32_t id) const { return at[id] != 0; }
    void set(uint32_t id) { at[id] = 1; }
    void clear(uint32_t id) { at[id] = 0; }
};
struct live_bits {
    uint64_t *words;
    bool test(uint32_t id) const { return (words[id >> 6] >> (id & 63)) & 1; }
    void set(uint32_t id) { words[id >> 6] |= uint64_t{1} << (id & 63); }
    void clear(uint32_t id) { words[id >> 6] &= ~(uint64_t{1} << (id & 63)); }
};

template <class T>
T *obtain(const trace_scanner &s, size_t count, size_t limit, const char *failure) {
    void *p = count <= limit ? trace_memory.obtain(count ? count : 1, sizeof(T)) : nullptr;
    if (p == nullptr) {
        s.fault->failure = failure;
        s.fault->saved_errno = count <= limit ? errno : ENOMEM;
        fail(s, trace_no_memory);
    }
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

// "<what><path> in read_trace" composed into msg, with errno set to err for
// unix_error.
const char *reader_message(const char *what, const char *path, int err) {
    size_t len = 0;
    append_cut(msg, len, what);
    append_cut(msg, len, path);
    append_cut(msg, len, formats::reader_message_end);
    errno = err;
    return msg;
}

// A failed consistency check: the diagnostic, then the abort.
[[noreturn]] void check_failed(const formats::check_site &site) {
    diagnostic_fail(site.condition, site.file, site.line, site.function);
}

// Opens tracedir + name, composed into path, for reading with read(2) (a
// FILE and its buffer would come from malloc).  A failure ends the program,
// after the record that was to hold the trace is released.
int open_trace(const char *name, char *path, trace_record *record) {
    size_t dir_len = std::strlen(tracedir), name_len = std::strlen(name);
    if (dir_len + name_len >= path_capacity) {
        trace_memory.release(record);
        out_printf(formats::path_too_long, tracedir, name, path_capacity - 1);
        std::exit(1);
    }
    std::memcpy(path, tracedir, dir_len);
    std::memcpy(path + dir_len, name, name_len + 1);
    int fd;
    do fd = open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int err = errno;
        trace_memory.release(record);
        char shown[4 * path_capacity];
        unix_error(reader_message(formats::could_not_open, escape_controls(path, shown, sizeof shown), err));
    }
    return fd;
}

// A threaded trace's thread number, which leads each operation; false at
// the end of the file.  An operation word where the number should be is a
// missing thread column.
bool read_thread(trace_scanner &s, int32_t num_threads, unsigned *thread, int *line) {
    skip_space(s);
    *line = s.line;
    int c = peek(s);
    if (c == EOF) return false;
    if (c != '+' && c != '-' && !classes.digit[c]) refuse(s, *line, "thread number is missing");
    int64_t t = read_number(s, "thread", 0, UINT32_MAX);
    if (t >= num_threads)
        refuse(s, *line, "thread %lld is not below the thread count (%d)", static_cast<long long>(t), num_threads);
    *thread = static_cast<unsigned>(t);
    return true;
}

// The operations after the header, each checked and handed to sink(op,
// line, index, thread) in file order; then the two consistency checks.
template <class Live, class Sink>
void scan_operations(trace_scanner &s, const trace_header &h, Live &live, Sink &&sink) {
    int32_t num_ids = h.num_ids, num_ops = h.num_ops, num_threads = h.num_threads;
    uint32_t max_index = 0;
    int64_t op_index = 0;
    int c, line;
    size_t len;
    for (;;) {
        unsigned thread = 0;
        if (num_threads == 0) {
            if (!read_word(s, &c, &line, &len)) break;
        } else {
            int thread_line;
            if (!read_thread(s, num_threads, &thread, &thread_line)) break;
            if (!read_word(s, &c, &line, &len)) refuse(s, thread_line, "operation is missing after thread %u", thread);
            line = thread_line;  // an operation's line is where its thread stands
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
            check_live(s, line, "free", op.id, num_ids, live);
            live.clear(op.id);
            break;
        case 'r':
            op.kind = op_realloc;
            op.id = read_u32(s, "id");
            op.size = static_cast<int32_t>(read_u32(s, "size"));
            check_live(s, line, "reallocate", op.id, num_ids, live);
            if (op.id > max_index) max_index = op.id;
            break;
        case 'a':
            op.kind = op_alloc;
            op.id = read_u32(s, "id");
            op.size = static_cast<int32_t>(read_u32(s, "size"));
            if (op.id > max_index) max_index = op.id;
            if (op.id < static_cast<uint32_t>(num_ids)) live.set(op.id);
            break;
        }
        sink(op, line, op_index, thread);
        op_index++;
    }

    // Compared without wrapping, so that num_ids 0 never matches a huge id.
    if (int64_t{max_index} != int64_t{num_ids} - 1) fail(s, trace_ids_check);
    if (num_ops != op_index) fail(s, trace_ops_check);
}

// The operations after the header, into trace's tables.
void parse_operations(trace_scanner &s, trace_record *trace) {
    // Which ids are live while reading.  The replays give block_sizes its
    // meaning before they read it, so it serves as this table meanwhile.
    live_bytes live{reinterpret_cast<unsigned char *>(trace->block_sizes)};
    trace_op *ops = trace->ops;
    uint16_t *threads = trace->threads;
    int32_t num_ops = trace->num_ops;
    trace_header h{trace->header_1, trace->num_ids, num_ops, trace->header_4, trace->num_threads};
    scan_operations(s, h, live, [ops, threads, num_ops](const trace_op &op, int, int64_t index, unsigned thread) {
        if (index < num_ops) {
            ops[index] = op;
            if (threads != nullptr) threads[index] = static_cast<uint16_t>(thread);
        }
    });
}

void release_tables(trace_record *trace) {
    trace_memory.release(trace->ops);
    trace_memory.release(trace->blocks);
    trace_memory.release(trace->block_sizes);
    trace_memory.release(trace->threads);
    trace->ops = nullptr;
    trace->blocks = nullptr;
    trace->block_sizes = nullptr;
    trace->threads = nullptr;
}

// A path as messages show it: its control characters escaped, so that a name
// with a line end or a terminal's escape codes never breaks a message.
const char *shown_path(const char *path, char (&buf)[4 * path_capacity]) {
    return escape_controls(path, buf, sizeof buf);
}

// The "Bogus type character" message, into buf: the character as it is where
// it can be printed, else escaped (\x00), the rest of the text unchanged.
void bogus_message(char *buf, size_t size, int c, const char *path) {
    if (byte_printable(c)) {
        std::snprintf(buf, size, formats::bogus_type, c, path);
        return;
    }
    const char *fmt = formats::bogus_type;
    const char *at = std::strstr(fmt, "%c");
    char shown[8];
    std::snprintf(shown, sizeof shown, "\\x%02x", static_cast<unsigned>(c) & 0xffu);
    int n = std::snprintf(buf, size, "%.*s%s", static_cast<int>(at - fmt), fmt, shown);
    if (n >= 0 && static_cast<size_t>(n) < size) std::snprintf(buf + n, size - static_cast<size_t>(n), at + 2, path);
}

// Ends the program as the fault asks, path naming the file.
[[noreturn]] void report_fault(const trace_fault &fault, const char *raw_path) {
    char path_buf[4 * path_capacity];
    const char *path = shown_path(raw_path, path_buf);
    switch (fault.kind) {
    case trace_refused: out_printf(formats::bad_tracefile, path, fault.line, fault.text); std::exit(1);
    case trace_bogus_type: {
        char line[sizeof path_buf + 64];
        bogus_message(line, sizeof line, fault.bogus, path);
        out_printf("%s", line);
        std::exit(1);
    }
    case trace_no_memory: errno = fault.saved_errno; unix_error(fault.failure);
    case trace_read_error: unix_error(reader_message(formats::could_not_read, path, fault.saved_errno));
    case trace_ids_check: check_failed(formats::reader_ids_check);
    case trace_damaged: out_printf(formats::damaged_tracefile, path, fault.text); std::exit(1);
    case trace_ops_check:
    default: check_failed(formats::reader_ops_check);
    }
}

// Whether the word at hand, which starts with 't', is "threads" (consumed
// as far as it matches).
bool threads_word(trace_scanner &s) {
    static const char word[] = "threads";
    for (const char *w = word; *w != '\0'; w++) {
        if (peek(s) != *w) return false;
        s.cur++;
    }
    int c = peek(s);
    return c == EOF || is_space(c);
}

// A threaded trace's first line, "threads N": 0 where the file does not
// begin with the word "threads" (today's form, whose first word is a
// number), else N.  Any other word that starts with 't' is refused as a
// header_1 that is not a number, as it always was.
int32_t read_threads_line(trace_scanner &s) {
    skip_space(s);
    int line = s.line;
    if (peek(s) != 't') return 0;
    if (!threads_word(s)) refuse(s, line, "header_1 is not a number");
    skip_space(s);
    if (peek(s) == EOF || s.line != line) refuse(s, line, "thread count is missing");
    return static_cast<int32_t>(read_number(s, "thread count", 1, max_trace_threads));
}

// The start of the file, a threaded trace's "threads" line and the four
// header integers.
trace_header read_trace_header(trace_scanner &s) {
    start_reading(s);
    trace_header h;
    h.num_threads = read_threads_line(s);
    h.header_1 = read_header(s, "header_1");
    h.num_ids = header_count(s, "num_ids");
    h.num_ops = header_count(s, "num_ops");
    h.header_4 = read_header(s, "header_4");
    return h;
}

// parse_trace from a FILE or, where file is null, from descriptor fd.
bool parse_from(FILE *file, int fd, trace_record *trace, trace_fault *fault, size_t count_limit) {
    *fault = {};
    trace->ops = nullptr;
    trace->blocks = nullptr;
    trace->block_sizes = nullptr;
    trace->num_threads = 0;
    trace->threads = nullptr;
    take_classes();
    trace_scanner s{nullptr, nullptr, 1, fault, file_text{file, fd, fault}};
    try {
        trace_header h = read_trace_header(s);
        trace->header_1 = h.header_1;
        trace->num_ids = h.num_ids;
        trace->num_ops = h.num_ops;
        trace->header_4 = h.header_4;
        trace->num_threads = h.num_threads;

        size_t num_ids = static_cast<size_t>(trace->num_ids), num_ops = static_cast<size_t>(trace->num_ops);
        trace->ops = obtain<trace_op>(s, num_ops, count_limit, formats::ops_table_failed);
        trace->blocks = obtain<char *>(s, num_ids, count_limit, formats::blocks_table_failed);
        trace->block_sizes = obtain<int32_t>(s, num_ids, count_limit, formats::sizes_table_failed);
        if (h.num_threads > 0)
            trace->threads = obtain<uint16_t>(s, num_ops, count_limit, formats::threads_table_failed);
        parse_operations(s, trace);
    } catch (const refusal &) {
        release_tables(trace);
        return false;
    }
    return true;
}

}  // namespace

bool parse_trace(FILE *file, trace_record *trace, trace_fault *fault, size_t count_limit) {
    return parse_from(file, -1, trace, fault, count_limit);
}

bool scan_trace(FILE *file, trace_header *header, const trace_scan_sink &sink, trace_fault *fault, size_t count_limit) {
    *fault = {};
    *header = {};
    take_classes();
    trace_scanner s{nullptr, nullptr, 1, fault, file_text{file, -1, fault}};
    uint64_t *words = nullptr;
    try {
        *header = read_trace_header(s);
        if (sink.header != nullptr) sink.header(sink.context, *header);
        // One bit per id, from calloc: pages of ids the trace never names
        // are never touched.
        size_t num_ids = static_cast<size_t>(header->num_ids);
        words = obtain<uint64_t>(s, (num_ids + 63) / 64, count_limit, formats::sizes_table_failed);
        live_bits live{words};
        scan_operations(s, *header, live, [&sink](const trace_op &op, int line, int64_t, unsigned thread) {
            sink.op(sink.context, op, line, thread);
        });
    } catch (const refusal &) {
        trace_memory.release(words);
        return false;
    }
    trace_memory.release(words);
    return true;
}

// The reader's message for a refusal, on one line without its line end:
// the same texts as read_trace's (the two consistency checks in the form of
// their diagnostics), for tools that report a refused file and go on.
void describe_trace_fault(const trace_fault *fault, const char *raw_path, char *buf, size_t size) {
    char path_buf[4 * path_capacity];
    const char *path = shown_path(raw_path, path_buf);
    auto site_line = [&](const formats::check_site &site) {
        std::snprintf(buf, size, "%s: %s:%u: %s: Assertion `%s' failed.", path, site.file, site.line, site.function,
                      site.condition);
    };
    switch (fault->kind) {
    case trace_parsed: std::snprintf(buf, size, "%s: no fault", path); break;
    case trace_refused: std::snprintf(buf, size, formats::bad_tracefile, path, fault->line, fault->text); break;
    case trace_bogus_type: bogus_message(buf, size, fault->bogus, path); break;
    case trace_damaged: std::snprintf(buf, size, formats::damaged_tracefile, path, fault->text); break;
    case trace_no_memory: std::snprintf(buf, size, "%s: %s", fault->failure, std::strerror(fault->saved_errno)); break;
    case trace_read_error:
        std::snprintf(buf, size, "%s%s%s: %s", formats::could_not_read, path, formats::reader_message_end,
                      std::strerror(fault->saved_errno));
        break;
    case trace_ids_check: site_line(formats::reader_ids_check); break;
    case trace_ops_check: site_line(formats::reader_ops_check); break;
    }
    size_t n = std::strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') buf[n - 1] = '\0';
}

trace_record *read_trace(const char *name) {
    if (verbose > 1) out_printf(formats::reading_line, name);
    auto *trace = static_cast<trace_record *>(trace_memory.obtain(1, sizeof(trace_record)));
    if (trace == nullptr) unix_error(formats::read_record_failed);

    char path[path_capacity];
    int fd = open_trace(name, path, trace);
    trace_fault fault;
    bool parsed = parse_from(nullptr, fd, trace, &fault, SIZE_MAX);
    close(fd);
    if (!parsed) {
        trace_memory.release(trace);  // its tables are released already
        report_fault(fault, path);
    }
    return trace;
}

void free_trace(trace_record *trace) {
    release_tables(trace);
    trace_memory.release(trace);
}

char tracedir[tracedir_capacity];
trace_memory_source trace_memory = {std::calloc, std::free};

bool set_tracedir(const char *dir) {
    size_t len = std::strlen(dir);
    bool slash = len > 0 && dir[len - 1] == '/';
    if (len + (slash ? 0 : 1) >= tracedir_capacity) return false;
    std::memcpy(tracedir, dir, len);
    if (!slash) tracedir[len++] = '/';
    tracedir[len] = '\0';
    return true;
}
