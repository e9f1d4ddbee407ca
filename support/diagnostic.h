// Always-on checks that stop the program with the C library's usual assertion
// message (program: file:line: function: Assertion `condition' failed.) and
// abnormal termination.  They stay active in every build type, NDEBUG or not,
// and flush standard output first so that no line already produced is lost.
// The file, line and function are given explicitly: they name the check in
// the system's own terms, not this source file's.
#pragma once

#include <csignal>
#include <cstdio>

// Set once a diagnostic is on its way out, so that a crash report of the abort
// that follows adds nothing to it.
extern volatile sig_atomic_t diagnostic_reported;

[[noreturn]] void diagnostic_fail(const char *condition, const char *file, unsigned line, const char *function);

// A check whose condition text, file, line and function are given by a
// formats::check_site (support/formats.h): fixed texts of the output format.
#define ALLOCRUN_CHECK_AT(cond, site)                                                     \
    do {                                                                                  \
        if (!(cond)) [[unlikely]]                                                         \
            diagnostic_fail((site).condition, (site).file, (site).line, (site).function); \
    } while (0)

// The same, with the condition text, file, line and function given one by one
// (for allocators of one's own, which name their own sources).
#define ALLOCRUN_CHECK_TEXT(cond, text, file, line, function) \
    do {                                                      \
        if (!(cond)) [[unlikely]]                             \
            diagnostic_fail(text, file, line, function);      \
    } while (0)
