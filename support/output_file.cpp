// Output files written under a temporary name and renamed into place.
#include "support/output_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool is_direct(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode) || S_ISBLK(mode); }

// Where the rename goes: the path itself, or the file a link leads to.
std::string resolve_target(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (realpath(path.c_str(), real) != nullptr) return real;
    }
    return path;
}

bool folder_ok(const std::string &folder, std::string *why) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        *why = errno == ENOENT ? "no folder " + folder : folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = folder + " is not a folder";
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        *why = "folder " + folder + " is not writable: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool output_file::check(const std::string &path, std::string *why) {
    if (path.empty()) {
        *why = "an empty file name";
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            *why = std::strerror(errno);
            return false;
        }
        struct stat link;
        if (lstat(path.c_str(), &link) == 0) {
            *why = "a link to nothing";
            return false;
        }
        return folder_ok(folder_of(path), why);
    }
    if (S_ISDIR(st.st_mode)) {
        *why = "is a folder";
        return false;
    }
    if (is_direct(st.st_mode)) {
        if (access(path.c_str(), W_OK) != 0) {
            *why = std::strerror(errno);
            return false;
        }
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "is not a file, a device or a FIFO";
        return false;
    }
    if (access(path.c_str(), W_OK) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    return folder_ok(folder_of(resolve_target(path)), why);
}

bool output_file::open(const std::string &path, std::string *why) {
    discard();
    if (!check(path, why)) return false;
    path_ = path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && is_direct(st.st_mode)) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || (file_ = fdopen(fd, "w")) == nullptr) {
            *why = std::strerror(errno);
            if (fd >= 0) close(fd);
            return false;
        }
        direct_ = true;
        return true;
    }
    bool existed = stat(path.c_str(), &st) == 0;
    target_ = resolve_target(path);
    std::string temp = target_ + ".partial-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    temp_ = temp;
    // The mode an ordinary creation would give, or the replaced file's.
    mode_t mode;
    if (existed) {
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    file_ = fdopen(fd, "w");
    if (file_ == nullptr) {
        *why = std::strerror(errno);
        close(fd);
        discard();
        return false;
    }
    direct_ = false;
    return true;
}

bool output_file::commit(std::string *why) {
    if (file_ == nullptr) {
        *why = "not open";
        return false;
    }
    FILE *f = file_;
    file_ = nullptr;
    errno = 0;
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    int err = errno != 0 ? errno : EIO;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && !direct_ && rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        *why = std::strerror(err);
        discard();
        return false;
    }
    temp_.clear();
    return true;
}

void output_file::discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}
