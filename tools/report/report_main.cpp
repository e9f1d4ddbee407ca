// allocrun-report: reads a program's output from standard input, shows the
// report's lines on standard output and progress on standard error, and
// optionally keeps the whole output, compressed by zstd (libzstd, in this
// process), in a file.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "support/output.h"
#include "support/output_file.h"
#include "support/printable.h"
#include "tools/report/report_lines.h"

namespace {

[[noreturn]] void fail(const std::string &message) {
    // Names the user gave (paths, a program) may hold control characters:
    // shown escaped.
    std::fprintf(stderr, "allocrun-report: %s\n", escape_controls(message).c_str());
    std::exit(2);
}

// The file that keeps the full output: one zstd frame, written as the input
// comes.  Opened before anything is read, so that a file that cannot be
// written is refused before the run has got anywhere.  It is written under a
// temporary name and renamed into place at the end, so a file that fails
// later never replaces the one that was there; the filter removes nothing
// but that temporary file, and a device or FIFO (/dev/null, a pipe) is
// written to directly and left alone whatever happens.
class keeper {
public:
    keeper() = default;
    keeper(const keeper &) = delete;
    keeper &operator=(const keeper &) = delete;
    ~keeper() {
        if (ctx_ != nullptr) ZSTD_freeCCtx(ctx_);
    }

    void open(const std::string &path) {
        path_ = escape_controls(path);  // as the messages show it
        std::string why;
        if (!file_.open(path, &why)) fail("cannot write " + path + ": " + why);
        ctx_ = ZSTD_createCCtx();
        if (ctx_ == nullptr) fail("no memory for the compressor");
        ZSTD_CCtx_setParameter(ctx_, ZSTD_c_compressionLevel, 3);
        // Compression on worker threads, as the zstd program's -T0 does; a
        // library built without them compresses on this thread (the call fails).
        unsigned threads = std::thread::hardware_concurrency();
        if (threads > 1) ZSTD_CCtx_setParameter(ctx_, ZSTD_c_nbWorkers, static_cast<int>(threads));
        out_.resize(ZSTD_CStreamOutSize());
        active_ = true;
    }

    bool active() const { return active_; }
    const std::string &path() const { return path_; }
    // The temporary file, for the stop handler.
    const char *temporary() const { return file_.temporary(); }

    void write(const char *data, size_t n) {
        if (active_) pump(data, n, ZSTD_e_continue);
    }

    // Ends the frame and puts the file in place; false (and no file) when it failed.
    bool finish() {
        if (!active_) return !failed_;
        pump(nullptr, 0, ZSTD_e_end);
        if (!active_) return false;
        active_ = false;
        std::string why;
        if (!file_.commit(&why)) {
            std::fprintf(stderr, "allocrun-report: writing %s: %s\n", path_.c_str(), why.c_str());
            give_up();
            return false;
        }
        return true;
    }

private:
    void pump(const char *data, size_t n, ZSTD_EndDirective how) {
        ZSTD_inBuffer in{data, n, 0};
        for (;;) {
            ZSTD_outBuffer out{out_.data(), out_.size(), 0};
            size_t left = ZSTD_compressStream2(ctx_, &out, &in, how);
            if (ZSTD_isError(left)) {
                std::fprintf(stderr, "allocrun-report: compressing into %s: %s\n", path_.c_str(),
                             ZSTD_getErrorName(left));
                return drop(0);
            }
            if (out.pos > 0 && std::fwrite(out_.data(), 1, out.pos, file_.stream()) != out.pos) return drop(errno);
            bool done = how == ZSTD_e_end ? left == 0 : in.pos == in.size;
            if (done) return;
        }
    }

    // The file failed: the filter carries on without it.
    void drop(int reason) {
        if (reason != 0)
            std::fprintf(stderr, "allocrun-report: writing %s: %s\n", path_.c_str(), std::strerror(reason));
        active_ = false;
        give_up();
    }

    void give_up() {
        if (file_.direct()) std::fprintf(stderr, "allocrun-report: what %s got is incomplete\n", path_.c_str());
        else std::fprintf(stderr, "allocrun-report: %s not written: it would be incomplete\n", path_.c_str());
        file_.discard();
        failed_ = true;
    }

    std::string path_;
    output_file file_;
    bool active_ = false;
    ZSTD_CCtx *ctx_ = nullptr;
    std::vector<char> out_;
    bool failed_ = false;
};

struct progress {
    std::string label;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    unsigned long long bytes = 0;
    int traces = 0;

    double elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }

