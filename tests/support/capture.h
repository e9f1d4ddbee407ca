// What a piece of test code writes to standard output and standard error:
// captured (through GoogleTest's stream capture, which redirects the file
// descriptors), or sent to /dev/null when it is large and of no interest.
// stdio's buffer is flushed on both sides of the code, so every byte written
// through stdout (the programs' one output stream) is counted, raw bytes and
// NULs included.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

// Runs f with standard output captured; returns what it wrote.
template <class F>
std::string stdout_of(F &&f) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    std::forward<F>(f)();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Runs f with standard error captured; returns what it wrote.
template <class F>
std::string stderr_of(F &&f) {
    std::fflush(stderr);
    testing::internal::CaptureStderr();
    std::forward<F>(f)();
    std::fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

struct captured_streams {
    std::string out, err;
};

// Runs f with both streams captured.
template <class F>
captured_streams streams_of(F &&f) {
    captured_streams s;
    s.err = stderr_of([&] { s.out = stdout_of(std::forward<F>(f)); });
    return s;
}

// Sends standard output to /dev/null while it lives.
class stdout_to_null {
public:
    stdout_to_null() {
        std::fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~stdout_to_null() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    stdout_to_null(const stdout_to_null &) = delete;
    stdout_to_null &operator=(const stdout_to_null &) = delete;

private:
    int saved;
};
