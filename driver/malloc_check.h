// allocrun-malloc's pieces of the checked replay that are not the process
// handling: what is made ready before a trace's replay, and the error line
// of a null result.
#pragma once

#include "driver/payload_ledger.h"
#include "trace/trace.h"

// Before the replay of trace (in the process the replay is forked from):
// the live-payload set's hash tables made ready for the most the trace has
// live at once (prepare_live_payloads), the strict checks' ledger made ready, the shared damage
// record cleared.  Everything comes from mmap and is written now, so that
// the replay takes no memory and touches no page it did not have.  Returns
// the ledger; a failure ends the program.
payload_ledger *prepare_malloc_check(const trace_record *trace);
void prepare_live_payloads(const trace_record *trace);

// The error line of malloc or realloc answering operation k with null:
//   "malloc of N bytes returned NULL, errno E (reason)"
//   "realloc of block I to N bytes returned NULL, errno E (reason)"
// ("errno not set" where the allocator left it 0); returns 0.
int report_null_result(int trace_no, int k, const trace_op &op, int err);
