// The performance index: 60 points for the average utilization, 40 for
// throughput, full marks at the reference throughput and above.  Header-only,
// so that tools which read the programs' reports compute it the same way.
#pragma once

inline constexpr double util_weight = 0.6;
inline constexpr double thru_weight = 0.4;
inline constexpr double reference_throughput = 600000;  // operations per second

// The two parts, as fractions of 1 (the index is their sum times 100).
struct index_parts {
    double util;
    double thru;
};

// Operations per second.  No operations make no throughput, whatever the
// time (0 / 0 would be no number); no time for some operations makes an
// infinite one, which earns the full share.
inline double throughput_of(double ops, double secs) { return ops == 0 ? 0 : ops / secs; }
// The same in thousands, as the tables show it.
inline double kops_of(double ops, double secs) { return ops == 0 ? 0 : ops / 1e3 / secs; }
// The average of a sum over n traces; 0 for no traces.
inline double average_of(double sum, int n) { return n > 0 ? sum / n : 0; }

inline index_parts index_parts_of(double avg_util, double throughput) {
    // A throughput that does not compare greater, NaN included, is scaled.
    double thru = throughput > reference_throughput ? thru_weight : thru_weight * throughput / reference_throughput;
    return {util_weight * avg_util, thru};
}
