// Report-line recognition by the lines' fixed texts and formats.
#include "tools/report/report_lines.h"

#include <array>
#include <cstring>
#include <iterator>

#include "support/formats.h"

namespace report {

const void *line_splitter::memchr_(const char *p, size_t n) { return std::memchr(p, '\n', n); }

namespace {

bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A row of a results table: "%2d%10s..." with "yes" or "no".
bool is_table_row(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    size_t digits = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == digits || i >= s.size() || s[i] != ' ') return false;
    while (i < s.size() && s[i] == ' ') ++i;
    std::string_view rest = s.substr(i);
    return starts(rest, "yes ") || starts(rest, "no ");
}

// The fixed beginning of a line printed with format: leading line ends
// skipped, up to the first conversion or line end.
constexpr std::string_view fixed_start(const char *format) {
    std::string_view s(format);
    while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
    return s.substr(0, s.find_first_of("%\n"));
}

// Lines the programs print, by their fixed beginnings: team check, trace
// directory, timer, tables, summary, correctness errors and fatal messages.
constexpr auto report_prefixes = [] {
    std::array<std::string_view, std::size(formats::report_lines)> starts{};
    for (size_t i = 0; i < starts.size(); ++i) starts[i] = fixed_start(formats::report_lines[i]);
    return starts;
}();

constexpr std::string_view fragments[] = {
    fixed_start(formats::checking_mm_fragment),
    fixed_start(formats::checking_libc_fragment),
    fixed_start(formats::efficiency_fragment),
    fixed_start(formats::performance_fragment),
};

constexpr std::string_view reading = fixed_start(formats::reading_line);
constexpr std::string_view testing[] = {fixed_start(formats::testing_mm_line), fixed_start(formats::testing_libc_line)};

// The tree allocator's dump lines ("Block size=..."), the bulk of its
// output, which start with a letter that report lines start with too.
constexpr std::string_view block_size_line = "Block size";

// True when some report line starts with c.
constexpr bool report_starts_with(char c) {
    for (std::string_view p : report_prefixes)
        if (!p.empty() && p.front() == c) return true;
    return false;
}

// The first bytes of nearly every trace line ([IN MALLOC] and the like, the
// heap's %p lines, (nil)) start no report line and no progress fragment.
constexpr bool trace_start(char c) { return c == '[' || c == '0' || c == '('; }
static_assert(!report_starts_with('[') && !report_starts_with('0') && !report_starts_with('('));

bool report_prefix(std::string_view line) {
    for (std::string_view p : report_prefixes)
        if (starts(line, p)) return true;
    return false;
}

}  // namespace

classified classify_line(std::string_view line) {
    // Nearly every line is a trace line: decided by its first bytes.
    if (!line.empty() && (trace_start(line[0]) || starts(line, block_size_line))) return {line_kind::trace, line};
    bool stripped = false;
    for (bool again = true; again;) {
        again = false;
        for (std::string_view f : fragments)
            if (starts(line, f)) {
                line.remove_prefix(f.size());
                stripped = again = true;
            }
    }
    if (line.empty()) return {stripped ? line_kind::progress : line_kind::blank, line};
    if (trace_start(line[0]) || starts(line, block_size_line)) return {line_kind::trace, line};
    if (starts(line, reading)) return {line_kind::reading, line.substr(reading.size())};
    for (std::string_view t : testing)
        if (starts(line, t)) return {line_kind::progress, line};
    if (report_prefix(line)) return {line_kind::report, line};
    if (is_table_row(line)) return {line_kind::report, line};
    return {line_kind::trace, line};
}

}  // namespace report
