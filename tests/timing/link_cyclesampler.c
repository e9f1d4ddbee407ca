/* Links the cyclesampler object module into a C program that supplies the
 * four counters: a stub clock that advances only inside the timed function,
 * by the next scripted cost, so each sample is exactly that cost. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "timing/clock.h"
#include "timing/fcyc.h"

/* A failed check is counted and the run goes on; main turns a count above zero into exit status 1. */
static int failures;
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                              \
        }                                                                            \
    } while (0)

/* ---- The stub clock ---- */

enum phase { IDLE, STARTED, RAN };
/* start moves IDLE to STARTED, timed moves it to RAN and reading back to IDLE. Each step checks
   the phase it finds, so a counter read before the timed function ran, or started twice, is a
   failure. */
static enum phase phase = IDLE;
static char started_kind; /* 'p' plain, 'c' compensated */
/* now runs on across measurements, since just differences are used; the scripted costs are small
   whole numbers, so those differences are exact in a double and can be compared with ==. */
static double now, started_at;
static const double *costs;
static int ncosts, calls;
static int plain_pairs, comp_pairs;

static void start(char kind) {
    CHECK(phase == IDLE);
    phase = STARTED;
    started_kind = kind;
    started_at = now;
}

static double reading(char kind) {
    CHECK(phase == RAN && started_kind == kind);
    phase = IDLE;
    return now - started_at;
}

void start_counter(void) { start('p'); }
double get_counter(void) {
    plain_pairs++;
    return reading('p');
}
void start_comp_counter(void) { start('c'); }
double get_comp_counter(void) {
    comp_pairs++;
    return reading('c');
}

static int token;
static void timed(void *arg) {
    CHECK(arg == &token);
    CHECK(phase == STARTED);
    phase = RAN;
    /* The script repeats when it runs out: {250} with ncosts 1 costs 250 on every call. */
    now += costs[calls % ncosts];
    calls++;
}

/* ---- The module's allocations, seen through the linker's wrapping ---- */

void *__real_malloc(size_t n);
/* With the linker's --wrap option, calls to calloc reach __wrap_calloc, and __real_calloc is the
   library's own function; malloc and free work alike. */
void *__real_calloc(size_t n, size_t size);
void __real_free(void *p);
static int mallocs, callocs, frees;
static size_t last_malloc_size, last_calloc_bytes;
static void *last_malloc, *last_free;

void *__wrap_malloc(size_t n) {
    CHECK(phase == IDLE); /* never inside a counted span */
    mallocs++;
    last_malloc_size = n;
    return last_malloc = __real_malloc(n);
}

void *__wrap_calloc(size_t n, size_t size) {
    CHECK(phase == IDLE);
    callocs++;
    last_calloc_bytes = n * size;
    return __real_calloc(n, size);
}

void __wrap_free(void *p) {
    /* Freeing null is not counted, so frees is the number of blocks released. */
    if (p != NULL) frees++;
    last_free = p;
    __real_free(p);
}

/* ---- Measurements ---- */

static void initial_settings(void) {
    /* The module keeps its settings between measurements, so each case starts by putting these
       back. The cache size is not among them: check_flush_buffer counts on finding it at 524288. */
    set_fcyc_k(3);
    set_fcyc_maxsamples(20);
    set_fcyc_epsilon(0.01);
    set_fcyc_compensate(0);
    set_fcyc_clear_cache(0);
    set_fcyc_cache_block(32);
}

static double measure(const double *script, int n) {
    costs = script;
    ncosts = n;
    calls = plain_pairs = comp_pairs = 0;
    int callocs_before = callocs, frees_before = frees;
    double result = fcyc(timed, &token);
    CHECK(phase == IDLE);
    CHECK(callocs == callocs_before + 1 && frees >= frees_before + 1); /* the sample array, released */
    return result;
}

struct sampling_case {
    const char *what;
    int k, maxsamples, compensate;
    double costs[6];
    int ncosts;
    double result;
    int calls;
};

