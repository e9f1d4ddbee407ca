// Paths resolved and split, whole files written and read, each failure a
// set-up error of the tool.
#include "tools/compare/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace compare {

[[noreturn]] void die(const std::string &message) {
    std::fprintf(stderr, "allocrun-compare: %s\n", message.c_str());
    std::exit(2);
}

std::string absolute(const std::string &path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) die(path + ": " + std::strerror(errno));
    return buf;
}

bool is_executable_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void write_file(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) die(path + ": " + std::strerror(errno));
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) die(path + ": " + std::strerror(errno));
}

std::string read_file(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) die(path + ": " + std::strerror(errno));
    std::string text;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

}  // namespace compare
