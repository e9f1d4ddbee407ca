// Child runs of the allocators, each measuring one allocator on one trace
// (or a program's default list) in one round, the records they leave, and
// the order of the rounds: trace by trace, every allocator in turn.
#include "tools/compare/runs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sched.h>
#include <thread>
#include <unistd.h>

#include "tools/compare/child_run.h"
#include "tools/compare/files.h"
#include "tools/compare/latency.h"
#include "tools/compare/soak.h"
#include "tools/compare/stop.h"
#include "support/default_traces.h"

namespace compare {

namespace {

// Runs allocators as child processes and turns what they print and write into records, then into
// one result per trace set. A run of rounds plans its jobs, hands them to a pool of worker
// threads, and each job goes through the same path: build the command line, run the child, judge
// its report, read its side files, make records. Jobs, records and results refer to sets and
// entries by index, so those vectors must keep their order from planning to gathering. The
// counters here are shared by the workers and live as long as the process; a stop signal keeps
// further jobs from starting.
std::atomic<int> finished_runs{0}, planned_runs{0}, running{0}, most_running{0};

// A child run under way, counted while it lasts.
struct counted_run {
    // Raises the high-water mark without a lock. A failed exchange reloads most, so the loop ends
    // either when this thread's count is stored or when another has stored one at least as high:
    // if two runs count 1 and 2 and the 2 lands first, the thread holding 1 sees 2 and leaves it.
    counted_run() {
        int now = ++running;
        for (int most = most_running.load(); now > most && !most_running.compare_exchange_weak(most, now);) {}
    }
    ~counted_run() { --running; }
    counted_run(const counted_run &) = delete;
    counted_run &operator=(const counted_run &) = delete;
};

std::string label(const entry &e) {
    return e.role == role::preloaded ? e.allocator + " preloaded into " + base_of(e.program)
           : e.role == role::libc    ? "libc malloc via " + base_of(e.program)
                                     : e.allocator;
}

// Walks back from the end and, at the seventh newline, starts over on the text after it. That text
// holds only six newlines, so the recursion goes one level deep. A tail ending in a newline thus
// keeps its last six lines, one without keeps seven.
std::string indent_tail(const std::string &tail) {
    std::string out = "    ";
    size_t lines = 0;
    for (size_t i = tail.size(); i-- > 0;)
        if (tail[i] == '\n' && ++lines > 6) return indent_tail(tail.substr(i + 1));
    for (char ch : tail) {
        out += ch;
        if (ch == '\n') out += "    ";
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    return out;
}

// The heap trace a program wrote: one block of points per utilization replay.
std::vector<std::vector<heap_point>> read_heap_trace(const std::string &path) {
    // The blocks stay in file order, and a heading with no points under it still leaves an empty
    // block, because records_of pairs blocks with traces by position. Points before the first
    // heading and lines without three numbers are dropped. A file that can't be opened gives no
    // blocks.
    std::vector<std::vector<heap_point>> blocks;
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return blocks;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "trace ", 6) == 0) {
            blocks.emplace_back();
            continue;
        }
        heap_point p;
        if (!blocks.empty() && std::sscanf(line, "%lf %lf %lf", &p.op, &p.heap, &p.live) == 3)
            blocks.back().push_back(p);
    }
    std::fclose(f);
    return blocks;
}

// A new empty file for a program to write into (its name), "" when none can be made.
std::string temporary_file(const char *what) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/allocrun-compare-" + what + "-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // terminating zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return "";
    // Only the name is wanted, since the child opens the file itself. The file now exists on disk,
    // and whoever holds the name has to unlink it.
    close(fd);
    return name.data();
}

// Runs jobs, up to `parallel` at once, each child pinned to a core of its
// own among those this process may use; the records come back in job order.
class runner {
public:
    // Keeps references, not copies: the options, sets and entries must outlive the runner.
    // run_rounds depends on this, as it adds the baselines to entries after the runner is made and
    // before its second run.
    runner(const options &o, const std::vector<trace_set> &sets, const std::vector<std::vector<entry>> &entries,
           int total)
        : opts(o), sets(sets), entries(entries), total(total) {
        cpu_set_t mine;
        // If the mask can't be read, cpus stays empty and the jobs get -1 in place of a core.
        if (sched_getaffinity(0, sizeof mine, &mine) == 0)
            for (int c = 0; c < CPU_SETSIZE; c++)
                if (CPU_ISSET(c, &mine)) cpus.push_back(c);
    }