/* In the first case the three smallest after five samples are 100, 100 and 101; 1.01 x 100 reaches
   101, so 999 is never used. With K 5 and maxsamples 4 the sampling stops at 20 and never sees 10.
   For -5 the limit 1.01 x -5 = -5.05 lies below -5, so the samples never agree and maxsamples ends
   the run. */
static const struct sampling_case cases[] = {
    {"converges on the fifth sample", 3, 20, 0, {100, 200, 300, 101, 100, 999}, 6, 100, 5},
    {"three equal samples", 3, 20, 0, {250}, 1, 250, 3},
    {"K = 1", 1, 20, 0, {400, 1}, 2, 400, 1},
    {"K = 0 measures as K = 1", 0, 20, 0, {400, 1}, 2, 400, 1},
    {"negative K measures as K = 1", -2, 20, 0, {400, 1}, 2, 400, 1},
    {"K above maxsamples", 5, 4, 0, {50, 40, 30, 20, 10}, 5, 20, 4},
    {"maxsamples 0", 3, 0, 0, {70, 1}, 2, 70, 1},
    {"maxsamples below 0", 3, -1, 0, {70, 1}, 2, 70, 1},
    {"ties dropped but counted", 3, 6, 0, {100, 200, 300, 300, 300, 300}, 6, 100, 6},
    {"negative compensated samples run to maxsamples", 3, 20, 1, {-5}, 1, -5, 20},
};

static void check_sampling(void) {
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const struct sampling_case *c = &cases[i];
        initial_settings();
        set_fcyc_k(c->k);
        set_fcyc_maxsamples(c->maxsamples);
        set_fcyc_compensate(c->compensate);
        double result = measure(c->costs, c->ncosts);
        if (result != c->result || calls != c->calls) {
            fprintf(stderr, "%s: result %g after %d calls, expected %g after %d\n", c->what, result, calls, c->result,
                    c->calls);
            failures++;
        }
        CHECK(c->compensate ? comp_pairs == calls && plain_pairs == 0 : plain_pairs == calls && comp_pairs == 0);
        /* The array holds K doubles after K is raised to at least 1, and maxsamples does not limit
           it: K 5 with maxsamples 4 still takes five. */
        CHECK(last_calloc_bytes == (size_t)(c->k < 1 ? 1 : c->k) * sizeof(double));
    }
    /* mallocs is never reset, so this has to run before check_flush_buffer, which counts on from
       zero. */
    CHECK(mallocs == 0); /* no flush buffer without clear_cache */
}

static void check_flush_buffer(void) {
    static const double cost[] = {10};
    initial_settings();
    set_fcyc_clear_cache(1);
    CHECK(measure(cost, 1) == 10 && calls == 3);
    CHECK(mallocs == 1 && last_malloc_size == 524288); /* made at the first flush */
    void *buffer = last_malloc;
    measure(cost, 1);
    CHECK(mallocs == 1); /* kept across measurements */

    int frees_before = frees;
    set_fcyc_cache_size(524288); /* the same size keeps it */
    CHECK(frees == frees_before);
    set_fcyc_cache_size(4096); /* another size releases it */
    CHECK(frees == frees_before + 1 && last_free == buffer);
    /* The new size allocates nothing yet; the buffer of 4096 bytes comes with the next flush,
       checked below. */
    CHECK(mallocs == 1);

    set_fcyc_cache_block(0); /* reads every word, and ends */
    CHECK(measure(cost, 1) == 10);
    CHECK(mallocs == 2 && last_malloc_size == 4096);
}

int main(int argc, char **argv) {
    /* This mode needs a process of its own, because the failing flush ends it. */
    if (argc > 1 && strcmp(argv[1], "flush-fails") == 0) {
        static const double cost[] = {1};
        puts("measuring");
        set_fcyc_cache_size(-1);
        set_fcyc_clear_cache(1);
        measure(cost, 1);
        return 0; /* not reached: the flush ends the process */
    }
    check_sampling();
    check_flush_buffer();
    return failures == 0 ? 0 : 1;
}
