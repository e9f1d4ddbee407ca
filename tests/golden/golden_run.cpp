// golden_run: runs a program, masks its standard output (addresses, times and
// what derives from them) and compares it line by line, as a stream, with an
// expected file or with the hash such a file holds; checks the exit status
// and optionally standard error.  With ALLOCRUN_UPDATE_GOLDEN=1 in the
// environment it rewrites the expected files instead.
//
// golden_run --program <path> --name <argv0> --expected <file>
//            [--status <n | SIGNAME>] [--stderr <file>] [--cwd <dir>] [--hash]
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
#include <string>
#include <string_view>
#include <vector>

namespace {

struct options {
    std::string program, name, expected, status = "0", stderr_file, cwd;
    bool hash = false;
    bool update = false;
    std::vector<std::string> args;
};

[[noreturn]] void usage_error(const char *why) {
    std::fprintf(stderr, "golden_run: %s\n", why);
    std::exit(2);
}

options parse(int argc, char **argv) {
    options o;
    int i = 1;
    auto value = [&](const char *flag) -> std::string {
        if (i + 1 >= argc) usage_error((std::string(flag) + " needs a value").c_str());
        return argv[++i];
    };
    for (; i < argc; i++) {
        std::string_view a = argv[i];
        if (a == "--") { i++; break; }
        if (a == "--program") o.program = value("--program");
        else if (a == "--name") o.name = value("--name");
        else if (a == "--expected") o.expected = value("--expected");
        else if (a == "--status") o.status = value("--status");
        else if (a == "--stderr") o.stderr_file = value("--stderr");
        else if (a == "--cwd") o.cwd = value("--cwd");
        else if (a == "--hash") o.hash = true;
        else usage_error(("unknown option " + std::string(a)).c_str());
    }
    for (; i < argc; i++) o.args.emplace_back(argv[i]);
    if (o.program.empty() || o.expected.empty()) usage_error("--program and --expected are required");
    if (o.name.empty()) o.name = o.program.substr(o.program.rfind('/') + 1);
    const char *up = std::getenv("ALLOCRUN_UPDATE_GOLDEN");
    o.update = up != nullptr && std::string_view(up) == "1";
    return o;
}

// ---- Masking ----

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every 0x followed by hex digits becomes 0x?.
void mask_addresses(std::string &line) {
    size_t at = line.find("0x");
    if (at == std::string::npos) return;
    std::string out;
    out.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '0' && i + 2 < line.size() && line[i + 1] == 'x' && is_hex(line[i + 2])) {
            out += "0x?";
            i += 2;
            while (i < line.size() && is_hex(line[i])) i++;
        } else {
            out += line[i++];
        }
    }
    line.swap(out);
}

// Splits s at blanks; each token with the offset just past its end.
struct token { std::string_view text; size_t end; };
std::vector<token> tokens(std::string_view s) {
    std::vector<token> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') i++;
        size_t b = i;
        while (i < s.size() && s[i] != ' ') i++;
        if (i > b) out.push_back({s.substr(b, i - b), i});
    }
    return out;
}

std::string right(std::string_view text, size_t width) {
    std::string s(text.size() < width ? width - text.size() : 0, ' ');
    return s += text;
}

// A row of a results table, "<trace> yes <util>% <ops> <secs>\t<Kops>" or
// "Total <util>% <ops> <secs>\t<Kops>": secs and Kops become * in the
// widths of their formats (10 and 6).
bool mask_table_row(std::string &line) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos || line.find('%') == std::string::npos) return false;
    std::string_view head(line.data(), tab);
    auto t = tokens(head);
    bool row = t.size() == 5 && t[1].text == "yes";
    bool total = t.size() == 4 && t[0].text == "Total";
    if (!row && !total) return false;
    if (t[t.size() - 3].text.back() != '%') return false;
    std::string_view tail(line.data() + tab + 1, line.size() - tab - 1);
    bool newline = !tail.empty() && tail.back() == '\n';
    if (newline) tail.remove_suffix(1);
    if (tokens(tail).size() != 1) return false;
    std::string out = line.substr(0, t[t.size() - 2].end);
    out += right("*", 10);
    out += '\t';
    out += right("*", 6);
    if (newline) out += '\n';
    line.swap(out);
    return true;
}

