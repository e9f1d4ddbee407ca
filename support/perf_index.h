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

inline index_parts index_parts_of(double avg_util, double throughput) {
    // A throughput that does not compare greater, NaN included, is scaled.
    double thru = throughput > reference_throughput ? thru_weight
                                                    : thru_weight * throughput / reference_throughput;
    return {util_weight * avg_util, thru};
}
