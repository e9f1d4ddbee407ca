// Naming the operation that damaged a payload.  The strict checks find a
// damaged payload some operations after the damage (at its free or
// reallocation, or at a sweep); a replay is deterministic, so a second
// replay of the same operations from the same start, watching that one
// payload after each operation between the line where it was last intact
// and the line that found it, stops at the operation that changed it.  The
// follow-up line names it, in the error line's form but not counted again:
//   "ERROR [trace T, line C]: payload of block I damaged by this operation: <op>"
// where <op> is the operation as the trace writes it ("f 12", "a 12 100",
// "r 12 200").  When the second replay does not meet the damage (the
// allocator behaved differently), nothing more is printed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "driver/checked_replay.h"
#include "driver/crash.h"
#include "support/output.h"

// The follow-up line for damage d of trace trace_no, if its culprit is known.
void report_damage_cause(int trace_no, const trace_record *trace, const payload_damage &d);

// Standard output sent to /dev/null while one lives (the second replay
// repeats whatever the allocator and the heap print), written out before.
struct muted_output {
    int saved = -1;
    muted_output();
    ~muted_output();
    muted_output(const muted_output &) = delete;
    muted_output &operator=(const muted_output &) = delete;
};

// Replays trace through target, which starts from the same state as the
// replay that found d, watching d's payload: the culprit operation, or -1.
template <class Target>
int32_t hunt_damage(trace_record *trace, int trace_no, Target &target, payload_range **ranges,
                    const payload_damage &d) {
    checked_replay<Target> policy{trace, trace_no, ranges, target};
    policy.hunt = &d;
    replay(trace, policy);
    return policy.culprit;
}

// The damage a replay in a child process found, in memory shared with this
// process (mapped on the first call, which must come before the child is
// forked); found < 0 when there was none.
payload_damage *shared_damage();

// The same hunt in a new child forked from this process, whose state is the
// one the child that found *shared_damage() started from; then the
// follow-up line.  Nothing happens when no damage was found.
template <class Target>
void hunt_damage_in_child(trace_record *trace, int trace_no, Target target) {
    payload_damage *d = shared_damage();
    if (d == nullptr || d->found < 0) return;
    out_flush();
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
        muted_output muted;
        payload_range *ranges = nullptr;
        payload_damage watched = *d;
        d->culprit = hunt_damage(trace, trace_no, target, &ranges, watched);
        _exit(0);
    }
    replay_child = child;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    replay_child = 0;
    report_damage_cause(trace_no, trace, *d);
    d->found = -1;
}
