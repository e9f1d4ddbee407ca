// allocrun-record: runs a program with liballocrun-record.so preloaded, then
// turns what the library logged into a trace file.
#include <CLI/CLI.hpp>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/output.h"
#include "support/output_file.h"
#include "support/printable.h"
#include "support/settings.h"
#include "tools/gen/cli_numbers.h"
#include "tools/tracestat/heap_needs.h"
#include "tools/record/log_to_trace.h"

namespace {

[[noreturn]] void fail(const std::string &message, int status = 1) {
    // Names the user gave (paths, a program) may hold control characters:
    // shown escaped.
    std::fprintf(stderr, "allocrun-record: %s\n", escape_controls(message).c_str());
    std::exit(status);
}

struct options {
    std::string output = "trace.rep";
    tracetools::convert_options convert;
    std::vector<std::string> args;
    std::vector<char *> program;  // args as execvp takes them
};

// The options, then PROGRAM and its arguments: everything from the first
// word that is not an option (or after --) belongs to the program.
// Returns -1, or the exit status of a command line that ends the run
// (--help, a bad option).
int parse_options(int argc, char **argv, options &o) {
    CLI::App app{"Runs PROGRAM and writes the trace of its malloc, calloc, realloc and free calls.", "allocrun-record"};
    app.footer("After the options: [--] PROGRAM [ARGS...], the program to record and its arguments.");
    app.add_option("-o", o.output, "Trace file to write; - for standard output (default: trace.rep)")
        ->type_name("FILE");
    tracetools::add_decimal(app, "--skip-calls", o.convert.skip_calls, 0, UINT64_MAX,
                            "Leave out the program's first N logged calls (its start-up)");
    tracetools::add_decimal(app, "--max-ops", o.convert.max_ops, 0, tracetools::max_trace_ops,
                            "Keep the first N operations, then free what is live");
    tracetools::add_decimal(app, "--max-size", o.convert.max_size, 0, tracetools::max_trace_size,
                            "Drop requests of more than N bytes (default and limit: 2147483647)");
    app.prefix_command();
    try {
        app.parse(argc, argv);
        o.args = app.remaining();
        if (!o.args.empty() && o.args[0] == "--") o.args.erase(o.args.begin());
        else if (!o.args.empty() && o.args[0].size() > 1 && o.args[0][0] == '-') throw CLI::ExtrasError({o.args[0]});
        if (o.args.empty()) throw CLI::RequiredError("PROGRAM");
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) out_watch(argv[0]);  // --help
        return app.exit(e);
    }
    for (std::string &a : o.args) o.program.push_back(a.data());
    o.program.push_back(nullptr);
    return -1;
}

// The library's folder, relative to this program's: the same in the build
// tree as in an installed tree (lib/allocrun beside bin/).
#ifndef ALLOCRUN_RECORD_LIB_DIR
#define ALLOCRUN_RECORD_LIB_DIR "../lib/allocrun"
#endif

// The library, found from this program's own folder, unless
// ALLOCRUN_RECORD_LIB names it.
std::string library_path() {
    if (const char *lib = setting_text(setting_name::record_lib)) return lib;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) fail("cannot find my own executable");
    std::string path(exe, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + ALLOCRUN_RECORD_LIB_DIR "/liballocrun-record.so";
    if (access(path.c_str(), R_OK) != 0)
        fail("cannot find the recording library " + path + ": " + std::strerror(errno));
    return path;
}

