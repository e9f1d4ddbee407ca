// The shared standard-output stream and its hand-written number formatting.
#include "support/output.h"
#include "support/fatal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif

namespace {

char stdout_buffer[1 << 20];

const char *watched_program = "allocrun";
bool watching = false;
bool failing = false;  // out_write_failed is under way

// A reason that a failed write(2) on standard output gives.
bool is_write_error(int err) {
    switch (err) {
    case ENOSPC:
    case EPIPE:
    case EBADF:
    case EIO:
    case EFBIG:
    case EDQUOT:
    case EINVAL:
    case ECONNRESET: return true;
    default: return false;
    }
}

// At exit: whatever is still buffered must reach the descriptor, and closing
// it must succeed too (a file system may report a failed write only then).
void check_stdout_at_exit() {
    if (failing) return;
    int reason = 0;
    int earlier = errno;
    if (std::fflush(stdout) != 0) reason = errno;
    else if (std::ferror(stdout)) reason = is_write_error(earlier) ? earlier : EIO;
    // A descriptor that was closed from the start fails only here when
    // nothing was written to it (usage text only): that is no lost output.
    if (std::fclose(stdout) != 0 && reason == 0 && errno != EBADF) reason = errno;
    if (reason != 0) out_write_failed(reason);
}

// Two decimal digits per table entry: halves the divisions of fmt_u32.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

void out_init(const char *program) {
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    out_widen_pipe(fileno(stdout));
    out_watch(program != nullptr ? program : "allocrun");
}

void out_widen_pipe(int fd) {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
    constexpr int wide = 1 << 20;
    int saved_errno = errno;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        int size = fcntl(fd, F_GETPIPE_SZ);
        if (size >= 0 && size < wide) fcntl(fd, F_SETPIPE_SZ, wide);
    }
    errno = saved_errno;
#else
    (void)fd;
#endif
}

void out_watch(const char *program) {
    if (program != nullptr) {
        const char *slash = std::strrchr(program, '/');
        watched_program = slash != nullptr ? slash + 1 : program;
    }
    if (!watching) std::atexit(check_stdout_at_exit);
    watching = true;
}

void out_write_failed(int reason) {
    failing = true;
    harness_ending = 1;
    // The stream is dead: drop what it holds, so that nothing tries it again.
    std::fflush(stderr);
    std::fprintf(stderr, "%s: write error on standard output: %s\n", watched_program, std::strerror(reason));
    std::_Exit(1);
}

void out_flush() { std::fflush(stdout); }

void out_stream_failed() {
    // The write that set the flag usually left its reason in errno; writing
    // out what is pending names it again where anything is.
    int err = errno;
    errno = 0;
    if (std::fflush(stdout) != 0 && errno != 0) err = errno;
    out_write_failed(is_write_error(err) ? err : EIO);
}

void out_flush_checked() {
    if (std::fflush(stdout) != 0) out_write_failed(errno);
    out_check();
}

void out_printf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = std::vprintf(format, ap);
    va_end(ap);
    if (n < 0) out_write_failed(errno);
}

namespace {

// From this length on, ready text goes to the descriptor directly.  Copying
// into stdio's buffer runs at tens of GB/s, a system call costs about half a
// microsecond: below some 32 KiB the copy is the cheaper of the two (handing
// 4 to 16 KiB tree dumps to the kernel one by one made a run slower).
constexpr size_t direct_min = size_t{64} << 10;

// Writes the pieces to standard output's descriptor, all of them.
void write_pieces(int fd, iovec *v, int count) {
    while (count > 0) {
        ssize_t done = writev(fd, v, count);
        if (done < 0) {
            if (errno == EINTR) continue;
            out_write_failed(errno);
        }
        auto left = static_cast<size_t>(done);
        while (count > 0 && left >= v->iov_len) {
            left -= v->iov_len;
            ++v;
            --count;
        }
        if (count > 0) {
            v->iov_base = static_cast<char *>(v->iov_base) + left;
            v->iov_len -= left;
        }
    }
}

}  // namespace

void out_text(const char *s, size_t n) {
    if (n < direct_min) {
        out_write(s, n);
        return;
    }
    if (std::fflush(stdout) != 0) out_write_failed(errno);
    iovec v{const_cast<char *>(s), n};
    write_pieces(fileno(stdout), &v, 1);
}

size_t out_pending(const char **text) {
#if defined(__GLIBC__)
    // The stream writes its buffer from the start after every flush: the
    // pending bytes are its first ones.
    size_t n = __fpending(stdout);
    if (__fbufsize(stdout) != sizeof stdout_buffer || n > sizeof stdout_buffer) return 0;
    *text = stdout_buffer;
    return n;
#else
    (void)text;
    return 0;
#endif
}

// Digits of v (1 to 10).
inline size_t decimal_digits(uint32_t v) {
    size_t n = 1;
    for (uint32_t bound = 10; v >= bound; bound *= 10) {
        ++n;
        if (bound == 1000000000u) break;
    }
    return n;
}

char *fmt_u32(char *p, uint32_t v) {
    // Written back to front straight into place: no staging copy.
    char *end = p + decimal_digits(v);
    char *t = end;
    while (v >= 100) {
        uint32_t pair = (v % 100) * 2;
        v /= 100;
        *--t = digit_pairs[pair + 1];
        *--t = digit_pairs[pair];
    }
    if (v >= 10) {
        *--t = digit_pairs[v * 2 + 1];
        *--t = digit_pairs[v * 2];
    } else {
        *--t = static_cast<char>('0' + v);
    }
    return end;
}

char *fmt_i32(char *p, int32_t v) {
    if (v < 0) {
        *p++ = '-';
        return fmt_u32(p, 0u - static_cast<uint32_t>(v));
    }
    return fmt_u32(p, static_cast<uint32_t>(v));
}

char *fmt_ptr(char *p, const void *v) {
    uintptr_t x = reinterpret_cast<uintptr_t>(v);
    if (x == 0) {
        std::memcpy(p, "(nil)", 5);
        return p + 5;
    }
    char tmp[2 * sizeof x];
    char *t = tmp + sizeof tmp;
    while (x) {
        *--t = "0123456789abcdef"[x & 15];
        x >>= 4;
    }
    *p++ = '0';
    *p++ = 'x';
    size_t n = static_cast<size_t>(tmp + sizeof tmp - t);
    std::memcpy(p, t, n);
    return p + n;
}
