// Verdicts of runs, and the folding of per-file runs into one result.
#include "tools/compare/results.h"

#include "support/perf_index.h"
#include "heap/memlib.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace compare {

namespace {

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

// Where a program stopped by the time limit's signal says it was: from its
// last line "PROGRAM: interrupted by SIGTERM in the correctness replay of
// trace 2 (x.rep), at line 1712: r 40 96", " in the correctness replay ...";
// "" when it printed no such line.
std::string where_interrupted(const std::string &tail) {
    static const char marker[] = ": interrupted by SIG";
    size_t at = tail.rfind(marker);
    if (at == std::string::npos) return "";
    size_t end = tail.find('\n', at);
    std::string line = tail.substr(at, end == std::string::npos ? std::string::npos : end - at);
    size_t in = line.find(" in ");
    if (in == std::string::npos) return "";
    line = line.substr(in);
    return line.size() > 300 ? line.substr(0, 300) : line;
}

// Verdicts that come from how the process ended, before its report is read.
bool judge_end(result_row &row, const child_outcome &run, double timeout_secs) {
    switch (run.how) {
    case child_outcome::end::not_started:
        row.verdict = verdict::not_run;
        row.detail = std::string("could not run: ") + std::strerror(run.code);
        return true;
    case child_outcome::end::timed_out:
        row.verdict = verdict::timed_out;
        row.detail = "timed out after " + number(timeout_secs) + " s" + where_interrupted(run.stderr_tail);
        return true;
    case child_outcome::end::signaled: {
        row.verdict = verdict::crashed;
        const char *abbrev = sigabbrev_np(run.code);
        row.detail = "crashed: SIG" + std::string(abbrev ? abbrev : "?") + " (" + strsignal(run.code) + ")";
        return true;
    }
    case child_outcome::end::exited: return false;
    }
    return false;
}

// The last line of standard error, else of standard output: a fatal message.
std::string last_words(const child_outcome &run) {
    std::string tail = run.stderr_tail;
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    size_t nl = tail.rfind('\n');
    std::string line = nl == std::string::npos ? tail : tail.substr(nl + 1);
    return line.empty() ? run.report.last_line : line;
}

void fail(result_row &row, std::string detail) {
    row.verdict = verdict::failed;
    row.detail = std::move(detail);
}

void judge_mm_report(result_row &row, const child_outcome &run, double timeout_secs);

}  // namespace

double capacity_of_run(const run_report &r, bool simulated_heap) {
    if (!simulated_heap) return NAN;
    return r.heap_capacity > 0 ? r.heap_capacity : MEM_HEAP_CAPACITY;
}

std::string heap_full_hint(const std::string &stderr_text) {
    size_t at = stderr_text.rfind(": the heap of ");
    if (at == std::string::npos) return "";
    size_t end = stderr_text.find('\n', at);
    std::string line = stderr_text.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    if (line.find(" is full; ") == std::string::npos) return "";
    return line.size() > 300 ? line.substr(0, 300) : line;
}

const char *verdict_name(verdict v) {
    switch (v) {
    case verdict::ok: return "ok";
    case verdict::failed: return "failed";
    case verdict::crashed: return "crashed";
    case verdict::timed_out: return "timed out";
    case verdict::not_run: return "not run";
    }
    return "?";
}

void judge_mm_run(result_row &row, const child_outcome &run, double timeout_secs) {
    judge_mm_report(row, run, timeout_secs);
    // A run that failed for want of heap says which setting would hold it.
    if (row.verdict != verdict::ok && row.role == role::program)
        if (std::string hint = heap_full_hint(run.stderr_tail); !hint.empty()) row.detail += "; " + hint;
}

