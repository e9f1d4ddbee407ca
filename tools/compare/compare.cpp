// allocrun-compare: runs allocrun programs over trace sets, each run a child
// process under a timeout, adds the C library's allocator and every
// preloadable allocator installed as baselines, and prints one table per set
// (and, on request, CSV, JSON, an SVG chart and an HTML page).  Here: the
// order of things and the report written out.  The command line is
// options.cpp, what is found by itself (programs, traces, preloadable
// libraries) discovery.cpp, the rounds of child runs runs.cpp, a stop by a
// signal stop.cpp, emitted jobs and --merge jobs.cpp, the forms of the
// results render*.cpp, and a results file read back results_json.cpp.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "support/output.h"
#include "tools/compare/files.h"
#include "tools/compare/jobs.h"
#include "tools/compare/options.h"
#include "tools/compare/render.h"
#include "tools/compare/scaling.h"
#include "tools/compare/soak.h"
#include "tools/compare/runs.h"
#include "tools/compare/stop.h"

namespace {

using namespace compare;

// What the tables say of the timing runs at once.
std::string parallel_note(const report_notes &notes) {
    const std::string from = notes.parallel_how.empty() ? "" : " (" + notes.parallel_how + ")";
    if (notes.parallel == 0) return "How many timing runs ran at once is not known: the jobs' records hold no times.";
    if (notes.parallel == 1) return notes.parallel_how.empty() ? "" : "One timing run at a time" + from + ".";
    return "Timing runs ran up to " + std::to_string(notes.parallel) + " at once" + from +
           ", each on its own core; they share memory bandwidth, so their throughput is lower and noisier than one at "
           "a time.";
}

// A table of the report, after the blank line that parts it from the one
// before.
void print_apart(const std::string &table) {
    std::fputc('\n', stdout);
    std::fputs(table.c_str(), stdout);
}

// The tables on standard output (a table per set, and per trace on request,
// then the notes and the diff), then the files asked for.
void report(const options &o, const std::vector<set_result> &results, const std::vector<baseline_entry> &old,
            report_notes &notes) {
    for (size_t i = 0; i < results.size(); i++) {
        if (i > 0) std::fputc('\n', stdout);
        std::fputs(render_table(results[i]).c_str(), stdout);
        if (o.per_trace) print_apart(render_trace_table(results[i]));
        if (std::string latency = render_latency_table(results[i]); !latency.empty()) print_apart(latency);
        if (has_soak(results[i])) print_apart(render_soak_table(results[i]));
        if (std::string scaling = render_scaling_table(results[i]); !scaling.empty()) print_apart(scaling);
    }
    if (std::string note = parallel_note(notes); !note.empty()) std::printf("\n%s\n", note.c_str());
    if (!notes.incomplete.empty()) std::printf("\nIncomplete: %s.\n", notes.incomplete.c_str());
    if (!o.baseline.empty()) {
        notes.baseline = o.baseline;
        notes.diff = diff_against(results, old);
        print_apart(render_diff(notes.diff, o.baseline));
    }
    std::fflush(stdout);
    out_check();
    if (!o.csv.empty()) write_file(o.csv, render_csv(results, notes));
    if (!o.json.empty()) write_file(o.json, render_json(results, notes));
    if (!o.chart.empty()) write_file(o.chart, render_svg(results));
    if (!o.html.empty()) write_file(o.html, render_html(results, notes));
}

std::string signal_name(int sig) {
    const char *abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// A file of results, read with a bound: a file that is not one is refused
// with what is wrong.
std::string read_results_file(const std::string &path) {
    std::string text;
    if (std::string why = read_bounded(path, baseline_limit, text); !why.empty()) die(path + ": " + why);
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    // A failed write on standard output ends the program with a message and
    // status 1.  A closed one is refused at once: the next pipe or file opened
    // would take its descriptor.
    out_watch("allocrun-compare");
    if (fcntl(1, F_GETFD) < 0) out_write_failed(errno);
    command_line given;
    if (int status = read_command_line(argc, argv, given); status >= 0) return status;
    for (int i = 0; i < argc; i++) {
        if (i > 0) given.command += ' ';
        given.command += shell_word(i == 0 ? "allocrun-compare" : argv[i]);
    }
    options o = resolve(given);
    std::vector<baseline_entry> old;
    if (!o.baseline.empty()) {
        std::string why = read_baseline(read_results_file(o.baseline), old);
        if (!why.empty()) die(o.baseline + ": " + why);
    }
    report_notes notes;
    std::vector<set_result> results;
    if (!o.from.empty()) {
        if (std::string why = read_results(read_results_file(o.from), results, notes); !why.empty())
            die(o.from + ": " + why);
    } else {
        if (!o.job_result.empty()) {
            install_stop_handlers();
            int status = run_job(o);
            if (stop_signal() != 0) die_of_stop_signal();
            return status;
        }
        if (!o.emit_jobs.empty()) {
            emit_jobs(o);
            return 0;
        }
        notes.made = this_machine();
        notes.command = o.command;
        std::vector<std::string> set_names;
        std::vector<std::vector<entry>> entries;
        std::vector<sample_record> records;
        if (!o.merge.empty()) {
            merge_info info = read_job_results(absolute(o.merge), set_names, entries, records);
            notes.parallel = info.parallel;
            notes.parallel_how = "from the jobs' records";
            // The machine is the jobs': this one's only where they all ran here.
            if (info.hosts != std::vector<std::string>{notes.made.host}) {
                std::string hosts;
                for (const std::string &h : info.hosts) hosts += (hosts.empty() ? "" : ", ") + h;
                notes.made.host = hosts;
                notes.made.cpu = notes.made.kernel = "";
            }
            notes.made.cores = 0;
            if (!info.problems.empty()) {
                std::string list;
                for (const std::string &p : info.problems) list += "\n  " + p;
                if (!o.allow_incomplete)
                    die(o.merge + ": " + std::to_string(info.problems.size()) + " of " + std::to_string(info.expected) +
                        " job results missing or inconsistent (--allow-incomplete builds the report without them, "
                        "marked incomplete):" +
                        list);
                std::fprintf(stderr, "allocrun-compare: %s: the report is incomplete:%s\n", o.merge.c_str(),
                             list.c_str());
                notes.incomplete = std::to_string(info.problems.size()) + " of " + std::to_string(info.expected) +
                                   " job results missing or inconsistent";
            }
        } else {
            install_stop_handlers();
            records = run_rounds(o, set_names, entries);
            // As many at once as there were: fewer than -j where fewer were to run.
            notes.parallel = std::max(1, runs_so_far().most_at_once);
            if (int sig = stop_signal(); sig != 0) {
                run_count n = runs_so_far();
                notes.incomplete = "stopped by " + signal_name(sig) + " after " + std::to_string(n.finished) + " of " +
                                   std::to_string(n.planned) + " runs";
            }
        }
        results = build_results(set_names, entries, records);
        // The scaling curves (--threads), after every round.
        if (o.merge.empty() && stop_signal() == 0) {
            run_scaling(o, results);
            if (int sig = stop_signal(); sig != 0 && notes.incomplete.empty())
                notes.incomplete = "stopped by " + signal_name(sig) + " in the scaling runs";
        }
    }
    report(o, results, old, notes);
    if (int sig = stop_signal(); sig != 0) {
        std::fprintf(stderr, "allocrun-compare: %s; the table%s hold%s what finished, marked incomplete\n",
                     notes.incomplete.c_str(),
                     o.csv.empty() && o.json.empty() && o.html.empty() && o.chart.empty() ? "" : " and the files",
                     o.csv.empty() && o.json.empty() && o.html.empty() && o.chart.empty() ? "s" : "");
        die_of_stop_signal();
    }
    if (!notes.incomplete.empty()) return 1;
    for (const set_result &set : results) {
        for (const result_row &r : set.rows)
            if (r.verdict != verdict::ok) return 1;
        for (const scaling_curve &c : set.scaling)
            for (const scaling_point &p : c.points)
                if (p.verdict != verdict::ok) return 1;
    }
    return 0;
}
