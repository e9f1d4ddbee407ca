// The crash line for each phase and each kind of operation, and the edges:
// mm_init, an index past the operations, an unknown signal, a size above
// 2^31 and a line too long for its buffer.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "driver/crash.h"

namespace {

const trace_op ops[] = {{op_alloc, 17, 512}, {op_free, 3, 0}, {op_realloc, 2, 640}, {op_alloc, 4, -1}};

// The 4 must match the length of ops, since it is the bound that an index such as 9 is held
// against. An op of -1 means that no operation has been reached yet.
run_site at(int phase, int op, int trace_no = 3, const char *name = "cp-decl-bal.rep") {
    return {phase, trace_no, name, ops, 4, op};
}

// The string is built from the returned length, not up to a terminator, so a wrong count fails the
// comparison too. The buffer is far longer than the lines expected here, which keeps cutting out
// of these cases.
std::string line(int sig, const run_site &s, bool stack_overflow = false) {
    char buf[2048];
    return std::string(buf, compose_crash_line(buf, sizeof buf, "allocrun-tree", sig, stack_overflow, s));
}

// expected holds only what differs between cases: the test puts prefix before it and the newline
// after it.
struct crash_case {
    int sig;
    run_site site;
    bool stack_overflow;
    const char *expected;
};

const std::string prefix = "allocrun-tree: crashed with ";

TEST(CrashLine, NamesSignalPhaseTraceAndOperation) {
    // The op of -1 reads differently by phase: "in mm_init" for the allocator's replays, "before
    // the first operation" for the C library's, which has no such call. Index 9 is past the 4
    // operations, so the line is still computed, 9 + 5 = 14, but no operation text follows.
    const crash_case cases[] = {
        {SIGSEGV, at(phase_mm_valid, 0), false,
         "SIGSEGV (segmentation fault) in the correctness replay of trace 3 (cp-decl-bal.rep), at line 5: a 17 512"},
        {SIGBUS, at(phase_mm_util, 1), false,
         "SIGBUS (bus error) in the utilization replay of trace 3 (cp-decl-bal.rep), at line 6: f 3"},
        {SIGILL, at(phase_mm_speed, 2), false,
         "SIGILL (illegal instruction) in a timed replay of trace 3 (cp-decl-bal.rep), at line 7: r 2 640"},
        {SIGFPE, at(phase_libc_valid, 3), false,
         "SIGFPE (floating-point exception) in the C library's correctness replay of trace 3 (cp-decl-bal.rep), "
         "at line 8: a 4 4294967295"},
        {SIGABRT, at(phase_libc_speed, 0), false,
         "SIGABRT (aborted) in a timed C library replay of trace 3 (cp-decl-bal.rep), at line 5: a 17 512"},
        {SIGSEGV, at(phase_mm_valid, 1), true,
         "SIGSEGV (segmentation fault: stack overflow) in the correctness replay of trace 3 (cp-decl-bal.rep), "
         "at line 6: f 3"},
        {SIGSEGV, at(phase_mm_speed, -1), false,
         "SIGSEGV (segmentation fault) in a timed replay of trace 3 (cp-decl-bal.rep), in mm_init"},
        {SIGSEGV, at(phase_libc_valid, -1), false,
         "SIGSEGV (segmentation fault) in the C library's correctness replay of trace 3 (cp-decl-bal.rep), "
         "before the first operation"},
        // An index the operations do not reach: the line number alone.
        {SIGSEGV, at(phase_mm_valid, 9), false,
         "SIGSEGV (segmentation fault) in the correctness replay of trace 3 (cp-decl-bal.rep), at line 14"},
        {SIGSEGV, at(phase_reading, -1, 0, "short.rep"), false,
         "SIGSEGV (segmentation fault) while reading trace 0 (short.rep)"},
        {SIGSEGV, at(phase_none, -1, 10, "realloc2-bal.rep"), false,
         "SIGSEGV (segmentation fault) after trace 10 (realloc2-bal.rep)"},
        {SIGSEGV, at(phase_none, -1, -1, nullptr), false, "SIGSEGV (segmentation fault) before the first trace"},
        {SIGTERM, at(phase_mm_valid, 0), false,
         "signal 15 in the correctness replay of trace 3 (cp-decl-bal.rep), at line 5: a 17 512"},
    };
    for (const crash_case &c : cases) EXPECT_EQ(line(c.sig, c.site, c.stack_overflow), prefix + c.expected + "\n");
}

TEST(CrashLine, InterruptNamesSignalAndPlace) {
    // expected is a std::string here because one case joins in the value of SIGUSR1, which differs
    // between platforms.
    struct interrupt_case {
        int sig;
        run_site site;
        std::string expected;
    };
    // SIGTERM has its name here, while the crash line prints it as "signal 15": the two lines do
    // not name the same set of signals.
    const interrupt_case cases[] = {
        {SIGINT, at(phase_mm_valid, 2, 2),
         "allocrun-tree: interrupted by SIGINT in the correctness replay of trace 2 (cp-decl-bal.rep), at line 7: r 2 "
         "640"},
        {SIGTERM, at(phase_reading, -1, 0, "short.rep"),
         "allocrun-tree: interrupted by SIGTERM while reading trace 0 (short.rep)"},
        {SIGHUP, at(phase_none, -1, -1, nullptr), "allocrun-tree: interrupted by SIGHUP before the first trace"},
        {SIGUSR1, at(phase_mm_util, -1),
         "allocrun-tree: interrupted by signal " + std::to_string(SIGUSR1) +
             " in the utilization replay of trace 3 (cp-decl-bal.rep), in mm_init"},
    };
    for (const interrupt_case &c : cases) {
        char buf[2048];
        EXPECT_EQ(std::string(buf, compose_interrupt_line(buf, sizeof buf, "allocrun-tree", c.sig, c.site)),
                  c.expected + "\n");
    }
}

// The fault's detail inside the signal's parentheses, the replay after the
// timed ones, and the other ends of a replay: the allocator's call, a kill.
TEST(CrashLine, DetailsAndOtherEnds) {
    // One buffer serves every call below; each result is copied into a string or compared before
    // the next call overwrites it.
    char buf[2048];
    // The detail is inserted as it stands between "segmentation fault" and the closing
    // parenthesis, so it has to bring its own leading ": ".
    std::string detailed(buf,
                         compose_crash_line(buf, sizeof buf, "allocrun-tree", SIGSEGV, false, at(phase_mm_util, 1),
                                            ": a write past the simulated heap's end, address 0x10, break at 0x8"));
    EXPECT_EQ(detailed,
              prefix +
                  "SIGSEGV (segmentation fault: a write past the simulated heap's end, address 0x10, break at "
                  "0x8) in the utilization replay of trace 3 (cp-decl-bal.rep), at line 6: f 3\n");
    EXPECT_EQ(line(SIGABRT, at(phase_mm_carried, 2)),
              prefix +
                  "SIGABRT (aborted) in the correctness replay after the timed replays of trace 3 (cp-decl-bal.rep), "
                  "at line 7: r 2 640\n");
    // The replay after the timed ones runs the allocator too, so -1 again reads "in mm_init".
    EXPECT_EQ(line(SIGSEGV, at(phase_mm_carried, -1)),
              prefix +
                  "SIGSEGV (segmentation fault) in the correctness replay after the timed replays of trace 3 "
                  "(cp-decl-bal.rep), in mm_init\n");
    // compose_end_line names the program install_crash_report was given; none here.
    std::string end(buf, compose_end_line(buf, sizeof buf, "the allocator called exit(0)", at(phase_mm_speed, 0)));
    EXPECT_EQ(end, std::string(crash_program_name()) +
                       ": the allocator called exit(0) in a timed replay of trace 3 (cp-decl-bal.rep), at line 5: a 17 "
                       "512\n");
    struct name_case {
        int sig;
        const char *name;
    };
    // A third naming rule: SIGTERM and SIGUSR2 come out by name, not as numbers, and only SIGSEGV
    // among these carries a description. The result has no newline, as it is a piece of a line.
    for (const name_case &c : {name_case{SIGKILL, "SIGKILL"}, name_case{SIGTERM, "SIGTERM"},
                               name_case{SIGSEGV, "SIGSEGV (segmentation fault)"}, name_case{SIGUSR2, "SIGUSR2"}}) {
        EXPECT_EQ(std::string(buf, compose_signal_name(buf, sizeof buf, c.sig)), c.name);
    }
    // The place starts with a space and has no newline, so it can be appended directly to whatever
    // ended.
    EXPECT_EQ(std::string(buf, compose_place(buf, sizeof buf, at(phase_reading, -1, 0, "short.rep"))),
              " while reading trace 0 (short.rep)");
    // Reading is not a replay and has no name, so a caller must be ready for null.
    EXPECT_STREQ(replay_phase_name(phase_reading), nullptr);
    EXPECT_STREQ(replay_phase_name(phase_mm_speed), "a timed replay");
}

TEST(CrashLine, CutToItsBufferAndStillEndsTheLine) {
    std::string name(3000, 'n');
    char buf[100];
    // The name alone overfills the buffer, so the count returned is the whole buffer, newline
    // included, and not the length the uncut line would have had.
    size_t n =
        compose_crash_line(buf, sizeof buf, "allocrun-tree", SIGSEGV, false, at(phase_mm_valid, 0, 1, name.c_str()));
    // Fatal on failure, because the checks below index the buffer with n - 1.
    ASSERT_EQ(n, sizeof buf);
    // The text gets 99 of the 100 bytes: 95 up to the opening parenthesis, then four letters of
    // the name. The closing parenthesis and the operation are lost.
    EXPECT_EQ(std::string(buf, n - 1),
              (prefix + "SIGSEGV (segmentation fault) in the correctness replay of trace 1 (" + name)
                  .substr(0, sizeof buf - 1));
    // The last byte is kept for the newline, so that output following a cut line still starts on
    // its own line.
    EXPECT_EQ(buf[n - 1], '\n');
}

}  // namespace
