// allocrun-report: reads a program's output from standard input, shows the
// report's lines on standard output and progress on standard error, and
// optionally keeps the whole output, compressed by zstd, in a file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "support/output.h"
#include "tools/report/report_lines.h"

extern char** environ;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "allocrun-report: %s\n", message.c_str());
  std::exit(2);
}

// The compressor that keeps the full output: zstd reading from a pipe.
struct keeper {
  int fd = -1;
  pid_t pid = -1;

  void start(const std::string& path) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
      fail(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[0], 0);
    std::vector<char*> argv = {const_cast<char*>("zstd"), const_cast<char*>("-q"),
                               const_cast<char*>("-f"), const_cast<char*>("-T0"),
                               const_cast<char*>("-o"), const_cast<char*>(path.c_str()), nullptr};
    int rc = posix_spawnp(&pid, "zstd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(p[0]);
    if (rc != 0)
      fail(std::string("cannot run zstd: ") + std::strerror(rc));
    fd = p[1];
    fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  }

  void write(const char* data, size_t n) {
    while (fd >= 0 && n > 0) {
      ssize_t w = ::write(fd, data, n);
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        fail(std::string("zstd stopped taking the output: ") + std::strerror(errno));
      data += w;
      n -= static_cast<size_t>(w);
    }
  }

  bool finish() {
    if (fd < 0)
      return true;
    close(fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

struct progress {
  std::string label;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  unsigned long long bytes = 0;
  int traces = 0;

  double elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  void reading(std::string_view name) {
    std::fprintf(stderr, "%s: %6.1f s %9.1f MB  trace %d: %.*s\n", label.c_str(), elapsed(),
                 static_cast<double>(bytes) / 1e6, traces++, static_cast<int>(name.size()), name.data());
  }

  void done() {
    std::fprintf(stderr, "%s: %6.1f s %9.1f MB  done\n", label.c_str(), elapsed(),
                 static_cast<double>(bytes) / 1e6);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // A failed write on standard output ends the program with a message and
  // status 1.  A closed one is refused at once: the kept file would take its
  // descriptor.
  out_watch("allocrun-report");
  if (fcntl(1, F_GETFD) < 0)
    out_write_failed(errno);
  CLI::App app{"Reads an allocrun program's output on standard input, shows its report's lines on\n"
               "standard output and the traces read as progress on standard error.",
               "allocrun-report"};
  std::string label = "allocrun", keep;
  app.add_option("--label", label, "the name that starts each progress line (default allocrun)")
      ->option_text("NAME");
  app.add_option("--keep", keep, "also keep the whole output in FILE.zst, compressed by zstd")
      ->option_text("FILE.zst");
  app.footer("Example: allocrun-tree -V | allocrun-report --label allocrun-tree\n");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  std::signal(SIGPIPE, SIG_IGN);
  // A larger pipe lets the program write longer runs between switches to
  // this filter (refused quietly where the limit is lower, or for a file).
  fcntl(0, F_SETPIPE_SZ, 1 << 20);
  keeper kept;
  if (!keep.empty())
    kept.start(keep);
  progress shown{label};

  auto show = [](std::string_view text) {
    if (!text.empty())
      std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    out_check();
  };
  auto reading = [&shown](std::string_view name) { shown.reading(name); };
  report::report_filter filter(show, reading);
  auto on_line = [&filter](std::string_view line) { filter.line(line); };

  report::line_splitter lines;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = read(0, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail(std::string("reading the output: ") + std::strerror(errno));
    if (n == 0)
      break;
    shown.bytes += static_cast<unsigned long long>(n);
    kept.write(buffer.data(), static_cast<size_t>(n));
    lines.feed(std::string_view(buffer.data(), static_cast<size_t>(n)), on_line);
  }
  lines.finish(on_line);
  shown.done();
  if (!kept.finish())
    fail("zstd failed; " + keep + " may be incomplete");
  return 0;
}