    // Workers draw job indexes from one atomic counter and write only to the slot of the index
    // they drew, so the results need no lock. Joining the slots in index order gives job order
    // whatever order the children finished in. A job never started, or cut short, leaves its slot
    // empty.
    std::vector<sample_record> run(const std::vector<job> &jobs) {
        std::vector<std::vector<sample_record>> out(jobs.size());
        // Never more workers than jobs, and at least one: with -j 8 and 3 jobs there are 3, with
        // no jobs there is one whose loop ends at once.
        int workers = std::max(1, std::min<int>(opts.jobs, static_cast<int>(jobs.size())));
        std::atomic<size_t> next{0};
        auto work = [&](int worker) {
            // A worker keeps one core for all its jobs. The index wraps when workers outnumber
            // cores: of 6 workers on 4 cores, workers 4 and 5 take the first and second core
            // again.
            int cpu = opts.jobs > 1 && !cpus.empty() ? cpus[static_cast<size_t>(worker) % cpus.size()] : -1;
            // After a stop no further run starts.
            for (size_t i; stop_signal() == 0 && (i = next++) < jobs.size();) out[i] = run_one(jobs[i], cpu);
        };
        if (workers == 1) {
            work(0);
        } else {
            std::vector<std::thread> threads;
            for (int w = 0; w < workers; w++) threads.emplace_back(work, w);
            for (std::thread &t : threads) t.join();
        }
        std::vector<sample_record> all;
        for (auto &v : out) all.insert(all.end(), v.begin(), v.end());
        return all;
    }

private:
    std::vector<sample_record> run_one(const job &j, int cpu) {
        const trace_set &set = sets[j.set];
        const entry &e = entries[j.set][j.entry];
        // A baseline through the real-malloc program is checked and measured
        // as a program is; through a program's -l phase only timed.
        bool checked = e.role == role::program || is_malloc_program(e.program);
        // From here on libc means "measured by the -l phase", not the entry's role: a libc or
        // preloaded entry run through the real-malloc program has it false.
        bool libc = !checked;
        std::string what;
        child_request request = request_for(set, e, j, libc, cpu, &what);
        // Later rounds, and runs that are only timed, get no side files, so the curves over time
        // come from round 0 alone.
        side_files files = ask_side_files(request, checked && j.round == 0);
        // The number is taken once and kept, because other workers raise started meanwhile. It
        // runs on across both calls of run in run_rounds, matching a total that covers them both.
        int n = ++started, all = total;
        request.progress = [n, all](double secs, unsigned long long bytes) {
            std::fprintf(stderr, "[%d/%d]     still running: %.0f s, %.1f MB of output read\n", n, all, secs,
                         static_cast<double>(bytes) / 1e6);
        };
        std::fprintf(stderr, "[%d/%d] %s on %s ...\n", n, total, label(e).c_str(), what.c_str());
        child_outcome outcome;
        {
            // The inner scope ends the count as soon as the child does, so judging and file
            // reading don't pass for a running child.
            counted_run counted;
            outcome = run_child(request);
        }
        // A measurement cut short by a stop measured nothing.
        if (outcome.interrupted) {
            // This path never reaches read_side_files, which removes the files otherwise, so they
            // are removed here. The run leaves no record and isn't counted as finished.
            std::fprintf(stderr, "[%d/%d] %s: stopped (%.1f s)\n", n, total, label(e).c_str(), outcome.wall_secs);
            files.remove();
            return {};
        }
        result_row r = judge(e, outcome, libc);
        std::fprintf(stderr, "[%d/%d] %s: %s (%.1f s)\n", n, total, label(e).c_str(),
                     r.verdict == verdict::ok ? "ok" : r.detail.c_str(), outcome.wall_secs);
        if (r.verdict != verdict::ok && !outcome.stderr_tail.empty() && r.verdict != verdict::timed_out)
            std::fprintf(stderr, "    its standard error ended with:\n%s\n", indent_tail(outcome.stderr_tail).c_str());
        // Done whatever the verdict, since this call also deletes the files.
        side_figures side = read_side_files(files);
        // Counts failed and timed-out runs too; only interrupted ones have returned before this.
        finished_runs++;
        return records_of(j, e, r, outcome, side, libc);
    }

