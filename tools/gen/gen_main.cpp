// allocrun-gen: writes a generated trace, the same bytes for the same options.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tools/gen/workloads.h"

namespace {

void usage(FILE* to) {
  std::fputs(
      "Usage: allocrun-gen KIND [-n OPS] [--min-size N] [--max-size N] [--max-live N] [--seed S] [-o FILE]\n"
      "Writes a well-formed, balanced trace of exactly OPS operations (default 2000).\n"
      "Kinds:\n"
      "  random       random sizes and lifetimes\n"
      "  binary       fragmentation adversary: small and large blocks, the large freed, larger ones asked\n"
      "  coalescing   runs of neighbours freed in order, then one block the size of the run\n"
      "  realloc      buffers growing by reallocation, a small block between steps\n"
      "  realloc-mix  allocations, frees and growing or shrinking reallocations\n"
      "Sizes default to 1..4096 bytes, live blocks to at most 100, the seed to 1; output to stdout.\n",
      to);
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "allocrun-gen: %s\n", message.c_str());
  std::exit(2);
}

uint64_t number(const char* option, const char* text) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || end == text || *end || text[0] == '-')
    fail(std::string(option) + " needs a non-negative number, not '" + text + "'");
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  tracetools::workload_options o;
  std::string output = "-";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc)
        fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      usage(stdout);
      return 0;
    } else if (a == "-n" || a == "--ops") {
      o.ops = number(a.c_str(), value());
    } else if (a == "--min-size") {
      o.min_size = static_cast<uint32_t>(std::min<uint64_t>(number(a.c_str(), value()), UINT32_MAX));
    } else if (a == "--max-size") {
      o.max_size = static_cast<uint32_t>(std::min<uint64_t>(number(a.c_str(), value()), UINT32_MAX));
    } else if (a == "--max-live") {
      o.max_live = static_cast<uint32_t>(std::min<uint64_t>(number(a.c_str(), value()), UINT32_MAX));
    } else if (a == "--seed") {
      o.seed = number(a.c_str(), value());
    } else if (a == "-o") {
      output = value();
    } else if (!a.empty() && a[0] != '-' && o.kind.empty()) {
      o.kind = a;
    } else {
      usage(stderr);
      fail("unexpected argument '" + a + "'");
    }
  }
  if (o.kind.empty()) {
    usage(stderr);
    fail("no workload kind given");
  }
  if (o.max_live == 0)
    fail("--max-live must be at least 1");
  tracetools::workload w;
  try {
    w = tracetools::generate_workload(o);
  } catch (const std::invalid_argument& e) {
    fail(e.what());
  }
  FILE* f = output == "-" ? stdout : std::fopen(output.c_str(), "w");
  if (!f)
    fail("cannot write " + output + ": " + std::strerror(errno));
  tracetools::write_header(f, w.ids, static_cast<uint32_t>(w.ops.size()));
  for (const trace_op& op : w.ops)
    tracetools::write_op(f, op);
  bool ok = !std::ferror(f);
  ok = (f == stdout ? std::fflush(f) : std::fclose(f)) == 0 && ok;
  if (!ok)
    fail("cannot write " + output + ": " + std::strerror(errno));
  return 0;
}
