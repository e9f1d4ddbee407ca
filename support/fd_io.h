// Whole reads and writes on a file descriptor, with read(2) and write(2)
// only: no allocation, safe in a signal handler and in a process whose
// malloc is the allocator under test.
#pragma once

#include <cstddef>

// Writes all n bytes, again after EINTR and short writes; false when the
// descriptor refuses them (errno says why).
bool write_full(int fd, const void *p, size_t n);
// Reads exactly n bytes, again after EINTR and short reads; false at the
// end of the file first, or on an error (errno says why).
bool read_full(int fd, void *p, size_t n);
