// The fixed texts of the programs' output, in one place: the texts that look
// like slips but are the format, the source lines that the always-on checks
// name, and the beginnings of the report's lines.  The driver, the trace
// reader, the simulated heap and the allocators print with these definitions,
// and the report filter (tools/report) recognizes the report's lines by them.
#pragma once

#include <cstddef>

namespace formats {

// ---- Part of the output format: keep exactly as they are ----
// Every text and number in this section looks like a typo or a stale line
// number, and every one is part of the output format: golden files, hashes
// and the scripts that read the reports depend on each byte.  They must not
// be "fixed".

// The reader's first failure names the reader "read_trance".
inline constexpr char read_record_failed[] = "malloc 1 failed in read_trance";
// The list allocator's trace line when no block can be had ("RETURNINH").
inline constexpr char list_malloc_failed_line[] = "RETURNINH IN HERE\n";
// Carries a line end of its own: unix_error's ": <reason>" follows on the
// next line.
inline constexpr char libc_speed_realloc_failed[] = "realloc failed in eval_libc_speed\n";
// Carries a line end of its own: its error line is followed by an empty line.
inline constexpr char payload_overlaps[] = "Payload (%p:%p) overlaps another payload (%p:%p)\n";
// Names the heap's set-up "mem_init_vm" (standard error).
inline constexpr char heap_region_failed[] = "mem_init_vm: malloc error\n";

// What an always-on check names when it fails: the condition's text, a
// source and a line of the system's own (fixed numbers, not the lines of
// this source tree, so that editing a file moves none of them), a function.
struct check_site {
    const char *condition;
    const char *file;
    unsigned line;
    const char *function;
};

// The trace reader's two consistency checks and the driver's payload size.
inline constexpr check_site reader_ids_check = {"max_index == trace->num_ids - 1", "allocrun", 551, "read_trace"};
inline constexpr check_site reader_ops_check = {"trace->num_ops == op_index", "allocrun", 552, "read_trace"};
inline constexpr check_site payload_size_check = {"size > 0", "allocrun", 388, "add_range"};
// The tree allocator's invariants.
inline constexpr check_site tree_merge_check = {"first->is_free==MM_TRUE&&second->is_free==MM_TRUE", "mm2", 679,
                                                "merge_free_blocks"};
inline constexpr check_site tree_take_check = {"free_metadata_block->is_free==MM_TRUE", "mm2", 851, "mm_malloc"};
inline constexpr check_site tree_free_check = {"meta_data_block->is_free==MM_FALSE", "mm2", 914, "mm_free"};
// The list allocator's invariants.
inline constexpr check_site list_merge_check = {"first->is_free==MM_TRUE&&second->is_free==MM_TRUE", "mm1", 175,
                                                "merge_free_blocks"};
inline constexpr check_site list_take_check = {"free_metadata_block->is_free==MM_TRUE", "mm1", 242, "mm_malloc"};
inline constexpr check_site list_free_check = {"meta_data_block->is_free==MM_FALSE", "mm1", 296, "mm_free"};

// ---- The report's lines ----
// The lines the driver and the reader write on standard output, as printf
// formats or whole messages (app_error and unix_error add the line end).

// Team check and start-up.
inline constexpr char team_name_line[] = "Team Name:%s\n";
inline constexpr char member1_line[] = "Member 1 :%s:%s\n";
inline constexpr char member2_line[] = "Member 2 :%s:%s\n";
inline constexpr char team_name_missing[] = "ERROR: Please provide the information about your team in mm.";
inline constexpr char member1_missing[] = "ERROR.  You must fill in all team member 1 fields!";
inline constexpr char member2_half[] = "ERROR.  You must fill in all or none of the team member 2 ID fields!";
inline constexpr char default_traces_line[] = "Using default tracefiles in %s\n";
inline constexpr char list_failed[] = "ERROR: realloc failed in main";
inline constexpr char tracedir_too_long[] =
    "ERROR: -t directory too long (at most %zu characters, the closing / included): %s\n";
inline constexpr char default_tracedir_too_long[] = "ERROR: default trace directory does not fit";
inline constexpr char libc_stats_failed[] = "libc_stats calloc in main failed";
inline constexpr char mm_stats_failed[] = "mm_stats calloc in main failed";
// The timer's announcement, which timing/fsecs.cpp prints (with puts, which
// adds the line end) from a literal of its own: that module is delivered as
// an object module for C programs too.
inline constexpr char timer_line[] = "Measuring performance with gettimeofday().";
// The usage text's first line (standard error).
inline constexpr char usage_first_line[] = "Usage: allocrun [-hvVal] [-f <file>] [-t <dir>]\n";

// Progress (-V): a line of its own, or fragments that stand before the trace
// lines of the replay they announce.
inline constexpr char reading_line[] = "Reading tracefile: %s\n";
inline constexpr char testing_libc_line[] = "\nTesting libc malloc\n";
inline constexpr char testing_mm_line[] = "\nTesting mm malloc\n";
inline constexpr char checking_libc_fragment[] = "Checking libc malloc for correctness, ";
inline constexpr char checking_mm_fragment[] = "Checking mm_malloc for correctness, ";
inline constexpr char efficiency_fragment[] = "efficiency, ";
inline constexpr char performance_fragment[] = "and performance.\n";

// The trace reader's refusals.
// "Could not open <path> in read_trace" and "Could not read <path> in
// read_trace", each composed from its two pieces.
inline constexpr char could_not_open[] = "Could not open ";
inline constexpr char could_not_read[] = "Could not read ";
inline constexpr char reader_message_end[] = " in read_trace";
inline constexpr char path_too_long[] = "Bad tracefile %s%s: the path is longer than %zu characters\n";
inline constexpr char bad_tracefile[] = "Bad tracefile %s, line %d: %s\n";
inline constexpr char bogus_type[] = "Bogus type character (%c) in tracefile %s\n";
// A zstd-compressed trace whose data cannot be decompressed.
inline constexpr char damaged_tracefile[] = "Bad tracefile %s: %s\n";
inline constexpr char ops_table_failed[] = "malloc 2 failed in read_trace";
inline constexpr char blocks_table_failed[] = "malloc 3 failed in read_trace";
inline constexpr char sizes_table_failed[] = "malloc 4 failed in read_trace";
// A threaded trace's table of the thread of each operation.
inline constexpr char threads_table_failed[] = "malloc 5 failed in read_trace";

// Correctness errors and the failures of the replays.
inline constexpr char error_line[] = "ERROR [trace %d, line %d]: %s\n";
inline constexpr char range_node_failed[] = "malloc error in add_range";
inline constexpr char libc_failure_reason[] = "System message";
inline constexpr char util_init_failed[] = "mm_init failed in eval_mm_util";
inline constexpr char util_malloc_failed[] = "mm_malloc failed in eval_mm_util";
inline constexpr char util_realloc_failed[] = "mm_realloc failed in eval_mm_util";
inline constexpr char util_above_heap[] =
    "utilization above 100%% in eval_mm_util: %lld bytes live at the peak, a heap of %zu bytes";
inline constexpr char speed_init_failed[] = "mm_init failed in eval_mm_speed";
inline constexpr char speed_malloc_failed[] = "mm_malloc error in eval_mm_speed";
inline constexpr char speed_realloc_failed[] = "mm_realloc error in eval_mm_speed";
inline constexpr char libc_speed_malloc_failed[] = "malloc failed in eval_libc_speed";
// unix_error's line: the message, this, the system's text for errno.
inline constexpr char reason_separator[] = ": ";
// The simulated heap's refusal (standard error).
inline constexpr char sbrk_failed[] = "ERROR: mem_sbrk failed. Ran out of memory...\n";

// The tables and the summary.
inline constexpr char results_libc_heading[] = "\nResults for libc malloc:\n";
inline constexpr char results_mm_heading[] = "\nResults for mm malloc:\n";
inline constexpr char results_header[] = "trace  valid  util     ops      secs\t  Kops\n";
inline constexpr char totals_label[] = "Total       ";
inline constexpr char errors_line[] = "Terminated with %d errors\n";
inline constexpr char index_line[] = "Perf index = %.0f (util) + %.0f (thru) = %.0f/100\n";
inline constexpr char correct_line[] = "correct:%d\n";
inline constexpr char perfidx_line[] = "perfidx:%.0f\n";

// Every line of the report apart from the table rows and the progress: a
// line that begins as one of these begins (up to its first conversion or
// line end, leading line ends skipped) is a line of the report.
inline constexpr const char *report_lines[] = {
    team_name_line,
    member1_line,
    member2_line,
    team_name_missing,
    member1_missing,
    member2_half,
    default_traces_line,
    list_failed,
    tracedir_too_long,
    default_tracedir_too_long,
    libc_stats_failed,
    mm_stats_failed,
    timer_line,
    usage_first_line,
    read_record_failed,
    could_not_open,
    could_not_read,
    path_too_long,
    bad_tracefile,
    bogus_type,
    ops_table_failed,
    blocks_table_failed,
    sizes_table_failed,
    threads_table_failed,
    error_line,
    range_node_failed,
    libc_failure_reason,
    util_init_failed,
    util_malloc_failed,
    util_realloc_failed,
    util_above_heap,
    speed_init_failed,
    speed_malloc_failed,
    speed_realloc_failed,
    libc_speed_malloc_failed,
    libc_speed_realloc_failed,
    sbrk_failed,
    reason_separator,  // the rest of a message that carries its own line end
    results_libc_heading,
    results_mm_heading,
    results_header,
    totals_label,
    errors_line,
    index_line,
    correct_line,
    perfidx_line,
};

}  // namespace formats
