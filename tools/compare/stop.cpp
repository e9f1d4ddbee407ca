// The stop handlers: only async-signal-safe calls (write, unlink, signal,
// raise) in them.
#include "tools/compare/stop.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "tools/compare/files.h"

namespace compare {

namespace {

volatile sig_atomic_t stopped_by = 0;
int pipe_rd = -1, pipe_wr = -1;
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The first signal is only recorded and announced through the pipe; the one that follows ends the
// process.
void on_stop(int sig) {
    if (stopped_by != 0) {
        // Asked twice: no report, whatever it was doing.
        const char *temp = temp_in_progress();
        if (temp[0] != '\0') unlink(temp);
        signal(sig, SIG_DFL);
        // The signal is blocked while its handler runs, so it takes effect when the handler
        // returns.
        raise(sig);
        return;
    }
    stopped_by = sig;
    char byte = 1;
    ssize_t ignored = write(pipe_wr, &byte, 1);
    (void)ignored;
}

}  // namespace

void install_stop_handlers() {
    int fds[2];
    // Non-blocking, so the write in the handler cannot hang. The pipe is made before the handlers
    // are installed, so they find a valid descriptor.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) die("cannot make the stop pipe");
    pipe_rd = fds[0];
    pipe_wr = fds[1];
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    // Blocks all three signals during the handler, so one cannot interrupt another between the
    // test and the setting of stopped_by.
    for (int sig : stop_signals) sigaddset(&sa.sa_mask, sig);
    for (int sig : stop_signals) sigaction(sig, &sa, nullptr);
}

int stop_signal() { return stopped_by; }

int stop_fd() { return pipe_rd; }

void die_of_stop_signal() {
    int sig = stopped_by != 0 ? static_cast<int>(stopped_by) : SIGTERM;
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // A blocked signal would stay pending and raise would return.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace compare
