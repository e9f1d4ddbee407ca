// allocrun-tracestat: reads trace files with the driver's reader and prints
// the numbers of the traces table (operations, ids, peak live bytes,
// reallocations, largest request, peak live blocks) for each trace it
// accepts, with findings about it (see trace_figures.h).  A file the reader
// refuses is reported with the reader's own message; the exit status is then
// 1.  Findings leave the status alone unless --strict is given.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/output.h"
#include "support/printable.h"
#include "tools/tracestat/trace_figures.h"
#include "trace/trace.h"

namespace {

// Reads and reports one file; false when it was refused or unreadable, or
// (strict) showed a finding.
bool examine_file(const char *name, bool strict) {
    FILE *file = std::fopen(name, "r");
    if (file == nullptr) {
        char shown[4096];
        std::fprintf(stderr, "allocrun-tracestat: cannot open %s: %s\n", escape_controls(name, shown, sizeof shown),
                     std::strerror(errno));
        return false;
    }
    // The operations go through the examiner as they are read: nothing of
    // them is kept, so memory follows the trace's ids, not its length.
    struct scan_state {
        std::optional<tracetools::trace_examiner> examiner;
    } state;
    trace_scan_sink sink{&state,
                         [](void *c, const trace_header &h) { static_cast<scan_state *>(c)->examiner.emplace(h); },
                         [](void *c, const trace_op &op, int, unsigned thread) {
                             static_cast<scan_state *>(c)->examiner->take(op, thread);
                         }};
    trace_header header;
    trace_fault fault;
    // The reader takes a failed read for the end of the file; the system's
    // reason (a directory, an I/O error) is what to report then.
    errno = 0;
    bool parsed = scan_trace(file, &header, sink, &fault, SIZE_MAX);
    int read_error = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(file);
    char shown[4096];
    escape_controls(name, shown, sizeof shown);
    if (read_error != 0) {
        std::fprintf(stderr, "allocrun-tracestat: cannot read %s: %s\n", shown, std::strerror(read_error));
        return false;
    }
    if (!parsed) {
        char message[8192];
        describe_trace_fault(&fault, name, message, sizeof message);
        std::fprintf(stderr, "allocrun-tracestat: refused: %s\n", message);
        return false;
    }
    tracetools::trace_examination e = state.examiner->finish();
    const tracetools::trace_figures &n = e.figures;
    std::string path = shown;
    std::string base = path.substr(path.rfind('/') + 1);
    std::printf("%-24s %8llu %6u %12llu %8llu %10u %11llu %12llu\n", base.c_str(),
                static_cast<unsigned long long>(n.ops), n.ids, static_cast<unsigned long long>(n.peak_live_bytes),
                static_cast<unsigned long long>(n.reallocs), n.largest_request,
                static_cast<unsigned long long>(n.peak_live_blocks), static_cast<unsigned long long>(n.heap_needed));
    if (n.threads > 0) {
        // A threaded trace: its threads, the operations of each, and the blocks
        // one thread allocated and another freed.
        std::string per_thread;
        for (uint64_t ops : n.thread_ops) per_thread += (per_thread.empty() ? "" : " ") + std::to_string(ops);
        std::printf(
            "threads: %s: %d %s, operations per thread %s, %llu %s freed by another thread than the one that "
            "allocated %s\n",
            shown, n.threads, n.threads == 1 ? "thread" : "threads", per_thread.c_str(),
            static_cast<unsigned long long>(n.cross_thread_frees), n.cross_thread_frees == 1 ? "block" : "blocks",
            n.cross_thread_frees == 1 ? "it" : "them");
    }
    for (const std::string &finding : e.findings) std::printf("finding: %s: %s\n", shown, finding.c_str());
    if (!e.capacity.empty()) std::printf("capacity: %s: %s\n", shown, e.capacity.c_str());
    return !(strict && !e.findings.empty());
}

}  // namespace

int main(int argc, char **argv) {
    // A table that could not be written is a failure: a message and status 1.
    out_watch(argv[0]);
    bool strict = false;
    std::vector<std::string> files;
    CLI::App
        app{"Reads trace files with the driver's reader; prints the figures of each valid trace and, as "
            "'finding:' lines, what makes it a poor benchmark. Exit status 1 when a file is refused.",
            "allocrun-tracestat"};
    app.add_flag("--strict", strict, "A finding fails the run too (exit status 1)");
    app.add_option("file", files, "Trace files")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    }
    int status = 0;
    std::printf("%-24s %8s %6s %12s %8s %10s %11s %12s\n", "trace", "ops", "ids", "peak-bytes", "reallocs", "largest",
                "peak-blocks", "least-heap");
    for (const std::string &file : files) {
        if (!examine_file(file.c_str(), strict)) status = 1;
        out_check();  // no reading on into a dead stream
    }
    return status;
}
