// K-best cycle measurement with its seven settings and the cache flush.  C
// linkage and no C++ runtime: the module is also delivered as an object
// module that takes the counters from the program it is linked into.
#include "timing/fcyc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "timing/clock.h"
#include "timing/fcyc_kbest.h"

namespace {

int kbest = 3;
int maxsamples = 20;
double epsilon = 0.01;
int compensate = 0;
int clear_cache = 0;
int cache_bytes = 524288;
int cache_block = 32;

// Samples taken by the last measurement.
int samplecount = 0;
// The flush buffer, made at the first flush, kept until the size changes.
uint32_t *cache_buf = nullptr;
// Running sum of the words the flushes read.
uint32_t sink = 0;

[[noreturn]] void fatal(const char *message) {
    std::fflush(stdout);
    std::fputs(message, stderr);
    std::exit(1);
}

// Read one word per cache_block bytes of the flush buffer, making it first.
void clear() {
    if (cache_buf == nullptr) {
        cache_buf = static_cast<uint32_t *>(std::malloc(static_cast<size_t>(cache_bytes)));
        if (cache_buf == nullptr) fatal("Fatal error.  Malloc returned null when trying to clear cache\n");
    }
    sink = fcyc_flush_sum(cache_buf, cache_bytes, cache_block, sink);
}

}  // namespace

extern "C" double fcyc(timed_function f, void *argp) {
    int k = fcyc_effective_k(kbest);
    struct fcyc_samples samples = {static_cast<double *>(std::calloc(static_cast<size_t>(k), sizeof(double))), k, 0};
    if (samples.values == nullptr) fatal("Fatal error.  Malloc returned null when trying to hold the samples\n");
    const int comp = compensate;
    do {
        if (clear_cache) clear();
        double count;
        if (comp) {
            start_comp_counter();
            f(argp);
            count = get_comp_counter();
        } else {
            start_counter();
            f(argp);
            count = get_counter();
        }
        fcyc_add_sample(&samples, count);
    } while (!fcyc_has_converged(&samples, epsilon) && samples.count < maxsamples);
    samplecount = samples.count;
    double result = samples.values[0];
    std::free(samples.values);
    return result;
}

extern "C" void set_fcyc_k(int k) { kbest = k; }
extern "C" void set_fcyc_maxsamples(int n) { maxsamples = n; }
extern "C" void set_fcyc_epsilon(double e) { epsilon = e; }
extern "C" void set_fcyc_compensate(int c) { compensate = c; }
extern "C" void set_fcyc_clear_cache(int c) { clear_cache = c; }
extern "C" void set_fcyc_cache_block(int bytes) { cache_block = bytes; }

extern "C" void set_fcyc_cache_size(int bytes) {
    if (bytes == cache_bytes) return;
    cache_bytes = bytes;
    std::free(cache_buf);
    cache_buf = nullptr;
}
