// Latency profiles (latency.h): the setting, the counter's calibration and
// cost, the percentiles of a histogram and the lines of the file.
#include "driver/latency.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "support/fatal.h"
#include "support/settings.h"

bool latency_uses_tsc = false;
latency_state latency_pass_state;

namespace {

const char *latency_path() {
    static const char *path = setting_text(setting_name::latency);
    return path;
}

bool calibrated = false;
double ns_per_tick = 1;

// rdtscp (CPUID 0x80000001, EDX bit 27) and a counter that ticks at one
// rate whatever the core's clock and sleep states (0x80000007, EDX bit 8).
bool tsc_usable() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (__get_cpuid(0x80000000, &a, &b, &c, &d) == 0 || a < 0x80000007) return false;
    if (__get_cpuid(0x80000001, &a, &b, &c, &d) == 0 || (d & (1u << 27)) == 0) return false;
    if (__get_cpuid(0x80000007, &a, &b, &c, &d) == 0 || (d & (1u << 8)) == 0) return false;
    return true;
#else
    return false;
#endif
}

// The counter's rate against CLOCK_MONOTONIC over 20 ms of spinning (the
// clock's reading costs well under a microsecond, so the error stays under
// 1/10000); a rate that makes no sense falls back to the clock.
void calibrate() {
    calibrated = true;
    // ALLOCRUN_LATENCY_CLOCK=clock takes the clock whatever the processor
    // offers (the tests' way to the path of processors without the counter).
    const char *forced = setting_text(setting_name::latency_clock);
    latency_uses_tsc = !(forced != nullptr && std::strcmp(forced, "clock") == 0) && tsc_usable();
    if (latency_uses_tsc) {
        uint64_t c0 = latency_ticks(), t0 = latency_clock_ns(), t1 = t0;
        while ((t1 = latency_clock_ns()) - t0 < 20000000) {}
        uint64_t c1 = latency_ticks();
        double rate = static_cast<double>(t1 - t0) / static_cast<double>(c1 - c0);
        // Between 0.01 and 10 ns per tick: a counter of 100 MHz to 100 GHz.
        if (c1 > c0 && rate > 0.01 && rate < 10) ns_per_tick = rate;
        else latency_uses_tsc = false;
    }
    if (!latency_uses_tsc) ns_per_tick = 1;
}

// The cost of reading the counter: the least of many empty pairs, which is
// what every timed call pays on top of the call.
uint64_t reading_cost() {
    uint64_t least = ~uint64_t{0};
    for (int i = 0; i < 2000; i++) {
        uint64_t t0 = latency_ticks();
        uint64_t t1 = latency_ticks();
        if (t1 - t0 < least) least = t1 - t0;
    }
    return least;
}

// The lower bound of bucket i, in ticks, and its width.
uint64_t bucket_low(int i) {
    if (i < 16) return static_cast<uint64_t>(i);
    int e = (i - 16) / 8 + 4, sub = (i - 16) % 8;
    return static_cast<uint64_t>(8 + sub) << (e - 3);
}

uint64_t bucket_width(int i) { return i < 16 ? 1 : uint64_t{1} << ((i - 16) / 8 + 1); }

// Lines built in a buffer on the stack and written with write(2).
struct line_out {
    explicit line_out(int to) : fd(to) {}
    int fd;
    bool ok = true;
    char buf[4096];
    size_t len = 0;

    void flush() {
        for (size_t done = 0; ok && done < len;) {
            ssize_t n = write(fd, buf + done, len - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += static_cast<size_t>(n);
        }
        len = 0;
    }
    template <class... Args>
    void line(const char *format, Args... args) {
        if (len > sizeof buf - 512) flush();
        int n = std::snprintf(buf + len, sizeof buf - len, format, args...);
        if (n < 0 || static_cast<size_t>(n) >= sizeof buf - len) ok = false;
        else len += static_cast<size_t>(n);
    }
};

const char *const kind_names[call_kinds] = {"malloc", "realloc", "free"};

}  // namespace

bool latency_wanted() { return latency_path() != nullptr; }

void latency_begin() {
    if (!calibrated) calibrate();
    std::memset(&latency_pass_state, 0, sizeof latency_pass_state);
    for (latency_call &c : latency_pass_state.slowest) c.op = -1;
    latency_pass_state.overhead = reading_cost();
}

uint64_t latency_percentile(const latency_histogram &h, double q) {
    if (h.count == 0) return 0;
    // The smallest value with at least ceil(q * count) calls at or below it.
    auto rank = static_cast<uint64_t>(q * static_cast<double>(h.count));
    if (static_cast<double>(rank) < q * static_cast<double>(h.count)) rank++;
    if (rank < 1) rank = 1;
    uint64_t seen = 0;
    for (int i = 0; i < latency_buckets; i++) {
        seen += h.buckets[i];
        if (seen >= rank) {
            uint64_t mid = bucket_low(i) + (bucket_width(i) - 1) / 2;
            return mid < h.max ? mid : h.max;
        }
    }
    return h.max;
}

void latency_write(const trace_record *trace, int trace_no, double pass_secs) {
    line_out out(open(latency_path(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (out.fd < 0) unix_error("ALLOCRUN_LATENCY: cannot write the latency profile");
    auto ns = [](uint64_t ticks) { return static_cast<double>(ticks) * ns_per_tick; };
    out.line("latency %d %d %s %.6f %.1f %.6f\n", trace_no, trace->num_ops, latency_uses_tsc ? "tsc" : "clock",
             ns_per_tick, ns(latency_pass_state.overhead), pass_secs);
    for (int k = 0; k < call_kinds; k++) {
        const latency_histogram &h = latency_pass_state.kinds[k];
        out.line("calls %s %llu %.1f %.1f %.1f %.1f %.1f\n", kind_names[k], static_cast<unsigned long long>(h.count),
                 ns(latency_percentile(h, 0.5)), ns(latency_percentile(h, 0.9)), ns(latency_percentile(h, 0.99)),
                 ns(latency_percentile(h, 0.999)), ns(h.max));
    }
    for (const latency_call &c : latency_pass_state.slowest) {
        if (c.op < 0 || c.op >= trace->num_ops) continue;
        const trace_op &op = trace->ops[c.op];
        // Lines count from 1, after the four header lines.
        if (op.kind == op_free) out.line("slow %.1f %d f %u\n", ns(c.ticks), c.op + 5, op.id);
        else
            out.line("slow %.1f %d %c %u %d\n", ns(c.ticks), c.op + 5, op.kind == op_alloc ? 'a' : 'r', op.id, op.size);
    }
    out.flush();
    if (close(out.fd) != 0) out.ok = false;
    if (!out.ok) unix_error("ALLOCRUN_LATENCY: cannot write the latency profile");
}