    void reading(std::string_view name) {
        std::fprintf(stderr, "%s: %6.1f s %9.1f MB  trace %d: %.*s\n", label.c_str(), elapsed(),
                     static_cast<double>(bytes) / 1e6, traces++, static_cast<int>(name.size()), name.data());
    }

    void done() {
        std::fprintf(stderr, "%s: %6.1f s %9.1f MB  done\n", label.c_str(), elapsed(),
                     static_cast<double>(bytes) / 1e6);
    }
};

// SIGINT, SIGTERM or SIGHUP, once one came.  A stop of the whole pipeline
// (Ctrl-C) reaches the program too, which then writes out what it still
// holds; the filter takes that in before it ends the kept file.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop(int sig) { stop_signal = sig; }

void catch_stops() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read returns at once
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// The command line's settings.
struct report_options {
    std::string label = "allocrun";
    std::string keep;  // empty: no copy kept
    bool keeping = false;
};

// Parses the command line; a bad one (or --help) ends the program as CLI11
// says.
report_options parse_command_line(int argc, char **argv) {
    CLI::App
        app{"Reads an allocrun program's output on standard input, shows its report's lines on\n"
            "standard output and the traces read as progress on standard error.",
            "allocrun-report"};
    report_options opt;
    app.add_option("--label", opt.label, "the name that starts each progress line (default allocrun)")
        ->option_text("NAME");
    app.add_option("--keep", opt.keep,
                   "also keep the whole output in FILE.zst, compressed by zstd (read it with zstd -dc);\n"
                   "a run stopped by SIGINT, SIGTERM or SIGHUP leaves it with the output up to the stop")
        ->option_text("FILE.zst");
    app.footer("Example: allocrun-tree -V | allocrun-report --label allocrun-tree\n");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        std::exit(app.exit(e));
    }
    opt.keeping = app.count("--keep") > 0;
    return opt;
}

// Reads standard input to its end (or, after a stop, for 2 seconds more at
// most), handing every byte to kept and every line to on_line.
template <class OnLine>
void read_output(keeper &kept, progress &shown, OnLine &&on_line) {
    report::line_splitter lines;
    std::vector<char> buffer(1 << 20);
    std::chrono::steady_clock::time_point drain_until;
    for (;;) {
        if (stop_signal != 0) {
            auto now = std::chrono::steady_clock::now();
            if (drain_until == std::chrono::steady_clock::time_point()) drain_until = now + std::chrono::seconds(2);
            if (now >= drain_until) break;
            pollfd in{0, POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(drain_until - now).count();
            if (poll(&in, 1, static_cast<int>(left)) <= 0) continue;
        }
        ssize_t n = read(0, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(std::string("reading the output: ") + std::strerror(errno));
        if (n == 0) break;
        shown.bytes += static_cast<unsigned long long>(n);
        kept.write(buffer.data(), static_cast<size_t>(n));
        lines.feed(std::string_view(buffer.data(), static_cast<size_t>(n)), on_line);
    }
    lines.finish(on_line);
}

// After a stop: says so, and ends the program by the same signal.
[[noreturn]] void end_by_stop(const report_options &opt, bool kept_ok) {
    int sig = stop_signal;
    const char *abbrev = sigabbrev_np(sig);
    std::fflush(stdout);
    std::fprintf(stderr, "allocrun-report: interrupted by SIG%s", abbrev != nullptr ? abbrev : "?");
    if (opt.keeping && kept_ok)
        std::fprintf(stderr, "; %s holds the output up to there and is incomplete", escape_controls(opt.keep).c_str());
    std::fputc('\n', stderr);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    std::_Exit(128 + sig);
}

}  // namespace

int main(int argc, char **argv) {
    // A failed write on standard output ends the program with a message and
    // status 1.  A closed one is refused at once: the kept file would take its
    // descriptor.
    out_watch("allocrun-report");
    if (fcntl(1, F_GETFD) < 0) out_write_failed(errno);
    report_options opt = parse_command_line(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    // A larger pipe lets the program write longer runs between switches to
    // this filter (refused quietly where the limit is lower, or for a file).
    fcntl(0, F_SETPIPE_SZ, 1 << 20);
    keeper kept;
    if (opt.keeping) kept.open(opt.keep);
    catch_stops();
    progress shown{opt.label};

    auto show = [](std::string_view text) {
        if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        out_check();
    };
    auto reading = [&shown](std::string_view name) { shown.reading(name); };
    report::report_filter filter(show, reading);
    read_output(kept, shown, [&filter](std::string_view line) { filter.line(line); });
    bool kept_ok = kept.finish();
    if (stop_signal != 0) end_by_stop(opt, kept_ok);
    shown.done();
    return kept_ok ? 0 : 2;
}
