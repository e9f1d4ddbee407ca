// Every environment setting of allocrun's programs and tools, in one list:
// its name, its default, what it does and what reads it.  The code reads
// them through setting_text() (or yes_no_setting(), setting.h), never with
// getenv of its own, and the README's table of settings is checked against
// this list by the tests.
#pragma once

enum class setting_name : int {
    heap_size,
    check,
    heap_trace,
    latency,
    latency_clock,
    soak,
    soak_file,
    threads,
    verify_dumps,
    record_lib,
    update_golden,
};

struct setting_info {
    const char *name;      // the environment variable
    const char *fallback;  // the default, as the README gives it
    const char *meaning;
    const char *reader;  // the programs or tools that read it
};

inline constexpr setting_info settings[] = {
    {"ALLOCRUN_HEAP_SIZE", "20M", "the simulated heap's capacity: a byte count with an optional K, M or G suffix",
     "the simulated-heap programs"},
    {"ALLOCRUN_CHECK", "unset", "strict: the strict payload checks (always on in allocrun-malloc)",
     "the simulated-heap programs"},
    {"ALLOCRUN_HEAP_TRACE", "unset",
     "FILE: the heap (allocrun-malloc: the footprint) and live bytes over each trace, appended to FILE",
     "every program"},
    {"ALLOCRUN_LATENCY", "unset", "FILE: a latency pass per trace, its profile appended to FILE", "every program"},
    {"ALLOCRUN_LATENCY_CLOCK", "unset", "clock: the latency pass times calls with clock_gettime, not the cycle counter",
     "every program"},
    {"ALLOCRUN_SOAK", "unset", "K: each trace that passed replayed K more times back to back, without a fresh start",
     "every program"},
    {"ALLOCRUN_SOAK_FILE", "standard error", "FILE: where the long run's rounds are appended", "every program"},
    {"ALLOCRUN_THREADS", "unset",
     "N: N copies of each trace replayed at once, one replay thread per thread of each copy", "allocrun-malloc"},
    {"ALLOCRUN_VERIFY_DUMPS", "no", "yes: every kept tree dump compared with a fresh rendering", "allocrun-tree"},
    {"ALLOCRUN_RECORD_LIB", "unset", "FILE: the recording library to preload in place of the installed one",
     "allocrun-record"},
    {"ALLOCRUN_UPDATE_GOLDEN", "no", "yes: the golden tests rewrite their expected files", "the tests"},
};

inline constexpr const setting_info &setting_of(setting_name s) { return settings[static_cast<int>(s)]; }

// The setting's value from the environment, or null when it is unset or empty.
const char *setting_text(setting_name s);
