// allocrun-tracestat: checks trace files and prints the numbers of the
// traces table (operations, ids, peak live bytes, reallocations, largest
// request); exits 1 when a file is not a well-formed, balanced trace.
#include <cstdio>
#include <string>

#include "tools/gen/trace.h"
#include "trace/trace_text.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("Usage: allocrun-tracestat FILE...\n", stderr);
    return 2;
  }
  int status = 0;
  std::printf("%-24s %8s %6s %12s %8s %10s %11s\n", "trace", "ops", "ids", "peak-bytes", "reallocs",
              "largest", "peak-blocks");
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::string text;  // the plain text, also of a zstd-compressed file
    tracetools::trace t;
    uint32_t num_ids = 0;
    std::string error;
    if (!read_trace_text(name, &text, &error) || !tracetools::parse_trace(text, t, num_ids, error) ||
        !(error = tracetools::check_trace(t, num_ids)).empty()) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), error.empty() ? "cannot read" : error.c_str());
      status = 1;
      continue;
    }
    tracetools::trace_numbers n = tracetools::measure_trace(t);
    std::string base = name.substr(name.rfind('/') + 1);
    std::printf("%-24s %8llu %6u %12llu %8llu %10u %11llu\n", base.c_str(),
                static_cast<unsigned long long>(n.ops), n.ids,
                static_cast<unsigned long long>(n.peak_live_bytes),
                static_cast<unsigned long long>(n.reallocs), n.largest_request,
                static_cast<unsigned long long>(n.peak_live_blocks));
  }
  return status;
}
