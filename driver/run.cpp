// The command line, the usage text, the team check, the trace list and the run
// sequence: the libc phase (with -l), the mm phase, the summary.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "driver/crash.h"
#include "driver/driver.h"
#include "support/output.h"
#include "heap/heap_size.h"
#include "heap/memlib.h"
#include "timing/fsecs.h"

int errors = 0;
// The result arrays of the two phases; they live until the process ends.
trace_stats *libc_stats;
trace_stats *mm_stats;

namespace {

const char *const default_tracefiles[] = {
    "amptjp-bal.rep",  "cccp-bal.rep",    "cp-decl-bal.rep", "expr-bal.rep",
    "coalescing-bal.rep", "random-bal.rep", "random2-bal.rep", "binary-bal.rep",
    "binary2-bal.rep", "realloc-bal.rep", "realloc2-bal.rep", nullptr,
};
constexpr int default_trace_count = 11;

struct run_options {
    bool check_team = true;
    bool run_libc = false;
    bool autograder = false;
    char **file_list = nullptr;  // -f: { private copy of the name, null }
};

void usage() {
    out_flush();
    std::fputs("Usage: allocrun [-hvVal] [-f <file>] [-t <dir>]\n"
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
    if (list == nullptr) unix_error("ERROR: realloc failed in main");
    if (opt.file_list != nullptr) std::free(list[0]);
    opt.file_list = list;
    list[0] = strdup(name);
    list[1] = nullptr;
    if (list[0] == nullptr) unix_error("ERROR: realloc failed in main");
}

run_options parse_options(int argc, char **argv) {
    run_options opt;
    int c;
    while ((c = getopt(argc, argv, "f:t:hvVgal")) != -1) {
        switch (c) {
        case 'f': use_trace_file(opt, optarg); break;
        case 't':
            if (opt.file_list != nullptr) break;  // -f already chose "./"
            if (!set_tracedir(optarg)) {
                std::printf("ERROR: -t directory too long (at most %zu characters, the closing / included): %s\n",
                            tracedir_capacity - 1, optarg);
                std::exit(1);
            }
            break;
        case 'h': usage(); std::exit(0);
        case 'v': verbose = 1; break;
        case 'V': verbose = 2; break;
        case 'g': opt.autograder = true; break;
        case 'a': opt.check_team = false; break;
        case 'l': opt.run_libc = true; break;
        default: usage(); std::exit(1);
        }
    }
    return opt;
}

void check_team_record() {
    auto empty = [](const char *s) { return s[0] == '\0'; };
    if (empty(team.team_name)) app_error("ERROR: Please provide the information about your team in mm.");
    std::printf("Team Name:%s\n", team.team_name);
    if (empty(team.member1_name) || empty(team.member1_id))
        app_error("ERROR.  You must fill in all team member 1 fields!");
    std::printf("Member 1 :%s:%s\n", team.member1_name, team.member1_id);
    bool name2 = !empty(team.member2_name), id2 = !empty(team.member2_id);
    if (name2 != id2) app_error("ERROR.  You must fill in all or none of the team member 2 ID fields!");
    if (name2) std::printf("Member 2 :%s:%s\n", team.member2_name, team.member2_id);
}

trace_stats *new_stats(int n, const char *failure) {
    auto *stats = static_cast<trace_stats *>(std::calloc(static_cast<size_t>(n), sizeof(trace_stats)));
    if (stats == nullptr) unix_error(failure);
    return stats;
}

void run_libc_phase(const char *const *list, int count) {
    if (verbose > 1) std::printf("\nTesting libc malloc\n");
    trace_stats *stats = libc_stats = new_stats(count, "libc_stats calloc in main failed");
    for (int i = 0; i < count; i++) {
        site_reading(i, list[i]);
        trace_record *trace = read_trace(list[i]);
        stats[i].ops = trace->num_ops;
        if (verbose > 1) std::printf("Checking libc malloc for correctness, ");
        site_replay(phase_libc_valid, trace);
        eval_libc_valid(trace, i);
        stats[i].valid = 1;
        if (verbose > 1) std::printf("and performance.\n");
        speed_args args{trace};
        site_replay(phase_libc_speed, trace);
        stats[i].secs = fsecs(eval_libc_speed, &args);
        site_done();
        free_trace(trace);
    }
    if (verbose) {
        std::printf("\nResults for libc malloc:\n");
        printresults(count, stats);
    }
}

trace_stats *run_mm_phase(const char *const *list, int count) {
    trace_stats *stats = mm_stats = new_stats(count, "mm_stats calloc in main failed");
    mem_init();
    for (int i = 0; i < count; i++) {
        site_reading(i, list[i]);
        trace_record *trace = read_trace(list[i]);
        stats[i].ops = trace->num_ops;
        if (verbose > 1) std::printf("Checking mm_malloc for correctness, ");
        site_replay(phase_mm_valid, trace);
        if (!eval_mm_valid(trace, i)) {
            stats[i].valid = 0;
            site_done();
            free_trace(trace);
            continue;
        }
        stats[i].valid = 1;
        if (verbose > 1) std::printf("efficiency, ");
        site_replay(phase_mm_util, trace);
        stats[i].util = eval_mm_util(trace);
        if (verbose > 1) std::printf("and performance.\n");
        speed_args args{trace};
        site_replay(phase_mm_speed, trace);
        stats[i].secs = fsecs(eval_mm_speed, &args);
        site_done();
        free_trace(trace);
    }
    if (verbose) {
        std::printf("\nResults for mm malloc:\n");
        printresults(count, stats);
        std::printf("\n");
    }
    return stats;
}

}  // namespace

int allocrun_main(int argc, char **argv, const char *default_tracedir) {
    out_init(argc > 0 ? argv[0] : nullptr);
    install_crash_report(argc > 0 ? argv[0] : nullptr);
    if (!set_tracedir(default_tracedir)) app_error("ERROR: default trace directory does not fit");
    run_options opt = parse_options(argc, argv);
    report_heap_capacity();
    if (opt.check_team) check_team_record();

    const char *const *list = opt.file_list;
    int count = 1;
    if (list == nullptr) {
        std::printf("Using default tracefiles in %s\n", tracedir);
        list = default_tracefiles;
        count = default_trace_count;
    }
    init_fsecs();

    if (opt.run_libc) run_libc_phase(list, count);
    if (verbose > 1) std::printf("\nTesting mm malloc\n");
    trace_stats *stats = run_mm_phase(list, count);

    print_summary(sum_results(count, stats), count, opt.autograder);
    std::exit(0);
}
