// Whole runs of allocrun-compare against stand-in programs: one sound, one
// with correctness errors, one that crashes, one that sleeps past the
// timeout, with a preloaded baseline; and a set of single trace files whose
// names would mean something to a shell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/compare/child_run.h"

namespace {

using namespace compare;
namespace fs = std::filesystem;

struct compare_run {
    child_outcome outcome;
    std::string out;
};

compare_run run_compare(std::vector<std::string> args) {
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
    fs::path dir = fs::temp_directory_path() / (std::string("allocrun-compare-test-") + name + "-" +
                                                 std::to_string(getpid()));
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

TEST(CompareRun, ShowsEachFailureApartFromTheNumbers) {
    fs::path dir = scratch("default");
    compare_run r = run_compare({"--timeout", "1", "--preload", std::string(COMPARE_FIXTURES) + "/libfake.so.1",
                                      "--csv", (dir / "r.csv").string(), "--json", (dir / "r.json").string(),
                                      "--chart", (dir / "r.svg").string(), fake("good"), fake("bad"), fake("crash"),
                                      fake("slow")});
    EXPECT_EQ(r.outcome.how, child_outcome::end::exited);
    EXPECT_EQ(r.outcome.code, 1) << "a run failed";
    EXPECT_EQ(r.out,
              "Trace set: default traces in /fake/traces/\n"
              "allocator                       util    Kops/s  index  vs libc  status\n"
              "allocrun-good                    92%      3847     95    0.25x  ok\n"
              "allocrun-bad                       -         -      -        -  failed: 1 error, first at [trace 1, line "
              "12]: mm_malloc failed.\n"
              "allocrun-crash                     -         -      -        -  crashed: SIGSEGV (Segmentation fault)\n"
              "allocrun-slow                      -         -      -        -  timed out after 1 s\n"
              "libc malloc (baseline)  not measured     15389      -    1.00x  ok\n"
              "fake (preloaded)        not measured     30779      -    2.00x  ok\n");
    EXPECT_LT(r.outcome.wall_secs, 20) << "the sleeping program was not killed in time";
    EXPECT_NE(r.outcome.stderr_tail.find("[6/6]"), std::string::npos) << "progress on standard error";
    std::string csv = slurp(dir / "r.csv");
    EXPECT_NE(csv.find("default traces in /fake/traces/,fake,preloaded,"), std::string::npos);
    EXPECT_NE(slurp(dir / "r.json").find("\"status\": \"timed out\""), std::string::npos);
    EXPECT_NE(slurp(dir / "r.svg").find("</svg>"), std::string::npos);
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
              "allocator                       util    Kops/s  index  vs libc  status\n"
              "allocrun-good                    80%      2847     88    0.19x  ok\n"
              "libc malloc (baseline)  not measured     15389      -    1.00x  ok\n");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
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

// A real program, trace lines and all, through the same road.
TEST(CompareRun, ReadsTheReportOfARealProgram) {
    fs::path dir = scratch("real");
    compare_run r = run_compare({"--no-preload", "--csv", (dir / "r.csv").string(), "-f", COMPARE_EXAMPLE_TRACE,
                                 COMPARE_EXAMPLE});
    EXPECT_EQ(r.outcome.code, 0) << r.outcome.stderr_tail;
    std::string csv = slurp(dir / "r.csv");
    // 99: the example allocator's utilization on coalesce.rep, as its report shows it.
    EXPECT_NE(csv.find("trace files,allocrun-example,program," + std::string(COMPARE_EXAMPLE) + ",,ok,,99,"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("trace files,libc malloc,baseline," + std::string(COMPARE_EXAMPLE) + ",,ok,,,"),
              std::string::npos)
        << csv;
    fs::remove_all(dir);
}

}  // namespace
