// Whole reads and writes on a file descriptor (fd_io.h).
#include "support/fd_io.h"

#include <unistd.h>

#include <cerrno>

bool write_full(int fd, const void *p, size_t n) {
    const char *c = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t k = write(fd, c, n);
        if (k < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as failure, since retrying it could loop forever. With
        // n at 0 the loop is skipped and the result is true.
        if (k <= 0) return false;
        c += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool read_full(int fd, void *p, size_t n) {
    char *c = static_cast<char *>(p);
    while (n > 0) {
        ssize_t k = read(fd, c, n);
        if (k < 0 && errno == EINTR) continue;
        // Zero means end of file; bytes read before it stay in the buffer.
        if (k <= 0) return false;
        c += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}
