// allocrun-gen: writes a generated trace, the same bytes for the same options.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/output.h"
#include "tools/gen/cli_numbers.h"
#include "tools/gen/workloads.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "allocrun-gen: %s\n", message.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  tracetools::workload_options o;
  std::string output = "-";
  CLI::App app{"Writes a well-formed, balanced trace of exactly OPS operations, the same bytes for the same options.",
               "allocrun-gen"};
  app.add_option("kind", o.kind, "Workload kind")
      ->required()
      ->check(CLI::IsMember(tracetools::workload_kinds()));
  tracetools::add_decimal(app, "-n,--ops", o.ops, 2, tracetools::max_trace_ops,
                          "Operations of the trace (default 2000; at most what the driver reads)");
  tracetools::add_decimal(app, "--min-size", o.min_size, 1, tracetools::max_trace_size / 4,
                          "Smallest request in bytes (default 1)");
  tracetools::add_decimal(app, "--max-size", o.max_size, 1, tracetools::max_trace_size / 4,
                          "Largest request in bytes (default 4096)");
  tracetools::add_decimal(app, "--max-live", o.max_live, 1, UINT32_MAX,
                          "Most blocks live at once (default 100)");
  tracetools::add_decimal(app, "--seed", o.seed, 0, UINT64_MAX, "Seed of the random numbers (default 1)");
  app.add_option("-o", output, "Trace file to write; - for standard output (the default)")->type_name("FILE");
  app.footer(
      "Kinds:\n"
      "  random       random sizes and lifetimes\n"
      "  binary       fragmentation adversary: small and large blocks, the large freed, larger ones asked\n"
      "  coalescing   runs of neighbours freed in order, then one block the size of the run\n"
      "  realloc      buffers growing by reallocation, a small block between steps\n"
      "  realloc-mix  allocations, frees and growing or shrinking reallocations");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0)
      out_watch(argv[0]);  // --help
    return app.exit(e);
  }

  // num_ids leads the trace but is known only at its end: a first run
  // without output finds it, a second with the same seed writes.
  uint32_t num_ids = 0;
  try {
    num_ids = tracetools::generate_workload(o, [](const trace_op&) {});
  } catch (const std::invalid_argument& e) {
    fail(e.what());
  }
  // Standard output is watched: a failed write ends the program with
  // "allocrun-gen: write error on standard output: <reason>" and status 1.
  FILE* f = stdout;
  if (output == "-")
    out_watch(argv[0]);
  else if (!(f = std::fopen(output.c_str(), "w")))
    fail("cannot write " + output + ": " + std::strerror(errno));
  // A write that failed stops the run at the next check, not at the end.
  auto check = [f, &output] {
    if (f == stdout)
      out_check();
    else if (std::ferror(f))
      fail("cannot write " + output + ": " + std::strerror(errno));
  };
  tracetools::write_header(f, num_ids, static_cast<uint32_t>(o.ops));
  uint64_t written = 0;
  tracetools::generate_workload(o, [f, &written, &check](const trace_op& op) {
    tracetools::write_op(f, op);
    if (++written % 65536 == 0)
      check();
  });
  check();
  if (f != stdout && std::fclose(f) != 0)
    fail("cannot write " + output + ": " + std::strerror(errno));
  return 0;
}
