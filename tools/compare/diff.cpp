// This run against an earlier one: the figures of the same allocator on the
// same trace (or its totals) paired, each change judged by the rule of
// judge_change, and the allocators and traces that only one run has marked.
#include "tools/compare/render.h"

#include <cmath>

#include "tools/compare/render_common.h"

namespace compare {

change judge_change(const stat_range &o, const stat_range &n, bool exact) {
    if (!measured(o.median) || !measured(n.median)) return change::none;
    if (exact) return std::fabs(n.median - o.median) >= 1 ? change::significant : change::same;
    if (o.n < rounds_to_judge || n.n < rounds_to_judge || !measured(o.lo) || !measured(o.hi) || !measured(n.lo) ||
        !measured(n.hi))
        return change::not_enough_rounds;
    return n.lo > o.hi || n.hi < o.lo ? change::significant : change::same;
}

const char *change_text(change c) {
    switch (c) {
    case change::same: return "same";
    case change::significant: return "significant";
    case change::not_enough_rounds: return "not enough rounds to judge";
    case change::none: return "";
    }
    return "";
}

std::vector<diff_line> diff_against(const std::vector<set_result> &sets, const std::vector<baseline_entry> &old) {
    std::vector<diff_line> out;
    std::vector<bool> matched(old.size(), false);
    // The same allocator and file in the same set, else in any set (a folder
    // run again under another name).
    auto find = [&](const std::string &set, const std::string &who, const std::string &file) -> long {
        long any = -1;
        for (size_t i = 0; i < old.size(); i++)
            if (old[i].allocator == who && old[i].file == file) {
                if (old[i].set == set) return static_cast<long>(i);
                if (any < 0) any = static_cast<long>(i);
            }
        return any;
    };
    auto pair = [&](const std::string &set, const result_row &r, const std::string &file, const stat_range &util,
                    const stat_range &kops) {
        long i = find(set, r.allocator, file);
        diff_line d{set, r.allocator, file, {}, util, {}, kops};
        if (i < 0) {
            d.where = diff_line::presence::new_row;
        } else {
            const baseline_entry &e = old[static_cast<size_t>(i)];
            matched[static_cast<size_t>(i)] = true;
            d.old_util = e.util;
            d.old_kops = e.kops;
            d.util = judge_change(e.util, util, e.exact_util && r.role == role::program);
            d.kops = judge_change(e.kops, kops, false);
        }
        out.push_back(d);
    };
    for (const set_result &set : sets)
        for (const result_row &r : set.rows) {
            if (r.verdict != verdict::ok) {
                // Failed now: every figure the earlier run had of it is lost.
                bool same_set = false, had = false;
                for (const baseline_entry &e : old)
                    same_set = same_set || (e.allocator == r.allocator && e.set == set.name);
                for (size_t i = 0; i < old.size(); i++)
                    if (old[i].allocator == r.allocator && (!same_set || old[i].set == set.name)) {
                        matched[i] = true;
                        had = true;
                    }
                if (had) {
                    diff_line d{set.name, r.allocator, "", {}, {}, {}, {}};
                    d.where = diff_line::presence::failed_now;
                    out.push_back(d);
                }
                continue;
            }
            for (const trace_result &t : r.per_trace)
                if (t.verdict == verdict::ok) pair(set.name, r, t.file, t.util, t.kops);
            pair(set.name, r, "", measured(r.util_percent) ? r.util_range : stat_range{}, r.kops_range);
        }
    for (size_t i = 0; i < old.size(); i++)
        if (!matched[i]) {
            diff_line d{old[i].set, old[i].allocator, old[i].file, old[i].util, {}, old[i].kops, {}};
            d.where = diff_line::presence::gone;
            out.push_back(d);
        }
    return out;
}

}  // namespace compare