// The library must load where the program will load it: a library the
// dynamic loader refuses would leave the program running unrecorded (the
// loader only warns).  It is tried in a child made for that, which loads it
// as the loader would and reports the loader's reason.
void check_library(const std::string &lib) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) fail(std::string("pipe: ") + std::strerror(errno));
    pid_t pid = fork();
    if (pid < 0) fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        close(report[0]);
        if (dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
            const char *why = dlerror();
            ssize_t ignored = write(report[1], why, std::strlen(why));
            (void)ignored;
            _exit(1);
        }
        _exit(0);
    }
    close(report[1]);
    std::string why;
    char buf[512];
    ssize_t got;
    while ((got = read(report[0], buf, sizeof buf)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        why.append(buf, static_cast<size_t>(got));
    }
    close(report[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A library of the other word size (a 32-bit one for a 32-bit program)
    // cannot load here but may in the program: the program then tells, by
    // logging or by not logging at all.
    if (why.find("wrong ELF class") != std::string::npos) return;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the recording library cannot be loaded: " + (why.empty() ? std::string("the trial load failed") : why));
}

// Descriptors 0, 1 and 2 that are closed get /dev/null, so that no file the
// recorder opens takes their place (and reaches the program as its standard
// input or output).
void keep_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
}

// ---- A stop of the recorder ----
// SIGTERM and SIGHUP (from kill, timeout, a closed terminal) are passed on
// to the program; the recorder waits for it to end, removes its temporary
// files, writes no trace and then dies of the same signal.  The terminal's
// SIGINT reaches the program by itself, and the recorder ignores it.

volatile sig_atomic_t child_pid = 0;            // the program, while it runs
volatile sig_atomic_t stop_signal = 0;          // the signal that stops the recorder
const char *volatile partial_output = nullptr;  // the trace's temporary file, while it is written
const char *volatile log_to_remove = nullptr;   // the log, until it is removed

void on_stop(int sig) {
    if (child_pid > 0) {
        kill(static_cast<pid_t>(child_pid), sig);
        stop_signal = sig;
        return;
    }
    // The program is not running: the run ends here.
    if (log_to_remove != nullptr) unlink(log_to_remove);
    if (partial_output != nullptr) unlink(partial_output);
    signal(sig, SIG_DFL);
    raise(sig);
}

const char *signal_name(int sig) { return sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "a signal"; }

void catch_stops() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

// The temporary files of a run: the log the library writes, and the spool
// that holds the trace's operations until its header (num_ids, num_ops) is
// known.  The spool has no name; the log is removed once the converter has
// what it needs, which also tells the library to stop logging.
struct run_files {
    std::string log_path;
    int log_fd = -1;  // the log, held open for its lock
    bool log_removed = false;
    log_header *log = nullptr;  // the log's first slots, mapped: read while the program writes it
    uint32_t mapped_slots = 0;
    FILE *spool = nullptr;

    void remove_log() {
        log_to_remove = nullptr;
        if (!log_removed) unlink(log_path.c_str());
        log_removed = true;
    }
};

std::string temp_dir() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// The logs of recorders that died without removing them (SIGKILL): each
// recorder holds a lock on its log while it runs, so a log whose lock can
// be taken has no recorder any more, and goes.  (The library, which sees its
// recorder gone, also stops logging and removes the log.)
void reclaim_stale_logs() {
    std::string dir = temp_dir();
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    constexpr char prefix[] = "allocrun-record.";
    while (dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (std::strncmp(name, prefix, sizeof prefix - 1) != 0 || std::strlen(name) != sizeof prefix - 1 + 6) continue;
        std::string path = dir + "/" + name;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            unlink(path.c_str());
            std::fprintf(stderr, "allocrun-record: removed %s, the log of a recorder that ended without removing it\n",
                         path.c_str());
        }
        close(fd);
    }
    closedir(d);
}

// Maps the log's header and its first slots slots (the log grows in the
// recorder's memory as the program's threads take slots, not at once: a
// 32-bit recorder has little room).  False when the mapping fails.
bool map_slots(run_files &f, uint32_t slots) {
    void *m = mmap(nullptr, LOG_FILE_SIZE(slots), PROT_READ | PROT_WRITE, MAP_SHARED, f.log_fd, 0);
    if (m == MAP_FAILED) return false;
    if (f.log != nullptr) munmap(f.log, LOG_FILE_SIZE(f.mapped_slots));
    f.log = static_cast<log_header *>(m);
    f.mapped_slots = slots;
    return true;
}

