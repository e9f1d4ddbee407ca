// Footprint over time (footprint_trace.h).
#include "driver/footprint_trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "driver/footprint.h"
#include "support/fatal.h"
#include "support/fd_io.h"
#include "support/settings.h"

namespace {

// Samples the resident memory of a replay into a table shared between processes, then appends the
// points to a text file. The table must be prepared before a replay starts, because starting
// resets its count at once. Each sampled operation then adds a point, and the writer reads the
// points back in the parent. A step of 0 turns sampling off, so a replay whose start could not
// open statm yields a heading without points.
constexpr int most_points = 500;

struct point {
    int32_t op;
    int64_t footprint;
    int64_t live;
};

// Shared with the replay's process, which fills it in.
struct point_table {
    int32_t count;
    // The bound check in footprint_trace_after still admits index most_points, so the extra slot
    // keeps that write inside the array.
    point points[most_points + 1];
};

point_table *table;
int trace_statm_fd = -1;
int step = 0, last = -1;
long long before_kb = 0;

const char *path() {
    static const char *p = setting_text(setting_name::heap_trace);
    return p;
}

}  // namespace

bool footprint_trace_wanted() { return path() != nullptr; }

bool footprint_trace_prepare() {
    void *p = mmap(nullptr, sizeof(point_table), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    table = static_cast<point_table *>(p);
    // Written through, so that its pages are resident before any replay.
    for (point &q : table->points) q = {-1, 0, 0};
    table->count = 0;
    return true;
}

void footprint_trace_start(int num_ops) {
    table->count = 0;
    step = 0;
    if (num_ops <= 0) return;
    trace_statm_fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (trace_statm_fd < 0) return;
    before_kb = statm_anon_kb(trace_statm_fd);
    // Rounded up to keep within most_points: 1201 operations give step 3, so 400 regular points at
    // k = 2, 5, ..., 1199, plus the last at k = 1200.
    step = (num_ops + most_points - 1) / most_points;
    last = num_ops - 1;
}

void footprint_trace_after(int k, int64_t live) {
    if (step == 0 || (k % step != step - 1 && k != last) || table->count > most_points) return;
    long long kb = statm_anon_kb(trace_statm_fd);
    int64_t footprint = kb >= 0 && kb > before_kb ? (kb - before_kb) * 1024 : 0;
    // Live bytes in whole pages, so 5000 becomes 8192; this floor also stands in when the resident
    // set did not grow or could not be read.
    int64_t least = (live + 4095) / 4096 * 4096;
    if (footprint < least) footprint = least;
    table->points[table->count++] = {k, footprint, live};
}

void footprint_trace_write(int num_ops) {
    int fd = open(path(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    char line[96];
    int n = std::snprintf(line, sizeof line, "trace %d\n", num_ops);
    bool ok = fd >= 0 && write_full(fd, line, static_cast<size_t>(n));
    for (int i = 0; ok && i < table->count; i++) {
        const point &q = table->points[i];
        n = std::snprintf(line, sizeof line, "%d %lld %lld\n", q.op, static_cast<long long>(q.footprint),
                          static_cast<long long>(q.live));
        ok = write_full(fd, line, static_cast<size_t>(n));
    }
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) unix_error("ALLOCRUN_HEAP_TRACE: cannot write the heap trace");
}
