// The harness's own memory (harness_memory.h), kept as a short sorted table
// of address ranges and searched by halves.
#include "driver/harness_memory.h"

#include <fcntl.h>
#include <link.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "driver/own_memory.h"
#include "driver/payload_ledger.h"
#include "driver/thread_replay.h"

namespace {

struct owned_range {
    uintptr_t lo, hi;  // inclusive
    const char *what;
};

constexpr int max_ranges = 256;
owned_range ranges[max_ranges];
int range_count = 0;

// The names of the images, "the image of <file>", kept for the messages.
char names[max_ranges][160];
int name_count = 0;

const char *name_of_image(const char *file) {
    if (name_count == max_ranges) return "a loaded object's image";
    char *n = names[name_count++];
    if (file == nullptr || file[0] == '\0') std::snprintf(n, sizeof names[0], "the program's image");
    else std::snprintf(n, sizeof names[0], "the image of %s", file);
    return n;
}

void add(uintptr_t lo, uintptr_t hi, const char *what) {
    if (range_count == max_ranges || hi < lo) return;
    int i = range_count++;
    while (i > 0 && ranges[i - 1].lo > lo) {
        ranges[i] = ranges[i - 1];
        i--;
    }
    ranges[i] = {lo, hi, what};
}

int note_object(dl_phdr_info *info, size_t, void *allocator_base) {
    if (reinterpret_cast<const void *>(info->dlpi_addr) == allocator_base && info->dlpi_addr != 0) return 0;
    const char *what = nullptr;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        if (what == nullptr) what = name_of_image(info->dlpi_name);
        uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
        add(lo, lo + ph.p_memsz - 1, what);
    }
    return 0;
}

// The "[stack]" line of /proc/self/maps: "lo-hi perms ... [stack]".
void note_stack() {
    static char text[1 << 16];
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t len = 0;
    for (ssize_t n; len < sizeof text - 1 && (n = read(fd, text + len, sizeof text - 1 - len)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        len += static_cast<size_t>(n);
    }
    close(fd);
    text[len] = '\0';
    const char *at = std::strstr(text, "[stack]");
    if (at == nullptr) return;
    const char *line = at;
    while (line > text && line[-1] != '\n') line--;
    unsigned long long lo = 0, hi = 0;
    if (std::sscanf(line, "%llx-%llx", &lo, &hi) != 2 || hi <= lo) return;
    // The mapping grows down as the stack deepens, up to its size limit.
    rlimit limit;
    unsigned long long reach = 8ull << 20;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) reach = limit.rlim_cur;
    if (hi - lo < reach) lo = hi > reach ? hi - reach : 0;
    add(static_cast<uintptr_t>(lo), static_cast<uintptr_t>(hi - 1), "the stack");
}

}  // namespace

void note_harness_memory(const void *allocator_base) {
    dl_iterate_phdr(note_object, const_cast<void *>(allocator_base));
    note_stack();
}

const char *harness_memory_at(uintptr_t lo, uintptr_t hi) {
    // The ranges are disjoint: of those that start at or below hi, only the
    // last can reach lo.
    int a = 0, b = range_count;
    while (a < b) {
        int m = (a + b) / 2;
        if (ranges[m].lo <= hi) a = m + 1;
        else b = m;
    }
    if (a > 0 && ranges[a - 1].hi >= lo) return ranges[a - 1].what;
    if (own_memory_holds(lo, hi) || ledger_holds(lo, hi)) return "the harness's own tables";
    if (const char *what = replay_thread_memory_at(lo, hi)) return what;
    return nullptr;
}