    // The program's command line for job j: its traces, its round's cpu.
    child_request request_for(const trace_set &set, const entry &e, const job &j, bool libc, int cpu,
                              std::string *what) const {
        child_request request;
        request.program = e.program;
        request.args = {"-v", "-g"};
        if (libc) request.args.push_back("-l");
        if (!set.dir.empty()) request.args.insert(request.args.end(), {"-t", set.dir});
        *what = set.name;
        if (j.file >= 0) {
            const std::string &file = set.files[static_cast<size_t>(j.file)];
            // The child starts in the trace's own directory, so the bare file name after -f finds
            // it.
            request.workdir = dir_of(file);
            request.args.insert(request.args.end(), {"-f", base_of(file)});
            *what = file;
        }
        request.preload = e.preload;
        request.timeout_secs = opts.timeout;
        request.cpu = cpu;
        return request;
    }

    // The files a checked measurement's first round writes its figures over
    // time into, each named to the program by its setting: the heap (or a
    // baseline's footprint) over each trace, the latency pass, the long run.
    struct side_files {
        std::string heap, latency, soak;
        void remove() const {
            // An empty name stands for a file that wasn't asked for or couldn't be made, so there
            // is nothing to unlink.
            for (const std::string *f : {&heap, &latency, &soak})
                if (!f->empty()) unlink(f->c_str());
        }
    };

    side_files ask_side_files(child_request &request, bool first_checked_round) const {
        side_files f;
        if (!first_checked_round) return f;
        f.heap = temporary_file("heap");
        // The setting is passed only when the file exists. If it couldn't be made, the run goes
        // ahead without that curve instead of failing.
        if (!f.heap.empty()) request.env.push_back("ALLOCRUN_HEAP_TRACE=" + f.heap);
        if (opts.latency) {
            f.latency = temporary_file("latency");
            if (!f.latency.empty()) request.env.push_back("ALLOCRUN_LATENCY=" + f.latency);
        }
        if (opts.soak > 0) {
            f.soak = temporary_file("soak");
            if (!f.soak.empty()) {
                // Both settings go in together or not at all, so a long run is not asked for when
                // it has nowhere to write.
                request.env.push_back("ALLOCRUN_SOAK=" + std::to_string(opts.soak));
                request.env.push_back("ALLOCRUN_SOAK_FILE=" + f.soak);
            }
        }
        return f;
    }

    // What the side files held, read and the files removed.
    struct side_figures {
        // Heap blocks are known only by their order in the file, while latency and soak are keyed
        // by the trace number.
        std::vector<std::vector<heap_point>> heap;
        std::map<int, latency_profile> latency;
        std::map<int, std::vector<soak_point>> soak;
    };

    static side_figures read_side_files(const side_files &f) {
        side_figures s;
        if (!f.heap.empty()) s.heap = read_heap_trace(f.heap);
        if (!f.latency.empty()) s.latency = read_latency_file(f.latency);
        if (!f.soak.empty()) s.soak = read_soak_file(f.soak);
        f.remove();
        return s;
    }

