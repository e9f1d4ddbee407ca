// The options defined for CLI11 and resolved: names made absolute and
// checked, and what is not named found (the programs, the default trace set,
// the malloc program, the preloadable libraries).
#include "tools/compare/options.h"

#include <cstdio>
#include <sched.h>

#include <CLI/CLI.hpp>

#include "tools/compare/files.h"
#include "tools/compare/scaling.h"

namespace compare {

namespace {

// The longest time limit of one run: a day.
constexpr int max_timeout = 86400;

// The options, their help and the footer of the usage text.
void define_options(CLI::App &app, command_line &c) {
    // Each option is bound to a field of c, which CLI11 writes during parsing, so c must outlive
    // the parse. An option that is not given leaves its field at the value it had before.
    app.description(
        "Runs each allocrun PROGRAM over the trace sets (default: every executable named *-quiet beside\n"
        "this program and, in a build tree, in the build tree's top folders but for-install/) and\n"
        "prints utilization, throughput and index per allocator, with the C library's allocator and\n"
        "each installed preloadable allocator as baselines.");
    // A vector option in CLI11 takes every value that follows it unless extra arguments are turned
    // off. Without that, "--traces DIR prog-quiet" would take the program as a second folder; -f
    // and --preload need the same.
    CLI::Option *traces = app.add_option("--traces", c.trace_dirs,
                                         "a trace set: every trace in DIR (*.rep and zstd-compressed files), each run "
                                         "on its own (repeatable)")
                              ->option_text("DIR")
                              ->allow_extra_args(false);
    CLI::Option *files =
        app.add_option("-f", c.trace_files, "a trace set of single files, each run on its own (repeatable)")
            ->option_text("FILE")
            ->allow_extra_args(false);
    // The range is checked while parsing, so 0 or 86401 ends as a usage error and resolve never
    // sees it.
    CLI::Option *timeout =
        app.add_option("--timeout", c.timeout, "time limit of one run in whole seconds, 1 to 86400 (default 300)")
            ->option_text("SECONDS")
            ->check(CLI::Range(1, max_timeout));
    CLI::Option *preload =
        app.add_option("--preload", c.preloads, "preload LIB as a further baseline (repeatable; replaces the search)")
            ->option_text("LIB")
            ->allow_extra_args(false);
    // An exclusion in CLI11 works both ways, so declaring it on one of the two options is enough.
    CLI::Option *no_preload = app.add_flag("--no-preload", c.no_preload, "no preloaded baselines")->excludes(preload);
    CLI::Option *csv = app.add_option("--csv", c.csv, "also write the results as CSV")->option_text("FILE");
    CLI::Option *json = app.add_option("--json", c.json, "also write the results as JSON")->option_text("FILE");
    CLI::Option *chart = app.add_option("--chart", c.chart, "also draw throughput and utilization per allocator")
                             ->option_text("FILE.svg");
    CLI::Option *malloc_program =
        app.add_option("--malloc-program", c.malloc_program,
                       "the baselines' program (default: allocrun-malloc beside this program, where present)")
            ->option_text("FILE");
    CLI::Option *no_malloc_program =
        app.add_flag("--no-malloc-program", c.no_malloc_program,
                     "time the baselines in a program's -l phase instead (no checks, no utilization)")
            ->excludes(malloc_program);
    CLI::Option *html =
        app.add_option("--html", c.html, "also write a self-contained HTML report")->option_text("FILE.html");
    CLI::Option *repeat =
        app.add_option("--repeat", c.repeat, "run each measurement N times, allocators interleaved (default 1)")
            ->option_text("N")
            ->check(CLI::Range(1, 1000));
    CLI::Option *per_trace = app.add_flag("--per-trace", c.per_trace, "also print a table per trace");
    CLI::Option *latency =
        app.add_flag("--latency", c.latency, "also measure the time of each call in a pass of its own (first round)");
    CLI::Option *soak =
        app.add_option("--soak", c.soak,
                       "in the first round, also replay each trace K times back to back without a "
                       "fresh start (a long run), and report the footprint and utilization of each round")
            ->option_text("K")
            ->check(CLI::Range(1, 10000));
    // Kept as text here; resolve splits it into counts, so a malformed list is reported there as a
    // set-up error and not by CLI11 as a usage error.
    CLI::Option *threads =
        app.add_option("--threads", c.threads,
                       "also run each allocator that runs through allocrun-malloc with each trace replayed as N copies "
                       "at once on N pinned cores, for each N of the list, and show its scaling curve")
            ->option_text("N,N,...");
    CLI::Option *baseline =
        app.add_option("--baseline", c.baseline, "compare with an earlier run's --json file")->option_text("OLD.json");
    CLI::Option *jobs = app.add_option("-j", c.jobs,
                                       "N measurements at once, each on its own core, at most the cores this process "
                                       "may use (default 1)")
                            ->option_text("N")
                            ->check(CLI::Range(1, 1024));
    CLI::Option *emit = app.add_option("--emit-jobs", c.emit_jobs,
                                       "write one command per program, trace set and round to FILE (for GNU parallel) "
                                       "instead of running")
                            ->option_text("FILE");
    CLI::Option *merge =
        app.add_option("--merge", c.merge, "build the report from the result files of emitted jobs in DIR")
            ->option_text("DIR");
    // Given without --merge, this is refused, as nothing else reads job results that could be
    // incomplete.
    CLI::Option *allow = app.add_flag("--allow-incomplete", c.allow_incomplete,
                                      "--merge: build the report, marked incomplete, when job results are missing or "
                                      "inconsistent (default: refuse)")
                             ->needs(merge);
    (void)allow;
    CLI::Option *from =
        app.add_option("--from", c.from,
                       "rebuild the report (tables, CSV, JSON, chart, HTML, diff) from a --json file, running nothing")
            ->option_text("RESULTS.json");
    // The options an emitted job runs with.
    CLI::Option *job_result =
        app.add_option("--job-result", c.job_result, "(emitted jobs) write this job's results to FILE")
            ->option_text("FILE")
            ->group("Emitted jobs");
    // These describe a job's place in the whole run, so that its result can be matched to the set,
    // allocator and round it belongs to. They are gathered in a list so that one loop can give
    // them all the same group and the same condition.
    std::vector<CLI::Option *>
        job_options{app.add_option("--job-set", c.job_set, "(emitted jobs) the trace set's name"),
                    app.add_option("--job-set-index", c.job_set_index, "(emitted jobs) the trace set's place"),
                    app.add_option("--job-entry", c.job_entry, "(emitted jobs) the allocator's place"),
                    app.add_option("--job-role", c.job_role, "(emitted jobs) program, libc or preloaded")
                        ->check(CLI::IsMember({"program", "libc", "preloaded"})),
                    app.add_option("--job-allocator", c.job_allocator, "(emitted jobs) the allocator's shown name"),
                    app.add_option("--job-round", c.job_round, "(emitted jobs) the round")};
    // None of them is accepted without --job-result, which is what makes a run an emitted job.
    for (CLI::Option *o : job_options) o->group("Emitted jobs")->needs(job_result);
    CLI::Option *programs = app.add_option("PROGRAM", c.programs, "the allocrun programs to compare");
    // Options that make no sense together are refused.  A merge or a rebuild
    // runs nothing, so it takes none of the options of runs; emitting jobs
    // writes no report; an emitted job writes only its result file.
    for (CLI::Option *rebuild : {merge, from})
        for (CLI::Option *run : {traces, files, timeout, preload, no_preload, malloc_program, no_malloc_program, repeat,
                                 jobs, emit, programs, job_result, latency, soak, threads})
            rebuild->excludes(run);
    // Both supply the records of a report, one from many job results and the other from one JSON
    // file, so only one can be given.
    from->excludes(merge);
    // --repeat, --latency and --soak are not in this list: they shape the runs themselves, so they
    // can be given together with --emit-jobs.
    for (CLI::Option *report : {csv, json, chart, html, baseline, per_trace, jobs, job_result, threads})
        emit->excludes(report);
    job_result->excludes(threads);
    // --repeat is refused because a job is a single round, the one named by --job-round. --latency
    // and --soak stay allowed.
    for (CLI::Option *report : {csv, json, chart, html, baseline, per_trace, jobs, repeat})
        job_result->excludes(report);
    app.footer(
        "Exit status: 0 when every run succeeded, 1 when a run failed, crashed or timed out or\n"
        "the report is incomplete, 2 for a set-up error, 100 to 127 for a usage error.  Stopped by\n"
        "SIGINT, SIGTERM or SIGHUP, it writes what finished, marked incomplete, and dies of the signal.\n");
}

}  // namespace

// Returns -1 when parsing succeeded and the program should go on; any other value is the status to
// exit with. Callers must compare with -1 and not with 0, since a request for help also ends here,
// with status 0.
int read_command_line(int argc, char **argv, command_line &c) {
    CLI::App app{"", "allocrun-compare"};
    define_options(app, c);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // CLI11 reports a request for help as a ParseError too; exit prints the help or the error
        // message and gives the matching status.
        return app.exit(e);
    }
    return -1;
}

