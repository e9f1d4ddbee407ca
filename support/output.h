// The one standard-output stream of every program.  The driver, the simulated
// heap and the allocators all write through stdio's stdout (fully buffered with
// a large buffer), so their lines come out in program order, and an allocator
// written in C that calls printf joins the same stream.  The hot trace lines
// skip printf: they are formatted by hand, and a tree dump is composed in an
// out_batch and handed to stdio in large pieces.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Trace lines of the simulated heap and the allocators are compiled out when
// ALLOCRUN_QUIET is 1 (the quiet program variants); the report is unaffected.
#ifndef ALLOCRUN_QUIET
#define ALLOCRUN_QUIET 0
#endif
inline constexpr bool allocrun_trace_lines = !ALLOCRUN_QUIET;

// Give stdout its large buffer, widen it where it is a pipe (out_widen_pipe)
// and watch it for write errors (out_watch); call once before anything is
// written.  program names the program in the write-error message (argv[0];
// null: "allocrun").
void out_init(const char *program = nullptr);
// Where fd is a pipe (or FIFO) with a buffer below 1 MiB, ask the kernel for
// 1 MiB: fewer, larger hand-overs to the reader.  Where the system refuses
// (a limit on pipe sizes), the pipe stays as it was, without a word.
void out_widen_pipe(int fd);
// Watch standard output: a write that fails (a full disk, a closed descriptor,
// a reader gone with SIGPIPE ignored) ends the program with
// "<program>: write error on standard output: <reason>" on standard error and
// exit status 1, at once where the stream notices it (out_write, out_check)
// and at the latest at exit, where stdout is flushed and closed.
void out_watch(const char *program);
// The end of a failed standard output: the message, then exit status 1.
[[noreturn]] void out_write_failed(int reason);
// The same for a stream whose error flag is set by a write that reported no
// reason of its own (a printf of an allocator written in C): the reason of
// writing out what is pending, else EIO.
[[noreturn]] void out_stream_failed();
// Ends the program as above when standard output has failed: a test of the
// stream's error flag, cheap enough for every burst of lines.
inline void out_check() {
#if defined(__GLIBC__)
    if (ferror_unlocked(stdout)) [[unlikely]]
#else
    if (std::ferror(stdout))
#endif
        out_stream_failed();
}
// Push every byte written so far to the file descriptor (before an abnormal
// end, and before a message on standard error so that both streams keep their
// order when they go to the same place).
void out_flush();
// The same, then out_check: for the few points of a run (each trace, each
// phase) where a dead stream must be noticed although stdio's large buffer
// would hold the lines written since for a long time.
void out_flush_checked();
// printf on the watched stream: a line that cannot be written ends the
// program as above.
[[gnu::format(printf, 1, 2)]] void out_printf(const char *format, ...);

inline void out_write(const char *s, size_t n) {
#if defined(__GLIBC__)
    // Where stdio's buffer has room, the bytes go straight in, as glibc's own
    // putc_unlocked puts a character (a line-buffered or unbuffered stream
    // shows no room, and fwrite handles it).
    FILE *f = stdout;
    if (static_cast<size_t>(f->_IO_write_end - f->_IO_write_ptr) >= n) [[likely]] {
        std::memcpy(f->_IO_write_ptr, s, n);
        f->_IO_write_ptr += n;
        return;
    }
    if (fwrite_unlocked(s, 1, n, f) != n) [[unlikely]]
        out_write_failed(errno);
#else
    if (fwrite(s, 1, n, stdout) != n) out_write_failed(errno);
#endif
}

// Ready text, written as out_write would (and, like it, not while an
// out_batch holds lines): a short one is copied into stdio's buffer, a long
// one goes to the descriptor straight from where it lies, right after what
// stdio holds is written, so that it keeps its place among the other lines.
void out_text(const char *s, size_t n);

// The bytes stdio holds for standard output, not yet written, into *text
// (the buffer out_init gave the stream); 0 where the stream has another
// buffer or the C library does not say.  Reads the stream's state through
// the C library's own interface only, and may be called in a signal handler.
size_t out_pending(const char **text);

// A string literal, without its terminating NUL.
template <size_t N>
inline void out_literal(const char (&s)[N]) {
    out_write(s, N - 1);
}

// Formatting into a caller's buffer; each returns the end of what it wrote.
// Room needed: 11 bytes for an int32, 10 for a uint32, 18 for a pointer.
char *fmt_u32(char *p, uint32_t v);
char *fmt_i32(char *p, int32_t v);
char *fmt_ptr(char *p, const void *v);  // as printf's %p: 0x... in lower-case hex, (nil) for null

class out_batch;
// The batch in progress, if any: a crash report writes out its pending lines.
inline out_batch *volatile out_active_batch = nullptr;

// Composes many short lines and hands them to stdout in large pieces.  Lives
// for one burst of lines (one tree dump); everything is written out by the time
// it is destroyed, so output written after it stays in order.
class out_batch {
public:
    out_batch() : outer(out_active_batch) { out_active_batch = this; }
    out_batch(const out_batch &) = delete;
    out_batch &operator=(const out_batch &) = delete;
    ~out_batch() {
        flush();
        out_active_batch = outer;
    }

    // Room for one more line of at most max_line bytes.
    char *reserve(size_t max_line) {
        if (sizeof buf - len < max_line) flush();
        return buf + len;
    }
    void commit(char *end) {
        len = static_cast<size_t>(end - buf);
        // Seen by a crash report.  The compiler's builtin, as std::atomic_signal_fence
        // is: <atomic> would cost every source that includes this header a
        // third of a second.
        __atomic_signal_fence(__ATOMIC_RELEASE);
    }
    template <size_t N>
    void literal(const char (&s)[N]) {
        char *p = reserve(N - 1);
        std::memcpy(p, s, N - 1);
        commit(p + N - 1);
    }
    void flush() {
        if (len) out_write(buf, len);
        len = 0;
        out_check();
    }
    // The lines composed and not yet handed to stdout.
    const char *pending() const { return buf; }
    size_t pending_size() const { return len; }

private:
    char buf[1 << 16];
    size_t len = 0;
    out_batch *outer;
};
