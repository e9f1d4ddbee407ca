// The emitted jobs' commands quoted for a POSIX shell, their result files
// as JSON ("allocrun-compare job 1"), and the merge of those files into the
// sets and records a direct run would have gathered.
#include "tools/compare/jobs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <tuple>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tools/compare/files.h"
#include "tools/compare/latency.h"
#include "tools/compare/json_fields.h"
#include "tools/compare/stop.h"

namespace compare {

namespace {

// These words go into the job commands, the result files and the manifest, and role_from_job_text
// turns them back. A word it doesn't know becomes role::program, so a new role needs both
// functions changed.
std::string role_text(role r) { return r == role::program ? "program" : r == role::libc ? "libc" : "preloaded"; }
role role_from_job_text(const std::string &s) {
    return s == "libc" ? role::libc : s == "preloaded" ? role::preloaded : role::program;
}

using json = nlohmann::ordered_json;

// JSON has no NaN or infinity, so a figure that isn't finite is written as null.
json nullable(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// One emitted job's result file: what it ran and each trace's sample.
// Seconds since the epoch, to the microsecond: comparable across machines
// whose clocks are kept in time.
double wall_clock() {
    // A steady clock would not do here: the merge compares these times with the manifest's
    // "emitted" stamp and with those of other jobs, which other processes took.
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

std::string host_name() {
    utsname u{};
    return uname(&u) == 0 ? u.nodename : "";
}

// The cores this process may use, as a list: "0-3,8".
std::string cpu_list() {
    cpu_set_t mine;
    // Fails when the kernel's mask is larger than cpu_set_t, and the list is then "".
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return "";
    std::string out;
    for (int c = 0; c < CPU_SETSIZE; c++) {
        if (!CPU_ISSET(c, &mine)) continue;
        // With cores 0 to 3 and 8 allowed, c = 0 stretches last to 3 and writes "0-3"; c then
        // moves to 3, the loop steps to 4, and 8 stands alone as ",8".
        int last = c;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &mine)) last++;
        if (!out.empty()) out += ',';
        out += std::to_string(c);
        if (last > c) {
            out += '-';
            out += std::to_string(last);
        }
        c = last;
    }
    return out;
}

struct job_times {
    double started = 0, ended = 0;
};

// The set, entry, allocator, role and round are those the job's command line gave, repeated so
// that read_job_results can hold them against the manifest. A key renamed here must be renamed
// there too, and a change of meaning calls for a new "format" text, which the merge compares
// exactly.
std::string job_result_json(const options &o, const entry &e, const std::vector<sample_record> &records,
                            const job_times &when) {
    json runs = json::array();
    for (const sample_record &r : records) {
        json heap = json::array();
        // Each point is a bare triple whose order, op then heap then live, is what the merge
        // relies on; it skips a point that isn't three numbers.
        for (const heap_point &p : r.sample.heap) heap.push_back(json::array({p.op, p.heap, p.live}));
        json run_doc{{"trace", r.trace},
                     {"file", r.file},
                     {"path", r.path},
                     {"status", verdict_name(r.sample.verdict)},
                     {"detail", r.sample.detail},
                     {"util_percent", nullable(r.sample.util_percent)},
                     {"ops", nullable(r.sample.ops)},
                     {"secs", nullable(r.sample.secs)},
                     {"kops", nullable(r.sample.kops)},
                     {"too_fast", r.sample.too_fast},
                     {"heap_capacity", nullable(r.sample.capacity)},
                     {"heap", heap}};
        // Latency and soak are written only when there is something in them, so a reader must take
        // a missing key as not measured.
        if (!r.sample.latency.empty()) run_doc["latency"] = latency_json(r.sample.latency);
        if (!r.sample.soak.empty()) run_doc["soak"] = soak_json(r.sample.soak);
        runs.push_back(run_doc);
    }
    json doc{{"format", "allocrun-compare job 1"},
             {"set", o.job_set},
             {"set_index", o.job_set_index},
             {"entry", o.job_entry},
             {"allocator", e.allocator},
             {"role", role_text(e.role)},
             {"program", e.program},
             {"preload", e.preload},
             {"round", o.job_round},
             {"host", host_name()},
             {"cpus", cpu_list()},
             {"started", when.started},
             {"ended", when.ended},
             {"runs", runs}};
    return doc.dump(1) + "\n";
}

// The list of the jobs emitted, beside their results.
constexpr char manifest_name[] = "manifest.json";

// A word for a POSIX shell, quoted.
std::string sh_quote(const std::string &s) {
    // Within single quotes the shell takes every character as it is but the quote itself, which
    // therefore closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

// Each start adds one and each end takes one away, and the highest running count is the answer.
// Runs 0-10, 5-15 and 10-20 on one host count 1, 2, 1, 2, 1, 0, so 2. Hosts are not added
// together: the busiest one decides. No runs give 0.
int most_at_once(std::vector<run_interval> runs) {
    // Per host, the starts and ends in time order (an end before a start at
    // the same time: one run following another is not two at once).
    std::map<std::string, std::vector<std::pair<double, int>>> events;
    for (const run_interval &r : runs) {
        events[r.host].push_back({r.start, +1});
        events[r.host].push_back({r.end, -1});
    }
    int most = 0;
    for (auto &[host, ev] : events) {
        // Pairs sort by time and then by the second number, so -1 comes before +1 at equal times.
        std::sort(ev.begin(), ev.end());
        int now = 0;
        for (const auto &e : ev) most = std::max(most, now += e.second);
    }
    return most;
}

// The manifest drives the merge: a fault in it ends the program, while a fault in one job's file
// goes into info.problems and only that file is left out. set_names and entries grow to fit the
// indexes met, and records gets the samples in manifest order, not in the order the jobs ran.
merge_info read_job_results(const std::string &dir, std::vector<std::string> &set_names,
                            std::vector<std::vector<entry>> &entries, std::vector<sample_record> &records) {
    merge_info info;
    std::string listed;
    if (!read_bounded(dir + "/" + manifest_name, size_t{64} << 20, listed).empty())
        die(dir + ": no " + manifest_name +
            " (the list of the jobs --emit-jobs wrote): not a folder of emitted jobs' results");
    // With exceptions turned off, a text that doesn't parse comes back as a discarded value,
    // tested next.
    json manifest = json::parse(listed, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object() || manifest.value("format", "") != "allocrun-compare jobs 1" ||
        !manifest.contains("jobs") || !manifest["jobs"].is_array())
        die(dir + "/" + manifest_name + ": not a list of emitted jobs");
    std::vector<std::string> files;
    DIR *d = opendir(dir.c_str());
    if (!d) die(dir + ": " + std::strerror(errno));
    while (dirent *e = readdir(d))
        if (ends_with(e->d_name, ".json") && std::string(e->d_name) != manifest_name) files.push_back(e->d_name);
    closedir(d);
    // readdir gives no fixed order; sorting makes the files left out at the end be named in the
    // same order each time.
    std::sort(files.begin(), files.end());
    std::vector<run_interval> times;
    bool all_timed = true;
    std::vector<bool> seen(files.size(), false);
    for (const json &job : manifest["jobs"]) {
        if (!job.is_object()) die(dir + "/" + manifest_name + ": not a list of emitted jobs");
        // Counted before the file is looked for, so missing and refused results are among the
        // expected ones.
        info.expected++;
        std::string name = job.value("file", "");
        size_t s = job.value("set_index", 0u), en = job.value("entry", 0u);
        // Both numbers become vector sizes below, so a damaged list could otherwise ask for a huge
        // amount of memory.
        if (s > 10000 || en > 10000) die(dir + "/" + manifest_name + ": an unlikely set or entry number");
        // The sets and allocators come from the list, so that a job whose
        // result is missing still has its row (not run).
        if (set_names.size() <= s) set_names.resize(s + 1);
        set_names[s] = job.value("set", "");
        if (entries.size() <= s) entries.resize(s + 1);
        // Jobs of several rounds share one entry, so the row may be there already; resizing only
        // ever enlarges and keeps what earlier jobs filled in.
        if (entries[s].size() <= en) entries[s].resize(en + 1);
        // Rounds are stored from 0 and shown from 1: round 0 reads "round 1" in a message.
        std::string what = job.value("allocator", "") + ", round " + std::to_string(job.value("round", 0) + 1) +
                           ", set " + job.value("set", "");
        auto it = std::find(files.begin(), files.end(), name);
        if (it == files.end()) {
            info.problems.push_back(name + ": missing (" + what + ")");
            continue;
        }
        // Marked before the file is read, so one that turns out unreadable or inconsistent is
        // reported once, not again below as a file outside the list.
        seen[static_cast<size_t>(it - files.begin())] = true;
        std::string text, path = dir + "/" + name;
        if (std::string why = read_bounded(path, size_t{1} << 30, text); !why.empty()) {
            info.problems.push_back(name + ": " + why + " (" + what + ")");
            continue;
        }
        json doc = json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object() || doc.value("format", "") != "allocrun-compare job 1") {
            info.problems.push_back(name + ": not a result file of an emitted job (" + what + ")");
            continue;
        }
        // Gathers every disagreement instead of stopping at the first, so one message tells all
        // that is wrong with the file.
        std::string wrong;
        for (const char *key : {"set_index", "entry", "round"})
            if (!doc.contains(key) || doc[key] != job[key])
                wrong += std::string(wrong.empty() ? "" : ", ") + key + " " +
                         (doc.contains(key) ? doc[key].dump() : "none") + " where its job has " + job[key].dump();
        for (const char *key : {"allocator", "role", "set"})
            if (!doc.contains(key) || doc[key] != job[key])
                wrong += std::string(wrong.empty() ? "" : ", ") + key + " " +
                         (doc.contains(key) ? doc[key].dump() : "none") + " where its job has " + job[key].dump();
        // A result file left from an earlier list of the same names.
        if (manifest.contains("emitted") && manifest["emitted"].is_number() && doc.contains("started") &&
            doc["started"].is_number() && doc["started"].get<double>() < manifest["emitted"].get<double>())
            wrong += std::string(wrong.empty() ? "" : ", ") +
                     "run before its list was written (a result of an earlier --emit-jobs)";
        // A file with fewer or more runs than the job had traces is refused whole, so no allocator
        // is judged on part of a round.
        size_t want = job.value("traces", 0u);
        size_t got = doc.contains("runs") && doc["runs"].is_array() ? doc["runs"].size() : 0;
        if (got != want)
            wrong += std::string(wrong.empty() ? "" : ", ") + "results of " + std::to_string(got) + " of its " +
                     std::to_string(want) + " traces";
        if (!wrong.empty()) {
            info.problems.push_back(name + ": inconsistent with its job (" + what + "): " + wrong);
            continue;
        }
        // Reached only by a result that agrees with its job. The program and preload paths come
        // from the result file because the manifest doesn't carry them; a later round of the same
        // entry writes the row again.
        entries[s][en] = {doc.value("allocator", ""), doc.value("program", ""), doc.value("preload", ""),
                          role_from_job_text(doc.value("role", ""))};
        // A single result without both times clears all_timed, since a count that leaves a run out
        // could be too low.
        if (doc.contains("started") && doc["started"].is_number() && doc.contains("ended") && doc["ended"].is_number())
            times.push_back({doc.value("host", ""), doc["started"].get<double>(), doc["ended"].get<double>()});
        else all_timed = false;
        for (const json &r : doc["runs"]) {
            sample_record rec;
            // Set and entry are the manifest's indexes, the same that address set_names and
            // entries, so each record points at its row.
            rec.set = s;
            rec.entry = en;
            rec.trace = r.value("trace", 0);
            rec.file = r.value("file", "");
            rec.path = r.value("path", "");
            rec.sample.round = doc.value("round", 0);
            rec.sample.verdict = verdict_from(r.value("status", ""));
            rec.sample.detail = r.value("detail", "");
            rec.sample.util_percent = number_in(r, "util_percent");
            rec.sample.ops = number_in(r, "ops");
            rec.sample.secs = number_in(r, "secs");
            rec.sample.kops = number_in(r, "kops");
            rec.sample.too_fast = r.value("too_fast", false);
            rec.sample.capacity = number_in(r, "heap_capacity");
            if (r.contains("heap") && r["heap"].is_array())
                for (const json &p : r["heap"])
                    if (p.is_array() && p.size() == 3 && p[0].is_number() && p[1].is_number() && p[2].is_number())
                        rec.sample.heap.push_back({p[0].get<double>(), p[1].get<double>(), p[2].get<double>()});
            if (r.contains("latency")) rec.sample.latency = latency_from_json(r["latency"]);
            // Takes the whole run object, unlike latency_from_json, which is given the value under
            // its key.
            rec.sample.soak = soak_from_json(r);
            records.push_back(rec);
        }
    }
    for (size_t i = 0; i < files.size(); i++)
        if (!seen[i]) info.problems.push_back(files[i] + ": not a job of the list (left out)");
    // Rows of jobs whose results are all missing: their names from the list.
    for (const json &job : manifest["jobs"]) {
        size_t s = job.value("set_index", 0u), en = job.value("entry", 0u);
        // An empty allocator name means that no result of this entry was accepted in the first
        // pass. That pass has already sized entries for each job of the list, so the indexes are
        // in range here.
        if (entries[s][en].allocator.empty())
            entries[s][en] = {job.value("allocator", ""), "", "", role_from_job_text(job.value("role", ""))};
    }
    // 0 stands for not known: some accepted result lacked its times, or there was none.
    info.parallel = all_timed && !times.empty() ? most_at_once(times) : 0;
    for (const run_interval &t : times)
        if (std::find(info.hosts.begin(), info.hosts.end(), t.host) == info.hosts.end()) info.hosts.push_back(t.host);
    return info;
}

// One command per allocator, trace set and round, each writing its result
// file into the folder beside `path`: the baselines run through the first
// program (a direct run picks the fastest sound one).
void emit_jobs(const options &o) {
    // Full paths, here and for the results folder, let the commands run from another working
    // directory.
    std::string self = absolute("/proc/self/exe");
    std::string results = o.emit_jobs + ".results";
    // A folder that is already there is used again with whatever it holds; the "emitted" stamp
    // lets the merge tell old results of the same names.
    if (mkdir(results.c_str(), 0777) != 0 && errno != EEXIST) die(results + ": " + std::strerror(errno));
    // Can only come after mkdir, as absolute dies on a path that doesn't exist.
    results = absolute(results);
    std::string text;
    int n = 0;
    json manifest_jobs = json::array();
    for (size_t s = 0; s < o.sets.size(); s++) {
        const trace_set &set = o.sets[s];
        if (set.files.empty())
            die("--emit-jobs: the programs' default list cannot be split into traces; name them with --traces");
        std::vector<entry> es;
        // The position in es becomes the job's entry number and so its row in the merge: programs
        // first in the order given, then the baselines.
        for (const std::string &p : o.programs) es.push_back({base_of(p), p, "", role::program});
        for (const entry &b : baselines(o, o.programs.front())) es.push_back(b);
        // Rounds are the outer loop, so commands run in file order take every allocator through
        // one round before the next begins, rather than all rounds of one allocator together.
        for (int round = 0; round < o.repeat; round++)
            for (size_t e = 0; e < es.size(); e++) {
                char name[64];
                // n runs on through sets, rounds and entries, so names never repeat. With three
                // entries in each set and four rounds, set 1, round 2, entry 1 is 12 + 6 + 1 = 19,
                // "job-00019.json". The leading slash joins the name to the folder; the manifest
                // gets name + 1, without it.
                std::snprintf(name, sizeof name, "/job-%05d.json", n++);
                std::string cmd = sh_quote(self) + " --job-result " + sh_quote(results + name) + " --job-set " +
                                  sh_quote(set.name) + " --job-set-index " + std::to_string(s) + " --job-entry " +
                                  std::to_string(e) + " --job-role " + role_text(es[e].role) + " --job-allocator " +
                                  sh_quote(es[e].allocator) + " --job-round " + std::to_string(round) + " --timeout " +
                                  std::to_string(static_cast<int>(o.timeout));
                if (o.latency) cmd += " --latency";
                if (!es[e].preload.empty()) cmd += " --preload " + sh_quote(es[e].preload);
                // The soak is asked for in the first round only, so each allocator has it once per
                // set however many rounds there are.
                if (o.soak > 0 && round == 0) cmd += " --soak " + std::to_string(o.soak);
                // Only baselines are told about the malloc program. Passing the choice on, even
                // when it is none, keeps the job from having to make its own.
                if (es[e].role != role::program)
                    cmd += o.malloc_program.empty() ? " --no-malloc-program"
                                                    : " --malloc-program " + sh_quote(o.malloc_program);
                // The order of the -f options is the order of set.files, and run_job numbers its
                // traces by it.
                for (const std::string &f : set.files) cmd += " -f " + sh_quote(f);
                text += cmd + " " + sh_quote(es[e].program) + "\n";
                // These values must stay equal to those on the command line above, because the
                // merge compares them with what the job wrote and refuses a result that differs.
                manifest_jobs.push_back(json{{"file", std::string(name + 1)},
                                             {"set", set.name},
                                             {"set_index", s},
                                             {"entry", e},
                                             {"allocator", es[e].allocator},
                                             {"role", role_text(es[e].role)},
                                             {"round", round},
                                             {"traces", set.files.size()}});
            }
    }
    // Stamped and written before the command file exists, so a job of this list starts later than
    // "emitted" by the same clock, and its manifest is in place by then.
    json manifest{{"format", "allocrun-compare jobs 1"}, {"emitted", wall_clock()}, {"jobs", manifest_jobs}};
    write_file(results + "/" + manifest_name, manifest.dump(1) + "\n");
    write_file(o.emit_jobs, text);
    std::fprintf(stderr,
                 "allocrun-compare: %d jobs in %s, their results to go in %s/; then: allocrun-compare --merge %s\n", n,
                 o.emit_jobs.c_str(), results.c_str(), results.c_str());
}

// An emitted job: one allocator over a set's traces in one round.
int run_job(const options &o) {
    // Only the last element is filled; the blank ones before it make the index match the entry
    // number. With --job-entry 2 there are three entries and the jobs name index 2.
    std::vector<entry> es(static_cast<size_t>(o.job_entry) + 1);
    entry &e = es.back();
    e.role = role_from_job_text(o.job_role);
    e.program = o.programs.front();
    e.allocator = !o.job_allocator.empty() ? o.job_allocator : base_of(e.program);
    if (e.role == role::preloaded) e.preload = o.preloads.front();
    // Copies es, so the entry must be complete by this point; e goes on referring to the one in
    // es.
    std::vector<std::vector<entry>> entries{es};
    const trace_set &set = o.sets.front();
    std::vector<job> jobs;
    // The set is number 0 here because the job knows only its own; the number it has in the whole
    // comparison goes into the file from o.job_set_index.
    for (size_t f = 0; f < set.files.size(); f++)
        jobs.push_back({0, static_cast<size_t>(o.job_entry), o.job_round, static_cast<int>(f)});
    job_times when;
    when.started = wall_clock();
    std::vector<sample_record> records = run_jobs(o, o.sets, entries, jobs);
    when.ended = wall_clock();
    // A job stopped part way writes nothing: the merge names it missing.
    if (stop_signal() != 0) return 1;
    // Written even when a trace failed, so the merge gets the verdict and its detail. The status
    // of 1 that follows tells whatever ran the job about the failure.
    write_file(o.job_result, job_result_json(o, e, records, when));
    for (const sample_record &r : records)
        if (r.sample.verdict != verdict::ok) return 1;
    return 0;
}

}  // namespace compare
