// The report scanner: finds line ends with memchr, looks at a line only when
// its first bytes can start a report line, and parses table rows only inside
// a table, where the driver prints nothing but the table.
#include "tools/compare/report_parser.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace compare {

namespace {

// Longest line kept whole; longer ones are never report lines.
constexpr size_t max_line = 4096;

template <size_t N>
bool starts_with(const char *s, size_t n, const char (&prefix)[N]) {
    return n >= N - 1 && std::memcmp(s, prefix, N - 1) == 0;
}

// A left-to-right reader of one table line.
struct cursor {
    const char *p;

    void blanks() {
        while (*p == ' ') p++;
    }
    bool number(double &v) {
        blanks();
        char *end = nullptr;
        v = std::strtod(p, &end);
        if (end == p) return false;
        p = end;
        return true;
    }
    bool word(const char *w) {
        blanks();
        size_t n = std::strlen(w);
        if (std::strncmp(p, w, n) != 0) return false;
        p += n;
        return true;
    }
    bool literal(char c) {
        if (*p != c) return false;
        p++;
        return true;
    }
    bool end() {
        blanks();
        return *p == '\0';
    }
};

// "util% ops secs\tkops" of a numeric row or totals line.
bool numeric_tail(cursor &c, double &util, double &ops, double &secs, double &kops) {
    return c.number(util) && c.literal('%') && c.number(ops) && c.number(secs) && c.literal('\t') && c.number(kops) &&
           c.end();
}

// " - - -\t -" of an invalid row or the totals line after errors.
bool dash_tail(cursor &c) {
    return c.word("-") && c.word("-") && c.word("-") && c.literal('\t') && c.word("-") && c.end();
}

// A table row's trace number; -1 for one that is no int.
int trace_number(double v) { return v >= 0 && v < 1e9 ? static_cast<int>(v) : -1; }

// A replay timed at 0 s: too fast for the timer, so its Kops (operations over
// no time) is an infinity that stands for no figure, not for a fault.
bool timed_at_zero(double ops, double secs, double kops) {
    return secs == 0 && ops > 0 && std::isinf(kops) && kops > 0;
}

// The name of the first of a table line's numbers that is a NaN or an
// infinity, or null.
const char *first_non_finite(double util, double ops, double secs, double kops) {
    return !std::isfinite(util)   ? "util"
           : !std::isfinite(ops)  ? "ops"
           : !std::isfinite(secs) ? "secs"
           : !std::isfinite(kops) ? "Kops"
                                  : nullptr;
}

}  // namespace

void report_parser::feed(const char *data, size_t n) {
    const char *end = data + n;
    const char *last_start = nullptr;
    size_t last_len = 0;
    while (data < end) {
        const char *nl = static_cast<const char *>(std::memchr(data, '\n', static_cast<size_t>(end - data)));
        if (!nl) {
            size_t room = max_line - partial.size();
            size_t take = static_cast<size_t>(end - data);
            if (take > room) {
                take = room;
                partial_cut = true;
            }
            partial.append(data, take);
            break;
        }
        size_t len = static_cast<size_t>(nl - data);
        if (!partial.empty() || partial_cut) {
            size_t room = max_line - partial.size();
            partial.append(data, len < room ? len : room);
            if (!partial_cut) line(partial.data(), partial.size());
            rep.last_line = partial.substr(0, 300);
            partial.clear();
            partial_cut = false;
        } else {
            if (len <= max_line) line(data, len);
            last_start = data;
            last_len = len;
        }
        data = nl + 1;
    }
    if (last_start) rep.last_line.assign(last_start, last_len < 300 ? last_len : 300);
}

void report_parser::finish() {
    if (!partial.empty() && !partial_cut) line(partial.data(), partial.size());
    if (!partial.empty()) rep.last_line = partial.substr(0, 300);
    partial.clear();
    partial_cut = false;
}

