// The machine from /proc/cpuinfo, uname and the affinity mask; the version
// from the header the build writes.
#include "tools/compare/machine.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/utsname.h>
#include <unistd.h>

#include "allocrun_version.h"
#include "tools/compare/options.h"

namespace compare {

namespace {

// Stops at the first matching line that has a value; one with nothing after its colon leaves model
// empty, and the search goes on. The result is "" when the file cannot be opened or no line
// matches.
std::string cpu_model() {
    FILE *f = std::fopen("/proc/cpuinfo", "r");
    if (!f) return "";
    char line[512];
    std::string model;
    while (model.empty() && std::fgets(line, sizeof line, f)) {
        // "model name\t: ..." on x86, "Model\t\t: ..." or "cpu model\t: ..." elsewhere.
        if (std::strncmp(line, "model name", 10) != 0 && std::strncmp(line, "cpu model", 9) != 0 &&
            std::strncmp(line, "Model", 5) != 0)
            continue;
        const char *colon = std::strchr(line, ':');
        if (!colon) continue;
        // Takes what follows the colon and trims both ends: "model name\t: Some CPU\n" becomes
        // "Some CPU".
        model = colon + 1;
        while (!model.empty() && (model.front() == ' ' || model.front() == '\t')) model.erase(0, 1);
        while (!model.empty() && (model.back() == '\n' || model.back() == ' ')) model.pop_back();
    }
    std::fclose(f);
    return model;
}

}  // namespace

made_on this_machine() {
    made_on m;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The time is broken down as UTC, which the fixed "UTC" in the format below depends on.
    gmtime_r(&now, &tm);
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
    m.when = when;
    m.version = ALLOCRUN_VERSION;
    m.cpu = cpu_model();
    utsname u{};
    // When uname fails, kernel and host stay empty and the rest is still filled in.
    if (uname(&u) == 0) {
        m.kernel = std::string(u.sysname) + " " + u.release + " " + u.machine;
        m.host = u.nodename;
    }
    // Counts the cores in this process's affinity mask, which can be fewer than the machine has.
    m.cores = usable_cores();
    return m;
}

}  // namespace compare
