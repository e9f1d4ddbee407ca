// golden_run: runs a program, masks its standard output (addresses, times and
// what derives from them) and compares it line by line, as a stream, with an
// expected file or with the hash such a file holds; checks the exit status
// and optionally standard error.  With ALLOCRUN_UPDATE_GOLDEN=1 in the
// environment it rewrites the expected files instead.
//
// golden_run --program <path> --name <argv0> --expected <file>
//            [--status <n | SIGNAME>] [--stderr <file>] [--cwd <dir>] [--hash]
//            [--env NAME=VALUE]...
//            -- <args...>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/setting.h"
#include "golden_mask.h"

namespace {

using golden::mask;
using golden::shown;

// Runs a child program with both output streams on pipes and judges what it wrote and how it
// ended. The parsed options choose where masked standard output goes: into a hash, into a
// replacement file or against an expected file line by line. Standard output is handled as it
// arrives, while standard error is gathered whole and masked after the child ends. The destination
// must be set up before the child starts, and the verdict waits until both pipes are drained. Exit
// code 0 means a match, 1 a difference and 2 that the run could not be carried out.
struct options {
    std::string program, name, expected, status = "0", stderr_file, cwd;
    bool hash = false;
    bool update = false;
    std::vector<std::string> args;
    std::vector<std::string> env;  // NAME=VALUE settings of the program's environment
};

[[noreturn]] void usage_error(const char *why) {
    std::fprintf(stderr, "golden_run: %s\n", why);
    std::exit(2);
}

options parse(int argc, char **argv) {
    options o;
    int i = 1;
    // Moves the shared index onto the value, and the loop's own increment then steps past it: with
    // "--status" at 1, the value is read at 2 and parsing resumes at 3. The value is taken as it
    // stands, even when it begins with dashes.
    auto value = [&](const char *flag) -> std::string {
        if (i + 1 >= argc) usage_error((std::string(flag) + " needs a value").c_str());
        return argv[++i];
    };
    for (; i < argc; i++) {
        std::string_view a = argv[i];
        if (a == "--") {
            i++;
            break;
        }
        if (a == "--program") o.program = value("--program");
        else if (a == "--name") o.name = value("--name");
        else if (a == "--expected") o.expected = value("--expected");
        else if (a == "--status") o.status = value("--status");
        else if (a == "--stderr") o.stderr_file = value("--stderr");
        else if (a == "--cwd") o.cwd = value("--cwd");
        else if (a == "--hash") o.hash = true;
        else if (a == "--env") o.env.push_back(value("--env"));
        else usage_error(("unknown option " + std::string(a)).c_str());
    }
    for (; i < argc; i++) o.args.emplace_back(argv[i]);
    if (o.program.empty() || o.expected.empty()) usage_error("--program and --expected are required");
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept;
    // "/bin/ls" gives "ls".
    if (o.name.empty()) o.name = o.program.substr(o.program.rfind('/') + 1);
    o.update = yes_no_setting(setting_name::update_golden, false);
    return o;
}

// ---- The sinks of the masked stream ----

// Compares line by line with an expected file, keeping only the current line.
struct line_comparer {
    FILE *expected = nullptr;
    long line_no = 0;
    bool failed = false;
    std::string report;
    // Owned by getline, which allocates and grows it; the destructor frees it. Views into it hold
    // until the next getline call.
    char *buf = nullptr;
    size_t cap = 0;

    ~line_comparer() { std::free(buf); }

