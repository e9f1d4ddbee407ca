// allocrun-compare: runs allocrun programs over trace sets, each run a child
// process under a timeout, adds the C library's allocator and every
// preloadable allocator installed as baselines, and prints one table per set
// (and, on request, CSV, JSON and an SVG chart).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "support/output.h"
#include "tools/compare/child_run.h"
#include "tools/compare/render.h"
#include "tools/compare/results.h"

namespace {

using namespace compare;

// One trace set: the programs' default traces, a directory (-t), or a list of
// files, each run on its own (-f opens the name relative to the working
// directory, so each file's run starts in the file's directory).
struct trace_set {
    std::string name;
    std::string dir;                  // for -t
    std::vector<std::string> files;   // absolute paths, for -f
};

// The installed traces, relative to the installed programs' folder.
#ifndef ALLOCRUN_COMPARE_TRACES_FROM_BIN
#define ALLOCRUN_COMPARE_TRACES_FROM_BIN "../share/allocrun/traces"
#endif

// The longest time limit of one run: a day.
constexpr int max_timeout = 86400;

struct options {
    std::vector<std::string> programs;
    std::vector<trace_set> sets;
    std::vector<std::string> preloads;
    double timeout = 300;
    std::string csv, json, chart, html, baseline, emit_jobs, merge;
    int repeat = 1, jobs = 1;
    bool per_trace = false;
    // The program that replays traces through the process's own malloc, for
    // the baselines; "" runs them through a program's -l phase (timed only).
    std::string malloc_program;
    // One job of an --emit-jobs list: its result file and what it runs.
    std::string job_result, job_set, job_role = "program", job_allocator;
    int job_round = 0, job_set_index = 0, job_entry = 0;
};

[[noreturn]] void die(const std::string &message) {
    std::fprintf(stderr, "allocrun-compare: %s\n", message.c_str());
    std::exit(2);
}

std::string absolute(const std::string &path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) die(path + ": " + std::strerror(errno));
    return buf;
}

bool is_executable_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The traces in dir, sorted by name: every regular file whose name ends in
// ".rep" and every one that starts with zstd's magic number (a compressed
// trace, whatever its name), so that a folder's README or notes stay out.
std::vector<std::string> traces_in(const std::string &dir) {
    std::vector<std::string> found;
    DIR *d = opendir(dir.c_str());
    if (!d) die(dir + ": " + std::strerror(errno));
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name, path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        bool trace = ends_with(name, ".rep");
        if (!trace) {
            unsigned char magic[4] = {0, 0, 0, 0};
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                trace = read(fd, magic, 4) == 4 && magic[0] == 0x28 && magic[1] == 0xb5 && magic[2] == 0x2f &&
                        magic[3] == 0xfd;
                close(fd);
            }
        }
        if (trace) found.push_back(path);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

