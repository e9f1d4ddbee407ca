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
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "tools/compare/files.h"

namespace compare {

namespace {

std::string role_text(role r) { return r == role::program ? "program" : r == role::libc ? "libc" : "preloaded"; }
role role_from(const std::string &s) { return s == "libc" ? role::libc : s == "preloaded" ? role::preloaded : role::program; }

using json = nlohmann::ordered_json;

json nullable(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }
double number_in(const json &j, const char *key) {
    return j.contains(key) && j[key].is_number() ? j[key].get<double>() : NAN;
}

verdict verdict_from(const std::string &s) {
    for (verdict v : {verdict::ok, verdict::failed, verdict::crashed, verdict::timed_out, verdict::not_run})
        if (s == verdict_name(v)) return v;
    return verdict::not_run;
}

// One emitted job's result file: what it ran and each trace's sample.
std::string job_result_json(const options &o, const entry &e, const std::vector<sample_record> &records) {
    json runs = json::array();
    for (const sample_record &r : records) {
        json heap = json::array();
        for (const heap_point &p : r.sample.heap) heap.push_back(json::array({p.op, p.heap, p.live}));
        runs.push_back(json{{"trace", r.trace},
                            {"file", r.file},
                            {"path", r.path},
                            {"status", verdict_name(r.sample.verdict)},
                            {"detail", r.sample.detail},
                            {"util_percent", nullable(r.sample.util_percent)},
                            {"ops", nullable(r.sample.ops)},
                            {"secs", nullable(r.sample.secs)},
                            {"kops", nullable(r.sample.kops)},
                            {"heap", heap}});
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
             {"runs", runs}};
    return doc.dump(1) + "\n";
}

// A word for a POSIX shell, quoted.
std::string sh_quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

// The result files of emitted jobs in dir, read back into sets and records.
void read_job_results(const std::string &dir, std::vector<std::string> &set_names,
                      std::vector<std::vector<entry>> &entries, std::vector<sample_record> &records) {
    std::vector<std::string> files;
    DIR *d = opendir(dir.c_str());
    if (!d) die(dir + ": " + std::strerror(errno));
    while (dirent *e = readdir(d))
        if (ends_with(e->d_name, ".json")) files.push_back(dir + "/" + e->d_name);
    closedir(d);
    std::sort(files.begin(), files.end());
    if (files.empty()) die(dir + ": no result files (*.json)");
    for (const std::string &path : files) {
        json doc = json::parse(read_file(path), nullptr, false);
        if (doc.is_discarded() || !doc.is_object() || doc.value("format", "") != "allocrun-compare job 1")
            die(path + ": not a result file of an emitted job");
        size_t s = doc.value("set_index", 0u), en = doc.value("entry", 0u);
        if (s > 10000 || en > 10000) die(path + ": an unlikely set or entry number");
        if (set_names.size() <= s) set_names.resize(s + 1);
        set_names[s] = doc.value("set", "");
        if (entries.size() <= s) entries.resize(s + 1);
        if (entries[s].size() <= en) entries[s].resize(en + 1);
        entries[s][en] = {doc.value("allocator", ""), doc.value("program", ""), doc.value("preload", ""),
                          role_from(doc.value("role", ""))};
        if (!doc.contains("runs") || !doc["runs"].is_array()) continue;
        for (const json &r : doc["runs"]) {
            sample_record rec;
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
            if (r.contains("heap") && r["heap"].is_array())
                for (const json &p : r["heap"])
                    if (p.is_array() && p.size() == 3 && p[0].is_number() && p[1].is_number() && p[2].is_number())
                        rec.sample.heap.push_back({p[0].get<double>(), p[1].get<double>(), p[2].get<double>()});
            records.push_back(rec);
        }
    }
}

// One command per allocator, trace set and round, each writing its result
// file into the folder beside `path`: the baselines run through the first
// program (a direct run picks the fastest sound one).
void emit_jobs(const options &o) {
    std::string self = absolute("/proc/self/exe");
    std::string results = o.emit_jobs + ".results";
    mkdir(results.c_str(), 0777);
    results = absolute(results);
    std::string text;
    int n = 0;
    for (size_t s = 0; s < o.sets.size(); s++) {
        const trace_set &set = o.sets[s];
        if (set.files.empty()) die("--emit-jobs: the programs' default list cannot be split into traces; name them with --traces");
        std::vector<entry> es;
        for (const std::string &p : o.programs) es.push_back({base_of(p), p, "", role::program});
        for (const entry &b : baselines(o, o.programs.front())) es.push_back(b);
        for (int round = 0; round < o.repeat; round++)
            for (size_t e = 0; e < es.size(); e++) {
                char name[64];
                std::snprintf(name, sizeof name, "/job-%05d.json", n++);
                std::string cmd = sh_quote(self) + " --job-result " + sh_quote(results + name) + " --job-set " +
                                  sh_quote(set.name) + " --job-set-index " + std::to_string(s) + " --job-entry " +
                                  std::to_string(e) + " --job-role " + role_text(es[e].role) + " --job-allocator " +
                                  sh_quote(es[e].allocator) + " --job-round " + std::to_string(round) + " --timeout " +
                                  std::to_string(static_cast<int>(o.timeout));
                if (!es[e].preload.empty()) cmd += " --preload " + sh_quote(es[e].preload);
                if (es[e].role != role::program)
                    cmd += o.malloc_program.empty() ? " --no-malloc-program"
                                                    : " --malloc-program " + sh_quote(o.malloc_program);
                for (const std::string &f : set.files) cmd += " -f " + sh_quote(f);
                text += cmd + " " + sh_quote(es[e].program) + "\n";
            }
    }
    write_file(o.emit_jobs, text);
    std::fprintf(stderr, "allocrun-compare: %d jobs in %s, their results to go in %s/; then: allocrun-compare --merge %s\n",
                 n, o.emit_jobs.c_str(), results.c_str(), results.c_str());
}

// An emitted job: one allocator over a set's traces in one round.
int run_job(const options &o) {
    std::vector<entry> es(static_cast<size_t>(o.job_entry) + 1);
    entry &e = es.back();
    e.role = role_from(o.job_role);
    e.program = o.programs.front();
    e.allocator = !o.job_allocator.empty() ? o.job_allocator : base_of(e.program);
    if (e.role == role::preloaded) e.preload = o.preloads.front();
    std::vector<std::vector<entry>> entries{es};
    const trace_set &set = o.sets.front();
    std::vector<job> jobs;
    for (size_t f = 0; f < set.files.size(); f++)
        jobs.push_back({0, static_cast<size_t>(o.job_entry), o.job_round, static_cast<int>(f)});
    std::vector<sample_record> records = run_jobs(o, o.sets, entries, jobs);
    write_file(o.job_result, job_result_json(o, e, records));
    for (const sample_record &r : records)
        if (r.sample.verdict != verdict::ok) return 1;
    return 0;
}

}  // namespace compare