    void take(const std::string &actual) {
        // After the first difference later lines are dropped but still accepted, so the child can
        // go on writing and reach its normal exit status.
        line_no++;
        if (failed) return;
        ssize_t n = getline(&buf, &cap, expected);
        if (n < 0) return differ("<end of expected output>", actual);
        std::string_view want(buf, static_cast<size_t>(n));
        // Both sides include their line end, so a last line that lacks its newline on one side
        // counts as a difference.
        if (want != actual) differ(want, actual);
    }
    void differ(std::string_view want, std::string_view actual) {
        failed = true;
        report = "first difference at line " + std::to_string(line_no) + "\n  expected: " + shown(want) +
                 "\n  actual:   " + shown(actual) + "\n";
    }
    void finish() {
        if (failed) return;
        ssize_t n = getline(&buf, &cap, expected);
        if (n >= 0) {
            line_no++;
            differ(std::string_view(buf, static_cast<size_t>(n)), "<end of output>");
        }
    }
};

// FNV-1a 64 over the masked bytes, with byte and line counts.
struct stream_hash {
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a 64 offset basis
    uint64_t bytes = 0, lines = 0;
    void take(const std::string &line) {
        // The bytes must be unsigned: a signed 0xfe would be sign-extended and flip the upper 56
        // bits of the hash as well.
        for (unsigned char c : line) {
            h ^= c;
            h *= 0x100000001b3ull;  // FNV-1a 64 prime
        }
        bytes += line.size();
        lines++;
    }
    std::string text() const {
        // The longest text is 79 characters, with 16 hex digits and two counts of 20 digits, plus
        // the NUL.
        char out[96];
        std::snprintf(out, sizeof out, "fnv1a64 %016" PRIx64 " bytes %" PRIu64 " lines %" PRIu64 "\n", h, bytes, lines);
        return out;
    }
};

struct sink {
    // A reference, so the options must outlive the sink.
    const options &opt;
    FILE *update_file = nullptr;  // update mode, text
    line_comparer *compare = nullptr;
    stream_hash hash;
    void take(std::string &line) {
        mask(line);
        // Hashing wins over the other two. Without it, either update_file or compare must be set,
        // as main does before the child starts.
        if (opt.hash) hash.take(line);
        else if (update_file) std::fwrite(line.data(), 1, line.size(), update_file);
        else compare->take(line);
    }
};

// ---- Running the program ----

std::string status_text(int status) {
    if (WIFEXITED(status)) return std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        // Gives the name without its prefix, such as "SEGV", so the result reads "SIGSEGV" and can
        // be compared as text with the --status value.
        const char *abbrev = sigabbrev_np(sig);
        return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
    }
    return "unknown status";
}

pid_t start(const options &o, int out_fd[2], int err_fd[2]) {
    if (pipe(out_fd) != 0 || pipe(err_fd) != 0) usage_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) usage_error("fork failed");
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, 0);
        dup2(out_fd[1], 1);
        dup2(err_fd[1], 2);
        close(out_fd[0]);
        close(out_fd[1]);
        close(err_fd[0]);
        close(err_fd[1]);
        // The directory changes before the exec, so a relative program path is looked up from the
        // new one. Standard error is already the pipe here, so the message reaches the parent with
        // the child's error text.
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) {
            std::perror("golden_run: chdir");
            _exit(127);
        }
        // putenv keeps the pointer instead of copying; the strings live in the options, which last
        // until the exec.
        for (const std::string &e : o.env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(o.name.c_str()));
        for (const std::string &a : o.args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(o.program.c_str(), argv.data());
        std::perror("golden_run: exec");
        // _exit leaves out the exit handlers and stdio flushing that belong to the parent's copy
        // of the process.
        _exit(127);
    }
    // The parent must give up its write ends, or the pipes would never report end of file and
    // drain would wait forever.
    close(out_fd[1]);
    close(err_fd[1]);
    return pid;
}

// Streams the child's standard output into the sink, line by line, and
// collects its standard error; returns the wait status.
int drain(pid_t pid, int out, int err, sink &s, std::string &err_text) {
    std::string line;
    char buf[1 << 16];
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open_fds = 2;
    // Both pipes are served together, because a child blocked on a full standard error pipe would
    // never finish its standard output.
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            usage_error("poll failed");
        }
        for (pollfd &f : fds) {
            // A hangup can come without POLLIN, and it must lead to the read that finds the end of
            // file.
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(f.fd, buf, sizeof buf);
            if (n <= 0) {
                close(f.fd);
                // poll skips negative descriptors, so a finished pipe no longer wakes the loop.
                f.fd = -1;
                open_fds--;
                continue;
            }
            if (f.fd == err) {
                err_text.append(buf, static_cast<size_t>(n));
                continue;
            }
            const char *p = buf, *end = buf + n;
            while (p < end) {
                // memchr searches by length, so NUL bytes in the output do not cut a line short.
                const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
                const char *stop = nl ? nl + 1 : end;
                // A line may span several reads: "ab" and then "c\n" reach the sink as one
                // "abc\n", since masking needs the complete line.
                line.append(p, static_cast<size_t>(stop - p));
                p = stop;
                if (nl) {
                    s.take(line);
                    line.clear();
                }
            }
        }
    }
    // Output that ends without a newline still has its last piece checked.
    if (!line.empty()) s.take(line);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

