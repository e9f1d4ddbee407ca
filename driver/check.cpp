// Correctness replays: eval_mm_valid checks every payload of the allocator
// under test (alignment, inside the heap, no overlap, preserved contents on
// reallocation); eval_libc_valid only checks that the C library answers.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/check_level.h"
#include "driver/checked_replay.h"
#include "driver/heap_hint.h"
#include "driver/damage_hunt.h"
#include "driver/replay.h"
#include "driver/soak.h"
#include "support/diagnostic.h"
#include "support/formats.h"
#include "support/output.h"
#include "driver/driver.h"
#include "heap/heap_size.h"
#include "heap/memlib.h"

namespace {

// The live payloads of the current correctness replay (live_payloads.h).
// What remains after the last replay stays until the process ends.
payload_range *ranges;

// The error line, then the system's reason for the failure, and the end.
[[noreturn]] void libc_failure(int trace_no, int op_no, const char *message) {
    int err = errno;
    report_error(trace_no, op_no, message);
    errno = err;
    unix_error(formats::libc_failure_reason);
}

}  // namespace

int add_range(payload_range **list, char *lo, int size, int trace_no, int op_no) {
    payload_bounds heap{mem_heap_lo(), mem_heap_hi(), heap_capacity()};
    return check_new_payload(list, lo, size, trace_no, op_no, 8, &heap);
}

void remove_range(payload_range **list, char *lo) { erase_payload(list, lo); }

void clear_ranges(payload_range **list) { clear_payloads(list); }

namespace {

// The allocator under test in the correctness replay: from an emptied heap
// and mm_init on, every payload 8-byte aligned and inside the heap; with
// ALLOCRUN_CHECK=strict, the strict checks too (checked_replay.h).
struct mm_checked_target : mm_calls {
    static constexpr bool c_sizes = false;  // a size of 0 stops at add_range's check
    const char *realloc_lost = "mm_realloc did not preserve the data from old block";
    payload_ledger *ledger = nullptr;
    size_t expected_live = 0;  // sizes the live-payload set's table
    payload_damage damage;

    bool start(int trace_no) {
        mem_reset_brk();
        if (mm_init() < 0) return report_error(trace_no, 0, "mm_init failed.");
        return true;
    }
    int add(payload_range **list, char *p, int size, int trace_no, int k) {
        payload_bounds heap{mem_heap_lo(), mem_heap_hi(), heap_capacity(), expected_live};
        return check_new_payload(list, p, size, trace_no, k, 8, &heap);
    }
    int null_result(int trace_no, int k, const trace_op &op, int) {
        return report_error(trace_no, k, op.kind == op_alloc ? "mm_malloc failed." : "mm_realloc failed.");
    }
    void damaged(const payload_damage &d) { damage = d; }
};

// A target for the replay of trace under the checks in force.
mm_checked_target checked_target(const trace_record *trace) {
    mm_checked_target target;
    target.expected_live = peak_live_payloads(trace);
    if (checks_in_force() == check_level::strict) {
        target.ledger = prepare_ledger(trace->num_ids);
        if (target.ledger == nullptr) unix_error("mmap error in the strict checks");
    }
    return target;
}

// The C library's replay: only that every request is answered.
struct libc_checked_replay {
    trace_record *trace;
    int trace_no;

    bool start() { return true; }

    bool on_alloc(int k, const trace_op &op) {
        char *p = static_cast<char *>(libc_calls::allocate(request_size(op.size)));
        if (p == nullptr) libc_failure(trace_no, k, "libc malloc failed");
        trace->blocks[op.id] = p;
        return true;
    }

    bool on_realloc(int k, const trace_op &op) {
        char *p = static_cast<char *>(libc_calls::reallocate(trace->blocks[op.id], request_size(op.size)));
        if (p == nullptr) libc_failure(trace_no, k, "libc realloc failed");
        trace->blocks[op.id] = p;
        return true;
    }

    void on_free(int, const trace_op &op) { libc_calls::release(trace->blocks[op.id]); }
};

}  // namespace

int eval_mm_valid(trace_record *trace, int trace_no) {
    mm_checked_target target = checked_target(trace);
    if (target.ledger == nullptr) {
        // The default checks, with the strict ones compiled out.
        checked_replay<mm_checked_target, false> policy{trace, trace_no, &ranges, target};
        return replay(trace, policy) ? 1 : report_heap_full(trace);
    }
    checked_replay<mm_checked_target> policy{trace, trace_no, &ranges, target};
    if (replay(trace, policy)) return 1;
    if (target.damage.found >= 0) {
        // The same operations again from an emptied heap, with their output
        // and any error they meet left out, to name the damaging one.
        mm_checked_target again = checked_target(trace);
        int reported = errors;
        {
            muted_output muted;
            target.damage.culprit = hunt_damage(trace, trace_no, again, &ranges, target.damage);
        }
        errors = reported;
        report_damage_cause(trace_no, trace, target.damage);
    }
    return report_heap_full(trace);
}

void eval_libc_valid(trace_record *trace, int trace_no) {
    libc_checked_replay policy{trace, trace_no};
    replay(trace, policy);
}

// ---- Long runs (soak.h) ----

namespace {

// The allocator under test over the rounds of a long run: the heap emptied
// and mm_init called before the first round only.
struct mm_soak_target : mm_checked_target {
    bool fresh = true;
    bool start(int trace_no) {
        if (!fresh) return true;
        fresh = false;
        return mm_checked_target::start(trace_no);
    }
};

// The rounds under the checks that Policy compiles; 1 when every one passed.
template <bool Strict>
int soak_rounds_of(trace_record *trace, int trace_no, int rounds, mm_soak_target &target) {
    std::vector<unsigned char> live(static_cast<size_t>(trace->num_ids));
    mark_live_at_end(trace, live.data());
    soak_begin(trace_no, trace->num_ops, rounds);
    for (int round = 1; round <= rounds; round++) {
        checked_replay<mm_soak_target, Strict> policy{trace, trace_no, &ranges, target};
        if (!replay(trace, policy)) {
            soak_failed(round);
            return report_heap_full(trace);
        }
        soak_round(round, mem_heapsize(), policy.peak);
        // What the trace leaves live is freed before the next round.
        for (uint32_t id = 0; id < live.size(); id++) {
            if (!live[id]) continue;
            if (target.ledger != nullptr) target.ledger->remove(id);
            mm_free(trace->blocks[id]);
        }
    }
    return 1;
}

}  // namespace

int eval_mm_soak(trace_record *trace, int trace_no, int rounds) {
    mm_soak_target target;
    static_cast<mm_checked_target &>(target) = checked_target(trace);
    if (target.ledger == nullptr) return soak_rounds_of<false>(trace, trace_no, rounds, target);
    return soak_rounds_of<true>(trace, trace_no, rounds, target);
}
