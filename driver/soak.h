// Long runs: ALLOCRUN_SOAK=K makes a program replay each trace that passed
// its other replays K times more, back to back, without a fresh start (the
// simulated heap: one heap, emptied and mm_init called once, before the
// first round; allocrun-malloc: one process forked from its start-up
// state).  Every round runs under the checks of the correctness replay.  A
// round takes the payloads a trace leaves live at its end: they are freed
// before the next round, whose ids are the trace's own again.
//
// Per trace, the rounds are appended to the file ALLOCRUN_SOAK_FILE names
// (standard error where it is unset), with write(2) alone, so that
// allocrun-malloc takes no memory of the allocator under test for them:
//   soak TRACE_NO NUM_OPS ROUNDS
//   ROUND FOOTPRINT_BYTES PEAK_LIVE_BYTES     (one line per round passed, from 1)
//   failed ROUND                              (the round that failed its checks)
// FOOTPRINT_BYTES is the simulated heap's size after the round, or the
// allocator's anonymous resident set at its peak in the round less before
// the first round (allocrun-malloc).  Unset, nothing of this runs and
// every output is the same.
#pragma once

#include <cstdint>

#include "support/settings.h"
#include "trace/trace.h"

inline constexpr const char *soak_variable = setting_of(setting_name::soak).name;
inline constexpr const char *soak_file_variable = setting_of(setting_name::soak_file).name;
inline constexpr int soak_round_limit = 10000;

// The rounds asked for: 0 when the setting is unset or empty.  A value that
// is not a whole number from 1 to soak_round_limit ends the program with a
// message (status 1); the file is opened on the first call, and one that
// cannot be opened ends it too.
int soak_rounds();

// The lines of one trace's long run, as above.
void soak_begin(int trace_no, int num_ops, int rounds);
void soak_round(int round, uint64_t footprint, int64_t peak_live);
void soak_failed(int round);

// Sets live[id] (trace->num_ids bytes) to 1 for every id that holds a
// payload after the trace's last operation (allocated or reallocated last),
// to 0 for the others.  Takes no memory.
void mark_live_at_end(const trace_record *trace, unsigned char *live);
