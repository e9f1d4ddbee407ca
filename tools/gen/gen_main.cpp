// allocrun-gen: writes a generated trace, the same bytes for the same options.
#include <CLI/CLI.hpp>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/output.h"
#include "support/output_file.h"
#include "support/printable.h"
#include "tools/gen/cli_numbers.h"
#include "tools/gen/workloads.h"

namespace {

[[noreturn]] void fail(const std::string &message) {
    // Names the user gave (paths, a program) may hold control characters:
    // shown escaped.
    std::fprintf(stderr, "allocrun-gen: %s\n", escape_controls(message).c_str());
    std::exit(1);
}

// ---- A stop by a signal ----
// SIGINT, SIGTERM or SIGHUP while the trace is made: a trace file is not
// put in place (its temporary file is removed), a trace on standard output
// is cut short; either way the generator says so and dies of the signal.
const char *volatile partial_file = nullptr;   // the temporary file, while it is written
std::string stop_note_file, stop_note_stdout;  // composed before the signal can come
volatile std::sig_atomic_t writing_stdout = 0;

extern "C" void on_stop(int sig) {
    const char *name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
    const std::string &note = partial_file != nullptr ? stop_note_file : stop_note_stdout;
    if (partial_file != nullptr) unlink(partial_file);
    static const char head[] = "allocrun-gen: stopped by ";
    ssize_t ignored = write(2, head, sizeof head - 1);
    ignored = write(2, name, std::strlen(name));
    if (partial_file != nullptr || writing_stdout) ignored = write(2, note.data(), note.size());
    else ignored = write(2, "; nothing written\n", 18);
    (void)ignored;
    signal(sig, SIG_DFL);
    raise(sig);
}

void catch_stops() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// The command line: the workload and where its trace goes.
struct gen_command {
    tracetools::workload_options o;
    std::string output = "-";
};

// Parses the command line; a bad one (or --help) ends the program.  The
// trace file is checked before any work (the first run of a large trace
// takes a while); standard output is watched: a failed write ends the
// program with "allocrun-gen: write error on standard output: <reason>" and
// status 1.
gen_command parse_command_line(int argc, char **argv) {
    gen_command c;
    tracetools::workload_options &o = c.o;
    CLI::App app{"Writes a well-formed, balanced trace of exactly OPS operations, the same bytes for the same options.",
                 "allocrun-gen"};
    app.add_option("kind", o.kind, "Workload kind")->required()->check(CLI::IsMember(tracetools::workload_kinds()));
    tracetools::add_decimal(app, "-n,--ops", o.ops, 2, tracetools::max_trace_ops,
                            "Operations of the trace (default 2000; at most what the driver reads)");
    tracetools::add_decimal(app, "--min-size", o.min_size, 1, tracetools::max_trace_size / 4,
                            "Smallest request in bytes (default 1)");
    tracetools::add_decimal(app, "--max-size", o.max_size, 1, tracetools::max_trace_size / 4,
                            "Largest request in bytes (default 4096)");
    tracetools::add_decimal(app, "--max-live", o.max_live, 1, UINT32_MAX, "Most blocks live at once (default 100)");
    tracetools::add_decimal(app, "--seed", o.seed, 0, UINT64_MAX, "Seed of the random numbers (default 1)");
    CLI::Option *threads_option = tracetools::add_decimal(app, "--threads", o.threads, 2, tracetools::max_gen_threads,
                                                          "Threads of a threaded kind (default 4)");
    app.add_option("-o", c.output, "Trace file to write; - for standard output (the default)")->type_name("FILE");
    app.footer(
        "Kinds:\n"
        "  random       random sizes and lifetimes\n"
        "  binary       fragmentation adversary: small and large blocks, the large freed, larger ones asked\n"
        "  coalescing   runs of neighbours freed in order, then one block the size of the run\n"
        "  realloc      buffers growing by reallocation, a small block between steps\n"
        "  realloc-mix  allocations, frees and growing or shrinking reallocations\n"
        "  producer-consumer  a threaded trace: half the threads allocate, the others free (or grow, then free)\n"
        "               what they made; short-lived blocks on every thread");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) out_watch(argv[0]);  // --help
        std::exit(app.exit(e));
    }
    if (threads_option->count() > 0 && !tracetools::threaded_kind(o.kind))
        fail("--threads applies to a threaded kind (producer-consumer), not to " + o.kind);
    if (c.output == "-") {
        out_watch(argv[0]);
    } else if (std::string why; !output_file::check(c.output, &why)) {
        fail("cannot write " + c.output + ": " + why);
    }
    return c;
}

// Where the trace goes: a file written under a temporary name beside it and
// put in place when it is whole, a device or FIFO written to directly, or
// standard output.
struct destination {
    std::string name;
    output_file file;
    FILE *f = stdout;
};

void open_destination(destination &d) {
    if (d.name == "-") {
        stop_note_stdout = "; the trace on standard output is incomplete\n";
        writing_stdout = 1;
        return;
    }
    stop_note_file = "; the partial trace removed, " + escape_controls(d.name) + " not written\n";
    stop_note_stdout = "; what " + escape_controls(d.name) + " got is incomplete\n";
    std::string why;
    if (!d.file.open(d.name, &why)) fail("cannot write " + d.name + ": " + why);
    d.f = d.file.stream();
    if (d.file.direct()) writing_stdout = 1;
    else partial_file = d.file.temporary();
}

// A write that failed stops the run at the next check, not at the end.
void check_writes(destination &d) {
    if (d.f == stdout) {
        out_check();
    } else if (std::ferror(d.f)) {
        int err = errno;
        partial_file = nullptr;
        d.file.discard();
        fail("cannot write " + d.name + ": " + std::strerror(err));
    }
}

// The trace: in the threaded form where more than one thread appears in it.
void write_trace(const tracetools::workload_options &o, destination &d, uint32_t num_ids, uint32_t threads) {
    bool threaded_form = threads > 1;
    if (threaded_form) tracetools::write_threads_line(d.f, threads);
    tracetools::write_header(d.f, num_ids, static_cast<uint32_t>(o.ops));
    uint64_t written = 0;
    tracetools::generate_workload(
        o,
        [&d, &written, threaded_form](const trace_op &op, unsigned thread) {
            if (threaded_form) tracetools::write_op(d.f, op, thread);
            else tracetools::write_op(d.f, op);
            if (++written % 65536 == 0) check_writes(d);
        },
        nullptr);
    check_writes(d);
}

// A whole trace file put in place; from here a stop leaves it to the rename.
void put_in_place(destination &d) {
    if (d.f == stdout) return;
    sigset_t stops, old;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &old);
    partial_file = nullptr;
    std::string why;
    bool ok = d.file.commit(&why);
    writing_stdout = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (!ok) fail("cannot write " + d.name + ": " + why);
}

}  // namespace

int main(int argc, char **argv) {
    gen_command c = parse_command_line(argc, argv);
    catch_stops();
    // num_ids leads the trace but is known only at its end: a first run
    // without output finds it, a second with the same seed writes.  Whether
    // more than one thread appears in a threaded kind's trace, the first run
    // finds too.
    uint32_t num_ids = 0, threads = 0;
    try {
        num_ids = tracetools::generate_workload(
            c.o, [](const trace_op &, unsigned) {}, &threads);
    } catch (const std::invalid_argument &e) {
        fail(e.what());
    }
    destination d;
    d.name = c.output;
    open_destination(d);
    write_trace(c.o, d, num_ids, threads);
    put_in_place(d);
    return 0;
}
