// The pipe's own limit: writes N bytes of ready dump lines to standard output
// in 1 MiB pieces, after widening a pipe there as the programs do.  What a
// program that only hands over finished text could reach.
//   bench_pipe_feed <bytes>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/output.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: bench_pipe_feed <bytes>\n", stderr);
        return 2;
    }
    unsigned long long left = std::strtoull(argv[1], nullptr, 10);
    out_widen_pipe(STDOUT_FILENO);
    std::string piece;
    for (int i = 0; piece.size() < (1u << 20); ++i) piece += "Block size=" + std::to_string(8 * (i % 5000)) + "\n";
    piece.resize(1u << 20);
    while (left > 0) {
        size_t n = left < piece.size() ? static_cast<size_t>(left) : piece.size();
        ssize_t done = write(STDOUT_FILENO, piece.data(), n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            std::perror("bench_pipe_feed: write");
            return 1;
        }
        left -= static_cast<unsigned long long>(done);
    }
    return 0;
}
