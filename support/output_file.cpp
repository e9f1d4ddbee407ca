// Output files written under a temporary name and renamed into place.
#include "support/output_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The root case is separate because cutting "/a" at its slash would leave an empty name: "a" gives
// ".", "/a" gives "/", "/x/a" gives "/x".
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
    // rename replaces a link itself, not the file it leads to, so a link is followed to its end
    // first.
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

constexpr char partial_mark[] = ".partial-";

// The temporary files of earlier runs for target that ended without
// removing them (killed by SIGKILL): each run holds a lock on its temporary
// file while it writes, so one whose lock can be taken is no one's, and goes.
void reclaim_partials(const std::string &target) {
    std::string folder = folder_of(target);
    size_t slash = target.rfind('/');
    std::string stem = (slash == std::string::npos ? target : target.substr(slash + 1)) + partial_mark;
    DIR *d = opendir(folder.c_str());
    if (d == nullptr) return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        // The six are the characters mkostemp puts for XXXXXX: for "out.txt" the stem has 16
        // characters, so only names of 22 that begin with it are looked at.
        if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) continue;
        std::string path = folder + "/" + name;
        // A link by this name is refused, and a FIFO cannot hold up the open; what was opened is
        // then judged by its descriptor, not by its name.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st;
        // The lock is tried last and without waiting: it fails at once while another run still
        // writes the file. Closing the descriptor gives it up again.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlink(path.c_str());
        close(fd);
    }
    closedir(d);
}

// The temporary files open now: a program that ends by exit() before it
// commits or discards one (a fatal error elsewhere) leaves none behind.
constexpr int open_max = 8;
// Pointers into the temp_ strings of the open objects, not copies: a temp_ must not change while
// it is noted here. Null marks a free slot.
const char *open_temps[open_max];

void remove_open_temps() {
    for (const char *&t : open_temps)
        if (t != nullptr) unlink(t);
}

void note_open(const char *temp) {
    static bool registered = false;
    if (!registered) std::atexit(remove_open_temps);
    registered = true;
    for (const char *&t : open_temps)
        if (t == nullptr) {
            t = temp;
            return;
        }
}

// Compares addresses, not text, so it needs the very pointer given to note_open, before temp_ is
// cleared.
void note_closed(const char *temp) {
    for (const char *&t : open_temps)
        if (t == temp) t = nullptr;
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
        // stat found nothing, yet lstat may still find a link whose destination is missing.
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
    // The temporary file is made beside the file a link leads to, so that folder counts, not the
    // link's own.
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
            // Without a stream to own it, the descriptor has to be closed by hand.
            if (fd >= 0) close(fd);
            return false;
        }
        direct_ = true;
        return true;
    }
    // Fills st again for the mode taken over below, before anything is created.
    bool existed = stat(path.c_str(), &st) == 0;
    target_ = resolve_target(path);
    reclaim_partials(target_);
    std::string temp = target_ + partial_mark + "XXXXXX";
    // Replaces the XXXXXX within temp itself, which then holds the real name. Being in the
    // target's folder keeps the later rename within one directory.
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    flock(fd, LOCK_EX);  // held while this file is written: the next run's sign that it is in use
    temp_ = temp;
    note_open(temp_.c_str());
    // The mode an ordinary creation would give, or the replaced file's.
    mode_t mode;
    if (existed) {
        mode = st.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so the second call puts it back. A mask of 022
        // gives 0644, where mkostemp alone gives 0600.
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
    // Cleared first, so that discard on the failure path does not close the stream a second time.
    file_ = nullptr;
    // Keeps a stale errno out of the message: an error flag set by an earlier write, with nothing
    // failing now, is reported as EIO.
    errno = 0;
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    int err = errno != 0 ? errno : EIO;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // Comes only after flush and close have succeeded, so a partly written file never takes the
    // target's place.
    if (ok && !direct_ && rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        *why = std::strerror(err);
        discard();
        return false;
    }
    // Taken off the list while the pointer still matches; the name now belongs to no temporary
    // file.
    note_closed(temp_.c_str());
    temp_.clear();
    return true;
}

// Harmless to repeat, or to call after commit: a null file_ and an empty temp_ leave nothing to
// do.
void output_file::discard() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        note_closed(temp_.c_str());
    }
    temp_.clear();
}