std::string read_file(const std::string &path, bool &ok) {
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    // Tells a file that cannot be opened from an empty one, as both return an empty string.
    ok = f != nullptr;
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

void write_file(const std::string &path, const std::string &text) {
    // The text goes to a neighbouring file first and is renamed over the target, so the target's
    // name does not refer to a file still being written.
    std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) usage_error(("cannot write " + tmp).c_str());
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
}

// Standard error, masked line by line as standard output is.
std::string masked_text(const std::string &text) {
    std::string out, line;
    for (char c : text) {
        line += c;
        if (c == '\n') {
            mask(line);
            out += line;
            line.clear();
        }
    }
    if (!line.empty()) {
        mask(line);
        out += line;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    options o = parse(argc, argv);
    sink s{o, nullptr, nullptr, {}};
    line_comparer compare;
    compare.expected = nullptr;
    std::string update_tmp = o.expected + ".tmp";
    if (o.update) {
        // A new test's expected files may go to a folder that does not exist yet.
        std::error_code ec;
        // Errors are ignored here, including the one for a bare file name with an empty parent; a
        // folder that is really missing shows up when the file is opened for writing.
        for (const std::string &f : {o.expected, o.stderr_file})
            if (!f.empty()) std::filesystem::create_directories(std::filesystem::path(f).parent_path(), ec);
    }
    if (o.update && !o.hash) {
        s.update_file = std::fopen(update_tmp.c_str(), "wb");
        if (!s.update_file) usage_error(("cannot write " + update_tmp).c_str());
    } else if (!o.hash) {
        compare.expected = std::fopen(o.expected.c_str(), "rb");
        if (!compare.expected) usage_error(("cannot read " + o.expected).c_str());
        s.compare = &compare;
    }

    int out_fd[2], err_fd[2];
    pid_t pid = start(o, out_fd, err_fd);
    std::string err_text;
    int status = drain(pid, out_fd[0], err_fd[0], s, err_text);
    std::string got_status = status_text(status);
    std::string got_stderr = masked_text(err_text);

    if (o.update) {
        if (o.hash) write_file(o.expected, s.hash.text());
        else {
            std::fclose(s.update_file);
            std::rename(update_tmp.c_str(), o.expected.c_str());
        }
        if (!o.stderr_file.empty()) write_file(o.stderr_file, got_stderr);
        std::printf("golden_run: updated %s (exit status %s)\n", o.expected.c_str(), got_status.c_str());
        // A wrong exit status still fails an update run, although the expected files have been
        // replaced by then.
        if (got_status != o.status) {
            std::printf("exit status: expected %s, got %s\n", o.status.c_str(), got_status.c_str());
            return 1;
        }
        return 0;
    }

    bool ok = true;
    if (o.hash) {
        bool found;
        std::string want = read_file(o.expected, found);
        if (!found) usage_error(("cannot read " + o.expected).c_str());
        // The whole text is compared, counts and final newline included.
        if (want != s.hash.text()) {
            ok = false;
            std::printf("standard output differs from %s\n  expected: %s  actual:   %s", o.expected.c_str(),
                        shown(want).c_str(), s.hash.text().c_str());
        }
    } else {
        compare.finish();
        if (compare.failed) {
            ok = false;
            std::printf("standard output differs from %s: %s", o.expected.c_str(), compare.report.c_str());
        }
    }
    if (got_status != o.status) {
        ok = false;
        std::printf("exit status: expected %s, got %s\n", o.status.c_str(), got_status.c_str());
    }
    if (!o.stderr_file.empty()) {
        bool found;
        std::string want = read_file(o.stderr_file, found);
        if (!found) usage_error(("cannot read " + o.stderr_file).c_str());
        if (want != got_stderr) {
            ok = false;
            std::printf("standard error differs from %s\n  expected: %s\n  actual:   %s\n", o.stderr_file.c_str(),
                        shown(want).c_str(), shown(got_stderr).c_str());
        }
    }
    // With an expected standard error file the comparison above already shows the text; otherwise
    // the raw text helps explain the failure.
    if (!ok && !err_text.empty() && o.stderr_file.empty())
        std::printf("standard error of the run:\n%s", err_text.c_str());
    return ok ? 0 : 1;
}
