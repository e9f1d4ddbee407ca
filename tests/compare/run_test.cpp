// Whole runs of allocrun-compare against stand-in programs: one sound, one
// with correctness errors, one that crashes, one that sleeps past the
// timeout, with a preloaded baseline; and a set of single trace files whose
// names would mean something to a shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include <csignal>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/compare/child_run.h"
#include "tools/compare/render.h"

namespace {

using namespace compare;
namespace fs = std::filesystem;

struct compare_run {
    child_outcome outcome;
    std::string out;
};

// A run of stand-in programs times its baselines in the stand-in's -l phase
// (whose canned table the expectations hold), not through allocrun-malloc.
compare_run run_compare(std::vector<std::string> args) {
    for (const std::string &a : args)
        if (a.rfind(COMPARE_FAKES, 0) == 0) {
            args.insert(args.begin(), "--no-malloc-program");
            break;
        }
    child_request request;
    request.program = COMPARE_PROGRAM;
    request.args = std::move(args);
    request.timeout_secs = 60;
    request.keep_stdout = true;
    compare_run r{run_child(request), ""};
    r.out = r.outcome.stdout_text;
    return r;
}

fs::path scratch(const char *name) {
    fs::path dir =
        fs::temp_directory_path() / (std::string("allocrun-compare-test-") + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string fake(const char *mode) { return std::string(COMPARE_FAKES) + "/allocrun-" + mode; }

std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One element of a chart: its name, attributes and text (entities decoded).
struct svg_element {
    std::string name;
    std::map<std::string, std::string> attrs;
    std::string text;
};

// Reads a chart as XML, as strictly as a generated file deserves: one root,
// every element closed in order, attribute values quoted, '<' and '&' in
// text and values only as the predefined entities.  The elements come out
// in document order; the result is "" or what is wrong.
std::string parse_svg(const std::string &s, std::vector<svg_element> &out) {
    std::vector<size_t> open;
    size_t pos = 0;
    bool root_done = false;
    auto decoded = [&](char stop, std::string &into) -> std::string {
        static const std::pair<const char *, char> entities[] = {{"&amp;", '&'},
                                                                 {"&lt;", '<'},
                                                                 {"&gt;", '>'},
                                                                 {"&quot;", '"'},
                                                                 {"&apos;", '\''}};
        while (pos < s.size() && s[pos] != stop) {
            if (s[pos] == '<' && stop != '<') return "'<' in an attribute value";
            if (s[pos] != '&') {
                into += s[pos++];
                continue;
            }
            bool known = false;
            for (auto [entity, c] : entities)
                if (s.compare(pos, std::strlen(entity), entity) == 0) {
                    into += c;
                    pos += std::strlen(entity);
                    known = true;
                    break;
                }
            if (!known) return "a bare '&' at " + std::to_string(pos);
        }
        return "";
    };
    auto name_at = [&] {
        size_t from = pos;
        while (pos < s.size() && (std::isalnum(static_cast<unsigned char>(s[pos])) || s[pos] == '-')) pos++;
        return s.substr(from, pos - from);
    };
    while (pos < s.size()) {
        if (s[pos] != '<') {
            std::string text;
            if (std::string err = decoded('<', text); !err.empty()) return err;
            if (open.empty() && text.find_first_not_of(" \n") != std::string::npos)
                return "text outside the root: " + text;
            if (!open.empty()) out[open.back()].text += text;
            continue;
        }
        pos++;
        if (s[pos] == '/') {
            pos++;
            std::string name = name_at();
            if (open.empty() || out[open.back()].name != name || s[pos] != '>') return "a stray </" + name + ">";
            pos++;
            open.pop_back();
            root_done = open.empty();
            continue;
        }
        if (root_done || (open.empty() && !out.empty())) return "a second root";
        svg_element e;
        e.name = name_at();
        if (e.name.empty()) return "a tag without a name at " + std::to_string(pos);
        for (;;) {
            while (s[pos] == ' ') pos++;
            if (s.compare(pos, 2, "/>") == 0 || s[pos] == '>') break;
            std::string attr = name_at();
            if (attr.empty() || s.compare(pos, 2, "=\"") != 0) return "a malformed attribute in <" + e.name + ">";
            pos += 2;
            std::string value;
            if (std::string err = decoded('"', value); !err.empty()) return err;
            if (pos == s.size()) return "an unterminated attribute value";
            pos++;
            if (!e.attrs.emplace(attr, value).second) return "attribute " + attr + " twice";
        }
        out.push_back(e);
        if (s[pos] == '>') open.push_back(out.size() - 1);
        else root_done = open.empty();
        pos += s[pos] == '>' ? 1 : 2;
    }
    if (!open.empty()) return "<" + out[open.back()].name + "> never closed";
    if (out.empty()) return "no element";
    return "";
}

TEST(CompareRun, ShowsEachFailureApartFromTheNumbers) {
    fs::path dir = scratch("default");
    compare_run r = run_compare({"--timeout", "1", "--preload", COMPARE_PRELOAD, "--csv", (dir / "r.csv").string(),
                                 "--json", (dir / "r.json").string(), "--chart", (dir / "r.svg").string(), fake("good"),
                                 fake("bad"), fake("crash"), fake("slow")});
    EXPECT_EQ(r.outcome.how, child_outcome::end::exited);
    EXPECT_EQ(r.outcome.code, 1) << "a run failed";
    EXPECT_EQ(
        r.out,
        "Trace set: default traces in /fake/traces/\n"
        "allocator                       util    Kops/s  index  vs libc  geo mean  status\n"
        "allocrun-good                    92%      3847     95    0.25x     0.26x  ok\n"
        "allocrun-bad                       -         -      -        -         -  failed: 1 error, first at [trace "
        "1, line 12]: mm_malloc failed.\n"
        "allocrun-crash                     -         -      -        -         -  crashed: SIGSEGV (Segmentation "
        "fault)\n"
        "allocrun-slow                      -         -      -        -         -  timed out after 1 s\n"
        "libc malloc (baseline)  not measured     15389      -    1.00x     1.00x  ok\n"
        "fake (preloaded)        not measured     30779      -    2.00x     2.00x  ok\n");
    EXPECT_LT(r.outcome.wall_secs, 20) << "the sleeping program was not killed in time";
    EXPECT_NE(r.outcome.stderr_tail.find("[6/6]"), std::string::npos) << "progress on standard error";
    std::string csv = slurp(dir / "r.csv");
    EXPECT_NE(csv.find("default traces in /fake/traces/,total,,fake,preloaded,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("default traces in /fake/traces/,1,cccp-bal.rep,allocrun-good,program,"), std::string::npos)
        << csv;
    EXPECT_NE(slurp(dir / "r.json").find("\"status\": \"timed out\""), std::string::npos);
    // The chart: well-formed, a label per allocator, a bar for each measured
    // run, and each failure's reason in place of its bars.
    std::string svg = slurp(dir / "r.svg");
    std::vector<svg_element> chart;
    ASSERT_EQ(parse_svg(svg, chart), "") << svg;
    EXPECT_EQ(chart[0].name, "svg");
    EXPECT_EQ(chart[0].attrs["xmlns"], "http://www.w3.org/2000/svg");
    std::vector<std::string> texts;
    size_t bars = 0, axes = 0;
    for (const svg_element &e : chart) {
        if (e.name == "text") texts.push_back(e.text);
        auto cls = e.attrs.find("class");
        std::string c = cls == e.attrs.end() ? "" : cls->second;
        if (e.name == "rect" && (c == "bar" || c == "bar baseline")) bars++;
        if (e.name == "line" && c == "axis") axes++;
    }
    EXPECT_EQ(bars, 3u + 1u) << "three throughput bars and one utilization bar";
    EXPECT_EQ(axes, 2u);
    for (const char *want :
         {"Throughput: default traces in /fake/traces/", "Utilization: default traces in /fake/traces/",
          "allocrun-good", "3847", "92%", "failed: 1 error, first at [trace 1, line 12]: mm_malloc failed.",
          "crashed: SIGSEGV (Segmentation fault)", "timed out after 1 s", "libc malloc (baseline)", "15389",
          "not measured", "fake (preloaded)", "30779", "Kops/s: thousands of operations per second, one round", "0%",
          "100%"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want;
    fs::remove_all(dir);
}

TEST(CompareRun, RunsEachTraceFileInItsDirectoryWithItsNameVerbatim) {
    fs::path dir = scratch("files");
    const fs::path a = dir / "plain.rep", b = dir / "odd name;$(touch pwned).rep";
    std::ofstream(a) << "0\n1\n0\n1\n";
    std::ofstream(b) << "0\n1\n0\n1\n";
    compare_run r = run_compare({"--no-preload", "-f", a.string(), "-f", b.string(), fake("good")});
    EXPECT_EQ(r.outcome.code, 0) << r.outcome.stderr_tail;
    EXPECT_EQ(r.out,
              "Trace set: trace files\n"
              "allocator                       util    Kops/s  index  vs libc  geo mean  status\n"
              "allocrun-good                    80%      2847     88    0.23x     0.23x  ok\n"
              "libc malloc (baseline)  not measured     12653      -    1.00x     1.00x  ok\n");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    fs::remove_all(dir);
}

// --traces DIR takes every trace in the folder, whatever its names: plain
// *.rep files and zstd-compressed files by their magic number, each run on
// its own; notes, other files and subfolders stay out.
TEST(CompareRun, RunsEveryTraceInAFolder) {
    fs::path dir = scratch("folder");
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "a.rep") << "0\n1\n0\n1\n";
    std::ofstream(dir / "sub" / "c.rep") << "0\n1\n0\n1\n";
    std::ofstream(dir / "README.md") << "notes\n";
    std::ofstream(dir / "b.trace", std::ios::binary) << std::string("\x28\xb5\x2f\xfd", 4) << "frame";
    compare_run r = run_compare({"--no-preload", "--traces", dir.string(), fake("good")});
    EXPECT_EQ(r.outcome.code, 0) << r.outcome.stderr_tail;
    const std::string log = r.outcome.stderr_tail;
    EXPECT_NE(log.find("on " + (dir / "a.rep").string() + " ..."), std::string::npos) << log;
    EXPECT_NE(log.find("on " + (dir / "b.trace").string() + " ..."), std::string::npos) << log;
    EXPECT_EQ(log.find("README.md"), std::string::npos) << log;
    EXPECT_EQ(log.find("c.rep"), std::string::npos) << log;
    EXPECT_NE(r.out.find("allocrun-good                    80%      2847     88"), std::string::npos) << r.out;
    fs::remove_all(dir / "a.rep");
    fs::remove_all(dir / "b.trace");
    r = run_compare({"--no-preload", "--traces", dir.string(), fake("good")});
    EXPECT_EQ(r.outcome.code, 2);
    EXPECT_NE(r.outcome.stderr_tail.find(": no traces"), std::string::npos) << r.outcome.stderr_tail;
    fs::remove_all(dir);
}

TEST(CompareRun, ReportsAFileThatTheProgramCannotOpen) {
    fs::path dir = scratch("missing");
    const fs::path a = dir / "gone.rep";
    std::ofstream(a) << "0\n";
    child_request request;
    request.program = fake("good");
    request.args = {"-v", "-g", "-f", "gone.rep"};  // run elsewhere: ./gone.rep is missing there
    request.workdir = "/";
    child_outcome o = run_child(request);
    EXPECT_EQ(o.how, child_outcome::end::exited);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.report.last_line, "Could not open ./gone.rep in read_trace: No such file or directory");
    request.program = (dir / "no-such-program").string();
    EXPECT_EQ(run_child(request).how, child_outcome::end::not_started);
    fs::remove_all(dir);
}

// The time limit sends SIGTERM first: a program that says where it was
// stuck has that in its row; one that ignores SIGTERM is killed soon after.
TEST(CompareRun, ATimedOutRowSaysWhereTheProgramWasStuck) {
    compare_run r = run_compare({"--timeout", "1", "--no-preload", fake("stuck"), fake("deaf"), fake("good")});
    EXPECT_EQ(r.outcome.code, 1);
    EXPECT_EQ(r.out,
              "Trace set: default traces in /fake/traces/\n"
              "allocator                       util    Kops/s  index  vs libc  geo mean  status\n"
              "allocrun-stuck                     -         -      -        -         -  timed out after 1 s in the "
              "correctness replay of trace 2 (cp-decl-bal.rep), at line 1712: r 40 96\n"
              "allocrun-deaf                      -         -      -        -         -  timed out after 1 s\n"
              "allocrun-good                    92%      3847     95    0.25x     0.26x  ok\n"
              "libc malloc (baseline)  not measured     15389      -    1.00x     1.00x  ok\n");
    EXPECT_LT(r.outcome.wall_secs, 20);

    child_request request;
    request.program = fake("deaf");
    request.timeout_secs = 1;
    child_outcome o = run_child(request);
    EXPECT_EQ(o.how, child_outcome::end::timed_out);
    EXPECT_GE(o.wall_secs, 2.9) << "SIGKILL only after the grace period";
    EXPECT_LT(o.wall_secs, 6);
    request.program = fake("stuck");
    o = run_child(request);
    EXPECT_EQ(o.how, child_outcome::end::timed_out);
    EXPECT_LT(o.wall_secs, 2.9) << "ended by SIGTERM, before the grace period ran out";
    EXPECT_NE(o.stderr_tail.find("interrupted by SIGTERM"), std::string::npos) << o.stderr_tail;
}

// A time limit is whole seconds from 1 to a day; anything else is refused
// before a run, in CLI11's form.
TEST(CompareRun, RefusesATimeLimitThatIsNotWholeSecondsWithinADay) {
    for (const char *bad : {"inf", "1e400", "1e10", "nan", "0", "-5", "1.5", "86401", "ten"}) {
        compare_run r = run_compare({"--timeout", bad, "--no-preload", fake("good")});
        EXPECT_EQ(r.outcome.how, child_outcome::end::exited) << bad;
        EXPECT_EQ(r.outcome.code, 105) << bad << ": " << r.outcome.stderr_tail;
        EXPECT_EQ(r.outcome.stderr_tail, "--timeout: Value " + std::string(bad) +
                                             " not in range 1 to 86400\nRun with --help for more information.\n");
        EXPECT_EQ(r.out, "") << bad;
    }
    compare_run r = run_compare({"--timeout", "86400", "--no-preload", fake("good")});
    EXPECT_EQ(r.outcome.code, 0) << r.outcome.stderr_tail;
}

// However long the limit handed to a child run, it is no overflow and no
// instant timeout.
TEST(CompareRun, AChildRunTakesAnyTimeLimit) {
    for (double limit : {double(INFINITY), 1e300, 1e10, -1.0, double(NAN)}) {
        child_request request;
        request.program = fake("good");
        request.timeout_secs = limit;
        request.progress_secs = limit;
        child_outcome o = run_child(request);
        if (std::isnan(limit) || limit < 0) {
            EXPECT_EQ(o.how, child_outcome::end::timed_out) << limit;  // no time at all
        } else {
            EXPECT_EQ(o.how, child_outcome::end::exited) << limit;
            EXPECT_EQ(o.code, 0) << limit;
        }
    }
}

// A file that the dynamic loader cannot preload is refused before any run:
// the loader would go on without it, and the C library's allocator would be
// measured under its name.
TEST(CompareRun, RefusesAPreloadThatTheLoaderCannotLoad) {
    const std::string fixtures = COMPARE_FIXTURES;
    const struct {
        std::string lib;
        const char *reason;
    } cases[] = {
        {fixtures + "/empty.so", "file too short"},
        {fixtures + "/ok_run.txt", "invalid ELF header"},
        {fixtures, "cannot read file data"},
    };
    for (const auto &c : cases) {
        compare_run r = run_compare({"--preload", c.lib, fake("good")});
        EXPECT_EQ(r.outcome.how, child_outcome::end::exited) << c.lib;
        EXPECT_EQ(r.outcome.code, 2) << c.lib;
        EXPECT_EQ(r.outcome.stderr_tail,
                  "allocrun-compare: --preload " + c.lib + ": not a loadable library (" + c.reason + ")\n");
        EXPECT_EQ(r.out, "") << c.lib;
    }
}

// A copy outside the build tree, as installed: it runs the programs beside it
// over the installed traces, both found from where it lies, and reaches
// nothing of the build tree it was built in.
TEST(CompareRun, AnInstalledCopyRunsTheProgramsBesideItOverTheInstalledTraces) {
    fs::path dir = scratch("installed");
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "share/allocrun/traces");
    fs::copy_file(COMPARE_PROGRAM, dir / "bin" / "allocrun-compare");
    fs::copy_file(fake("good"), dir / "bin" / "allocrun-good-quiet");
    child_request request;
    request.program = (dir / "bin" / "allocrun-compare").string();
    request.args = {"--no-preload", "--csv", (dir / "r.csv").string()};
    request.timeout_secs = 60;
    child_outcome o = run_child(request);
    EXPECT_EQ(o.code, 0) << o.stderr_tail;
    const std::string set = "default traces in " + (dir / "share/allocrun/traces/").string(),
                      program = (dir / "bin/allocrun-good-quiet").string();
    std::string csv = slurp(dir / "r.csv");
    EXPECT_NE(csv.find("\n" + set + ",total,,allocrun-good-quiet,program," + program +
                       ",,ok,,1,92,92,92,3847,3847,3847,95,"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\n" + set + ",total,,libc malloc,baseline," + program + ",,ok,,1,,,,15389,"), std::string::npos)
        << csv;
    fs::remove_all(dir);
}

// In a build tree: every *-quiet program in the tree's top folders (the
// README's my-allocrun-quiet among them), never the install copies nor the
// faithful programs, and the progress says which came from where.
TEST(CompareRun, InABuildTreeRunsEveryQuietProgramOfItsTopFolders) {
    fs::path dir = scratch("tree");
    for (const char *sub : {"tools", "allocators", "examples", "for-install"}) fs::create_directories(dir / sub);
    std::ofstream(dir / "CMakeCache.txt") << "# a build tree\n";
    fs::copy_file(COMPARE_PROGRAM, dir / "tools" / "allocrun-compare");
    fs::copy_file(fake("good"), dir / "allocators" / "allocrun-good-quiet");
    fs::copy_file(fake("good"), dir / "allocators" / "allocrun-good");
    fs::copy_file(fake("good"), dir / "examples" / "my-allocrun-quiet");
    fs::copy_file(fake("bad"), dir / "for-install" / "allocrun-bad-quiet");
    child_request request;
    request.program = (dir / "tools" / "allocrun-compare").string();
    request.args = {"--no-preload"};
    request.timeout_secs = 60;
    request.keep_stdout = true;
    child_outcome o = run_child(request);
    EXPECT_EQ(o.code, 0) << o.stderr_tail;
    EXPECT_EQ(o.stdout_text,
              "Trace set: default traces in /fake/traces/\n"
              "allocator                       util    Kops/s  index  vs libc  geo mean  status\n"
              "allocrun-good-quiet              92%      3847     95    0.25x     0.26x  ok\n"
              "my-allocrun-quiet                92%      3847     95    0.25x     0.26x  ok\n"
              "libc malloc (baseline)  not measured     15389      -    1.00x     1.00x  ok\n");
    EXPECT_NE(o.stderr_tail.find("programs in " + (dir / "allocators").string() + ": allocrun-good-quiet\n"),
              std::string::npos)
        << o.stderr_tail;
    EXPECT_NE(o.stderr_tail.find("programs in " + (dir / "examples").string() + ": my-allocrun-quiet\n"),
              std::string::npos)
        << o.stderr_tail;
    fs::remove_all(dir / "allocators");
    fs::remove_all(dir / "examples");
    o = run_child(request);
    EXPECT_EQ(o.how, child_outcome::end::exited);
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.stderr_tail.find("no programs named *-quiet"), std::string::npos) << o.stderr_tail;
    fs::remove_all(dir);
}

// A real program, trace lines and all, through the same road.
TEST(CompareRun, ReadsTheReportOfARealProgram) {
    fs::path dir = scratch("real");
    compare_run r =
        run_compare({"--no-preload", "--csv", (dir / "r.csv").string(), "-f", COMPARE_EXAMPLE_TRACE, COMPARE_EXAMPLE});
    EXPECT_EQ(r.outcome.code, 0) << r.outcome.stderr_tail;
    std::string csv = slurp(dir / "r.csv");
    // 99: the example allocator's utilization on coalesce.rep, as its report shows it.
    EXPECT_NE(csv.find("trace files,0,coalesce.rep,allocrun-example,program," + std::string(COMPARE_EXAMPLE) +
                       ",,ok,,1,99,"),
              std::string::npos)
        << csv;
    // The C library's allocator through allocrun-malloc: checked, with a utilization.
    EXPECT_NE(csv.find("trace files,0,coalesce.rep,libc malloc,baseline," + std::string(COMPARE_MALLOC) + ",,ok,,1,"),
              std::string::npos)
        << csv;
    EXPECT_EQ(csv.find("trace files,0,coalesce.rep,libc malloc,baseline," + std::string(COMPARE_MALLOC) + ",,ok,,1,,"),
              std::string::npos)
        << csv;
    fs::remove_all(dir);
}

// A preloaded allocator that hands out overlapping blocks fails as a program
// would, with its first error at its trace line; the C library's passes.
TEST(CompareRun, ABrokenPreloadedAllocatorFailsWithItsFirstError) {
    compare_run r = run_compare({"--preload", COMPARE_BROKEN_OVERLAP, "-f", COMPARE_FAULTS_TRACE, COMPARE_EXAMPLE});
    EXPECT_EQ(r.outcome.code, 1) << r.outcome.stderr_tail;
    EXPECT_NE(r.out.find("malloc_broken_overlap (preloaded)             -         -      -        -         -  failed: "
                         "1 error, first at [trace 0, line 7]: Payload"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nlibc malloc (baseline)  "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not measured"), std::string::npos) << "the C library's utilization is measured: " << r.out;
}

// ALLOCRUN_HEAP_TRACE: the utilization replay writes the heap size and the
// live bytes over the trace, at most 500 points ending at the last
// operation, live never above heap; the program's output stays the same.
TEST(CompareRun, AProgramWritesTheHeapOverTimeWhenAsked) {
    fs::path dir = scratch("heap");
    {
        std::ofstream big(dir / "big.rep");
        big << "0\n2000\n4000\n1\n";
        for (int i = 0; i < 2000; i++) big << "a " << i << " " << 16 + i % 200 << "\n";
        for (int i = 0; i < 2000; i++) big << "f " << i << "\n";
    }
    child_request request;
    request.program = COMPARE_EXAMPLE;
    request.args = {"-f", "big.rep"};
    request.workdir = dir.string();
    request.keep_stdout = true;
    child_outcome plain = run_child(request);
    ASSERT_EQ(plain.code, 0) << plain.stdout_text << plain.stderr_tail;
    request.env = {"ALLOCRUN_HEAP_TRACE=" + (dir / "heap.txt").string()};
    child_outcome traced = run_child(request);
    // The report, without the trace lines' addresses (which move from run to run).
    auto report = [](const std::string &out) {
        std::istringstream lines(out);
        std::string kept;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("0x", 0) != 0) kept += line + "\n";
        return kept;
    };
    EXPECT_EQ(report(traced.stdout_text), report(plain.stdout_text));
    EXPECT_NE(report(plain.stdout_text).find("Perf index"), std::string::npos);
    std::istringstream in(slurp(dir / "heap.txt"));
    std::string word;
    int ops = 0;
    in >> word >> ops;
    EXPECT_EQ(word, "trace");
    EXPECT_EQ(ops, 4000);
    long long op = -1, heap = 0, live = 0, last_op = -1, points = 0, peak = 0;
    while (in >> op >> heap >> live) {
        EXPECT_GT(op, last_op);
        EXPECT_LE(live, heap) << "at op " << op;
        last_op = op;
        peak = std::max(peak, live);
        points++;
    }
    EXPECT_EQ(last_op, 3999);
    EXPECT_EQ(live, 0) << "all freed at the end";
    EXPECT_LE(points, 501);
    EXPECT_GE(points, 400);
    EXPECT_GT(peak, 2000 * 16);
    fs::remove_all(dir);
}

// Traces of no operations, through a real program: zeros, never a NaN.
TEST(CompareRun, TracesOfNoOperationsScoreZero) {
    fs::path dir = scratch("empty");
    std::ofstream(dir / "a.rep") << "0 1 0 1\n";
    std::ofstream(dir / "b.rep") << "0 1 0 1\n";
    compare_run r =
        run_compare({"--no-preload", "-f", (dir / "a.rep").string(), "-f", (dir / "b.rep").string(), COMPARE_EXAMPLE});
    EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("inf"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nallocrun-example                  0%         0      0        -         -  ok\n"),
              std::string::npos)
        << r.out;
    fs::remove_all(dir);
}

// A stop by SIGINT, SIGTERM or SIGHUP, to the process or to its group: the
// running measurement ends with everything it started, no temporary file
// stays, the reports hold what finished, marked incomplete, standard error
// says so, and the tool dies of the signal.
TEST(CompareRun, AStopKeepsWhatFinishedAndLeavesNothingRunning) {
    const struct {
        int sig;
        bool group;
    } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, true}};
    for (const auto &c : cases) {
        fs::path dir = scratch("stop");
        fs::create_directories(dir / "tmp");
        std::string mark = "ALLOCRUN_STOP_TEST=" + std::to_string(getpid()) + "-" + std::to_string(c.sig);
        std::vector<std::string> args{COMPARE_PROGRAM,
                                      "--no-malloc-program",
                                      "--no-preload",
                                      "--timeout",
                                      "100",
                                      "--csv",
                                      (dir / "r.csv").string(),
                                      "--json",
                                      (dir / "r.json").string(),
                                      "--html",
                                      (dir / "r.html").string(),
                                      fake("good"),
                                      fake("slow")};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string tmpdir = "TMPDIR=" + (dir / "tmp").string();
        std::vector<char *> envp{mark.data(), tmpdir.data(), nullptr};
        std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            freopen(out.c_str(), "w", stdout);
            freopen(err.c_str(), "w", stderr);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // Until the sleeping program runs: its progress line.
        for (int i = 0; i < 200 && slurp(err).find("allocrun-slow on") == std::string::npos; i++) usleep(50000);
        usleep(300000);
        kill(c.group ? -pid : pid, c.sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << c.sig << ": status " << status;
        std::string table = slurp(out), log = slurp(err);
        EXPECT_NE(table.find("\nallocrun-good                    92%      3847"), std::string::npos) << table;
        EXPECT_NE(table.find("\nallocrun-slow                      -         -      -        -         -  not run\n"),
                  std::string::npos)
            << table;
        std::string why = std::string("stopped by SIG") + sigabbrev_np(c.sig) + " after 1 of 3 runs";
        EXPECT_NE(table.find("Incomplete: " + why + ".\n"), std::string::npos) << table;
        EXPECT_NE(log.find("allocrun-compare: " + why +
                           "; the table and the files hold what finished, marked incomplete\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(slurp(dir / "r.csv").find(",ok,,1,92,92,92,3847,3847,3847,95,,,,,,20971520,," + why + "\n"),
                  std::string::npos)
            << slurp(dir / "r.csv");
        EXPECT_NE(slurp(dir / "r.json").find("\"incomplete\": \"" + why + "\""), std::string::npos);
        EXPECT_NE(slurp(dir / "r.html").find("<b>Incomplete:</b> " + why), std::string::npos);
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "a temporary file was left";
        for (const auto &f : fs::directory_iterator(dir))
            EXPECT_EQ(f.path().filename().string().rfind(".r.", 0), std::string::npos) << f.path();
        // Nothing it started runs on: no process carries the mark.
        usleep(200000);
        for (const auto &p : fs::directory_iterator("/proc")) {
            std::string env = slurp(p.path() / "environ");
            for (char &ch : env)
                if (ch == '\0') ch = '\n';
            EXPECT_EQ(env.find(mark + "\n"), std::string::npos) << "still running: " << slurp(p.path() / "cmdline");
        }
        fs::remove_all(dir);
    }
}

// Every output path is checked before the first run: a regular file or a new
// name in a folder that exists; a good file is never replaced by a report
// that was not written whole.
TEST(CompareRun, RefusesAnOutputPathBeforeAnyRun) {
    fs::path dir = scratch("paths");
    const struct {
        std::string option, path, why;
    } cases[] = {
        {"--html", (dir / "no-such-folder" / "r.html").string(), "no folder " + (dir / "no-such-folder").string()},
        {"--csv", dir.string(), "a folder, not a file"},
        {"--json", "/dev/null", "not a regular file"},
        {"--chart", (dir / "r.svg/").string(), "a folder, not a file"},
    };
    for (const auto &c : cases) {
        compare_run r = run_compare({c.option, c.path, "--no-preload", fake("good")});
        EXPECT_EQ(r.outcome.code, 2) << c.path;
        EXPECT_EQ(r.outcome.stderr_tail.rfind("allocrun-compare: " + c.option + " " + c.path + ": " + c.why, 0), 0u)
            << r.outcome.stderr_tail;
        EXPECT_EQ(r.outcome.stderr_tail.find("[1/"), std::string::npos) << "refused after a run";
        EXPECT_EQ(r.out, "");
    }
    // A write that fails leaves the earlier file as it was, and no temporary file.
    std::ofstream(dir / "good.csv") << "earlier\n";
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    if (access(dir.c_str(), W_OK) != 0) {  // not as root
        compare_run r = run_compare({"--csv", (dir / "good.csv").string(), "--no-preload", fake("good")});
        EXPECT_EQ(r.outcome.code, 2);
        EXPECT_EQ(slurp(dir / "good.csv"), "earlier\n");
    }
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

// --from rebuilds every report from a results file, running nothing: the
// same table, CSV and page as the run that wrote it; and a --baseline is
// read with a bound, its format and values checked, and what is wrong said.
TEST(CompareRun, RebuildsEveryReportFromItsJsonAndChecksABaseline) {
    fs::path dir = scratch("from");
    compare_run first =
        run_compare({"--repeat", "2", "--preload", COMPARE_PRELOAD, "--csv", (dir / "a.csv").string(), "--json",
                     (dir / "a.json").string(), "--html", (dir / "a.html").string(), fake("good"), fake("crash")});
    ASSERT_EQ(first.outcome.code, 1) << first.outcome.stderr_tail;
    compare_run again = run_compare({"--from", (dir / "a.json").string(), "--csv", (dir / "b.csv").string(), "--json",
                                     (dir / "b.json").string(), "--html", (dir / "b.html").string(), "--chart",
                                     (dir / "b.svg").string(), "--baseline", (dir / "a.json").string()});
    EXPECT_EQ(again.outcome.code, 1) << again.outcome.stderr_tail;
    EXPECT_EQ(again.outcome.stderr_tail, "") << "nothing run";
    EXPECT_EQ(again.out.substr(0, first.out.size()), first.out);
    EXPECT_NE(again.out.find("Against " + (dir / "a.json").string() + ":\n"), std::string::npos);
    EXPECT_EQ(slurp(dir / "b.csv"), slurp(dir / "a.csv"));
    EXPECT_EQ(slurp(dir / "b.json"), slurp(dir / "a.json"));
    std::string page = slurp(dir / "b.html");
    EXPECT_NE(page.find("crashed: SIGSEGV (Segmentation fault)"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "b.svg"));

    std::string good = slurp(dir / "a.json");
    // The file with the first number that starts with `from` (a key and the
    // number's first digits) replaced whole by `to`.
    auto with = [&](const std::string &from, const std::string &to) {
        std::string t = good;
        size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) t.replace(at, t.find_first_of(",\n", at) - at, to);
        return t;
    };
    const struct {
        std::string name, text, why;
    } cases[] = {
        {"other.json", "{\"format\": \"something else 1\", \"trace_sets\": []}",
         "not a results file of allocrun-compare (--json): its format is not \"allocrun-compare results 2\" or 3"},
        {"garbage.json", "[1, 2", "not JSON: not a results file of allocrun-compare (--json)"},
        {"min-above-max.json", with("\"min\": 3847.33", "\"min\": 99999.0"),
         "trace_sets[0].results[0].kops_range: min 99999 above max 3847.33"},
        {"huge.json",
         with("\"median\": 3847.33", "\"median\": 123456789012345678901234567890123456789012345678901234567890123"),
         "trace_sets[0].results[0].kops_range: median 1.23457e+62 is impossible"},
    };
    for (const auto &c : cases) {
        std::ofstream(dir / c.name) << c.text;
        compare_run r = run_compare({"--baseline", (dir / c.name).string(), "--no-preload", fake("good")});
        EXPECT_EQ(r.outcome.code, 2) << c.name;
        EXPECT_EQ(r.outcome.stderr_tail, "allocrun-compare: " + (dir / c.name).string() + ": " + c.why + "\n");
        EXPECT_EQ(r.out, "");
    }
    for (const auto &[path, why] : {std::pair<std::string, std::string>{"/dev/zero", "not a regular file"},
                                    {dir.string(), "a folder, not a results file"}}) {
        compare_run r = run_compare({"--baseline", path, "--no-preload", fake("good")});
        EXPECT_EQ(r.outcome.code, 2) << path;
        EXPECT_EQ(r.outcome.stderr_tail, "allocrun-compare: " + path + ": " + why + "\n");
    }
    fs::remove_all(dir);
}

// A preloaded library that replaces no allocator function would measure the
// C library's allocator under its name: refused.
TEST(CompareRun, RefusesAPreloadThatReplacesNoAllocatorFunction) {
    compare_run r = run_compare({"--preload", COMPARE_NO_ALLOCATOR, fake("good")});
    EXPECT_EQ(r.outcome.code, 2);
    EXPECT_EQ(r.outcome.stderr_tail.rfind("allocrun-compare: --preload " + std::string(COMPARE_NO_ALLOCATOR) +
                                              ": replaces no allocator function",
                                          0),
              0u)
        << r.outcome.stderr_tail;
    EXPECT_EQ(r.out, "");
}

// A simulated-heap run that fails because the heap is full: its row names
// the setting that would hold the trace, and the capacity is recorded.
TEST(CompareRun, AFullHeapRowNamesTheSettingThatHoldsTheTrace) {
    fs::path dir = scratch("full");
    unsetenv("ALLOCRUN_HEAP_SIZE");
    compare_run r =
        run_compare({"--no-preload", "--csv", (dir / "r.csv").string(), "-f", COMPARE_NEEDS_24M, COMPARE_EXAMPLE});
    EXPECT_EQ(r.outcome.code, 1);
    EXPECT_NE(r.out.find("failed: 1 error, first at [trace 0, line "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(
                  "]: mm_malloc failed.; the heap of 20 MiB is full; this trace needs at least 25165836 bytes: try "
                  "ALLOCRUN_HEAP_SIZE=49M (needs-24m.rep)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(slurp(dir / "r.csv").find(",20971520,,\n"), std::string::npos) << slurp(dir / "r.csv");
    fs::remove_all(dir);
}

// A replay too fast to time (0 s, Kops printed as an infinity) is no fault:
// the row is ok, its throughput shown as too fast to measure.
TEST(CompareRun, AReplayTimedAtZeroSecondsIsTooFastNotAFailure) {
    run_report rep = parse_report(
        "Results for mm malloc:\ntrace  valid  util     ops      secs\t  Kops\n"
        " 0       yes   50%       5  0.000000\t   inf\nTotal            50%       5  0.000000\t   inf\n\n"
        "Perf index = 30 (util) + 40 (thru) = 70/100\ncorrect:1\nperfidx:70\n");
    child_outcome run;
    run.how = child_outcome::end::exited;
    run.report = rep;
    result_row row;
    judge_mm_run(row, run, 10);
    EXPECT_EQ(row.verdict, verdict::ok) << row.detail;
    ASSERT_EQ(row.traces.size(), 1u);
    EXPECT_TRUE(row.traces[0].too_fast);
    // Through the aggregation: ok, no throughput figure, full throughput marks.
    set_result set{"s", {}};
    result_row r;
    r.allocator = "p";
    trace_sample x;
    x.verdict = verdict::ok;
    x.util_percent = 50;
    x.ops = 5;
    x.secs = 0;
    x.too_fast = true;
    r.per_trace = {{0, "t.rep", "/t.rep", {x}, {}, {}, {}, {}, {}, false}};
    set.rows = {r};
    aggregate(set);
    EXPECT_EQ(set.rows[0].verdict, verdict::ok);
    EXPECT_TRUE(set.rows[0].too_fast);
    EXPECT_TRUE(set.rows[0].per_trace[0].too_fast);
    EXPECT_EQ(set.rows[0].index, 70);
    EXPECT_NE(render_table(set).find("\np                   50%  too fast     70"), std::string::npos)
        << render_table(set);
}

}  // namespace

namespace {

// --soak: the long run of every checked allocator, the program's and the C
// library's through allocrun-malloc, each round in the table and the JSON;
// a rebuild runs nothing, so it takes no --soak.
TEST(CompareRun, ALongRunShowsEveryRoundOfEveryCheckedAllocator) {
    fs::path dir = scratch("soak");
    std::string json = (dir / "r.json").string();
    compare_run r = run_compare({"--no-preload", "--soak", "2", "--malloc-program", COMPARE_MALLOC, "-f",
                                 COMPARE_EXAMPLE_TRACE, "--json", json, COMPARE_EXAMPLE});
    EXPECT_EQ(r.outcome.code, 0) << r.outcome.stderr_tail;
    EXPECT_NE(r.out.find("\nLong run, 2 rounds of each trace back to back"), std::string::npos) << r.out;
    for (const char *row : {"\nallocrun-example  ", "\nlibc malloc (baseline)  "}) {
        size_t at = r.out.find(row, r.out.find("Long run"));
        ASSERT_NE(at, std::string::npos) << row << r.out;
        std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
        EXPECT_EQ(line.find(" - "), std::string::npos) << "both rounds measured: " << line;
        EXPECT_NE(line.find("KiB"), std::string::npos) << line;
    }
    EXPECT_NE(slurp(json).find("\"soak\": ["), std::string::npos);
    compare_run again = run_compare({"--from", json, "--soak", "2"});
    EXPECT_GE(again.outcome.code, 100) << again.out;
    compare_run rebuilt = run_compare({"--from", json});
    EXPECT_EQ(rebuilt.out.substr(rebuilt.out.find("Long run")), r.out.substr(r.out.find("Long run")));
    fs::remove_all(dir);
}

}  // namespace