// Fills in f, which stays in place: the stop handler holds its log's path.
void make_files(run_files &f) {
    reclaim_stale_logs();
    f.log_path = temp_dir() + "/allocrun-record.XXXXXX";
    f.log_fd = mkostemp(f.log_path.data(), O_CLOEXEC);
    if (f.log_fd < 0) fail("cannot create a log file in " + temp_dir() + ": " + std::strerror(errno));
    // Held as long as this recorder lives: the next recorder's sign that the
    // log is still read.
    flock(f.log_fd, LOCK_EX);
    log_to_remove = f.log_path.c_str();
    // The rings take room only where a thread writes.
    if (ftruncate(f.log_fd, static_cast<off_t>(LOG_FILE_SIZE(LOG_SLOTS))) != 0 || !map_slots(f, 16)) {
        int err = errno;
        f.remove_log();
        fail("cannot make the log " + f.log_path + ": " + std::strerror(err));
    }
    f.log->magic = LOG_MAGIC;
    std::string spool_path = temp_dir() + "/allocrun-record-spool.XXXXXX";
    int spool_fd = mkostemp(spool_path.data(), O_CLOEXEC);
    if (spool_fd < 0) {
        f.remove_log();
        fail("cannot create a spool file in " + temp_dir() + ": " + std::strerror(errno));
    }
    unlink(spool_path.c_str());
    f.spool = fdopen(spool_fd, "w+");
    if (f.spool == nullptr) {
        f.remove_log();
        fail(std::string("fdopen: ") + std::strerror(errno));
    }
}

// Starts the program with the library preloaded and returns its pid once it
// runs.  Exits with status 127 when the program cannot be started.
pid_t start_program(const options &o, run_files &files, const std::string &lib) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) fail(std::string("pipe: ") + std::strerror(errno));
    pid_t pid = fork();
    if (pid < 0) fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        std::signal(SIGTERM, SIG_DFL);  // the recorder's stop handler is not the program's
        std::signal(SIGHUP, SIG_DFL);
        std::string preload = lib;
        if (const char *old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv(RECORD_ENV_LOG, files.log_path.c_str(), 1);
        setenv(RECORD_ENV_PID, std::to_string(getpid()).c_str(), 1);
        execvp(o.program[0], o.program.data());
        int err = errno;
        ssize_t ignored = write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    child_pid = pid;
    if (stop_signal != 0)  // it came before the pid was known
        kill(pid, stop_signal);
    close(report[1]);
    int err = 0;
    ssize_t got;
    do got = read(report[0], &err, sizeof err);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof err)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        child_pid = 0;
        files.remove_log();
        fail(std::string("cannot run ") + o.program[0] + ": " + std::strerror(err), 127);
    }
    return pid;
}

// Reads the rings of the log as the program fills them and hands the
// records to the converter in their global order.  A record is passed on
// only when every record before it is known: the counter of the log says
// which numbers were handed out, and a slot whose thread is in the middle of
// a record (its number taken, the record not yet complete) holds back what
// comes after its last record.  Once the program has ended every complete
// record is read.
class log_follower {
public:
    log_follower(run_files &files, tracetools::log_converter &converter) : files_(files), converter_(converter) {}

