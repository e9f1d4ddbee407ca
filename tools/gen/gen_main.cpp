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
  tracetools::add_decimal(app, "-n,--ops", o.ops, 2, UINT64_MAX, "Operations of the trace (default 2000)");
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

  tracetools::workload w;
  try {
    w = tracetools::generate_workload(o);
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
  tracetools::write_header(f, w.ids, static_cast<uint32_t>(w.ops.size()));
  for (const trace_op& op : w.ops)
    tracetools::write_op(f, op);
  if (f == stdout) {
    out_check();
  } else {
    bool ok = !std::ferror(f);
    if (std::fclose(f) != 0 || !ok)
      fail("cannot write " + output + ": " + std::strerror(errno));
  }
  return 0;
}
