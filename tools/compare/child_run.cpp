// fork/execve with three pipes: standard output and standard error, read with
// poll until both close, and a close-on-exec pipe through which a failed
// execve reports its errno.  The child leads its own process group, so a
// timeout stops whatever it started as well: SIGTERM first, SIGKILL after a
// grace period.
#include "tools/compare/child_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/compare/stop.h"

extern char **environ;

namespace compare {

namespace {

constexpr size_t stderr_keep = 4096;
// From SIGTERM to SIGKILL when a child overruns its time.
constexpr auto term_grace = std::chrono::seconds(2);

struct pipe_pair {
    int rd = -1, wr = -1;
    bool open() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        rd = fds[0];
        wr = fds[1];
        return true;
    }
};

void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void close_pair(pipe_pair &p) {
    close_fd(p.rd);
    close_fd(p.wr);
}

// The child's environment: ours without LD_PRELOAD, plus the preload asked for.
std::vector<std::string> child_environment(const child_request &request) {
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        if (std::strncmp(*e, "LD_PRELOAD=", 11) == 0) continue;
        bool replaced = false;
        for (const std::string &setting : request.env)
            if (std::strncmp(*e, setting.c_str(), setting.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.emplace_back(*e);
    }
    env.insert(env.end(), request.env.begin(), request.env.end());
    if (!request.preload.empty()) env.push_back("LD_PRELOAD=" + request.preload);
    return env;
}

std::vector<char *> c_strings(std::vector<std::string> &v) {
    std::vector<char *> out;
    for (auto &s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// In the child, after fork: only async-signal-safe calls.
[[noreturn]] void exec_child(const child_request &request, char *const argv[], char *const envp[], int out, int err,
                             int status, const cpu_set_t *cpus) {
    setpgid(0, 0);
    if (cpus != nullptr) sched_setaffinity(0, sizeof *cpus, cpus);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (request.workdir.empty() || chdir(request.workdir.c_str()) == 0) execve(argv[0], argv, envp);
    int e = errno;
    ssize_t ignored = write(status, &e, sizeof e);
    (void)ignored;
    _exit(127);
}

// A span of seconds as the clock's duration; negative and NaN spans are 0,
// and spans beyond a year are cut to a year (the time limits are far shorter,
// and the clock's count would overflow near 292 years).
std::chrono::steady_clock::duration span(double secs) {
    constexpr double year = 365.0 * 24 * 3600;
    if (!(secs > 0)) secs = 0;
    if (secs > year) secs = year;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(secs));
}

void keep_tail(std::string &tail, const char *data, size_t n) {
    tail.append(data, n);
    if (tail.size() > 2 * stderr_keep) tail.erase(0, tail.size() - stderr_keep);
}

}  // namespace

child_outcome run_child(const child_request &request) {
    child_outcome result;
    std::vector<std::string> argv_s{request.program};
    argv_s.insert(argv_s.end(), request.args.begin(), request.args.end());
    std::vector<std::string> env_s = child_environment(request);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (request.cpu >= 0 && request.cpu < CPU_SETSIZE) CPU_SET(request.cpu, &cpus);
    std::vector<char *> argv = c_strings(argv_s), envp = c_strings(env_s);

    pipe_pair out, err, status;
    if (!out.open() || !err.open() || !status.open()) {
        result.code = errno;
        close_pair(out);
        close_pair(err);
        close_pair(status);
        return result;
    }
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) exec_child(request, argv.data(), envp.data(), out.wr, err.wr, status.wr,
                              request.cpu >= 0 && request.cpu < CPU_SETSIZE ? &cpus : nullptr);
    close_fd(out.wr);
    close_fd(err.wr);
    close_fd(status.wr);
    if (pid < 0) {
        result.code = errno;
        close_fd(out.rd);
        close_fd(err.rd);
        close_fd(status.rd);
        return result;
    }
    setpgid(pid, pid);  // also here, so that a kill right away reaches the group

    int exec_errno = 0;
    bool exec_failed = read(status.rd, &exec_errno, sizeof exec_errno) == static_cast<ssize_t>(sizeof exec_errno);
    close_fd(status.rd);

    report_parser parser;
    std::vector<char> buf(1 << 20);
    auto deadline = start + span(request.timeout_secs);
    // Past the deadline the child's group gets SIGTERM, so that a program
    // can write out its pending output and say where it was; whatever still
    // runs term_grace later gets SIGKILL.
    enum class stage { running, terminating, killed } now_in = stage::running;
    std::chrono::steady_clock::time_point term_at, killed_at;
    unsigned long long out_bytes = 0;
    // At least a second apart, so that a zero or NaN period cannot spin.
    auto progress_every = std::max(span(request.progress_secs), span(1));
    auto next_progress = start + progress_every;
    // Milliseconds from now to t, at most one second, for poll.
    auto until = [](std::chrono::steady_clock::time_point t) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::steady_clock::now());
        return left.count() < 0 ? 0 : static_cast<int>(left.count() > 1000 ? 1000 : left.count());
    };
    while (out.rd >= 0 || err.rd >= 0) {
        auto now = std::chrono::steady_clock::now();
        if (request.progress && now >= next_progress) {
            request.progress(std::chrono::duration<double>(now - start).count(), out_bytes);
            next_progress += progress_every;
        }
        // The stop pipe, never drained, stays readable for every child run.
        pollfd fds[3] = {{out.rd, POLLIN, 0}, {err.rd, POLLIN, 0}, {now_in == stage::running ? stop_fd() : -1, POLLIN, 0}};
        // After the kill the pipes close at once, unless a stray process holds them.
        int wait_ms = now_in == stage::running       ? until(deadline)
                      : now_in == stage::terminating ? until(term_at + term_grace)
                                                     : 5000;
        int ready = poll(fds, 3, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        // The deadline holds however busy the pipes are: a child that writes
        // without pause is stopped all the same, and after the kill a stray
        // process that keeps the pipes open gets 5 seconds at most.
        now = std::chrono::steady_clock::now();
        if (now_in == stage::killed && (ready == 0 || now >= killed_at + std::chrono::seconds(5))) break;
        // A stop of the tool ends the child's group as a timeout does.
        if (now_in == stage::running && stop_signal() != 0) {
            result.interrupted = true;
            now_in = stage::terminating;
            term_at = now;
            kill(-pid, SIGTERM);
            kill(pid, SIGTERM);
            continue;
        }
        if (now_in == stage::running && now >= deadline) {
            now_in = stage::terminating;
            term_at = now;
            kill(-pid, SIGTERM);
            kill(pid, SIGTERM);
            continue;
        }
        if (now_in == stage::terminating && now >= term_at + term_grace) {
            now_in = stage::killed;
            killed_at = now;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            continue;
        }
        for (int i = 0; i < 2; i++) {
            int &fd = i == 0 ? out.rd : err.rd;
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fd, buf.data(), buf.size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                close_fd(fd);
                continue;
            }
            if (i == 0) {
                parser.feed(buf.data(), static_cast<size_t>(got));
                if (request.keep_stdout) result.stdout_text.append(buf.data(), static_cast<size_t>(got));
                out_bytes += static_cast<unsigned long long>(got);
                if (request.stop_when && now_in == stage::running && request.stop_when(parser.report())) {
                    result.stopped = true;
                    now_in = stage::killed;
                    killed_at = std::chrono::steady_clock::now();
                    kill(-pid, SIGKILL);
                    kill(pid, SIGKILL);
                }
            }
            else keep_tail(result.stderr_tail, buf.data(), static_cast<size_t>(got));
        }
    }
    close_fd(out.rd);
    close_fd(err.rd);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    result.wall_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    parser.finish();
    result.report = parser.report();
    if (result.stderr_tail.size() > stderr_keep) result.stderr_tail.erase(0, result.stderr_tail.size() - stderr_keep);

    if (exec_failed) {
        result.how = child_outcome::end::not_started;
        result.code = exec_errno;
    } else if (result.stopped) {
        result.how = child_outcome::end::exited;
        result.code = 0;
    } else if (now_in != stage::running) {
        result.how = child_outcome::end::timed_out;
    } else if (WIFSIGNALED(wstatus)) {
        result.how = child_outcome::end::signaled;
        result.code = WTERMSIG(wstatus);
    } else {
        result.how = child_outcome::end::exited;
        result.code = WEXITSTATUS(wstatus);
    }
    return result;
}

}  // namespace compare
