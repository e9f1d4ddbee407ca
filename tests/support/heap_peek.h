// Bytes of the simulated heap's region as they are, also in the closed pages
// beyond the break (an access there faults): read through /proc/self/mem,
// which reads a page whatever its protection.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// n bytes from p on into dst; aborts when the system does not allow it.
inline void heap_peek(const void *p, void *dst, size_t n) {
    static int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    auto at = static_cast<off64_t>(reinterpret_cast<uintptr_t>(p));
    if (fd < 0 || pread64(fd, dst, n, at) != static_cast<ssize_t>(n)) std::abort();
}

template <class T>
T heap_peek_as(const void *p) {
    T v;
    heap_peek(p, &v, sizeof v);
    return v;
}
