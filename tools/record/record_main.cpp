// allocrun-record: runs a program with liballocrun-record.so preloaded, then
// turns what the library logged into a trace file.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/output.h"
#include "tools/gen/cli_numbers.h"
#include "tools/record/log_to_trace.h"

namespace {

[[noreturn]] void fail(const std::string& message, int status = 1) {
  std::fprintf(stderr, "allocrun-record: %s\n", message.c_str());
  std::exit(status);
}

struct options {
  std::string output = "trace.rep";
  tracetools::convert_options convert;
  std::vector<std::string> args;
  std::vector<char*> program;  // args as execvp takes them
};

// The options, then PROGRAM and its arguments: everything from the first
// word that is not an option (or after --) belongs to the program.
// Returns -1, or the exit status of a command line that ends the run
// (--help, a bad option).
int parse_options(int argc, char** argv, options& o) {
  CLI::App app{"Runs PROGRAM and writes the trace of its malloc, calloc, realloc and free calls.",
               "allocrun-record"};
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
    if (!o.args.empty() && o.args[0] == "--")
      o.args.erase(o.args.begin());
    else if (!o.args.empty() && o.args[0].size() > 1 && o.args[0][0] == '-')
      throw CLI::ExtrasError({o.args[0]});
    if (o.args.empty())
      throw CLI::RequiredError("PROGRAM");
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0)
      out_watch(argv[0]);  // --help
    return app.exit(e);
  }
  for (std::string& a : o.args)
    o.program.push_back(a.data());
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
  if (const char* lib = std::getenv("ALLOCRUN_RECORD_LIB"))
    return lib;
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0)
    fail("cannot find my own executable");
  std::string path(exe, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + ALLOCRUN_RECORD_LIB_DIR "/liballocrun-record.so";
  if (access(path.c_str(), R_OK) != 0)
    fail("cannot find the recording library " + path + ": " + std::strerror(errno));
  return path;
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

// Runs the program with the library preloaded; returns its wait status.
// Exits with status 127 when the program cannot be started.
int run_program(const options& o, const std::string& log_path, const std::string& lib) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    fail(std::string("pipe: ") + std::strerror(errno));
  pid_t pid = fork();
  if (pid < 0)
    fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    std::string preload = lib;
    if (const char* old = std::getenv("LD_PRELOAD"); old && *old)
      preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(RECORD_ENV_LOG, log_path.c_str(), 1);
    setenv(RECORD_ENV_PID, std::to_string(getpid()).c_str(), 1);
    execvp(o.program[0], o.program.data());
    int err = errno;
    ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int err = 0;
  ssize_t got;
  do
    got = read(report[0], &err, sizeof err);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  // The program owns the terminal's interrupt while it runs.
  std::signal(SIGINT, SIG_IGN);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::signal(SIGINT, SIG_DFL);
  if (got == static_cast<ssize_t>(sizeof err)) {
    unlink(log_path.c_str());
    fail(std::string("cannot run ") + o.program[0] + ": " + std::strerror(err), 127);
  }
  return status;
}

std::vector<log_record> read_log(const std::string& path) {
  std::vector<log_record> log;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    fail("cannot read the log " + path + ": " + std::strerror(errno));
  log_record r;
  while (std::fread(&r, sizeof r, 1, f) == 1)  // a torn last record is left out
    log.push_back(r);
  std::fclose(f);
  return log;
}

void write_trace(const std::string& path, uint32_t num_ids, const std::vector<trace_op>& ops) {
  // Standard output is watched (out_watch in main): a failed write ends the
  // program with the write-error message and status 1.
  FILE* f = path == "-" ? stdout : std::fopen(path.c_str(), "w");
  if (!f)
    fail("cannot write " + path + ": " + std::strerror(errno));
  tracetools::write_header(f, num_ids, static_cast<uint32_t>(ops.size()));
  for (const trace_op& op : ops)
    tracetools::write_op(f, op);
  if (f == stdout) {
    out_check();
  } else {
    bool ok = !std::ferror(f);
    if (std::fclose(f) != 0 || !ok)
      fail("cannot write " + path + ": " + std::strerror(errno));
  }
}

void describe_end(const char* program, int status) {
  if (WIFSIGNALED(status))
    std::fprintf(stderr, "allocrun-record: %s was killed by signal %d (%s); the trace holds what it logged\n",
                 program, WTERMSIG(status), strsignal(WTERMSIG(status)));
  else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    std::fprintf(stderr, "allocrun-record: %s exited with status %d\n", program, WEXITSTATUS(status));
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (int status = parse_options(argc, argv, o); status >= 0)
    return status;
  if (o.output == "-") {
    // A closed standard output is a write error before the program runs;
    // else the log or the program's own files could take its descriptor.
    out_watch(argv[0]);
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0)
      out_write_failed(errno);
  }
  keep_standard_descriptors();
  std::string lib = library_path();
  const char* tmp = std::getenv("TMPDIR");
  std::string log_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/allocrun-record.XXXXXX";
  int fd = mkstemp(log_path.data());
  if (fd < 0)
    fail("cannot create a log file in " + log_path + ": " + std::strerror(errno));
  close(fd);

  int status = run_program(o, log_path, lib);
  std::vector<log_record> log = read_log(log_path);
  unlink(log_path.c_str());
  describe_end(o.program[0], status);
  if (log.empty())
    std::fprintf(stderr,
                 "allocrun-record: %s never loaded the recording library (a static or set-user-id "
                 "program?); the trace is empty\n",
                 o.program[0]);

  std::vector<trace_op> ops;
  tracetools::log_converter converter(o.convert, [&ops](const trace_op& op) { ops.push_back(op); });
  for (const log_record& r : log)
    converter.take(r);
  converter.finish();
  write_trace(o.output, converter.ids(), ops);
  const tracetools::convert_counts& counts = converter.counts();
  std::fprintf(stderr,
               "allocrun-record: %zu operations, %u ids (%llu dropped: %llu of size 0, %llu too large, "
               "%llu of unknown pointers; %llu frees appended)\n",
               ops.size(), converter.ids(),
               static_cast<unsigned long long>(counts.dropped_zero + counts.dropped_large + counts.dropped_unknown),
               static_cast<unsigned long long>(counts.dropped_zero),
               static_cast<unsigned long long>(counts.dropped_large),
               static_cast<unsigned long long>(counts.dropped_unknown),
               static_cast<unsigned long long>(counts.final_frees));
  return 0;
}
