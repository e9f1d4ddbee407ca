// Sends standard output to /dev/null while an object of this type lives, for
// tests whose allocator output is large and of no interest.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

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