    // The run's verdict and figures from its end and its report.
    result_row judge(const entry &e, const child_outcome &outcome, bool libc) const {
        result_row r;
        r.allocator = e.allocator;
        r.role = e.role;
        r.preload = e.preload;
        if (libc) {
            judge_libc_run(r, outcome, opts.timeout);
            return r;
        }
        judge_mm_run(r, outcome, opts.timeout);
        // When the dynamic loader can't preload a library it warns on standard error and starts
        // the program anyway. Such a run may look fine but would have measured the C library's
        // allocator, so the loader's message overrides the verdict.
        std::string refusal = e.role == role::preloaded ? loader_refusal(outcome.stderr_tail) : "";
        if (!refusal.empty()) {
            r.verdict = verdict::failed;
            r.detail = "failed: not preloaded: " + refusal;
            // With no rows left, records_of has no figures to file under the preloaded allocator's
            // name.
            r.traces.clear();
        }
        return r;
    }

    // The run's records: one per trace (one for an -f run), or one for the
    // whole row where a default list's run failed (its error names its trace).
    std::vector<sample_record> records_of(const job &j, const entry &e, const result_row &r,
                                          const child_outcome &outcome, const side_figures &side, bool libc) const {
        const trace_set &set = sets[j.set];
        // A run of one trace (-f) numbers it 0.
        auto latency_of = [&](int trace_no) {
            // Latency is handed out only for a run that passed; soak points below are kept
            // whatever the verdict.
            auto it = side.latency.find(trace_no);
            return it != side.latency.end() && r.verdict == verdict::ok ? it->second : latency_profile{};
        };
        auto soak_of = [&](int t) {
            auto it = side.soak.find(t);
            return it != side.soak.end() ? it->second : std::vector<soak_point>{};
        };
        auto base = [&] {
            sample_record s;
            s.set = j.set;
            s.entry = j.entry;
            s.default_tracedir = r.default_tracedir;
            s.wall = outcome.wall_secs;
            s.sample.round = j.round;
            s.sample.verdict = r.verdict;
            s.sample.detail = r.detail;
            return s;
        };
        // Taken from the report once for the whole run and stored even in failed records, which is
        // why figures sets it before looking at the verdict.
        double capacity = capacity_of_run(outcome.report, e.role == role::program);
        auto figures = [&](sample_record &s, const trace_row &t) {
            s.sample.capacity = capacity;
            if (r.verdict != verdict::ok || !t.valid) return;
            // The -l phase is only timed, so its utilization is marked as not measured instead of
            // 0.
            s.sample.util_percent = libc ? NAN : t.util_percent;
            s.sample.ops = t.ops;
            s.sample.secs = t.secs;
            s.sample.kops = t.kops;
            s.sample.too_fast = t.too_fast;
        };
        std::vector<sample_record> out;
        if (j.file >= 0) {
            sample_record s = base();
            // The record takes the trace's place in the set, while the side files know it as 0.
            // For the fourth file of a set, trace is 3 but the lookups below ask for 0.
            s.trace = j.file;
            s.path = set.files[static_cast<size_t>(j.file)];
            s.file = base_of(s.path);
            if (!r.traces.empty()) figures(s, r.traces.front());
            else s.sample.capacity = capacity;
            if (!side.heap.empty()) s.sample.heap = side.heap.front();
            s.sample.latency = latency_of(0);
            s.sample.soak = soak_of(0);
            out.push_back(s);
            return out;
        }
        // A default list that failed gives a single record without a trace number; build_results
        // turns it into the verdict of the row.
        if (r.traces.empty() || r.verdict != verdict::ok) {
            sample_record s = base();
            s.whole_row = true;
            s.sample.capacity = capacity;
            out.push_back(s);
            return out;
        }
        // Counts the valid traces passed so far, which is the index of the next heap block. If
        // trace 1 of 0, 1 and 2 is invalid, trace 2 takes block 1, not block 2.
        size_t valid = 0;
        for (const trace_row &t : r.traces) {
            sample_record s = base();
            s.trace = t.trace;
            // The range check keeps a number the report made up from indexing past the table; it
            // is then shown as "trace 40", say.
            s.file = t.trace >= 0 && t.trace < static_cast<int>(std::size(default_tracefiles))
                         ? default_tracefiles[t.trace]
                         : "trace " + std::to_string(t.trace);
            // The two parts are joined as they are, so the directory has to bring its own closing
            // slash. The directory the report named wins over the set's.
            s.path = (r.default_tracedir.empty() ? set.dir : r.default_tracedir) + s.file;
            figures(s, t);
            if (t.valid && r.verdict == verdict::ok && valid < side.heap.size()) s.sample.heap = side.heap[valid];
            if (t.valid) s.sample.latency = latency_of(t.trace);
            s.sample.soak = soak_of(t.trace);
            if (t.valid) valid++;
            out.push_back(s);
        }
        return out;
    }