namespace {

void judge_mm_report(result_row &row, const child_outcome &run, double timeout_secs) {
    const run_report &r = run.report;
    row.traces = r.mm.rows;
    row.default_tracedir = r.default_tracedir;
    if (judge_end(row, run, timeout_secs)) return;
    if (r.terminated_errors > 0 || r.error_lines > 0) {
        int errors = r.terminated_errors > 0 ? r.terminated_errors : r.error_lines;
        std::string detail = "failed: " + std::to_string(errors) + (errors == 1 ? " error" : " errors");
        if (!r.first_error.empty()) detail += ", first at " + r.first_error;
        return fail(row, detail);
    }
    if (run.code != 0) return fail(row, "failed: exit status " + std::to_string(run.code) + ": " + last_words(run));
    // A NaN or an infinity is no score: a division of the program's went wrong.
    if (!r.not_a_number.empty()) return fail(row, "failed: not a number in the report: " + r.not_a_number);
    if (!r.index_seen || !r.mm.totals_seen || !r.mm.totals_numeric) return fail(row, "failed: no report");
    // More live bytes than heap: the utilization replay was not sound.  (A
    // real allocator's footprint is counted in resident pages, which a
    // replay can reuse from before it, so it may show above 100%.)
    if (row.role == role::program)
        for (const trace_row &t : r.mm.rows)
            if (t.valid && t.util_percent > 100)
                return fail(row, "failed: utilization " + number(t.util_percent) + "% on trace " +
                                     std::to_string(t.trace) + ", above 100%");
    if (row.role == role::program && r.mm.util_percent > 100)
        return fail(row, "failed: utilization " + number(r.mm.util_percent) + "%, above 100%");
    row.verdict = verdict::ok;
    row.detail.clear();
    row.util_percent = r.mm.util_percent;
    row.kops = r.mm.kops;
    row.index = r.perfidx_seen ? r.perfidx : r.index;
}

}  // namespace

std::string loader_refusal(const std::string &stderr_text) {
    static const char marker[] = "from LD_PRELOAD cannot be preloaded";
    size_t at = stderr_text.find(marker);
    if (at == std::string::npos) return "";
    size_t open = at + sizeof marker - 1, end = stderr_text.find('\n', open);
    std::string rest = stderr_text.substr(open, end == std::string::npos ? std::string::npos : end - open);
    // " (REASON): ignored."
    size_t close = rest.rfind("): ignored.");
    if (rest.rfind(" (", 0) == 0 && close != std::string::npos && close > 2) return rest.substr(2, close - 2);
    return "the loader ignored it";
}

void judge_libc_run(result_row &row, const child_outcome &run, double timeout_secs) {
    const run_report &r = run.report;
    // A preload the loader refused leaves the C library's allocator in place.
    if (row.role == role::preloaded) {
        std::string refusal = loader_refusal(run.stderr_tail);
        if (!refusal.empty()) {
            row.traces.clear();
            return fail(row, "failed: not preloaded: " + refusal);
        }
    }
    row.traces = r.libc.rows;
    // The libc table comes before the program's own phase, so a run that
    // ended badly afterwards still measured the baseline.
    if (r.libc.totals_seen && r.libc.totals_numeric && r.libc.finite) {
        row.verdict = verdict::ok;
        row.detail.clear();
        row.kops = r.libc.kops;
        return;
    }
    if (judge_end(row, run, timeout_secs)) return;
    if (run.code != 0) return fail(row, "failed: exit status " + std::to_string(run.code) + ": " + last_words(run));
    if (!r.libc.finite) return fail(row, "failed: not a number in the report: " + r.not_a_number);
    fail(row, "failed: no libc table");
}

namespace {

// Operations and their seconds summed over traces, toward a throughput.
struct work_sum {
    double ops = 0, secs = 0;
    void add(double trace_ops, double trace_kops, double trace_secs) {
        ops += trace_ops;
        // The Kops column keeps more digits than the seconds column for fast runs.
        secs += trace_kops > 0 ? trace_ops / (trace_kops * 1000) : trace_secs;
    }
};

// The performance index of a utilization (a fraction) and a throughput.
double index_of(double util, double throughput) {
    index_parts p = index_parts_of(util, throughput);
    return (p.util + p.thru) * 100;
}

}  // namespace

