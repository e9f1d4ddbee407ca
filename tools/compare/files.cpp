// Paths resolved and split, whole files written and read, each failure a
// set-up error of the tool.
#include "tools/compare/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace compare {

namespace {

// The name of the temporary file being written, "" when none: read by the
// stop handler, which removes it.
char temp_name[PATH_MAX + 16];

}  // namespace

// std::exit runs exit handlers and static destructors but not the destructors of objects in the
// callers, so whoever calls this must first release what would outlive the process, as write_file
// does with its temporary file.
[[noreturn]] void die(const std::string &message) {
    std::fprintf(stderr, "allocrun-compare: %s\n", message.c_str());
    std::exit(2);
}

std::string absolute(const std::string &path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) die(path + ": " + std::strerror(errno));
    return buf;
}

// The regular-file test is needed because a folder one may enter also passes access with X_OK.
bool is_executable_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Gives "." for "trace.rep", "/" for "/trace.rep" and "a/b" for "a/b/c", so a slash and a name can
// follow the result.
std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ends_with(const std::string &s, const std::string &tail) {
    // The size is tested first, since s.size() - tail.size() would wrap round for an s shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The folder must be writable even when the file exists, because write_file makes a new file there
// and renames it; the old file's own permissions don't matter. Only ENOENT goes on to the folder
// checks, any other stat error being the answer itself.
std::string output_path_fault(const std::string &path) {
    if (path.empty()) return "an empty file name";
    if (path.back() == '/') return "a folder, not a file";
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "a folder, not a file";
        if (!S_ISREG(st.st_mode)) return "not a regular file (the report is written beside it and renamed into place)";
    } else if (errno != ENOENT) {
        return std::strerror(errno);
    }
    std::string dir = dir_of(path);
    if (stat(dir.c_str(), &st) != 0) return "no folder " + dir + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
    if (access(dir.c_str(), W_OK | X_OK) != 0) return "folder " + dir + ": " + std::strerror(errno);
    return "";
}

// temp_name holds the name for as long as the temporary file may exist. Each way out unlinks or
// renames the file first and empties the name after, so a stop in between still finds the name to
// remove.
void write_file(const std::string &path, const std::string &text) {
    std::string pattern = dir_of(path) + "/." + base_of(path) + ".XXXXXX";
    if (pattern.size() >= sizeof temp_name) die(path + ": " + std::strerror(ENAMETOOLONG));
    std::memcpy(temp_name, pattern.c_str(), pattern.size() + 1);
    int fd = mkstemp(temp_name);
    if (fd < 0) {
        // Kept at once, because building the message may change errno.
        int err = errno;
        temp_name[0] = '\0';
        die(path + ": " + std::strerror(err));
    }
    auto fail = [&](int err) {
        unlink(temp_name);
        temp_name[0] = '\0';
        die(path + ": " + std::strerror(err));
    };
    // The file's permissions as a new file would have them.
    mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back straight away. mkstemp makes the
    // file with mode 0600; with a mask of 022 the fchmod gives 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes no bytes is reported as a full disk, so that the loop can't spin.
            // The error is saved before close can overwrite it.
            int err = n < 0 ? errno : ENOSPC;
            close(fd);
            fail(err);
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so this must succeed before the
    // rename may replace a good file.
    if (close(fd) != 0) fail(errno);
    // Checked again at the end of the runs: what the path names now is
    // replaced only if it is still a regular file (or nothing).
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        unlink(temp_name);
        temp_name[0] = '\0';
        die(path + ": " + output_path_fault(path));
    }
    if (rename(temp_name, path.c_str()) != 0) fail(errno);
    temp_name[0] = '\0';
}

const char *temp_in_progress() { return temp_name; }

std::string read_file(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) die(path + ": " + std::strerror(errno));
    std::string text;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

std::string read_bounded(const std::string &path, size_t limit, std::string &text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st;
    // Asked of the open descriptor and not of the path, so the file tested is the one read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        bool dir = S_ISDIR(st.st_mode);
        close(fd);
        return dir ? "a folder, not a results file" : "not a regular file";
    }
    text.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            return std::strerror(err);
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        // Tested after each block, so a refused file has put at most one buffer more than the
        // limit into text. The caller should use text only when "" comes back.
        if (text.size() > limit) {
            close(fd);
            return "larger than " + std::to_string(limit >> 20) + " MiB: not a results file of allocrun-compare";
        }
    }
    close(fd);
    return "";
}

}  // namespace compare
