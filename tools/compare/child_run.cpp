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

// A started child: its process (the leader of its group) and the read ends
// of its output pipes.
struct started_child {
    pid_t pid = -1;
    int out = -1, err = -1;
    bool exec_failed = false;
    int exec_errno = 0;
};

// Forks and executes the request's program; false, with result.code the
// reason, when it could not be started at all.
bool start_child(const child_request &request, started_child &c, child_outcome &result) {
    std::vector<std::string> argv_s{request.program};
    argv_s.insert(argv_s.end(), request.args.begin(), request.args.end());
    std::vector<std::string> env_s = child_environment(request);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    bool pinned = request.cpu >= 0 && request.cpu < CPU_SETSIZE;
    if (pinned) CPU_SET(request.cpu, &cpus);
    for (int cpu : request.cpus)
        if (cpu >= 0 && cpu < CPU_SETSIZE) {
            CPU_SET(cpu, &cpus);
            pinned = true;
        }
    std::vector<char *> argv = c_strings(argv_s), envp = c_strings(env_s);

    pipe_pair out, err, status;
    if (!out.open() || !err.open() || !status.open()) {
        result.code = errno;
        close_pair(out);
        close_pair(err);
        close_pair(status);
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) exec_child(request, argv.data(), envp.data(), out.wr, err.wr, status.wr, pinned ? &cpus : nullptr);
    close_fd(out.wr);
    close_fd(err.wr);
    close_fd(status.wr);
    if (pid < 0) {
        result.code = errno;
        close_fd(out.rd);
        close_fd(err.rd);
        close_fd(status.rd);
        return false;
    }
    setpgid(pid, pid);  // also here, so that a kill right away reaches the group
    c.pid = pid;
    c.out = out.rd;
    c.err = err.rd;
    c.exec_failed = read(status.rd, &c.exec_errno, sizeof c.exec_errno) == static_cast<ssize_t>(sizeof c.exec_errno);
    close_fd(status.rd);
    return true;
}

// Where a child's end stands: running; past its deadline (or the tool's
// stop), its group sent SIGTERM so that a program can write out its pending
// output and say where it was; and whatever still ran term_grace later,
// sent SIGKILL.
struct child_ending {
    enum class stage { running, terminating, killed } now_in = stage::running;
    std::chrono::steady_clock::time_point term_at, killed_at;

    void signal_group(pid_t pid, int sig) const {
        kill(-pid, sig);
        kill(pid, sig);
    }
    void terminate(pid_t pid, std::chrono::steady_clock::time_point now) {
        now_in = stage::terminating;
        term_at = now;
        signal_group(pid, SIGTERM);
    }
    void kill_now(pid_t pid, std::chrono::steady_clock::time_point now) {
        now_in = stage::killed;
        killed_at = now;
        signal_group(pid, SIGKILL);
    }
};

// Milliseconds from now to t, at most one second, for poll.
int ms_until(std::chrono::steady_clock::time_point t) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count() > 1000 ? 1000 : left.count());
}

// How the child ended, from its wait status and how its end was brought about.
void note_end(child_outcome &result, const started_child &c, const child_ending &ending, int wstatus) {
    if (c.exec_failed) {
        result.how = child_outcome::end::not_started;
        result.code = c.exec_errno;
    } else if (result.stopped) {
        result.how = child_outcome::end::exited;
        result.code = 0;
    } else if (ending.now_in != child_ending::stage::running) {
        result.how = child_outcome::end::timed_out;
    } else if (WIFSIGNALED(wstatus)) {
        result.how = child_outcome::end::signaled;
        result.code = WTERMSIG(wstatus);
    } else {
        result.how = child_outcome::end::exited;
        result.code = WEXITSTATUS(wstatus);
    }
}

}  // namespace

child_outcome run_child(const child_request &request) {
    child_outcome result;
    auto start = std::chrono::steady_clock::now();
    started_child c;
    if (!start_child(request, c, result)) return result;

    report_parser parser;
    std::vector<char> buf(1 << 20);
    auto deadline = start + span(request.timeout_secs);
    child_ending ending;
    using stage = child_ending::stage;
    unsigned long long out_bytes = 0;
    // At least a second apart, so that a zero or NaN period cannot spin.
    auto progress_every = std::max(span(request.progress_secs), span(1));
    auto next_progress = start + progress_every;
    while (c.out >= 0 || c.err >= 0) {
        auto now = std::chrono::steady_clock::now();
        if (request.progress && now >= next_progress) {
            request.progress(std::chrono::duration<double>(now - start).count(), out_bytes);
            next_progress += progress_every;
        }
        // The stop pipe, never drained, stays readable for every child run.
        pollfd fds[3] = {{c.out, POLLIN, 0},
                         {c.err, POLLIN, 0},
                         {ending.now_in == stage::running ? stop_fd() : -1, POLLIN, 0}};
        // After the kill the pipes close at once, unless a stray process holds them.
        int wait_ms = ending.now_in == stage::running       ? ms_until(deadline)
                      : ending.now_in == stage::terminating ? ms_until(ending.term_at + term_grace)
                                                            : 5000;
        int ready = poll(fds, 3, wait_ms);
        if (ready < 0 && errno == EINTR) continue;
        // The deadline holds however busy the pipes are: a child that writes
        // without pause is stopped all the same, and after the kill a stray
        // process that keeps the pipes open gets 5 seconds at most.
        now = std::chrono::steady_clock::now();
        if (ending.now_in == stage::killed && (ready == 0 || now >= ending.killed_at + std::chrono::seconds(5))) break;
        // A stop of the tool ends the child's group as a timeout does.
        if (ending.now_in == stage::running && (stop_signal() != 0 || now >= deadline)) {
            if (stop_signal() != 0) result.interrupted = true;
            ending.terminate(c.pid, now);
            continue;
        }
        if (ending.now_in == stage::terminating && now >= ending.term_at + term_grace) {
            ending.kill_now(c.pid, now);
            continue;
        }
        for (int i = 0; i < 2; i++) {
            int &fd = i == 0 ? c.out : c.err;
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fd, buf.data(), buf.size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                close_fd(fd);
                continue;
            }
            if (i == 1) {
                keep_tail(result.stderr_tail, buf.data(), static_cast<size_t>(got));
                continue;
            }
            parser.feed(buf.data(), static_cast<size_t>(got));
            if (request.keep_stdout) result.stdout_text.append(buf.data(), static_cast<size_t>(got));
            out_bytes += static_cast<unsigned long long>(got);
            if (request.stop_when && ending.now_in == stage::running && request.stop_when(parser.report())) {
                result.stopped = true;
                ending.kill_now(c.pid, std::chrono::steady_clock::now());
            }
        }
    }
    close_fd(c.out);
    close_fd(c.err);
    int wstatus = 0;
    while (waitpid(c.pid, &wstatus, 0) < 0 && errno == EINTR) {}
    result.wall_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    parser.finish();
    result.report = parser.report();
    if (result.stderr_tail.size() > stderr_keep) result.stderr_tail.erase(0, result.stderr_tail.size() - stderr_keep);
    note_end(result, c, ending, wstatus);
    return result;
}

}  // namespace compare
