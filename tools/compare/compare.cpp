// allocrun-compare: runs allocrun programs over trace sets, each run a child
// process under a timeout, adds the C library's allocator and every
// preloadable allocator installed as baselines, and prints one table per set
// (and, on request, CSV, JSON and an SVG chart).  Here: the order of things
// and the report written out.  The command line is options.cpp, what is found
// by itself (programs, traces, preloadable libraries) discovery.cpp, the
// rounds of child runs runs.cpp, emitted jobs and --merge jobs.cpp, the forms
// of the results render*.cpp.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "support/output.h"
#include "tools/compare/files.h"
#include "tools/compare/jobs.h"
#include "tools/compare/options.h"
#include "tools/compare/render.h"
#include "tools/compare/runs.h"

namespace {

using namespace compare;

// The tables on standard output (a table per set, and per trace on request,
// then the notes and the diff), then the files asked for.
void report(const options &o, const std::vector<set_result> &results, const std::vector<baseline_entry> &old) {
    report_notes notes;
    notes.parallel = o.jobs;
    for (size_t i = 0; i < results.size(); i++) {
        if (i > 0) std::fputc('\n', stdout);
        std::fputs(render_table(results[i]).c_str(), stdout);
        if (o.per_trace) std::fputs(("\n" + render_trace_table(results[i])).c_str(), stdout);
    }
    if (o.jobs > 1)
        std::printf("\nTiming runs ran %d at once, each on its own core; they share memory bandwidth, so their "
                    "throughput is lower and noisier than one at a time.\n",
                    o.jobs);
    if (!o.baseline.empty()) {
        notes.baseline = o.baseline;
        notes.diff = diff_against(results, old);
        std::fputs(("\n" + render_diff(notes.diff, o.baseline)).c_str(), stdout);
    }
    std::fflush(stdout);
    out_check();
    if (!o.csv.empty()) write_file(o.csv, render_csv(results));
    if (!o.json.empty()) write_file(o.json, render_json(results, notes));
    if (!o.chart.empty()) write_file(o.chart, render_svg(results));
    if (!o.html.empty()) write_file(o.html, render_html(results, notes));
}

}  // namespace

int main(int argc, char **argv) {
    // A failed write on standard output ends the program with a message and
    // status 1.  A closed one is refused at once: the next pipe or file opened
    // would take its descriptor.
    out_watch("allocrun-compare");
    if (fcntl(1, F_GETFD) < 0) out_write_failed(errno);
    CLI::App app{"", "allocrun-compare"};
    command_line given;
    define_options(app, given);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    }
    options o = resolve(given);
    std::vector<baseline_entry> old;
    if (!o.baseline.empty()) {
        std::string why = read_baseline(read_file(o.baseline), old);
        if (!why.empty()) die(o.baseline + ": " + why);
    }
    if (!o.job_result.empty()) return run_job(o);
    if (!o.emit_jobs.empty()) {
        emit_jobs(o);
        return 0;
    }
    std::vector<std::string> set_names;
    std::vector<std::vector<entry>> entries;
    std::vector<sample_record> records;
    if (!o.merge.empty()) read_job_results(absolute(o.merge), set_names, entries, records);
    else records = run_rounds(o, set_names, entries);
    std::vector<set_result> results = build_results(set_names, entries, records);
    report(o, results, old);
    for (const set_result &set : results)
        for (const result_row &r : set.rows)
            if (r.verdict != verdict::ok) return 1;
    return 0;
}