result_row combine_runs(const std::vector<result_row> &runs) {
    result_row out = runs.front();
    out.traces.clear();
    double util = 0;
    work_sum work;
    for (const result_row &r : runs) {
        if (r.verdict != verdict::ok) {
            out.verdict = r.verdict;
            out.detail = r.detail;
            out.util_percent = out.kops = out.index = NAN;
            out.traces.clear();
            return out;
        }
        for (trace_row t : r.traces) {
            t.trace = static_cast<int>(out.traces.size());
            out.traces.push_back(t);
        }
        util += r.util_percent;
        for (const trace_row &t : r.traces) work.add(t.ops, t.kops, t.secs);
    }
    // No time measured (traces of no operations): no throughput.
    double throughput = work.secs > 0 ? work.ops / work.secs : 0;
    out.kops = throughput / 1000;
    if (out.role == role::program) {
        out.util_percent = util / static_cast<double>(runs.size());
        out.index = index_of(out.util_percent / 100, throughput);
    }
    return out;
}

stat_range range_of(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
    stat_range r;
    if (v.empty()) return r;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    r.n = static_cast<int>(n);
    r.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    r.lo = v.front();
    r.hi = v.back();
    return r;
}

bool overlaps(const stat_range &a, const stat_range &b) { return a.n > 1 && b.n > 1 && a.lo <= b.hi && b.lo <= a.hi; }

namespace {

// The totals of one round over a row's traces: false when a trace has no
// sound run in that round.
struct round_totals {
    double util = 0, kops = 0, index = 0;
};

bool totals_of_round(const result_row &row, int round, round_totals &out) {
    double util = 0;
    work_sum work;
    for (const trace_result &t : row.per_trace) {
        const trace_sample *s = nullptr;
        for (const trace_sample &x : t.rounds)
            if (x.round == round) s = &x;
        if (s == nullptr || s->verdict != verdict::ok) return false;
        util += s->util_percent;
        work.add(s->ops, s->kops, s->secs);
    }
    if (row.per_trace.empty()) return false;
    // Operations in no measurable time: too fast for a figure (and no
    // operations at all: none).
    double throughput = work.secs > 0 ? work.ops / work.secs : work.ops > 0 ? NAN : 0;
    out.kops = throughput / 1000;
    out.util = util / static_cast<double>(row.per_trace.size());
    // The driver's index of a replay too fast to time: full throughput marks.
    out.index = index_of(out.util / 100, std::isnan(throughput) ? INFINITY : throughput);
    return true;
}

}  // namespace