void report_parser::line(const char *s, size_t n) {
    if (n && s[n - 1] == '\r') n--;
    if (where == state::table) {
        table_line(std::string(s, n));
        return;
    }
    if (n == 0) return;
    switch (s[0]) {
    case 'R':
        if (starts_with(s, n, "Results for libc malloc:")) table = &rep.libc;
        else if (starts_with(s, n, "Results for mm malloc:")) table = &rep.mm;
        else return;
        *table = phase_table{};
        table->seen = true;
        where = state::table;
        return;
    case 'P':
        if (starts_with(s, n, "Perf index = ")) {
            std::string t(s, n);
            rep.index_seen = std::sscanf(t.c_str(), "Perf index = %lf (util) + %lf (thru) = %lf/100", &rep.util_points,
                                         &rep.thru_points, &rep.index) == 3;
            if (rep.index_seen &&
                !(std::isfinite(rep.util_points) && std::isfinite(rep.thru_points) && std::isfinite(rep.index)))
                non_finite("the index");
        }
        return;
    case 'T':
        if (starts_with(s, n, "Terminated with ")) {
            std::string t(s, n);
            int errors = 0;
            if (std::sscanf(t.c_str(), "Terminated with %d errors", &errors) == 1) rep.terminated_errors = errors;
        }
        return;
    case 'c':
        if (starts_with(s, n, "correct:")) rep.correct = std::atoi(std::string(s + 8, n - 8).c_str());
        return;
    case 'p':
        if (starts_with(s, n, "perfidx:")) {
            rep.perfidx_seen = true;
            rep.perfidx = std::strtod(std::string(s + 8, n - 8).c_str(), nullptr);
            if (!std::isfinite(rep.perfidx)) non_finite("the index");
        }
        return;
    case 'H':
        if (starts_with(s, n, "Heap capacity: "))
            rep.heap_capacity = std::strtod(std::string(s + 15, n - 15).c_str(), nullptr);
        return;
    case 'U':
        if (starts_with(s, n, "Using default tracefiles in "))
            rep.default_tracedir.assign(s + 28, n - 28 < 1024 ? n - 28 : 1024);
        return;
    case 'E':
        if (starts_with(s, n, "ERROR [trace ")) {
            if (rep.error_lines++ == 0) rep.first_error.assign(s + 6, n - 6 < 300 ? n - 6 : 300);
        }
        return;
    default: return;
    }
}

// Inside a table: the header, rows, then the totals line, which ends it.
void report_parser::table_line(const std::string &s) {
    cursor c{s.c_str()};
    c.blanks();
    if (std::strncmp(c.p, "trace", 5) == 0) return;  // the header
    if (std::strncmp(c.p, "Total", 5) == 0) {
        c.p += 5;
        phase_table &t = *table;
        t.totals_seen = true;
        t.totals_numeric = numeric_tail(c, t.util_percent, t.ops, t.secs, t.kops);
        if (t.totals_numeric && timed_at_zero(t.ops, t.secs, t.kops)) {
            t.too_fast = true;
            t.kops = NAN;
        }
        if (t.totals_numeric && !t.too_fast) {
            const char *field = first_non_finite(t.util_percent, t.ops, t.secs, t.kops);
            if (field) {
                t.finite = false;
                non_finite(std::string("the total ") + field + (table == &rep.libc ? " of the libc phase" : ""));
            }
        }
        where = state::outside;
        return;
    }
    cursor row = c;
    double index = 0;
    trace_row r;
    if (row.number(index) && row.word("yes") && numeric_tail(row, r.util_percent, r.ops, r.secs, r.kops)) {
        r.trace = trace_number(index);
        r.valid = true;
        if (timed_at_zero(r.ops, r.secs, r.kops)) {
            r.too_fast = true;
            r.kops = NAN;
        }
        const char *field = r.too_fast ? nullptr : first_non_finite(r.util_percent, r.ops, r.secs, r.kops);
        if (field) {
            table->finite = false;
            non_finite(std::string(field) + " of trace " + std::to_string(r.trace) +
                       (table == &rep.libc ? " in the libc phase" : ""));
        }
        table->rows.push_back(r);
        return;
    }
    row = c;
    if (row.number(index) && row.word("no") && dash_tail(row)) {
        r.trace = trace_number(index);
        table->rows.push_back(r);
        return;
    }
    where = state::outside;  // not a table line: the table was cut short
    line(s.data(), s.size());
}

void report_parser::non_finite(const std::string &what) {
    if (rep.not_a_number.empty()) rep.not_a_number = what;
}

run_report parse_report(const std::string &text) {
    report_parser p;
    p.feed(text.data(), text.size());
    p.finish();
    return p.report();
}

}  // namespace compare