// "Perf index = U (util) + T (thru) = I/100": T and I become *.
void mask_index_line(std::string &line) {
    static constexpr std::string_view start = "Perf index = ", util = " (util) + ", thru = " (thru) = ";
    if (line.compare(0, start.size(), start) != 0) return;
    size_t u = line.find(util), t = line.find(thru), end = line.find("/100");
    if (u == std::string::npos || t == std::string::npos || end == std::string::npos || !(u < t && t < end)) return;
    line = line.substr(0, u + util.size()) + "*" + std::string(thru) + "*" + line.substr(end);
}

void mask_perfidx(std::string &line) {
    if (line.compare(0, 8, "perfidx:") != 0) return;
    bool newline = line.back() == '\n';
    line = newline ? "perfidx:*\n" : "perfidx:*";
}

void mask(std::string &line) {
    mask_addresses(line);
    if (!mask_table_row(line)) {
        mask_index_line(line);
        mask_perfidx(line);
    }
}

// A line shown safely: printable ASCII as is, everything else escaped.
std::string shown(std::string_view line) {
    std::string out;
    for (size_t i = 0; i < line.size() && out.size() < 300; i++) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c >= 32 && c < 127) out += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (out.size() >= 300) out += "...";
    return out;
}

// ---- The sinks of the masked stream ----

// Compares line by line with an expected file, keeping only the current line.
struct line_comparer {
    FILE *expected = nullptr;
    long line_no = 0;
    bool failed = false;
    std::string report;
    char *buf = nullptr;
    size_t cap = 0;

    void take(const std::string &actual) {
        line_no++;
        if (failed) return;
        ssize_t n = getline(&buf, &cap, expected);
        if (n < 0) return differ("<end of expected output>", actual);
        std::string_view want(buf, static_cast<size_t>(n));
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
    uint64_t h = 1469598103934665603ull;
    uint64_t bytes = 0, lines = 0;
    void take(const std::string &line) {
        for (unsigned char c : line) {
            h ^= c;
            h *= 1099511628211ull;
        }
        bytes += line.size();
        lines++;
    }
    std::string text() const {
        char out[96];
        std::snprintf(out, sizeof out, "fnv1a64 %016" PRIx64 " bytes %" PRIu64 " lines %" PRIu64 "\n", h, bytes,
                      lines);
        return out;
    }
};

struct sink {
    const options &opt;
    FILE *update_file = nullptr;  // update mode, text
    line_comparer *compare = nullptr;
    stream_hash hash;
    void take(std::string &line) {
        mask(line);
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
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) {
            std::perror("golden_run: chdir");
            _exit(127);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(o.name.c_str()));
        for (const std::string &a : o.args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(o.program.c_str(), argv.data());
        std::perror("golden_run: exec");
        _exit(127);
    }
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
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            usage_error("poll failed");
        }
        for (pollfd &f : fds) {
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(f.fd, buf, sizeof buf);
            if (n <= 0) {
                close(f.fd);
                f.fd = -1;
                open_fds--;
                continue;
            }
            if (f.fd == err) {
                err_text.append(buf, static_cast<size_t>(n));
                continue;
            }
            for (ssize_t i = 0; i < n; i++) {
                line += buf[i];
                if (buf[i] == '\n') {
                    s.take(line);
                    line.clear();
                }
            }
        }
    }
    if (!line.empty()) s.take(line);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

std::string read_file(const std::string &path, bool &ok) {
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    ok = f != nullptr;
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

void write_file(const std::string &path, const std::string &text) {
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
        return 0;
    }

    bool ok = true;
    if (o.hash) {
        bool found;
        std::string want = read_file(o.expected, found);
        if (!found) usage_error(("cannot read " + o.expected).c_str());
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
    if (!ok && !err_text.empty() && o.stderr_file.empty())
        std::printf("standard error of the run:\n%s", err_text.c_str());
    return ok ? 0 : 1;
}