    // One pass over the rings; the records passed on.
    uint64_t pass(bool ended) {
        log_ = files_.log;
        uint64_t bound = ended ? UINT64_MAX : __atomic_load_n(&log_->next_seq, __ATOMIC_ACQUIRE);
        uint32_t used = std::min(__atomic_load_n(&log_->slots_used, __ATOMIC_ACQUIRE), LOG_SLOTS);
        if (used > files_.mapped_slots &&
            !map_slots(files_, std::min(std::max(used, files_.mapped_slots * 2), LOG_SLOTS)))
            fail("cannot map the log " + files_.log_path + ": " + std::strerror(errno));
        log_ = files_.log;
        slots_ = reinterpret_cast<log_slot *>(log_ + 1);
        if (read_.size() < used) {
            read_.resize(used, 0);
            last_.resize(used, 0);
        }
        heads_.clear();
        for (uint32_t i = 0; i < used; ++i) {
            uint64_t state = __atomic_load_n(&slots_[i].state, __ATOMIC_ACQUIRE);
            uint64_t written = state >> 1;
            if (!ended && (state & 1)) {  // its next number is above its last record's: the next pass reads on
                uint64_t last = written > read_[i] ? record(i, written - 1).seq : last_[i];
                bound = std::min(bound, last + 1);
            }
            if (written > read_[i]) heads_.push_back({i, written});
        }
        uint64_t passed = 0;
        if (heads_.size() == 1) {  // one thread: its records in order
            passed = drain(heads_[0], bound, UINT64_MAX);
        } else {
            // The slot with the lowest next number goes on up to the next lowest
            // of the others.
            for (;;) {
                size_t first = SIZE_MAX;
                uint64_t low = bound, second = bound;
                for (size_t k = 0; k < heads_.size(); ++k) {
                    const head &h = heads_[k];
                    if (read_[h.slot] >= h.written) continue;
                    uint64_t seq = record(h.slot, read_[h.slot]).seq;
                    if (seq < low) {
                        second = low;
                        low = seq;
                        first = k;
                    } else if (seq < second) {
                        second = seq;
                    }
                }
                if (first == SIZE_MAX) break;
                passed += drain(heads_[first], std::min(bound, second), second);
            }
        }
        for (const head &h : heads_) __atomic_store_n(&slots_[h.slot].taken, read_[h.slot], __ATOMIC_RELEASE);
        return passed;
    }

private:
    struct head {
        uint32_t slot;
        uint64_t written;
    };

    const log_record &record(uint32_t slot, uint64_t n) const { return slots_[slot].ring[n & (LOG_RING - 1)]; }

    // The slot's records below bound, in order (past the first, only those
    // below until as well).
    uint64_t drain(const head &h, uint64_t bound, uint64_t until) {
        uint64_t n = 0;
        uint64_t &at = read_[h.slot];
        while (at < h.written) {
            const log_record &r = record(h.slot, at);
            if (r.seq >= bound || (n > 0 && r.seq >= until)) break;
            if (at + 16 < h.written) converter_.prefetch(record(h.slot, at + 16));
            converter_.take(r, h.slot);
            last_[h.slot] = r.seq;
            ++at;
            ++n;
            if ((at & 1023) == 0)  // room for the thread as soon as it can be given
                __atomic_store_n(&slots_[h.slot].taken, at, __ATOMIC_RELEASE);
        }
        return n;
    }

    run_files &files_;
    log_header *log_ = nullptr;
    log_slot *slots_ = nullptr;
    tracetools::log_converter &converter_;
    std::vector<uint64_t> read_;  // records read, per slot
    std::vector<uint64_t> last_;  // the number of the last record read, per slot
    std::vector<head> heads_;
};