    bool is_malloc_program(const std::string &program) const {
        // Without the first test, an unset option would match an entry whose program is empty.
        return !opts.malloc_program.empty() && program == opts.malloc_program;
    }

    const options &opts;
    const std::vector<trace_set> &sets;
    const std::vector<std::vector<entry>> &entries;
    std::vector<int> cpus;
    int total;
    std::atomic<int> started{0};
};

// The jobs of one round of the given entries, trace by trace, each trace run
// by every allocator in turn, so that drift over time hits them all alike.
void add_round(std::vector<job> &jobs, size_t set, const trace_set &ts, size_t first_entry, size_t entries, int round) {
    // A set without files is the default list: one job per entry, with file -1. Two files and
    // three entries give six jobs, the first file by entries 0, 1, 2 and then the second.
    int files = ts.files.empty() ? 1 : static_cast<int>(ts.files.size());
    for (int f = 0; f < files; f++)
        for (size_t e = first_entry; e < first_entry + entries; e++)
            jobs.push_back({set, e, round, ts.files.empty() ? -1 : f});
}

}  // namespace

// The baselines of a set: the C library's allocator and the preloaded ones,
// through the real-malloc program where there is one, else through `host`.
std::vector<entry> baselines(const options &o, std::string host) {
    // The libc entry comes first and the preloads follow in option order, 1 + preloads in all, the
    // number run_rounds plans for.
    if (!o.malloc_program.empty()) host = o.malloc_program;
    std::vector<entry> out;
    out.push_back({"libc malloc", host, "", role::libc});
    for (const std::string &lib : o.preloads) out.push_back({library_name(lib), host, lib, role::preloaded});
    return out;
}

// Three separate loads: while runs are under way the figures may be from slightly different
// moments.
run_count runs_so_far() { return {finished_runs.load(), planned_runs.load(), most_running.load()}; }

std::vector<sample_record> run_jobs(const options &o, const std::vector<trace_set> &sets,
                                    const std::vector<std::vector<entry>> &entries, const std::vector<job> &jobs) {
    // Adds to the process-wide plan, while the new runner starts its own [n/total] numbering at 1.
    planned_runs += static_cast<int>(jobs.size());
    runner run(o, sets, entries, static_cast<int>(jobs.size()));
    return run.run(jobs);
}

