// allocrun-compare: runs allocrun programs over trace sets, each run a child
// process under a timeout, adds the C library's allocator and every
// preloadable allocator installed as baselines, and prints one table per set
// (and, on request, CSV, JSON and an SVG chart).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <CLI/CLI.hpp>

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
    std::string csv, json, chart;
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
trace_set default_set() {
    std::string here = dir_of(absolute("/proc/self/exe"));
    struct stat st;
    if (stat((dir_of(here) + "/CMakeCache.txt").c_str(), &st) != 0) {
        std::string traces = here + "/" ALLOCRUN_COMPARE_TRACES_FROM_BIN;
        if (stat(traces.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::string dir = absolute(traces);
            return {"default traces in " + dir + "/", dir, {}};
        }
    }
    return {"default traces", "", {}};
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
    bool no_preload = false;
    int timeout = 300;
    std::string csv, json, chart;
};

void define_options(CLI::App &app, command_line &c) {
    app.description(
        "Runs each allocrun PROGRAM over the trace sets (default: every executable named *-quiet beside\n"
        "this program and, in a build tree, in the build tree's top folders but for-install/) and\n"
        "prints utilization, throughput and index per allocator, with the C library's allocator and\n"
        "each installed preloadable allocator as baselines.");
    app.add_option("--traces", c.trace_dirs, "a trace set: the default trace files in DIR (repeatable)")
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
    for (const std::string &dir : c.trace_dirs) {
        std::string abs = absolute(dir);
        o.sets.push_back({abs, abs, {}});
    }
    trace_set files{"trace files", "", {}};
    for (const std::string &file : c.trace_files) files.files.push_back(absolute(file));
    if (!files.files.empty()) o.sets.push_back(files);
    if (o.sets.empty()) o.sets.push_back(default_set());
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

// Runs one program over a set (once per file for a file set) and judges it.
class runner {
public:
    runner(const options &o, int total) : opts(o), total(total) {}

    result_row run(const trace_set &set, result_row row, bool libc) {
        std::vector<result_row> per_file;
        size_t runs = set.files.empty() ? 1 : set.files.size();
        for (size_t i = 0; i < runs; i++) {
            child_request request;
            request.program = row.program;
            request.args = {"-v", "-g"};
            if (libc) request.args.push_back("-l");
            if (!set.dir.empty()) request.args.insert(request.args.end(), {"-t", set.dir});
            std::string what = set.name;
            if (!set.files.empty()) {
                request.workdir = dir_of(set.files[i]);
                request.args.insert(request.args.end(), {"-f", base_of(set.files[i])});
                what = set.files[i];
            }
            request.preload = row.preload;
            request.timeout_secs = opts.timeout;
            int n = done + 1, all = total;
            request.progress = [n, all](double secs, unsigned long long bytes) {
                std::fprintf(stderr, "[%d/%d]     still running: %.0f s, %.1f MB of output read\n", n, all, secs,
                             static_cast<double>(bytes) / 1e6);
            };
            std::fprintf(stderr, "[%d/%d] %s on %s ...\n", ++done, total, label(row).c_str(), what.c_str());
            child_outcome outcome = run_child(request);
            result_row r = row;
            if (libc) judge_libc_run(r, outcome, opts.timeout);
            else judge_mm_run(r, outcome, opts.timeout);
            if (r.verdict != verdict::ok && !set.files.empty()) r.detail += " (" + base_of(set.files[i]) + ")";
            std::fprintf(stderr, "[%d/%d] %s: %s (%.1f s)\n", done, total, label(row).c_str(),
                         r.verdict == verdict::ok ? "ok" : r.detail.c_str(), outcome.wall_secs);
            if (r.verdict != verdict::ok && !outcome.stderr_tail.empty() && r.verdict != verdict::timed_out)
                std::fprintf(stderr, "    its standard error ended with:\n%s\n", indent_tail(outcome.stderr_tail).c_str());
            wall += outcome.wall_secs;
            per_file.push_back(std::move(r));
        }
        return set.files.empty() ? per_file.front() : combine_runs(per_file);
    }

    double last_wall() {
        double w = wall;
        wall = 0;
        return w;
    }

private:
    static std::string label(const result_row &r) {
        return r.role == role::preloaded ? r.allocator + " preloaded into " + base_of(r.program)
               : r.role == role::libc    ? "libc malloc via " + base_of(r.program)
                                         : r.allocator;
    }
    static std::string indent_tail(const std::string &tail) {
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

    const options &opts;
    int total;
    int done = 0;
    double wall = 0;
};

set_result compare_set(const options &o, const trace_set &set, runner &run) {
    set_result out{set.name, {}};
    // The baselines run through the program that ran its own phase soundly
    // in the least time: its phase adds the least to their runs.
    size_t fastest = 0;
    double fastest_wall = -1;
    for (size_t i = 0; i < o.programs.size(); i++) {
        result_row row;
        row.allocator = base_of(o.programs[i]);
        row.program = o.programs[i];
        out.rows.push_back(run.run(set, row, false));
        if (set.dir.empty() && set.files.empty() && out.name == set.name && !out.rows.back().default_tracedir.empty())
            out.name += " in " + out.rows.back().default_tracedir;
        double wall = run.last_wall();
        if (out.rows.back().verdict == verdict::ok && (fastest_wall < 0 || wall < fastest_wall)) {
            fastest = i;
            fastest_wall = wall;
        }
    }
    result_row libc;
    libc.allocator = "libc malloc";
    libc.program = o.programs[fastest];
    libc.role = role::libc;
    out.rows.push_back(run.run(set, libc, true));
    for (const std::string &lib : o.preloads) {
        result_row pre;
        pre.allocator = library_name(lib);
        pre.program = o.programs[fastest];
        pre.preload = lib;
        pre.role = role::preloaded;
        out.rows.push_back(run.run(set, pre, true));
    }
    return out;
}

void write_file(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) die(path + ": " + std::strerror(errno));
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) die(path + ": " + std::strerror(errno));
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
    int runs_per_set = static_cast<int>(o.programs.size() + 1 + o.preloads.size());
    int total = 0;
    for (const trace_set &set : o.sets) total += runs_per_set * static_cast<int>(set.files.empty() ? 1 : set.files.size());
    runner run(o, total);
    std::vector<set_result> results;
    for (const trace_set &set : o.sets) {
        results.push_back(compare_set(o, set, run));
        if (results.size() > 1) std::fputc('\n', stdout);
        std::fputs(render_table(results.back()).c_str(), stdout);
        std::fflush(stdout);
        out_check();  // no more runs into a dead stream
    }
    if (!o.csv.empty()) write_file(o.csv, render_csv(results));
    if (!o.json.empty()) write_file(o.json, render_json(results));
    if (!o.chart.empty()) write_file(o.chart, render_svg(results));
    for (const set_result &set : results)
        for (const result_row &r : set.rows)
            if (r.verdict != verdict::ok) return 1;
    return 0;
}
