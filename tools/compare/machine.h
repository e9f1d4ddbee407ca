// Where and how a report was made: the time, the allocrun version, the
// machine (CPU model, cores, kernel, host), for the page to stand on its own.
#pragma once

#include <string>

namespace compare {

struct made_on {
    std::string when;     // UTC, "2026-12-25 21:14:03 UTC"
    std::string version;  // the allocrun version, with git's description where built from a checkout
    std::string cpu;      // the CPU model, "" when unknown
    std::string kernel;   // "Linux 6.1.0-13-amd64 x86_64"
    std::string host;
    int cores = 0;  // the cores this process may use
};

made_on this_machine();

}  // namespace compare
