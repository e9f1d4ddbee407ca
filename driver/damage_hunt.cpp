// The follow-up line of a damaged payload and the shared record of a child's
// damage (damage_hunt.h).
#include "driver/damage_hunt.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <new>

// The parent and its forked child share one mapped record: the child stores the culprit's index
// there, and the parent, once the child has exited, prints that operation. While the child
// replays, descriptor 1 points at /dev/null.
void report_damage_cause(int trace_no, const trace_record *trace, const payload_damage &d) {
    if (d.culprit < 0 || d.culprit >= trace->num_ops) return;
    const trace_op &op = trace->ops[d.culprit];
    char text[64];
    if (op.kind == op_free) std::snprintf(text, sizeof text, "f %u", op.id);
    else std::snprintf(text, sizeof text, "%c %u %d", op.kind == op_alloc ? 'a' : 'r', op.id, op.size);
    out_printf("ERROR [trace %d, line %d]: payload of block %u damaged by this operation: %s\n", trace_no,
               trace_line(trace, d.culprit), d.id, text);
}

muted_output::muted_output() {
    out_flush();
    std::fflush(stdout);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    saved = dup(1);
    if (saved >= 0) dup2(null, 1);
    close(null);
}

muted_output::~muted_output() {
    if (saved < 0) return;
    // Text still buffered here was printed while muted, so it has to drain into /dev/null before
    // descriptor 1 is restored.
    out_flush();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
}

payload_damage *shared_damage() {
    // Runs once: a failed mapping is kept as null, and later calls do not retry it.
    static payload_damage *record = [] {
        void *p = mmap(nullptr, sizeof(payload_damage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return static_cast<payload_damage *>(nullptr);
        return new (p) payload_damage();
    }();
    return record;
}
