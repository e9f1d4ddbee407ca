// The masking of golden runs, shared by golden_run and its tests: whatever
// varies from run to run (addresses, times and what is computed from them)
// is replaced, and nothing else is touched.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace golden {

inline bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every 0x followed by hex digits becomes 0x?.
inline void mask_addresses(std::string &line) {
    if (line.find("0x") == std::string::npos) return;
    // In place: each replacement is no longer than what it replaces.
    size_t n = line.size(), w = 0;
    for (size_t r = 0; r < n;) {
        if (line[r] == '0' && r + 2 < n && line[r + 1] == 'x' && is_hex(line[r + 2])) {
            r += 2;
            while (r < n && is_hex(line[r])) r++;  // scan first: the writes may reach here
            line[w++] = '0';
            line[w++] = 'x';
            line[w++] = '?';
        } else {
            line[w++] = line[r++];
        }
    }
    line.resize(w);
}

// Splits s at blanks; each token with the offset just past its end.
struct token {
    std::string_view text;
    size_t end;
};
inline std::vector<token> tokens(std::string_view s) {
    std::vector<token> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') i++;
        size_t b = i;
        while (i < s.size() && s[i] != ' ') i++;
        if (i > b) out.push_back({s.substr(b, i - b), i});
    }
    return out;
}

inline std::string right(std::string_view text, size_t width) {
    std::string s(text.size() < width ? width - text.size() : 0, ' ');
    return s += text;
}

// A row of a results table, "<trace> yes <util>% <ops> <secs>\t<Kops>" or
// "Total <util>% <ops> <secs>\t<Kops>": secs and Kops become * in the
// widths of their formats (10 and 6).  The fields are found from the '%' and
// the tab, since a wide number may leave no blank before the next field.
inline bool mask_table_row(std::string &line) {
    size_t tab = line.find('\t'), pct = line.find('%');
    if (tab == std::string::npos || pct == std::string::npos || pct > tab) return false;
    auto digits = [](std::string_view v) { return !v.empty() && v.find_first_not_of("0123456789") == v.npos; };
    auto t = tokens(std::string_view(line.data(), pct));
    bool row = t.size() == 3 && digits(t[0].text) && t[1].text == "yes";
    bool total = t.size() == 2 && t[0].text == "Total";
    if (!row && !total) return false;
    size_t ops = line.find_first_not_of(' ', pct + 1), ops_end = line.find_first_not_of("0123456789", ops);
    if (ops == std::string::npos || ops_end == ops || ops_end > tab) return false;
    if (tokens(std::string_view(line.data() + ops_end, tab - ops_end)).size() != 1) return false;
    std::string_view tail(line.data() + tab + 1, line.size() - tab - 1);
    bool newline = !tail.empty() && tail.back() == '\n';
    if (newline) tail.remove_suffix(1);
    if (tokens(tail).size() != 1) return false;
    std::string out = line.substr(0, ops_end);
    out += right("*", 10);
    out += '\t';
    out += right("*", 6);
    if (newline) out += '\n';
    line.swap(out);
    return true;
}

// "Perf index = U (util) + T (thru) = I/100": T and I become *.
inline void mask_index_line(std::string &line) {
    static constexpr std::string_view start = "Perf index = ", util = " (util) + ", thru = " (thru) = ";
    if (line.compare(0, start.size(), start) != 0) return;
    size_t u = line.find(util), t = line.find(thru), end = line.find("/100");
    if (u == std::string::npos || t == std::string::npos || end == std::string::npos || !(u < t && t < end)) return;
    line = line.substr(0, u + util.size()) + "*" + std::string(thru) + "*" + line.substr(end);
}

inline void mask_perfidx(std::string &line) {
    if (line.compare(0, 8, "perfidx:") != 0) return;
    bool newline = line.back() == '\n';
    line = newline ? "perfidx:*\n" : "perfidx:*";
}

inline void mask(std::string &line) {
    mask_addresses(line);
    if (!mask_table_row(line)) {
        mask_index_line(line);
        mask_perfidx(line);
    }
}

// A line shown safely: printable ASCII as is, everything else escaped.
inline std::string shown(std::string_view line) {
    std::string out;
    for (size_t i = 0; i < line.size() && out.size() < 300; i++) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c >= 32 && c < 127) out += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (out.size() >= 300) out += "...";
    return out;
}

}  // namespace golden