// Reads the log as the program writes it and hands each record to the
// converter, until the program has ended and the log is read to its end.
// Once the converter is full the recorder asks for no more records, removes
// the log and reads nothing more.  Returns the wait status and, in
// *records, how many records were read.
int follow_log(pid_t pid, run_files &files, tracetools::log_converter &converter, uint64_t *records) {
    log_follower follower(files, converter);
    bool ended = false;
    int status = 0;
    long idle_ns = 20000;
    *records = 0;
    for (;;) {
        if (converter.full() && !files.log_removed) {
            __atomic_store_n(&files.log->stop, 1u, __ATOMIC_RELAXED);
            files.remove_log();
        }
        uint64_t got = files.log_removed ? 0 : follower.pass(ended);
        if (got > 0) {
            *records += got;
            idle_ns = 20000;
            continue;
        }
        if (ended) return status;  // read to the end after the program ended
        pid_t done = waitpid(pid, &status, files.log_removed ? 0 : WNOHANG);
        if (done == pid) {
            child_pid = 0;
            ended = true;  // one more pass reads what it logged last
        } else if (done < 0 && errno != EINTR) {
            fail(std::string("waitpid: ") + std::strerror(errno));
        } else if (done == 0) {
            timespec pause{0, idle_ns};  // the program is busy elsewhere: wait a little longer each time
            nanosleep(&pause, nullptr);
            idle_ns = std::min(idle_ns * 2, 2000000L);
        }
    }
}

// The trace: the header, then the operations from the spool.  A trace file
// is written under a temporary name beside it and put in place when whole.
// A trace of more than one thread has the threaded form: its first line
// names the threads, and every operation line the thread in front.  The
// spool holds the operations of its first thread in today's form up to
// byte threaded_from, where the second thread came, and in the threaded form
// after it.
void write_trace(const std::string &path, FILE *spool, uint32_t num_ids, uint64_t num_ops, uint32_t threads,
                 long threaded_from) {
    if (std::fflush(spool) != 0 || std::ferror(spool))
        fail("cannot write the spool file in " + temp_dir() + ": " + std::strerror(errno));
    std::rewind(spool);
    // Standard output is watched (out_watch in main): a failed write ends the
    // program with the write-error message and status 1.
    FILE *f = stdout;
    output_file file;
    if (path != "-") {
        std::string why;
        if (!file.open(path, &why)) fail("cannot write " + path + ": " + why);
        partial_output = file.temporary();  // removed if a stop comes now
        f = file.stream();
    }
    if (threads > 1) tracetools::write_threads_line(f, threads);
    tracetools::write_header(f, num_ids, static_cast<uint32_t>(num_ops));
    char buf[1 << 16];
    size_t n;
    if (threads > 1) {  // the first thread's lines before the second came get its number
        long left = threaded_from;
        bool line_start = true;
        while (left > 0 && (n = std::fread(buf, 1, std::min<long>(left, sizeof buf), spool)) > 0) {
            left -= static_cast<long>(n);
            for (size_t at = 0; at < n;) {
                if (line_start) std::fputs("0 ", f);
                const char *end = static_cast<const char *>(std::memchr(buf + at, '\n', n - at));
                size_t len = end ? static_cast<size_t>(end - (buf + at)) + 1 : n - at;
                std::fwrite(buf + at, 1, len, f);
                line_start = end != nullptr;
                at += len;
            }
        }
    }
    // The rest in the kernel, where it can (file to file or to a pipe).
    off_t from = std::ftell(spool);
    bool copied = false;
    if (from >= 0 && std::fflush(f) == 0) {
        copied = true;
        for (;;) {
            ssize_t sent = sendfile(fileno(f), fileno(spool), &from, 1 << 24);
            if (sent == 0) break;
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0) {
                copied = false;  // not a descriptor sendfile writes to: by hand
                break;
            }
        }
        std::fseek(spool, from, SEEK_SET);
    }
    while (!copied && (n = std::fread(buf, 1, sizeof buf, spool)) > 0)
        if (std::fwrite(buf, 1, n, f) != n) break;
    if (std::ferror(spool)) fail("cannot read the spool file in " + temp_dir() + ": " + std::strerror(errno));
    if (f == stdout) {
        out_check();
    } else {
        sigset_t stops, old;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGHUP);
        sigprocmask(SIG_BLOCK, &stops, &old);
        partial_output = nullptr;
        std::string why;
        bool ok = file.commit(&why);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (!ok) fail("cannot write " + path + ": " + why);
    }
}

