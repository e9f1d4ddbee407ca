// The command line, the usage text, the team check, the trace list and the run
// sequence: the libc phase (with -l), the mm phase, the summary.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unistd.h>

#include "driver/check_level.h"
#include "driver/crash.h"
#include "driver/driver.h"
#include "driver/figure_seal.h"
#include "driver/process_end.h"
#include "driver/run_options.h"
#include "support/default_traces.h"
#include "driver/soak.h"
#include "support/formats.h"
#include "support/output.h"
#include "heap/heap_guard.h"
#include "heap/heap_size.h"
#include "heap/memlib.h"
#include "timing/fsecs.h"

// The result arrays of the two phases; they live until the process ends.
// Nothing reads libc_stats after its table: it keeps that array reachable for
// the leak checker.
trace_stats *libc_stats;
trace_stats *mm_stats;

namespace {

struct run_options {
    shared_options shared;
    bool check_team = true;
    bool run_libc = false;
    char **file_list = nullptr;  // -f: { private copy of the name, null }
};

void usage() {
    out_flush();
    std::fputs(formats::usage_first_line, stderr);
    std::fputs(
        "Options\n"
        "\t-a         Don't check the team structure.\n"
        "\t-f <file>  Use <file> as the trace file.\n"
        "\t-g         Generate summary info for autograder.\n"
        "\t-h         Print this message.\n"
        "\t-l         Run libc malloc as well.\n"
        "\t-t <dir>   Directory to find default traces.\n"
        "\t-v         Print per-trace performance breakdowns.\n"
        "\t-V         Print additional debug info.\n",
        stderr);
}

// -f: the single trace of the run, looked up from the working directory.
void use_trace_file(run_options &opt, const char *name) {
    std::strcpy(tracedir, "./");
    char **list = static_cast<char **>(std::realloc(opt.file_list, 2 * sizeof(char *)));
    if (list == nullptr) unix_error(formats::list_failed);
    if (opt.file_list != nullptr) std::free(list[0]);
    opt.file_list = list;
    list[0] = strdup(name);
    list[1] = nullptr;
    if (list[0] == nullptr) unix_error(formats::list_failed);
}

run_options parse_options(int argc, char **argv) {
    run_options opt;
    opt.shared.usage = usage;
    int c;
    while ((c = getopt(argc, argv, "f:t:hvVgal")) != -1) {
        if (take_shared_option(opt.shared, c, optarg)) continue;
        switch (c) {
        case 'f':
            use_trace_file(opt, optarg);
            opt.shared.file_given = true;
            break;
        case 'a': opt.check_team = false; break;
        case 'l': opt.run_libc = true; break;
        default: usage(); std::exit(1);
        }
    }
    return opt;
}

void check_team_record() {
    auto empty = [](const char *s) { return s[0] == '\0'; };
    if (empty(team.team_name)) app_error(formats::team_name_missing);
    out_printf(formats::team_name_line, team.team_name);
    if (empty(team.member1_name) || empty(team.member1_id)) app_error(formats::member1_missing);
    out_printf(formats::member1_line, team.member1_name, team.member1_id);
    bool name2 = !empty(team.member2_name), id2 = !empty(team.member2_id);
    if (name2 != id2) app_error(formats::member2_half);
    if (name2) out_printf(formats::member2_line, team.member2_name, team.member2_id);
}

trace_stats *new_stats(int n, const char *failure) {
    auto *stats = static_cast<trace_stats *>(std::calloc(static_cast<size_t>(n), sizeof(trace_stats)));
    if (stats == nullptr) unix_error(failure);
    return stats;
}

// What a phase does with each trace, and the texts that mark its steps.
struct phase_plan {
    const char *testing;        // progress line before the phase (-V)
    const char *stats_failure;  // when the result array cannot be had
    trace_stats **stats;        // where the result array is kept
    bool creates_heap;          // mem_init before the first trace
    const char *checking;       // progress fragment of the correctness replay
    run_phase check_phase;
    int (*check)(trace_record *, int trace_no);  // 1 passed, 0 after its error line
    double (*utilization)(trace_record *);       // null: not measured
    run_phase speed_phase;
    void (*timed)(void *);                 // handed to fsecs
    void (*latency)(trace_record *, int);  // the latency pass after them; null: none
    const char *results;                   // heading of the table (-v)
    bool blank_after_results;
    int (*soak)(trace_record *, int trace_no, int rounds);  // the long run (soak.h); null: none
};

// Every trace of list through the phase's replays, the results into *plan.stats.
void run_phase_plan(const phase_plan &plan, const char *const *list, int count) {
    if (verbose > 1) out_printf("%s", plan.testing);
    trace_stats *stats = *plan.stats = new_stats(count, plan.stats_failure);
    if (plan.creates_heap) mem_init();
    seal_figures(count);
    for (int i = 0; i < count; i++) {
        out_flush_checked();  // a dead stream ends the run here, not after the replays
        site_reading(i, list[i]);
        trace_record *trace = read_trace(list[i]);
        // The trace's figures are kept here until its replays are over and
        // the sealed ones are found unchanged.
        trace_stats now = {};
        now.ops = trace->num_ops;
        if (verbose > 1) out_printf("%s", plan.checking);
        heap_guard_closing(true);  // every page beyond the break closed in the checked replays
        site_replay(plan.check_phase, trace);
        now.valid = plan.check(trace, i);
        if (now.valid) {
            if (plan.utilization != nullptr) {
                if (verbose > 1) out_printf("%s", formats::efficiency_fragment);
                site_replay(phase_mm_util, trace);
                now.util = plan.utilization(trace);
            }
            if (verbose > 1) out_printf("%s", formats::performance_fragment);
            speed_args args{trace};
            heap_guard_closing(false);  // the timed replays reach the heights the ones before opened
            site_replay(plan.speed_phase, trace);
            now.secs = fsecs(plan.timed, &args);
            if (plan.latency != nullptr) plan.latency(trace, i);
            if (plan.soak != nullptr && soak_rounds() > 0) {
                heap_guard_closing(true);
                site_replay(phase_soak, trace);
                now.valid = plan.soak(trace, i, soak_rounds());
            }
        }
        site_done();
        check_figures(i, list[i], trace->num_ops + 1);
        stats[i] = now;
        seal_figures(count);
        free_trace(trace);
    }
    if (verbose) {
        out_printf("%s", plan.results);
        printresults(count, stats);
        if (plan.blank_after_results) out_printf("\n");
    }
    out_flush_checked();
}

const phase_plan libc_phase = {
    .testing = formats::testing_libc_line,
    .stats_failure = formats::libc_stats_failed,
    .stats = &libc_stats,
    .creates_heap = false,
    .checking = formats::checking_libc_fragment,
    .check_phase = phase_libc_valid,
    .check =
        [](trace_record *trace, int trace_no) {
            eval_libc_valid(trace, trace_no);  // returns only when the trace replayed
            return 1;
        },
    .utilization = nullptr,
    .speed_phase = phase_libc_speed,
    .timed = eval_libc_speed,
    .latency = nullptr,
    .results = formats::results_libc_heading,
    .blank_after_results = false,
    .soak = nullptr,
};

const phase_plan mm_phase = {
    .testing = formats::testing_mm_line,
    .stats_failure = formats::mm_stats_failed,
    .stats = &mm_stats,
    .creates_heap = true,
    .checking = formats::checking_mm_fragment,
    .check_phase = phase_mm_valid,
    .check = eval_mm_valid,
    .utilization = eval_mm_util,
    .speed_phase = phase_mm_speed,
    .timed = eval_mm_speed,
    .latency = eval_mm_latency,
    .results = formats::results_mm_heading,
    .blank_after_results = true,
    .soak = eval_mm_soak,
};

}  // namespace

int allocrun_main(int argc, char **argv, const char *default_tracedir) {
    out_init(argc > 0 ? argv[0] : nullptr);
    install_crash_report(argc > 0 ? argv[0] : nullptr);
    watch_process_end();
    set_fault_explainer(heap_fault_note);
    if (!set_tracedir(default_tracedir)) app_error(formats::default_tracedir_too_long);
    run_options opt = parse_options(argc, argv);
    report_heap_capacity();
    checks_in_force();  // a bad ALLOCRUN_CHECK ends the run before it starts
    soak_rounds();      // and so does a bad ALLOCRUN_SOAK
    if (opt.check_team) check_team_record();

    const char *const *list = opt.file_list;
    int count = 1;
    if (list == nullptr) {
        out_printf(formats::default_traces_line, tracedir);
        list = default_tracefiles;
        count = default_trace_count;
    }
    init_fsecs();

    if (opt.run_libc) run_phase_plan(libc_phase, list, count);
    run_phase_plan(mm_phase, list, count);

    print_summary(sum_results(count, mm_stats), count, opt.shared.autograder);
    std::exit(0);
}
