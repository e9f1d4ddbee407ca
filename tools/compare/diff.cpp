// This run against an earlier one: the figures of the same allocator on the
// same trace (or its totals) paired, and each change judged significant or
// within noise.
#include "tools/compare/render.h"

#include <cmath>

#include "tools/compare/render_common.h"

namespace compare {

std::vector<diff_line> diff_against(const std::vector<set_result> &sets, const std::vector<baseline_entry> &old) {
    std::vector<diff_line> out;
    auto find = [&](const std::string &set, const std::string &who, const std::string &file) -> const baseline_entry * {
        const baseline_entry *any = nullptr;
        for (const baseline_entry &e : old)
            if (e.allocator == who && e.file == file) {
                if (e.set == set) return &e;
                if (!any) any = &e;
            }
        return any;
    };
    auto judge = [](diff_line &d) {
        d.util_significant = measured(d.old_util.median) && measured(d.new_util.median) &&
                             std::fabs(d.new_util.median - d.old_util.median) >= 1;
        if (measured(d.old_kops.median) && measured(d.new_kops.median) && d.old_kops.median > 0) {
            if (d.old_kops.n > 1 && d.new_kops.n > 1)
                d.kops_significant = d.new_kops.lo > d.old_kops.hi || d.new_kops.hi < d.old_kops.lo;
            else
                d.kops_significant = std::fabs(d.new_kops.median / d.old_kops.median - 1) > single_round_noise;
        }
    };
    for (const set_result &set : sets)
        for (const result_row &r : set.rows) {
            if (r.verdict != verdict::ok) continue;
            for (const trace_result &t : r.per_trace)
                if (const baseline_entry *e = find(set.name, r.allocator, t.file); e && t.verdict == verdict::ok) {
                    diff_line d{set.name, r.allocator, t.file, e->util, t.util, e->kops, t.kops};
                    judge(d);
                    out.push_back(d);
                }
            if (const baseline_entry *e = find(set.name, r.allocator, "")) {
                stat_range util = measured(r.util_percent) ? r.util_range : stat_range{};
                diff_line d{set.name, r.allocator, "", e->util, util, e->kops, r.kops_range};
                judge(d);
                out.push_back(d);
            }
        }
    return out;
}

}  // namespace compare
