// The report: a phase's per-trace table with its totals line, and the summary
// that turns the mm phase's totals into one performance index out of 100.
#include <cstdio>

#include "driver/driver.h"
#include "support/formats.h"
#include "support/output.h"
#include "support/perf_index.h"

// Turns a phase's per-trace results into a table and the mm totals into the final index. The table
// adds up its own totals from the valid rows, while the summary works on what sum_results
// gathered, passed through compute_index. Both consult the global errors count: once it is
// nonzero, the totals row shows dashes and no index is computed.
void printresults(int n, const trace_stats *stats) {
    out_printf("%s", formats::results_header);
    double secs = 0, ops = 0, util = 0;
    for (int i = 0; i < n; i++) {
        const trace_stats &s = stats[i];
        if (s.valid) {
            out_printf("%2d%10s%5.0f%%%8.0f%10.6f\t%6.0f\n", i, "yes", s.util * 100.0, s.ops, s.secs,
                       kops_of(s.ops, s.secs));
            secs += s.secs;
            ops += s.ops;
            util += s.util;
        } else {
            out_printf("%2d%10s%6s%8s%10s\t%6s\n", i, "no", "-", "-", "-", "-");
        }
    }
    if (errors == 0)
        out_printf("%12s%5.0f%%%8.0f%10.6f\t%6.0f\n", formats::totals_label, average_of(util, n) * 100.0, ops, secs,
                   kops_of(ops, secs));
    else out_printf("%12s%6s%8s%10s\t%6s\n", formats::totals_label, "-", "-", "-", "-");
}

run_totals sum_results(int n, const trace_stats *stats) {
    run_totals t{0, 0, 0, 0};
    for (int i = 0; i < n; i++) {
        t.secs += stats[i].secs;
        t.ops += stats[i].ops;
        t.util += stats[i].util;
        if (stats[i].valid) t.valid_count++;
    }
    return t;
}

perf_index compute_index(const run_totals &totals, int n) {
    // Utilization is averaged over all n traces, not over valid_count; throughput comes from the
    // summed operations and seconds, not from a mean of per-trace rates.
    index_parts p = index_parts_of(average_of(totals.util, n), throughput_of(totals.ops, totals.secs));
    // The parts are fractions of the whole index: 0.5 and 0.3 become 50, 30 and 80.
    return {p.util * 100.0, p.thru * 100.0, (p.util + p.thru) * 100.0};
}

void print_summary(const run_totals &totals, int n, bool autograder) {
    // Stays 0 when there were errors, and the autograder line then prints that 0.
    double index = 0;
    if (errors != 0) {
        out_printf(formats::errors_line, errors);
    } else {
        perf_index p = compute_index(totals, n);
        index = p.index;
        out_printf(formats::index_line, p.util_part, p.thru_part, p.index);
    }
    if (autograder) {
        out_printf(formats::correct_line, totals.valid_count);
        out_printf(formats::perfidx_line, index);
    }
}
