// Numbers on the trace tools' command lines: decimal digits only, as the
// driver reads the numbers of a trace (no sign, no 0x; a leading 0 is not
// octal), within a range.  CLI11's own conversion takes 0x10 and 010 as
// hexadecimal and octal and a negative count as a huge one.
#pragma once

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <string>

namespace tracetools {

// Parses text as a decimal number in [lo, hi]; false when it is not one.
inline bool parse_decimal(const std::string &text, uint64_t lo, uint64_t hi, uint64_t &value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
    value = v;
    return true;
}

// An option whose value is such a number; a value that is not one is
// CLI11's validation error, naming the range.
template <class T>
CLI::Option *add_decimal(CLI::App &app, const std::string &name, T &value, uint64_t lo, uint64_t hi,
                         const std::string &description) {
    std::string range = "a decimal number from " + std::to_string(lo) + " to " + std::to_string(hi);
    return app
        .add_option_function<std::string>(
            name,
            [&value, lo, hi, name, range](const std::string &text) {
                uint64_t v = 0;
                if (!parse_decimal(text, lo, hi, v))
                    throw CLI::ValidationError(name, "needs " + range + ", not '" + text + "'");
                value = static_cast<T>(v);
            },
            description)
        ->type_name("N");
}

}  // namespace tracetools