std::vector<sample_record> run_rounds(const options &o, std::vector<std::string> &set_names,
                                      std::vector<std::vector<entry>> &entries) {
    // Both output vectors are indexed by the set's place in o.sets from here on, so they must come
    // in empty.
    for (const trace_set &set : o.sets) {
        set_names.push_back(set.name);
        std::vector<entry> es;
        for (const std::string &p : o.programs) es.push_back({base_of(p), p, "", role::program});
        entries.push_back(es);
    }
    // The programs, the C library and the preloads. With 2 programs, 1 preload, 3 rounds and 5
    // files that is 4 * 3 * 5 = 60 runs, fixed before the baselines' entries exist.
    int per_set = static_cast<int>(o.programs.size() + 1 + o.preloads.size());
    int total = 0;
    for (const trace_set &set : o.sets)
        total += per_set * o.repeat * static_cast<int>(set.files.empty() ? 1 : set.files.size());
    planned_runs += total;
    runner run(o, o.sets, entries, total);
    // The first round: the programs, then the baselines through the
    // program that ran its own phase soundly in the least time (its phase
    // adds the least to their runs).  Later rounds: all interleaved.
    std::vector<job> jobs;
    for (size_t s = 0; s < o.sets.size(); s++) add_round(jobs, s, o.sets[s], 0, o.programs.size(), 0);
    std::vector<sample_record> records = run.run(jobs);
    jobs.clear();
    for (size_t s = 0; s < o.sets.size(); s++) {
        std::vector<double> wall(o.programs.size(), 0);
        std::vector<bool> sound(o.programs.size(), true);
        // Only programs have run so far, so r.entry stays within wall and sound.
        for (const sample_record &r : records)
            if (r.set == s) {
                wall[r.entry] += r.wall;
                if (r.sample.verdict != verdict::ok) sound[r.entry] = false;
                // The directory is known only from a report. Once it is added the name no longer
                // equals "default traces", so further records don't add it again.
                if (!r.default_tracedir.empty() && o.sets[s].files.empty() && set_names[s] == "default traces")
                    set_names[s] += " in " + r.default_tracedir;
            }
        size_t fastest = 0;
        double best = -1;
        // With times of 12, 9.5 and 10.2 seconds and the second program unsound, the third is
        // chosen. If none is sound, fastest stays 0 and the first program is the host.
        for (size_t p = 0; p < o.programs.size(); p++)
            if (sound[p] && (best < 0 || wall[p] < best)) {
                fastest = p;
                best = wall[p];
            }
        // Baselines go behind the programs, so their indexes start at o.programs.size(), the first
        // entry the next line passes.
        for (const entry &b : baselines(o, o.programs[fastest])) entries[s].push_back(b);
        add_round(jobs, s, o.sets[s], o.programs.size(), entries[s].size() - o.programs.size(), 0);
    }
    for (int round = 1; round < o.repeat; round++)
        for (size_t s = 0; s < o.sets.size(); s++) add_round(jobs, s, o.sets[s], 0, entries[s].size(), round);
    // By now entries is complete, so after a stop build_results still has a row for every
    // allocator.
    if (stop_signal() != 0) return records;
    std::vector<sample_record> more = run.run(jobs);
    records.insert(records.end(), more.begin(), more.end());
    return records;
}

std::vector<set_result> build_results(const std::vector<std::string> &set_names,
                                      const std::vector<std::vector<entry>> &entries,
                                      const std::vector<sample_record> &records) {
    std::vector<set_result> sets;
    for (size_t s = 0; s < set_names.size(); s++) {
        set_result set{set_names[s], {}};
        // Rows are made from the entries, in their order, before any record is read. This lets
        // rec.entry index them and gives allocators without records a row.
        for (const entry &e : entries[s]) {
            result_row row;
            row.allocator = e.allocator;
            row.program = e.program;
            row.preload = e.preload;
            row.role = e.role;
            set.rows.push_back(row);
        }
        sets.push_back(set);
    }
    for (const sample_record &rec : records) {
        if (rec.set >= sets.size() || rec.entry >= sets[rec.set].rows.size()) continue;
        result_row &row = sets[rec.set].rows[rec.entry];
        if (rec.whole_row) {
            // The first failure stays: a later record can replace "not run" or ok, but not a
            // failure already noted.
            if (row.verdict == verdict::not_run || row.verdict == verdict::ok) {
                row.verdict = rec.sample.verdict;
                row.detail = rec.sample.detail;
            }
            continue;
        }
        auto it = std::find_if(row.per_trace.begin(), row.per_trace.end(),
                               [&](const trace_result &t) { return t.trace == rec.trace; });
        if (it == row.per_trace.end()) {
            trace_result t;
            t.trace = rec.trace;
            t.file = rec.file;
            t.path = rec.path;
            row.per_trace.push_back(t);
            // push_back may move the elements, so the iterator is taken afresh.
            it = row.per_trace.end() - 1;
        }
        it->rounds.push_back(rec.sample);
    }
    for (set_result &set : sets) {
        // Rows may have met their traces in different orders. Sorting by number comes before
        // aggregate, which then sees them in trace order.
        for (result_row &row : set.rows)
            std::sort(row.per_trace.begin(), row.per_trace.end(),
                      [](const trace_result &a, const trace_result &b) { return a.trace < b.trace; });
        aggregate(set);
    }
    return sets;
}

}  // namespace compare