// The quiet program variants in dir, sorted by name: every executable file
// whose name ends in "-quiet" (allocrun_add_program's QUIET programs by the
// naming the README gives them).  The faithful programs spend most of their
// time writing trace lines, so they are measured only when named.
std::vector<std::string> quiet_programs_in(const std::string &dir) {
    std::vector<std::string> found;
    DIR *d = opendir(dir.c_str());
    if (!d) return found;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (ends_with(name, "-quiet") && is_executable_file(dir + "/" + name)) found.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

// The folders searched for programs: this program's own (for an installed
// copy, the installed programs), then, when it runs from a build tree (its
// folder's parent holds CMakeCache.txt), every folder at the top of the build
// tree in name order (allocators/, examples/, and any a project adds), except
// for-install/, whose copies are made for installing.  Found from where this
// program lies, so that no path of the build is compiled in.
std::vector<std::string> program_folders() {
    std::string here = dir_of(absolute("/proc/self/exe"));
    std::vector<std::string> dirs{here};
    std::string build = dir_of(here);
    struct stat st;
    if (stat((build + "/CMakeCache.txt").c_str(), &st) != 0) return dirs;
    std::vector<std::string> subs;
    if (DIR *d = opendir(build.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name, path = build + "/" + name;
            if (name == "." || name == ".." || name == "for-install" || path == here) continue;
            if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subs.push_back(path);
        }
        closedir(d);
    }
    std::sort(subs.begin(), subs.end());
    dirs.insert(dirs.end(), subs.begin(), subs.end());
    return dirs;
}

// The default trace set.  An installed copy (no build tree around it) runs
// the installed traces, found from where it lies, so that an install moved
// to another prefix still finds them; otherwise the programs' own default.
// The programs' eleven default traces, in their order.
const char *const default_names[] = {"amptjp-bal.rep",   "cccp-bal.rep",    "cp-decl-bal.rep", "expr-bal.rep",
                                     "coalescing-bal.rep", "random-bal.rep", "random2-bal.rep", "binary-bal.rep",
                                     "binary2-bal.rep",  "realloc-bal.rep", "realloc2-bal.rep"};

// Where `program` finds its default traces: it says so before its first
// trace, and is stopped there.
std::string default_tracedir_of(const std::string &program) {
    child_request request;
    request.program = program;
    request.timeout_secs = 30;
    request.stop_when = [](const run_report &r) { return !r.default_tracedir.empty(); };
    return run_child(request).report.default_tracedir;
}

// The default trace set: the eleven default traces, each run on its own so
// that every allocator meets each in a fresh process.  An installed copy (no
// build tree around it) runs the installed traces, found from where it lies;
// otherwise the programs' own default folder, asked of the first program.
// Where that folder does not hold them, the programs run their default list
// in one process each, as they do by themselves.
trace_set default_set(const std::string &first_program) {
    std::string here = dir_of(absolute("/proc/self/exe"));
    struct stat st;
    std::string dir;
    if (stat((dir_of(here) + "/CMakeCache.txt").c_str(), &st) != 0) {
        std::string traces = here + "/" ALLOCRUN_COMPARE_TRACES_FROM_BIN;
        if (stat(traces.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dir = absolute(traces) + "/";
    }
    bool installed = !dir.empty();
    if (dir.empty()) dir = default_tracedir_of(first_program);
    if (dir.empty()) return {"default traces", "", {}};
    if (dir.back() != '/') dir += '/';
    std::vector<std::string> files;
    for (const char *name : default_names)
        if (stat((dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(dir + name);
    if (files.size() != std::size(default_names)) return {"default traces in " + dir, installed ? dir : "", {}};
    return {"default traces in " + dir, "", files};
}

// The quiet programs of the program folders; a name found in an earlier
// folder hides the same name in later ones.  Says on standard error which
// were found where.
std::vector<std::string> default_programs() {
    std::vector<std::string> all, names;
    for (const std::string &dir : program_folders()) {
        std::string taken;
        for (const std::string &p : quiet_programs_in(dir)) {
            std::string name = base_of(p);
            if (std::find(names.begin(), names.end(), name) != names.end()) continue;
            names.push_back(name);
            all.push_back(p);
            taken += (taken.empty() ? "" : ", ") + name;
        }
        if (!taken.empty()) std::fprintf(stderr, "allocrun-compare: programs in %s: %s\n", dir.c_str(), taken.c_str());
    }
    return all;
}

// The allocators that can stand in for the C library's by preloading, where installed.
std::vector<std::string> installed_preloads() {
    static const char *const dirs[] = {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64",
                                       "/usr/lib",                  "/usr/local/lib"};
    static const char *const libs[] = {"libjemalloc.so.2", "libmimalloc.so.2", "libtcmalloc_minimal.so.4"};
    std::vector<std::string> found;
    for (const char *lib : libs) {
        for (const char *dir : dirs) {
            std::string path = std::string(dir) + "/" + lib;
            if (access(path.c_str(), R_OK) == 0) {
                found.push_back(path);
                break;
            }
        }
    }
    return found;
}

// What the dynamic loader says when it cannot preload lib into program
// (asked for its usage, a run of no work), or "" when it takes the library.
// The loader goes on without the library, so a baseline run would measure
// the C library's allocator under the library's name.
std::string preload_refusal(const std::string &program, const std::string &lib) {
    child_request request;
    request.program = program;
    request.args = {"-h"};
    request.preload = lib;
    request.timeout_secs = 30;
    child_outcome o = run_child(request);
    return loader_refusal(o.stderr_tail);
}

// "libtcmalloc_minimal.so.4" -> "tcmalloc_minimal".
std::string library_name(const std::string &path) {
    std::string name = base_of(path);
    if (name.rfind("lib", 0) == 0) name = name.substr(3);
    size_t so = name.find(".so");
    return so == std::string::npos ? name : name.substr(0, so);
}

// The command line as given, before the names in it are resolved.
struct command_line {
    std::vector<std::string> trace_dirs, trace_files, preloads, programs;
    bool no_preload = false, per_trace = false, no_malloc_program = false;
    std::string malloc_program;
    int timeout = 300, repeat = 1, jobs = 1;
    std::string csv, json, chart, html, baseline, emit_jobs, merge;
    std::string job_result, job_set, job_role = "program", job_allocator;
    int job_round = 0, job_set_index = 0, job_entry = 0;
};

void define_options(CLI::App &app, command_line &c) {
    app.description(
        "Runs each allocrun PROGRAM over the trace sets (default: every executable named *-quiet beside\n"
        "this program and, in a build tree, in the build tree's top folders but for-install/) and\n"
        "prints utilization, throughput and index per allocator, with the C library's allocator and\n"
        "each installed preloadable allocator as baselines.");
    app.add_option("--traces", c.trace_dirs,
                   "a trace set: every trace in DIR (*.rep and zstd-compressed files), each run on its own (repeatable)")
        ->option_text("DIR")
        ->allow_extra_args(false);
    app.add_option("-f", c.trace_files, "a trace set of single files, each run on its own (repeatable)")
        ->option_text("FILE")
        ->allow_extra_args(false);
    app.add_option("--timeout", c.timeout, "time limit of one run in whole seconds, 1 to 86400 (default 300)")
        ->option_text("SECONDS")
        ->check(CLI::Range(1, max_timeout));
    CLI::Option *preload =
        app.add_option("--preload", c.preloads, "preload LIB as a further baseline (repeatable; replaces the search)")
            ->option_text("LIB")
            ->allow_extra_args(false);
    app.add_flag("--no-preload", c.no_preload, "no preloaded baselines")->excludes(preload);
    app.add_option("--csv", c.csv, "also write the results as CSV")->option_text("FILE");
    app.add_option("--json", c.json, "also write the results as JSON")->option_text("FILE");
    app.add_option("--chart", c.chart, "also draw throughput and utilization per allocator")->option_text("FILE.svg");
    CLI::Option *malloc_program =
        app.add_option("--malloc-program", c.malloc_program,
                       "the baselines' program (default: allocrun-malloc beside this program, where present)")
            ->option_text("FILE");
    app.add_flag("--no-malloc-program", c.no_malloc_program,
                 "time the baselines in a program's -l phase instead (no checks, no utilization)")
        ->excludes(malloc_program);
    app.add_option("--html", c.html, "also write a self-contained HTML report")->option_text("FILE.html");
    app.add_option("--repeat", c.repeat, "run each measurement N times, allocators interleaved (default 1)")
        ->option_text("N")
        ->check(CLI::Range(1, 1000));
    app.add_flag("--per-trace", c.per_trace, "also print a table per trace");
    app.add_option("--baseline", c.baseline, "compare with an earlier run's --json file")->option_text("OLD.json");
    app.add_option("-j", c.jobs, "N measurements at once, each on its own core (default 1)")
        ->option_text("N")
        ->check(CLI::Range(1, 1024));
    app.add_option("--emit-jobs", c.emit_jobs,
                   "write one command per program, trace set and round to FILE (for GNU parallel) instead of running")
        ->option_text("FILE");
    app.add_option("--merge", c.merge, "build the report from the result files of emitted jobs in DIR")
        ->option_text("DIR");
    // The options an emitted job runs with.
    app.add_option("--job-result", c.job_result, "(emitted jobs) write this job's results to FILE")
        ->option_text("FILE")
        ->group("Emitted jobs");
    app.add_option("--job-set", c.job_set, "(emitted jobs) the trace set's name")->group("Emitted jobs");
    app.add_option("--job-set-index", c.job_set_index, "(emitted jobs) the trace set's place")->group("Emitted jobs");
    app.add_option("--job-entry", c.job_entry, "(emitted jobs) the allocator's place")->group("Emitted jobs");
    app.add_option("--job-role", c.job_role, "(emitted jobs) program, libc or preloaded")
        ->check(CLI::IsMember({"program", "libc", "preloaded"}))
        ->group("Emitted jobs");
    app.add_option("--job-allocator", c.job_allocator, "(emitted jobs) the allocator's shown name")->group("Emitted jobs");
    app.add_option("--job-round", c.job_round, "(emitted jobs) the round")->group("Emitted jobs");
    app.add_option("PROGRAM", c.programs, "the allocrun programs to compare");
    app.footer("Exit status: 0 when every run succeeded, 1 when a run failed, crashed or timed out,\n"
               "2 for a set-up error, 100 to 127 for a usage error.\n");
}

// The options with every name resolved and the defaults filled in.
options resolve(const command_line &c) {
    options o;
    o.timeout = c.timeout;
    o.csv = c.csv;
    o.json = c.json;
    o.chart = c.chart;
    o.html = c.html;
    o.baseline = c.baseline;
    o.emit_jobs = c.emit_jobs;
    o.merge = c.merge;
    o.repeat = c.repeat;
    o.jobs = c.jobs;
    o.per_trace = c.per_trace;
    o.job_result = c.job_result;
    o.job_set = c.job_set;
    o.job_role = c.job_role;
    o.job_allocator = c.job_allocator;
    o.job_round = c.job_round;
    o.job_set_index = c.job_set_index;
    o.job_entry = c.job_entry;
    if (!o.merge.empty()) return o;
    if (!c.malloc_program.empty()) {
        o.malloc_program = absolute(c.malloc_program);
        if (!is_executable_file(o.malloc_program)) die(o.malloc_program + ": not an executable file");
    } else if (!c.no_malloc_program) {
        std::string beside = dir_of(absolute("/proc/self/exe")) + "/allocrun-malloc";
        if (is_executable_file(beside)) o.malloc_program = beside;
    }
    for (const std::string &dir : c.trace_dirs) {
        std::string abs = absolute(dir);
        std::vector<std::string> files = traces_in(abs);
        if (files.empty()) die(abs + ": no traces (files named *.rep or zstd-compressed)");
        o.sets.push_back({abs, "", files});
    }
    trace_set files{"trace files", "", {}};
    for (const std::string &file : c.trace_files) files.files.push_back(absolute(file));
    if (!files.files.empty()) o.sets.push_back(files);
    for (const std::string &program : c.programs) {
        std::string p = absolute(program);
        if (!is_executable_file(p)) die(p + ": not an executable file");
        o.programs.push_back(p);
    }
    if (o.programs.empty()) o.programs = default_programs();
    if (o.programs.empty()) {
        std::string searched;
        for (const std::string &dir : program_folders()) searched += "\n  " + dir;
        die("no programs named *-quiet in the program folders; name the programs on the command line."
            "\nSearched:" + searched);
    }
    if (!o.job_result.empty()) {
        if (o.programs.size() != 1) die("--job-result: one program per job");
        trace_set job{o.job_set, "", files.files};
        o.sets = {job};
        if (o.job_role == "preloaded") {
            if (c.preloads.size() != 1) die("--job-role preloaded: one --preload per job");
            o.preloads = {absolute(c.preloads.front())};
        }
        return o;
    }
    if (o.sets.empty()) o.sets.push_back(default_set(o.programs.front()));
    // Each library is tried before the runs: one named that the loader
    // cannot preload is refused, one found that it cannot is left out.
    for (const std::string &lib : c.preloads) {
        std::string path = absolute(lib);
        std::string refusal = preload_refusal(o.programs.front(), path);
        if (!refusal.empty()) die("--preload " + path + ": not a loadable library (" + refusal + ")");
        o.preloads.push_back(path);
    }
    if (c.preloads.empty() && !c.no_preload)
        for (const std::string &path : installed_preloads()) {
            std::string refusal = preload_refusal(o.programs.front(), path);
            if (refusal.empty()) o.preloads.push_back(path);
            else std::fprintf(stderr, "allocrun-compare: %s left out: the loader cannot preload it (%s)\n",
                              path.c_str(), refusal.c_str());
        }
    return o;
}

// One allocator of a set as run: a program's own, or the C library's or a
// preloaded one through a host program's -l phase.
struct entry {
    std::string allocator, program, preload;
    compare::role role = role::program;
};

// One child run: an allocator on one trace of a set (or, for the programs'
// default list, on all of it) in one round.
struct job {
    size_t set = 0, entry = 0;
    int round = 0;
    int file = -1;  // the trace's place in the set, -1: the default list
};

// What a run measured: per trace, its round's sample; or, when the run of a
// default list ended before any table, the failure of the whole row.
struct sample_record {
    size_t set = 0, entry = 0;
    int trace = 0;
    std::string file, path;
    trace_sample sample;
    bool whole_row = false;
    std::string default_tracedir;
    double wall = 0;
};

std::string role_text(role r) { return r == role::program ? "program" : r == role::libc ? "libc" : "preloaded"; }
role role_from(const std::string &s) { return s == "libc" ? role::libc : s == "preloaded" ? role::preloaded : role::program; }

std::string label(const entry &e) {
    return e.role == role::preloaded ? e.allocator + " preloaded into " + base_of(e.program)
           : e.role == role::libc    ? "libc malloc via " + base_of(e.program)
                                     : e.allocator;
}

std::string indent_tail(const std::string &tail) {
    std::string out = "    ";
    size_t lines = 0;
    for (size_t i = tail.size(); i-- > 0;)
        if (tail[i] == '\n' && ++lines > 6) return indent_tail(tail.substr(i + 1));
    for (char ch : tail) {
        out += ch;
        if (ch == '\n') out += "    ";
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    return out;
}

// The heap trace a program wrote: one block of points per utilization replay.
std::vector<std::vector<heap_point>> read_heap_trace(const std::string &path) {
    std::vector<std::vector<heap_point>> blocks;
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return blocks;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "trace ", 6) == 0) {
            blocks.emplace_back();
            continue;
        }
        heap_point p;
        if (!blocks.empty() && std::sscanf(line, "%lf %lf %lf", &p.op, &p.heap, &p.live) == 3) blocks.back().push_back(p);
    }
    std::fclose(f);
    return blocks;
}

// Runs jobs, up to `parallel` at once, each child pinned to a core of its
// own among those this process may use; the records come back in job order.
class runner {
public:
    runner(const options &o, const std::vector<trace_set> &sets, const std::vector<std::vector<entry>> &entries,
           int total)
        : opts(o), sets(sets), entries(entries), total(total) {
        cpu_set_t mine;
        if (sched_getaffinity(0, sizeof mine, &mine) == 0)
            for (int c = 0; c < CPU_SETSIZE; c++)
                if (CPU_ISSET(c, &mine)) cpus.push_back(c);
    }

    std::vector<sample_record> run(const std::vector<job> &jobs) {
        std::vector<std::vector<sample_record>> out(jobs.size());
        int workers = std::max(1, std::min<int>(opts.jobs, static_cast<int>(jobs.size())));
        std::atomic<size_t> next{0};
        auto work = [&](int worker) {
            int cpu = opts.jobs > 1 && !cpus.empty() ? cpus[static_cast<size_t>(worker) % cpus.size()] : -1;
            for (size_t i; (i = next++) < jobs.size();) out[i] = run_one(jobs[i], cpu);
        };
        if (workers == 1) {
            work(0);
        } else {
            std::vector<std::thread> threads;
            for (int w = 0; w < workers; w++) threads.emplace_back(work, w);
            for (std::thread &t : threads) t.join();
        }
        std::vector<sample_record> all;
        for (auto &v : out) all.insert(all.end(), v.begin(), v.end());
        return all;
    }

private:
    std::vector<sample_record> run_one(const job &j, int cpu) {
        const trace_set &set = sets[j.set];
        const entry &e = entries[j.set][j.entry];
        // A baseline through the real-malloc program is checked and measured
        // as a program is; through a program's -l phase only timed.
        bool checked = e.role == role::program || is_malloc_program(e.program);
        bool libc = !checked;
        child_request request;
        request.program = e.program;
        request.args = {"-v", "-g"};
        if (libc) request.args.push_back("-l");
        if (!set.dir.empty()) request.args.insert(request.args.end(), {"-t", set.dir});
        std::string what = set.name;
        if (j.file >= 0) {
            const std::string &file = set.files[static_cast<size_t>(j.file)];
            request.workdir = dir_of(file);
            request.args.insert(request.args.end(), {"-f", base_of(file)});
            what = file;
        }
        request.preload = e.preload;
        request.timeout_secs = opts.timeout;
        request.cpu = cpu;
        // The heap over time: the first round of each program's own allocator.
        std::string heap_file;
        if (e.role == role::program && j.round == 0) {
            char name[] = "/tmp/allocrun-compare-heap-XXXXXX";
            int fd = mkstemp(name);
            if (fd >= 0) {
                close(fd);
                heap_file = name;
                request.env.push_back("ALLOCRUN_HEAP_TRACE=" + heap_file);
            }
        }
        int n = ++started, all = total;
        request.progress = [n, all](double secs, unsigned long long bytes) {
            std::fprintf(stderr, "[%d/%d]     still running: %.0f s, %.1f MB of output read\n", n, all, secs,
                         static_cast<double>(bytes) / 1e6);
        };
        std::fprintf(stderr, "[%d/%d] %s on %s ...\n", n, total, label(e).c_str(), what.c_str());
        child_outcome outcome = run_child(request);
        result_row r;
        r.allocator = e.allocator;
        r.role = e.role;
        r.preload = e.preload;
        if (libc) {
            judge_libc_run(r, outcome, opts.timeout);
        } else {
            judge_mm_run(r, outcome, opts.timeout);
            std::string refusal = e.role == role::preloaded ? loader_refusal(outcome.stderr_tail) : "";
            if (!refusal.empty()) {
                r.verdict = verdict::failed;
                r.detail = "failed: not preloaded: " + refusal;
                r.traces.clear();
            }
        }
        std::fprintf(stderr, "[%d/%d] %s: %s (%.1f s)\n", n, total, label(e).c_str(),
                     r.verdict == verdict::ok ? "ok" : r.detail.c_str(), outcome.wall_secs);
        if (r.verdict != verdict::ok && !outcome.stderr_tail.empty() && r.verdict != verdict::timed_out)
            std::fprintf(stderr, "    its standard error ended with:\n%s\n", indent_tail(outcome.stderr_tail).c_str());
        std::vector<std::vector<heap_point>> heap;
        if (!heap_file.empty()) {
            heap = read_heap_trace(heap_file);
            unlink(heap_file.c_str());
        }
        std::vector<sample_record> out;
        auto base = [&] {
            sample_record s;
            s.set = j.set;
            s.entry = j.entry;
            s.default_tracedir = r.default_tracedir;
            s.wall = outcome.wall_secs;
            s.sample.round = j.round;
            s.sample.verdict = r.verdict;
            s.sample.detail = r.detail;
            return s;
        };
        auto figures = [&](sample_record &s, const trace_row &t) {
            if (r.verdict != verdict::ok || !t.valid) return;
            s.sample.util_percent = libc ? NAN : t.util_percent;
            s.sample.ops = t.ops;
            s.sample.secs = t.secs;
            s.sample.kops = t.kops;
        };
        if (j.file >= 0) {
            sample_record s = base();
            s.trace = j.file;
            s.path = set.files[static_cast<size_t>(j.file)];
            s.file = base_of(s.path);
            if (!r.traces.empty()) figures(s, r.traces.front());
            if (!heap.empty()) s.sample.heap = heap.front();
            out.push_back(s);
            return out;
        }
        // A default list's run that failed fails as a whole: its error names its trace.
        if (r.traces.empty() || r.verdict != verdict::ok) {
            sample_record s = base();
            s.whole_row = true;
            out.push_back(s);
            return out;
        }
        size_t valid = 0;
        for (const trace_row &t : r.traces) {
            sample_record s = base();
            s.trace = t.trace;
            s.file = t.trace >= 0 && t.trace < static_cast<int>(std::size(default_names))
                         ? default_names[t.trace]
                         : "trace " + std::to_string(t.trace);
            s.path = (r.default_tracedir.empty() ? set.dir : r.default_tracedir) + s.file;
            figures(s, t);
            if (t.valid && r.verdict == verdict::ok && valid < heap.size()) s.sample.heap = heap[valid];
            if (t.valid) valid++;
            out.push_back(s);
        }
        return out;
    }

    bool is_malloc_program(const std::string &program) const {
        return !opts.malloc_program.empty() && program == opts.malloc_program;
    }

    const options &opts;
    const std::vector<trace_set> &sets;
    const std::vector<std::vector<entry>> &entries;
    std::vector<int> cpus;
    int total;
    std::atomic<int> started{0};
};

// The baselines of a set: the C library's allocator and the preloaded ones,
// through the real-malloc program where there is one, else through `host`.
std::vector<entry> baselines(const options &o, std::string host) {
    if (!o.malloc_program.empty()) host = o.malloc_program;
    std::vector<entry> out;
    out.push_back({"libc malloc", host, "", role::libc});
    for (const std::string &lib : o.preloads) out.push_back({library_name(lib), host, lib, role::preloaded});
    return out;
}

// The jobs of one round of the given entries, trace by trace, each trace run
// by every allocator in turn, so that drift over time hits them all alike.
void add_round(std::vector<job> &jobs, size_t set, const trace_set &ts, size_t first_entry, size_t entries, int round) {
    int files = ts.files.empty() ? 1 : static_cast<int>(ts.files.size());
    for (int f = 0; f < files; f++)
        for (size_t e = first_entry; e < first_entry + entries; e++)
            jobs.push_back({set, e, round, ts.files.empty() ? -1 : f});
}

std::vector<set_result> build_results(const std::vector<std::string> &set_names,
                                      const std::vector<std::vector<entry>> &entries,
                                      const std::vector<sample_record> &records) {
    std::vector<set_result> sets;
    for (size_t s = 0; s < set_names.size(); s++) {
        set_result set{set_names[s], {}};
        for (const entry &e : entries[s]) {
            result_row row;
            row.allocator = e.allocator;
            row.program = e.program;
            row.preload = e.preload;
            row.role = e.role;
            set.rows.push_back(row);
        }
        sets.push_back(set);
    }
    for (const sample_record &rec : records) {
        if (rec.set >= sets.size() || rec.entry >= sets[rec.set].rows.size()) continue;
        result_row &row = sets[rec.set].rows[rec.entry];
        if (rec.whole_row) {
            if (row.verdict == verdict::not_run || row.verdict == verdict::ok) {
                row.verdict = rec.sample.verdict;
                row.detail = rec.sample.detail;
            }
            continue;
        }
        auto it = std::find_if(row.per_trace.begin(), row.per_trace.end(),
                               [&](const trace_result &t) { return t.trace == rec.trace; });
        if (it == row.per_trace.end()) {
            trace_result t;
            t.trace = rec.trace;
            t.file = rec.file;
            t.path = rec.path;
            row.per_trace.push_back(t);
            it = row.per_trace.end() - 1;
        }
        it->rounds.push_back(rec.sample);
    }
    for (set_result &set : sets) {
        for (result_row &row : set.rows)
            std::sort(row.per_trace.begin(), row.per_trace.end(),
                      [](const trace_result &a, const trace_result &b) { return a.trace < b.trace; });
        aggregate(set);
    }
    return sets;
}

void write_file(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) die(path + ": " + std::strerror(errno));
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) die(path + ": " + std::strerror(errno));
}

std::string read_file(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) die(path + ": " + std::strerror(errno));
    std::string text;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

using json = nlohmann::ordered_json;

json nullable(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }
double number_in(const json &j, const char *key) {
    return j.contains(key) && j[key].is_number() ? j[key].get<double>() : NAN;
}

verdict verdict_from(const std::string &s) {
    for (verdict v : {verdict::ok, verdict::failed, verdict::crashed, verdict::timed_out, verdict::not_run})
        if (s == verdict_name(v)) return v;
    return verdict::not_run;
}

// One emitted job's result file: what it ran and each trace's sample.
std::string job_result_json(const options &o, const entry &e, const std::vector<sample_record> &records) {
    json runs = json::array();
    for (const sample_record &r : records) {
        json heap = json::array();
        for (const heap_point &p : r.sample.heap) heap.push_back(json::array({p.op, p.heap, p.live}));
        runs.push_back(json{{"trace", r.trace},
                            {"file", r.file},
                            {"path", r.path},
                            {"status", verdict_name(r.sample.verdict)},
                            {"detail", r.sample.detail},
                            {"util_percent", nullable(r.sample.util_percent)},
                            {"ops", nullable(r.sample.ops)},
                            {"secs", nullable(r.sample.secs)},
                            {"kops", nullable(r.sample.kops)},
                            {"heap", heap}});
    }
    json doc{{"format", "allocrun-compare job 1"},
             {"set", o.job_set},
             {"set_index", o.job_set_index},
             {"entry", o.job_entry},
             {"allocator", e.allocator},
             {"role", role_text(e.role)},
             {"program", e.program},
             {"preload", e.preload},
             {"round", o.job_round},
             {"runs", runs}};
    return doc.dump(1) + "\n";
}

// The result files of emitted jobs in dir, read back into sets and records.
void read_job_results(const std::string &dir, std::vector<std::string> &set_names,
                      std::vector<std::vector<entry>> &entries, std::vector<sample_record> &records) {
    std::vector<std::string> files;
    DIR *d = opendir(dir.c_str());
    if (!d) die(dir + ": " + std::strerror(errno));
    while (dirent *e = readdir(d))
        if (ends_with(e->d_name, ".json")) files.push_back(dir + "/" + e->d_name);
    closedir(d);
    std::sort(files.begin(), files.end());
    if (files.empty()) die(dir + ": no result files (*.json)");
    for (const std::string &path : files) {
        json doc = json::parse(read_file(path), nullptr, false);
        if (doc.is_discarded() || !doc.is_object() || doc.value("format", "") != "allocrun-compare job 1")
            die(path + ": not a result file of an emitted job");
        size_t s = doc.value("set_index", 0u), en = doc.value("entry", 0u);
        if (s > 10000 || en > 10000) die(path + ": an unlikely set or entry number");
        if (set_names.size() <= s) set_names.resize(s + 1);
        set_names[s] = doc.value("set", "");
        if (entries.size() <= s) entries.resize(s + 1);
        if (entries[s].size() <= en) entries[s].resize(en + 1);
        entries[s][en] = {doc.value("allocator", ""), doc.value("program", ""), doc.value("preload", ""),
                          role_from(doc.value("role", ""))};
        if (!doc.contains("runs") || !doc["runs"].is_array()) continue;
        for (const json &r : doc["runs"]) {
            sample_record rec;
            rec.set = s;
            rec.entry = en;
            rec.trace = r.value("trace", 0);
            rec.file = r.value("file", "");
            rec.path = r.value("path", "");
            rec.sample.round = doc.value("round", 0);
            rec.sample.verdict = verdict_from(r.value("status", ""));
            rec.sample.detail = r.value("detail", "");
            rec.sample.util_percent = number_in(r, "util_percent");
            rec.sample.ops = number_in(r, "ops");
            rec.sample.secs = number_in(r, "secs");
            rec.sample.kops = number_in(r, "kops");
            if (r.contains("heap") && r["heap"].is_array())
                for (const json &p : r["heap"])
                    if (p.is_array() && p.size() == 3 && p[0].is_number() && p[1].is_number() && p[2].is_number())
                        rec.sample.heap.push_back({p[0].get<double>(), p[1].get<double>(), p[2].get<double>()});
            records.push_back(rec);
        }
    }
}

// A word for a POSIX shell, quoted.
std::string sh_quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One command per allocator, trace set and round, each writing its result
// file into the folder beside `path`: the baselines run through the first
// program (a direct run picks the fastest sound one).
void emit_jobs(const options &o) {
    std::string self = absolute("/proc/self/exe");
    std::string results = o.emit_jobs + ".results";
    mkdir(results.c_str(), 0777);
    results = absolute(results);
    std::string text;
    int n = 0;
    for (size_t s = 0; s < o.sets.size(); s++) {
        const trace_set &set = o.sets[s];
        if (set.files.empty()) die("--emit-jobs: the programs' default list cannot be split into traces; name them with --traces");
        std::vector<entry> es;
        for (const std::string &p : o.programs) es.push_back({base_of(p), p, "", role::program});
        for (const entry &b : baselines(o, o.programs.front())) es.push_back(b);
        for (int round = 0; round < o.repeat; round++)
            for (size_t e = 0; e < es.size(); e++) {
                char name[64];
                std::snprintf(name, sizeof name, "/job-%05d.json", n++);
                std::string cmd = sh_quote(self) + " --job-result " + sh_quote(results + name) + " --job-set " +
                                  sh_quote(set.name) + " --job-set-index " + std::to_string(s) + " --job-entry " +
                                  std::to_string(e) + " --job-role " + role_text(es[e].role) + " --job-allocator " +
                                  sh_quote(es[e].allocator) + " --job-round " + std::to_string(round) + " --timeout " +
                                  std::to_string(static_cast<int>(o.timeout));
                if (!es[e].preload.empty()) cmd += " --preload " + sh_quote(es[e].preload);
                if (es[e].role != role::program)
                    cmd += o.malloc_program.empty() ? " --no-malloc-program"
                                                    : " --malloc-program " + sh_quote(o.malloc_program);
                for (const std::string &f : set.files) cmd += " -f " + sh_quote(f);
                text += cmd + " " + sh_quote(es[e].program) + "\n";
            }
    }
    write_file(o.emit_jobs, text);
    std::fprintf(stderr, "allocrun-compare: %d jobs in %s, their results to go in %s/; then: allocrun-compare --merge %s\n",
                 n, o.emit_jobs.c_str(), results.c_str(), results.c_str());
}

// An emitted job: one allocator over a set's traces in one round.
int run_job(const options &o) {
    std::vector<entry> es(static_cast<size_t>(o.job_entry) + 1);
    entry &e = es.back();
    e.role = role_from(o.job_role);
    e.program = o.programs.front();
    e.allocator = !o.job_allocator.empty() ? o.job_allocator : base_of(e.program);
    if (e.role == role::preloaded) e.preload = o.preloads.front();
    std::vector<std::vector<entry>> entries{es};
    const trace_set &set = o.sets.front();
    std::vector<job> jobs;
    for (size_t f = 0; f < set.files.size(); f++)
        jobs.push_back({0, static_cast<size_t>(o.job_entry), o.job_round, static_cast<int>(f)});
    runner run(o, o.sets, entries, static_cast<int>(jobs.size()));
    std::vector<sample_record> records = run.run(jobs);
    write_file(o.job_result, job_result_json(o, e, records));
    for (const sample_record &r : records)
        if (r.sample.verdict != verdict::ok) return 1;
    return 0;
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
    if (!o.merge.empty()) {
        read_job_results(absolute(o.merge), set_names, entries, records);
    } else {
        for (const trace_set &set : o.sets) {
            set_names.push_back(set.name);
            std::vector<entry> es;
            for (const std::string &p : o.programs) es.push_back({base_of(p), p, "", role::program});
            entries.push_back(es);
        }
        int per_set = static_cast<int>(o.programs.size() + 1 + o.preloads.size());
        int total = 0;
        for (const trace_set &set : o.sets)
            total += per_set * o.repeat * static_cast<int>(set.files.empty() ? 1 : set.files.size());
        runner run(o, o.sets, entries, total);
        // The first round: the programs, then the baselines through the
        // program that ran its own phase soundly in the least time (its phase
        // adds the least to their runs).  Later rounds: all interleaved.
        std::vector<job> jobs;
        for (size_t s = 0; s < o.sets.size(); s++) add_round(jobs, s, o.sets[s], 0, o.programs.size(), 0);
        records = run.run(jobs);
        jobs.clear();
        for (size_t s = 0; s < o.sets.size(); s++) {
            std::vector<double> wall(o.programs.size(), 0);
            std::vector<bool> sound(o.programs.size(), true);
            for (const sample_record &r : records)
                if (r.set == s) {
                    wall[r.entry] += r.wall;
                    if (r.sample.verdict != verdict::ok) sound[r.entry] = false;
                    if (!r.default_tracedir.empty() && o.sets[s].files.empty() && set_names[s] == "default traces")
                        set_names[s] += " in " + r.default_tracedir;
                }
            size_t fastest = 0;
            double best = -1;
            for (size_t p = 0; p < o.programs.size(); p++)
                if (sound[p] && (best < 0 || wall[p] < best)) {
                    fastest = p;
                    best = wall[p];
                }
            for (const entry &b : baselines(o, o.programs[fastest])) entries[s].push_back(b);
            add_round(jobs, s, o.sets[s], o.programs.size(), entries[s].size() - o.programs.size(), 0);
        }
        for (int round = 1; round < o.repeat; round++)
            for (size_t s = 0; s < o.sets.size(); s++) add_round(jobs, s, o.sets[s], 0, entries[s].size(), round);
        std::vector<sample_record> more = run.run(jobs);
        records.insert(records.end(), more.begin(), more.end());
    }
    std::vector<set_result> results = build_results(set_names, entries, records);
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
    for (const set_result &set : results)
        for (const result_row &r : set.rows)
            if (r.verdict != verdict::ok) return 1;
    return 0;
}
