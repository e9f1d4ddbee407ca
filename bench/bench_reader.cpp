// Reading speed of large traces: read_trace over a generated trace file of
// many operations (10 million by default, about 100 MB of text), in MB of
// text per second and nanoseconds per operation, next to the former parser
// (fuzz/oracle_reader.cpp) over the same file, the same trace compressed with
// zstd, and the memory the read added, against the operation records' own
// size.  The files are written under TMPDIR (or /tmp) and removed at the end.
//   bench_reader [ops]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <zstd.h>

#include "fuzz/oracle_reader.h"
#include "trace/trace.h"

namespace {

// ops operations over ids below 100000: allocations, frees and one in ten a
// reallocation, written as the recorder writes them, one per line.
size_t write_trace(const std::string &path, long ops) {
    constexpr uint32_t ids = 100000;
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::vector<uint32_t> live, free_ids;
    for (uint32_t id = ids; id-- > 0;) free_ids.push_back(id);
    std::mt19937 rng(7);
    // The largest id must be allocated: the first operation allocates it.
    std::fprintf(f, "0\n%u\n%ld\n1\na %u 16\n", ids, ops, ids - 1);
    live.push_back(ids - 1);
    free_ids.erase(free_ids.begin());
    for (long k = 1; k < ops; k++) {
        uint32_t roll = rng() % 10;
        if (roll < 5 && !free_ids.empty()) {
            uint32_t id = free_ids.back();
            free_ids.pop_back();
            live.push_back(id);
            std::fprintf(f, "a %u %u\n", id, static_cast<unsigned>(1 + rng() % 4096));
        } else if (roll == 9 && !live.empty()) {
            std::fprintf(f, "r %u %u\n", live[rng() % live.size()], static_cast<unsigned>(1 + rng() % 8192));
        } else if (!live.empty()) {
            size_t i = rng() % live.size();
            std::fprintf(f, "f %u\n", live[i]);
            free_ids.push_back(live[i]);
            live[i] = live.back();
            live.pop_back();
        } else {
            k--;
        }
    }
    long bytes = std::ftell(f);
    std::fclose(f);
    return static_cast<size_t>(bytes);
}

// Compresses the file at from into to (zstd level 3); the compressed size.
size_t compress_file(const std::string &from, const std::string &to) {
    FILE *in = std::fopen(from.c_str(), "rb"), *out = std::fopen(to.c_str(), "wb");
    ZSTD_CCtx *c = ZSTD_createCCtx();
    if (in == nullptr || out == nullptr || c == nullptr) std::exit(1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 3);
    std::vector<char> src(ZSTD_CStreamInSize()), dst(ZSTD_CStreamOutSize());
    size_t total = 0;
    for (;;) {
        size_t got = std::fread(src.data(), 1, src.size(), in);
        ZSTD_EndDirective mode = got < src.size() ? ZSTD_e_end : ZSTD_e_continue;
        ZSTD_inBuffer ib{src.data(), got, 0};
        bool done = false;
        while (!done) {
            ZSTD_outBuffer ob{dst.data(), dst.size(), 0};
            size_t left = ZSTD_compressStream2(c, &ob, &ib, mode);
            if (ZSTD_isError(left)) std::exit(1);
            std::fwrite(dst.data(), 1, ob.pos, out);
            total += ob.pos;
            done = mode == ZSTD_e_end ? left == 0 : ib.pos == ib.size;
        }
        if (mode == ZSTD_e_end) break;
    }
    ZSTD_freeCCtx(c);
    std::fclose(in);
    std::fclose(out);
    return total;
}

long max_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

template <class F>
double seconds(F f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
    long ops = argc > 1 ? std::atol(argv[1]) : 10000000;
    if (ops <= 0) {
        std::fputs("usage: bench_reader [ops]\n", stderr);
        return 2;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    std::string name = "bench_reader-" + std::to_string(getpid()) + ".rep";
    size_t bytes = write_trace(dir + "/" + name, ops);
    if (!set_tracedir(dir.c_str())) return 1;

    // The first read warms the page cache; the best of three counts.
    long rss_before = max_rss_kib();
    double best = 1e300;
    for (int i = 0; i < 3; i++) {
        trace_record *t = nullptr;
        double s = seconds([&] { t = read_trace(name.c_str()); });
        if (t->num_ops != ops) return 1;
        free_trace(t);
        if (s < best) best = s;
    }
    long rss_added = max_rss_kib() - rss_before;

    double oracle = seconds([&] {
        FILE *f = std::fopen((dir + "/" + name).c_str(), "r");
        trace_record t;
        trace_fault fault;
        if (f == nullptr || !oracle_parse_trace(f, &t, &fault, SIZE_MAX)) std::exit(1);
        std::fclose(f);
        std::free(t.ops);
        std::free(t.blocks);
        std::free(t.block_sizes);
    });
    std::string packed = name + ".zst";
    size_t packed_bytes = compress_file(dir + "/" + name, dir + "/" + packed);
    double unpacking = 1e300;
    for (int i = 0; i < 3; i++) {
        trace_record *t = nullptr;
        double s = seconds([&] { t = read_trace(packed.c_str()); });
        if (t->num_ops != ops) return 1;
        free_trace(t);
        if (s < unpacking) unpacking = s;
    }
    std::remove((dir + "/" + name).c_str());
    std::remove((dir + "/" + packed).c_str());

    double mb = static_cast<double>(bytes) / 1e6;
    std::printf("trace: %ld operations, %.1f MB of text\n", ops, mb);
    std::printf("read_trace:     %8.3f s  %7.1f MB/s  %6.1f ns/op\n", best, mb / best, 1e9 * best / ops);
    std::printf("former parser:  %8.3f s  %7.1f MB/s  %6.1f ns/op  (%.1fx slower)\n", oracle, mb / oracle,
                1e9 * oracle / ops, oracle / best);
    std::printf("zstd-compressed (%.1f MB): %5.3f s  %7.1f MB/s of text\n", static_cast<double>(packed_bytes) / 1e6,
                unpacking, mb / unpacking);
    std::printf("memory added by a read: %.1f MB peak; the operation records alone: %.1f MB (%zu bytes each)\n",
                static_cast<double>(rss_added) * 1024 / 1e6, static_cast<double>(ops) * sizeof(trace_op) / 1e6,
                sizeof(trace_op));
    return 0;
}