void describe_end(const char *program, int status) {
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "allocrun-record: %s was killed by signal %d (%s); the trace holds what it logged\n",
                     program, WTERMSIG(status), strsignal(WTERMSIG(status)));
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "allocrun-record: %s exited with status %d\n", program, WEXITSTATUS(status));
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    if (int status = parse_options(argc, argv, o); status >= 0) return status;
    if (o.output == "-") {
        // A closed standard output is a write error before the program runs;
        // else the log or the program's own files could take its descriptor.
        out_watch(argv[0]);
        if (fcntl(STDOUT_FILENO, F_GETFD) < 0) out_write_failed(errno);
    }
    // The trace file is checked before the program runs: a recording that
    // cannot be kept is not made.
    if (o.output != "-")
        if (std::string why; !output_file::check(o.output, &why)) fail("cannot write " + o.output + ": " + why);
    keep_standard_descriptors();
    std::string lib = library_path();
    check_library(lib);
    catch_stops();
    run_files files;
    make_files(files);

    // The operations go to the spool as the log is read; what the converter
    // keeps is bounded by the blocks live at once.
    // The lines are in today's form while one thread has made operations;
    // from the second thread's first on, each has its thread in front.
    FILE *spool = files.spool;
    tracetools::heap_needs needs;
    long threaded_from = -1;
    tracetools::log_converter converter(o.convert,
                                        [spool, &needs, &threaded_from](const trace_op &op, uint32_t thread) {
                                            if (threaded_from < 0 && thread == 0) {
                                                tracetools::write_op(spool, op);
                                            } else {
                                                if (threaded_from < 0) threaded_from = std::ftell(spool);
                                                tracetools::write_op(spool, op, thread);
                                            }
                                            needs.take(op);
                                        });
    pid_t pid = start_program(o, files, lib);
    // The program owns the terminal's interrupt while it runs.
    std::signal(SIGINT, SIG_IGN);
    uint64_t records = 0;
    int status = follow_log(pid, files, converter, &records);
    std::signal(SIGINT, SIG_DFL);
    files.remove_log();
    munmap(files.log, LOG_FILE_SIZE(files.mapped_slots));
    close(files.log_fd);
    if (int sig = stop_signal; sig != 0) {
        std::fprintf(stderr, "allocrun-record: stopped by %s, which %s got too; no trace written\n", signal_name(sig),
                     escape_controls(o.program[0]).c_str());
        std::fclose(spool);
        std::signal(sig, SIG_DFL);
        raise(sig);
    }
    describe_end(escape_controls(o.program[0]).c_str(), status);
    // The library logs an image record as it starts: nothing at all means it
    // never ran in the program, and an empty trace would pass for a recording.
    if (records == 0 && !converter.full()) {
        std::fclose(spool);
        fail(std::string(o.program[0]) +
             " never loaded the recording library (a static or set-user-id program, or one built for another "
             "architecture?); no trace written");
    }

    converter.finish();
    write_trace(o.output, spool, converter.ids(), converter.ops(), converter.threads(), threaded_from);
    std::fclose(spool);
    const tracetools::convert_counts &counts = converter.counts();
    std::fprintf(stderr,
                 "allocrun-record: %llu operations, %u ids (%llu dropped: %llu of size 0, %llu too large, "
                 "%llu of unknown pointers; %llu frees appended)\n",
                 static_cast<unsigned long long>(converter.ops()), converter.ids(),
                 static_cast<unsigned long long>(counts.dropped_zero + counts.dropped_large + counts.dropped_unknown),
                 static_cast<unsigned long long>(counts.dropped_zero),
                 static_cast<unsigned long long>(counts.dropped_large),
                 static_cast<unsigned long long>(counts.dropped_unknown),
                 static_cast<unsigned long long>(counts.final_frees));
    if (std::string note = tracetools::capacity_note(needs.peak()); !note.empty())
        std::fprintf(stderr, "allocrun-record: the trace %s\n", note.c_str());
    return 0;
}
