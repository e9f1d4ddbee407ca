/* The bookkeeping of the K-best measurement on given samples: the K smallest
 * samples in ascending order, the agreement test and the cache flush's reads.
 * Apart from the counters so that it can be checked on chosen samples;
 * header-only, so the module exports nothing beyond its interface. */
#ifndef ALLOCRUN_FCYC_KBEST_H
#define ALLOCRUN_FCYC_KBEST_H

#include <stdint.h>

/* The samples of one measurement: values holds k entries, the first
 * min(count, k) of them filled and ascending. */
struct fcyc_samples {
    double *values;
    int k;
    int count; /* samples taken, dropped ones included */
};

/* K as a measurement uses it: below 1 it is 1, so entry K-1 always exists. */
static inline int fcyc_effective_k(int kbest) { return kbest < 1 ? 1 : kbest; }

/* Keep x if it is among the k smallest so far: fill the free entries first,
 * then replace the largest kept one when x is strictly smaller.  Equal values
 * are never swapped, so they keep their order of arrival. */
static inline void fcyc_add_sample(struct fcyc_samples *s, double x) {
    int p;
    if (s->count < s->k) {
        p = s->count;
        s->values[p] = x;
    } else if (x < s->values[s->k - 1]) {
        p = s->k - 1;
        s->values[p] = x;
    } else {
        p = 0; /* dropped */
    }
    s->count++;
    while (p > 0 && s->values[p - 1] > s->values[p]) {
        double t = s->values[p - 1];
        s->values[p - 1] = s->values[p];
        s->values[p] = t;
        p--;
    }
}

/* All k entries filled and the largest within the fraction epsilon of the
 * smallest (equality counts). */
static inline int fcyc_has_converged(const struct fcyc_samples *s, double epsilon) {
    if (s->count < s->k) return 0;
    return (1.0 + epsilon) * s->values[0] >= s->values[s->k - 1];
}

/* The flush's reads: one 32-bit word every `block` bytes (rounded down to a
 * multiple of 4, at least 4) below `bytes` (rounded down to a multiple of 4),
 * added to sum modulo 2^32.  The reads are volatile, so none is skipped. */
static inline uint32_t fcyc_flush_sum(const uint32_t *buf, int bytes, int block, uint32_t sum) {
    const volatile uint32_t *words = buf;
    long long limit = bytes < 0 ? 0 : (long long)(bytes & ~3);
    long long stride = block < 4 ? 4 : (long long)(block & ~3);
    for (long long offset = 0; offset < limit; offset += stride) sum += words[offset / 4];
    return sum;
}

#endif