namespace {

// A trace's figures over its rounds: the first failure's verdict, the
// ranges of the sound rounds.  Returns the rounds it has (its last round + 1).
int summarize_trace(trace_result &t) {
    int rounds = 1;
    std::sort(t.rounds.begin(), t.rounds.end(),
              [](const trace_sample &a, const trace_sample &b) { return a.round < b.round; });
    std::vector<double> util, kops;
    t.verdict = verdict::ok;
    t.detail.clear();
    for (const trace_sample &s : t.rounds) {
        rounds = std::max(rounds, s.round + 1);
        if (s.verdict != verdict::ok) {
            if (t.verdict == verdict::ok) {
                t.verdict = s.verdict;
                t.detail = s.detail;
            }
            continue;
        }
        util.push_back(s.util_percent);
        kops.push_back(s.kops);
    }
    if (t.rounds.empty()) t.verdict = verdict::not_run;
    t.util = range_of(util);
    t.kops = range_of(kops);
    t.rounds_done = static_cast<int>(t.rounds.size());
    t.too_fast = t.verdict == verdict::ok && t.kops.n == 0 &&
                 std::any_of(t.rounds.begin(), t.rounds.end(), [](const trace_sample &x) { return x.too_fast; });
    return rounds;
}

// Whether some row has fewer rounds than the set: a row that nothing
// measured (a stopped run, a missing job result) is marked "not run".
bool has_short_rounds(set_result &set) {
    bool short_rounds = false;
    for (result_row &row : set.rows) {
        if (row.per_trace.empty() && row.verdict == verdict::not_run) {
            short_rounds = true;
            if (row.detail.empty()) row.detail = "not run";
        }
        for (const trace_result &t : row.per_trace)
            if (t.rounds_done < set.rounds) short_rounds = true;
    }
    return short_rounds;
}

// A row whose run went well takes the verdict of its first failed trace,
// with how many more failed.
void judge_row_by_traces(result_row &row) {
    if (row.verdict != verdict::ok && row.verdict != verdict::not_run) return;
    row.verdict = verdict::ok;
    row.detail.clear();
    int failed = 0;
    bool named = false;
    for (const trace_result &t : row.per_trace)
        if (t.verdict != verdict::ok && failed++ == 0) {
            row.verdict = t.verdict;
            row.detail = t.detail;
            named = row.per_trace.size() > 1 || !t.file.empty();
            if (named) row.detail += " (" + t.file;
        }
    if (named)
        row.detail +=
            (failed > 1 ? " and " + std::to_string(failed - 1) + (failed == 2 ? " more trace" : " more traces") : "") +
            ")";
}

// The row's totals: the ranges over the rounds, their medians, and the heap
// capacity where every run had the same.
void total_row(result_row &row, int rounds) {
    std::vector<double> util, kops, index;
    for (int r = 0; r < rounds; r++) {
        round_totals tot;
        if (!totals_of_round(row, r, tot)) continue;
        util.push_back(tot.util);
        kops.push_back(tot.kops);
        index.push_back(tot.index);
    }
    row.util_range = range_of(util);
    row.kops_range = range_of(kops);
    row.too_fast = row.verdict == verdict::ok && row.kops_range.n == 0 && !util.empty();
    row.capacity = NAN;
    bool first = true;
    for (const trace_result &t : row.per_trace)
        for (const trace_sample &x : t.rounds) {
            if (first) row.capacity = x.capacity;
            else if (!(x.capacity == row.capacity)) row.capacity = NAN;
            first = false;
        }
    if (row.verdict == verdict::ok) {
        row.kops = row.kops_range.median;
        row.util_percent = row.util_range.median;
        row.index = row.role == role::program ? range_of(index).median : NAN;
    } else {
        row.kops = row.util_percent = row.index = NAN;
    }
}

// The row's ratios to the C library's run of the same trace in the same
// round, per trace and for its totals, and their geometric mean.
void compare_with_libc(result_row &row, const result_row &libc, int rounds) {
    double log_sum = 0;
    int logs = 0;
    for (size_t i = 0; i < row.per_trace.size(); i++) {
        trace_result &t = row.per_trace[i];
        const trace_result &base = libc.per_trace[i];
        std::vector<double> ratios;
        for (const trace_sample &s : t.rounds)
            for (const trace_sample &b : base.rounds)
                if (s.round == b.round && s.verdict == verdict::ok && b.verdict == verdict::ok && b.kops > 0)
                    ratios.push_back(s.kops / b.kops);
        t.vs_libc = range_of(ratios);
        t.noise = &row != &libc && overlaps(t.kops, base.kops);
        if (t.vs_libc.median > 0 && std::isfinite(t.vs_libc.median)) {
            log_sum += std::log(t.vs_libc.median);
            logs++;
        }
    }
    if (row.verdict != verdict::ok) return;
    if (logs == static_cast<int>(row.per_trace.size()) && logs > 0) row.geomean = std::exp(log_sum / logs);
    std::vector<double> ratios;
    for (int r = 0; r < rounds; r++) {
        round_totals a, b;
        if (totals_of_round(row, r, a) && totals_of_round(libc, r, b) && b.kops > 0) ratios.push_back(a.kops / b.kops);
    }
    row.vs_libc = range_of(ratios);
    row.noise = &row != &libc && overlaps(row.kops_range, libc.kops_range);
}

}  // namespace

void aggregate(set_result &set) {
    int rounds = 1;
    for (result_row &row : set.rows)
        for (trace_result &t : row.per_trace) rounds = std::max(rounds, summarize_trace(t));
    set.rounds = rounds;
    set.short_rounds = has_short_rounds(set);
    const result_row *libc = nullptr;
    for (const result_row &row : set.rows)
        if (row.role == role::libc) libc = &row;
    for (result_row &row : set.rows) {
        if (row.per_trace.empty()) continue;
        judge_row_by_traces(row);
        total_row(row, rounds);
    }
    for (result_row &row : set.rows) {
        row.vs_libc = {};
        row.geomean = NAN;
        row.noise = false;
        if (libc != nullptr && libc->verdict == verdict::ok && row.per_trace.size() == libc->per_trace.size())
            compare_with_libc(row, *libc, rounds);
    }
}

}  // namespace compare
