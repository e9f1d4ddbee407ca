// Recognizes the report's lines in a program's output: the team lines, the
// trace directory, the timer line, the tables, the index or the error count,
// the ERROR lines, the fatal messages and the autograder lines, apart from
// the trace lines that make up nearly all of it.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace report {

enum class line_kind {
    trace,     // allocator or heap trace line: dropped
    report,    // a line of the report: shown
    blank,     // an empty line: shown when a report line follows
    reading,   // "Reading tracefile: NAME": progress
    progress,  // other progress ("Testing mm malloc"): not shown
};

struct classified {
    line_kind kind;
    std::string_view text;  // the line without the progress fragments before it
};

// Classifies one line (without its line end).  With -V, the progress
// fragments "Checking mm_malloc for correctness, ", "efficiency, " and
// "and performance." stand at the start of a line, before the trace lines
// of the replay they announce; they are stripped first.
classified classify_line(std::string_view line);

// Splits a byte stream into lines and hands each to a callback; lines may be
// cut anywhere between chunks, and may hold any byte (NUL included).
class line_splitter {
public:
    template <class F>
    void feed(std::string_view chunk, F &&on_line) {
        size_t at = 0;
        while (at < chunk.size()) {
            const void *nl = memchr_(chunk.data() + at, chunk.size() - at);
            if (!nl) {
                keep(chunk.substr(at));
                return;
            }
            size_t end = static_cast<size_t>(static_cast<const char *>(nl) - chunk.data());
            if (carry_.empty() && !overlong_) {
                on_line(chunk.substr(at, end - at));
            } else {
                keep(chunk.substr(at, end - at));
                on_line(std::string_view(carry_));
                carry_.clear();
                overlong_ = false;
            }
            at = end + 1;
        }
    }

    template <class F>
    void finish(F &&on_line) {
        if (!carry_.empty()) on_line(std::string_view(carry_));
        carry_.clear();
    }

private:
    // Only the start of a line matters for recognizing it; a line longer than
    // this (only trace data can be) keeps its first bytes.
    static constexpr size_t max_kept = 4096;
    static const void *memchr_(const char *p, size_t n);
    void keep(std::string_view part) {
        size_t room = max_kept - std::min(max_kept, carry_.size());
        if (part.size() > room) overlong_ = true;
        carry_.append(part.substr(0, room));
    }
    std::string carry_;
    bool overlong_ = false;
};

// The filter's state across lines: shows report lines, holds back blank
// lines until a report line follows (so blank lines among trace lines
// vanish), and hands "Reading tracefile" names to the progress callback.
template <class Show, class Reading>
class report_filter {
public:
    report_filter(Show show, Reading reading) : show_(show), reading_(reading) {}

    void line(std::string_view text) {
        classified c = classify_line(text);
        switch (c.kind) {
        case line_kind::trace: blank_pending_ = false; break;
        case line_kind::blank: blank_pending_ = true; break;
        case line_kind::reading: reading_(c.text); break;
        case line_kind::progress: break;
        case line_kind::report:
            if (blank_pending_) show_(std::string_view());
            blank_pending_ = false;
            show_(c.text);
            break;
        }
    }

private:
    Show show_;
    Reading reading_;
    bool blank_pending_ = false;
};

}  // namespace report