// The result is at least 1, whatever happens: a failed call or an empty mask counts as one core.
// The limits on -j and --threads rely on that. The call can fail on a machine with more CPUs than
// the fixed-size cpu_set_t has room for.
int usable_cores() {
    cpu_set_t mine;
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return 1;
    int n = CPU_COUNT(&mine);
    return n > 0 ? n : 1;
}

// Makes a string into one word for a POSIX shell. It is left bare only when every character is in
// the harmless list; anything else, such as a blank, $ or *, gets single quotes. The empty string
// must be quoted as well, or the argument would vanish from the command.
std::string shell_word(const std::string &s) {
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=./:,@%") ==
                          std::string::npos)
        return s;
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote in the text closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The options with every name resolved and the defaults filled in.
options resolve(const command_line &c) {
    // The order of the steps below matters: the cores are needed to limit -j and --threads, the
    // malloc program must be settled before --threads is accepted, and the programs must be known
    // before a default trace set is chosen or a library is tried.
    options o;
    o.timeout = c.timeout;
    o.csv = c.csv;
    o.json = c.json;
    o.chart = c.chart;
    o.html = c.html;
    o.baseline = c.baseline;
    o.emit_jobs = c.emit_jobs;
    o.merge = c.merge;
    o.from = c.from;
    o.allow_incomplete = c.allow_incomplete;
    o.command = c.command;
    o.repeat = c.repeat;
    // jobs_asked keeps the number from the command line, while jobs may be lowered below: -j 16 on
    // 8 usable cores leaves 16 in the one and 8 in the other.
    o.jobs = o.jobs_asked = c.jobs;
    o.cores = usable_cores();
    o.per_trace = c.per_trace;
    o.latency = c.latency;
    o.soak = c.soak;
    o.job_result = c.job_result;
    o.job_set = c.job_set;
    o.job_role = c.job_role;
    o.job_allocator = c.job_allocator;
    o.job_round = c.job_round;
    o.job_set_index = c.job_set_index;
    o.job_entry = c.job_entry;
    // Every output is checked before the first run, so that none is refused
    // after the runs it was to hold.
    for (const auto &[what, path] : {std::pair<const char *, const std::string &>{"--csv", o.csv},
                                     {"--json", o.json},
                                     {"--chart", o.chart},
                                     {"--html", o.html},
                                     {"--emit-jobs", o.emit_jobs},
                                     {"--job-result", o.job_result}})
        if (!path.empty())
            if (std::string fault = output_path_fault(path); !fault.empty())
                die(std::string(what) + " " + path + ": " + fault);
    // A merge or a rebuild runs nothing, so it returns before programs, traces or libraries are
    // looked for and works on a machine that has none of them. The outputs were checked above
    // because it still writes them.
    if (!o.merge.empty() || !o.from.empty()) return o;
    // Two timing runs on one core would halve each other's figures: -j is
    // held to the cores this process may use.
    if (o.jobs > o.cores) {
        // Lowering -j is reported on stderr and is not an error, so the same command line works on
        // machines of different sizes.
        std::fprintf(stderr,
                     "allocrun-compare: -j %d lowered to %d: this process may use %d %s (its affinity mask), "
                     "and each timing run takes one\n",
                     o.jobs, o.cores, o.cores, o.cores == 1 ? "core" : "cores");
        o.jobs = o.cores;
    }
    if (!c.threads.empty()) {
        // A non-empty string from the parser is the reason the list was refused. An accepted list
        // is then fitted to the usable cores, and a note about that, if there is one, goes to
        // stderr.
        std::vector<int> counts;
        if (std::string why = parse_thread_counts(c.threads, counts); !why.empty())
            die("--threads " + c.threads + ": " + why);
        std::string note;
        o.threads = hold_thread_counts(counts, o.cores, &note);
        if (!note.empty()) std::fprintf(stderr, "allocrun-compare: %s\n", note.c_str());
    }
    if (!c.malloc_program.empty()) {
        // A program named by the user has to be executable or the run stops here, whereas the one
        // looked for beside this program may be absent without an error.
        o.malloc_program = absolute(c.malloc_program);
        if (!is_executable_file(o.malloc_program)) die(o.malloc_program + ": not an executable file");
    } else if (!c.no_malloc_program) {
        // /proc/self/exe stands for the running program however it was started, so the search does
        // not depend on PATH or the current folder. When nothing executable is found,
        // malloc_program stays empty.
        std::string beside = dir_of(absolute("/proc/self/exe")) + "/allocrun-malloc";
        if (is_executable_file(beside)) o.malloc_program = beside;
    }
    // Checked only now because malloc_program can come from the option or from the search above.
    // --no-malloc-program together with --threads ends here too, as it leaves the name empty.
    if (!o.threads.empty() && o.malloc_program.empty())
        die("--threads: the scaling runs go through allocrun-malloc, and there is none (--malloc-program names it)");
    // Each folder becomes a set of its own, named by its absolute path, in the order given. A
    // folder without traces stops the run here, before anything is measured.
    for (const std::string &dir : c.trace_dirs) {
        std::string abs = absolute(dir);
        std::vector<std::string> files = traces_in(abs);
        if (files.empty()) die(abs + ": no traces (files named *.rep or zstd-compressed)");
        o.sets.push_back({abs, "", files});
    }
    // All -f files together form one set, placed after the folders. It is added only when it holds
    // a file, so that no empty set is run; the job branch below takes its list of files from here.
    trace_set files{"trace files", "", {}};
    for (const std::string &file : c.trace_files) files.files.push_back(absolute(file));
    if (!files.files.empty()) o.sets.push_back(files);
    // Programs keep the order of the command line, and the first of them is also the one used
    // below to pick the default set and to try out libraries.
    for (const std::string &program : c.programs) {
        std::string p = absolute(program);
        if (!is_executable_file(p)) die(p + ": not an executable file");
        o.programs.push_back(p);
    }
    // The search runs only when no program was named; naming a single one replaces the defaults
    // completely.
    if (o.programs.empty()) o.programs = default_programs();
    if (o.programs.empty()) {
        // Lists the folders that were searched, so the user can see where a program would have
        // been found. The uses of programs.front() further down need at least one program, which
        // this check ensures.
        std::string searched;
        for (const std::string &dir : program_folders()) searched += "\n  " + dir;
        die("no programs named *-quiet in the program folders; name the programs on the command line."
            "\nSearched:" +
            searched);
    }
    // An emitted job gets its whole setting from its options, so this branch returns before a
    // default set is chosen or installed libraries are searched for.
    if (!o.job_result.empty()) {
        if (o.programs.size() != 1) die("--job-result: one program per job");
        // The job's set holds just the -f files, under the name from --job-set, and replaces
        // whatever sets were gathered above. With the name passed on, the result is filed under
        // the original set and not under "trace files".
        trace_set job{o.job_set, "", files.files};
        o.sets = {job};
        // Only the preloaded role uses a library, and it needs exactly one; for the other roles a
        // --preload is ignored.
        if (o.job_role == "preloaded") {
            if (c.preloads.size() != 1) die("--job-role preloaded: one --preload per job");
            // The path is taken without the loader trial that the libraries of a full run go
            // through below.
            o.preloads = {absolute(c.preloads.front())};
        }
        return o;
    }
    // Used only when neither --traces nor -f gave a set.
    if (o.sets.empty()) o.sets.push_back(default_set(o.programs.front()));
    // Each library is tried before the runs: one named that the loader
    // cannot preload is refused, one found that it cannot is left out.
    for (const std::string &lib : c.preloads) {
        // The loader trial comes first, so a file that cannot be loaded is reported with the
        // loader's reason and not as a library that replaces nothing. Either fault stops the run,
        // because the user asked for this library by name.
        std::string path = absolute(lib);
        std::string refusal = preload_refusal(o.programs.front(), path);
        if (!refusal.empty()) die("--preload " + path + ": not a loadable library (" + refusal + ")");
        if (!replaces_allocator(path))
            die("--preload " + path +
                ": replaces no allocator function (it defines none of malloc, free, calloc, "
                "realloc, operator new and the like), so its runs would measure the C library's allocator");
        // Reached only by a library that passed both checks; named libraries keep their order on
        // the command line.
        o.preloads.push_back(path);
    }
    // Installed libraries are looked for only when the user neither named one nor turned the
    // baselines off.
    if (c.preloads.empty() && !c.no_preload)
        for (const std::string &path : installed_preloads()) {
            std::string refusal = preload_refusal(o.programs.front(), path);
            // Three outcomes: a library that loads but replaces nothing is left out, one that
            // loads and replaces an allocator becomes a baseline, and one that cannot be loaded is
            // left out with the loader's reason. Each omission is printed, so a baseline missing
            // from the report can be explained.
            if (refusal.empty() && !replaces_allocator(path))
                std::fprintf(stderr, "allocrun-compare: %s left out: it replaces no allocator function\n",
                             path.c_str());
            else if (refusal.empty()) o.preloads.push_back(path);
            else
                std::fprintf(stderr, "allocrun-compare: %s left out: the loader cannot preload it (%s)\n", path.c_str(),
                             refusal.c_str());
        }
    return o;
}

}  // namespace compare
