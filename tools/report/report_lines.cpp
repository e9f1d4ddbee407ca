// Report-line recognition by the lines' fixed texts and formats.
#include "tools/report/report_lines.h"

#include <cstring>

namespace report {

const void* line_splitter::memchr_(const char* p, size_t n) { return std::memchr(p, '\n', n); }

namespace {

bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A row of a results table: "%2d%10s..." with "yes" or "no".
bool is_table_row(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ')
    ++i;
  size_t digits = i;
  while (i < s.size() && is_digit(s[i]))
    ++i;
  if (i == digits || i >= s.size() || s[i] != ' ')
    return false;
  while (i < s.size() && s[i] == ' ')
    ++i;
  std::string_view rest = s.substr(i);
  return starts(rest, "yes ") || starts(rest, "no ");
}

// Lines the driver prints, by their fixed beginnings: team check, trace
// directory, timer, tables, summary, correctness errors and fatal messages.
constexpr std::string_view report_prefixes[] = {
    "Team Name:", "Member 1 :", "Member 2 :", "ERROR", "Using default tracefiles in ",
    "Measuring performance with ", "Results for ", "trace  valid", "Total       ",
    "Perf index = ", "Terminated with ", "correct:", "perfidx:", "Could not open ",
    "Bogus type character", "mm_init failed", "mm_malloc failed in", "mm_malloc error in",
    "mm_realloc failed in", "mm_realloc error in", "malloc ", "realloc failed in",
    "libc_stats calloc", "mm_stats calloc", "System message", "Usage: ", "Bad tracefile ",
    ": ",  // the system error text of a message that carries its own line end
};

constexpr std::string_view fragments[] = {
    "Checking mm_malloc for correctness, ", "Checking libc malloc for correctness, ",
    "efficiency, ", "and performance.",
};

}  // namespace

classified classify_line(std::string_view line) {
  // Nearly every line is a trace line; these first bytes start no report
  // line and no progress fragment.
  if (!line.empty())
    switch (line[0]) {
      case '[':  // [IN MALLOC] and the like
      case 'B':  // Block size=
      case '0':  // heap lines: %p ...
      case '(':  // (nil)
        if (!starts(line, "Bogus type character") && !starts(line, "Bad tracefile "))
          return {line_kind::trace, line};
        break;
      default:
        break;
    }
  bool stripped = false;
  for (bool again = true; again;) {
    again = false;
    for (std::string_view f : fragments)
      if (starts(line, f)) {
        line.remove_prefix(f.size());
        stripped = again = true;
      }
  }
  if (line.empty())
    return {stripped ? line_kind::progress : line_kind::blank, line};
  if (line[0] == '[' || line[0] == '0' || line[0] == '(' || starts(line, "Block size"))
    return {line_kind::trace, line};
  if (starts(line, "Reading tracefile: "))
    return {line_kind::reading, line.substr(19)};
  if (starts(line, "Testing mm malloc") || starts(line, "Testing libc malloc"))
    return {line_kind::progress, line};
  for (std::string_view p : report_prefixes)
    if (starts(line, p))
      return {line_kind::report, line};
  if (is_table_row(line))
    return {line_kind::report, line};
  return {line_kind::trace, line};
}

}  // namespace report
