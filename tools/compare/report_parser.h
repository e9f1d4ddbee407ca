// Reads an allocrun program's standard output as a stream and keeps only its
// report: the per-trace tables of both phases, the index line, the error
// count, the -g lines and the error lines.  Everything else (the allocators'
// and the heap's trace lines, up to gigabytes of them) is skipped unstored.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace compare {

// One row of a per-trace table.
struct trace_row {
    int trace = 0;
    bool valid = false;
    double util_percent = 0;  // as printed: a whole percentage
    double ops = 0;
    double secs = 0;
    double kops = 0;
    bool too_fast = false;  // timed at 0 s: the Kops printed is an infinity, no figure
};

// One phase's table ("Results for libc malloc:" or "Results for mm malloc:").
struct phase_table {
    bool seen = false;  // its title line came
    std::vector<trace_row> rows;
    bool totals_seen = false;
    bool totals_numeric = false;  // false: the dash form printed after errors
    bool finite = true;           // false: a row or the totals held a NaN or an infinity
    bool too_fast = false;        // the totals were timed at 0 s
    double util_percent = 0, ops = 0, secs = 0, kops = 0;
};

struct run_report {
    phase_table libc, mm;
    bool index_seen = false;  // "Perf index = ..."
    double util_points = 0, thru_points = 0, index = 0;
    int terminated_errors = -1;  // "Terminated with %d errors", -1 when absent
    int correct = -1;            // "correct:%d"
    bool perfidx_seen = false;
    double perfidx = 0;            // "perfidx:%.0f"
    int error_lines = 0;           // "ERROR [trace ..." lines
    std::string first_error;       // the first of them, without "ERROR "
    std::string last_line;         // the last line of the output (a fatal message, if any)
    std::string default_tracedir;  // from "Using default tracefiles in %s"
    std::string not_a_number;      // the first figure that is a NaN or an infinity ("-nan", "inf"), named
    double heap_capacity = 0;      // from "Heap capacity: N bytes (...)", 0 when absent (the default)
};

class report_parser {
public:
    // Hands the next piece of the stream; pieces may split lines anywhere.
    void feed(const char *data, size_t n);
    // The stream has ended: an unterminated last line counts as a line.
    void finish();
    const run_report &report() const { return rep; }

private:
    void line(const char *s, size_t n);
    void table_line(const std::string &s);
    void non_finite(const std::string &what);

    enum class state { outside, table } where = state::outside;
    phase_table *table = nullptr;
    std::string partial;  // the start of a line that continues in the next piece
    bool partial_cut = false;
    run_report rep;
};

// Parses a whole captured text (tests, and small outputs).
run_report parse_report(const std::string &text);

}  // namespace compare
