// Output files that never destroy anything.  A path is checked before any
// work starts; an ordinary file is written under a temporary name beside it
// (<name>.partial-XXXXXX) and renamed into place only when it is whole, so
// that an incomplete output never replaces a good one, and the only file
// ever removed is such a temporary one: this process's own, or one of an
// earlier run for the same name that was killed before it could remove it
// (a run holds a lock on its temporary file while it writes; one whose lock
// can be taken is reclaimed).  A device or a FIFO the user
// names (/dev/null, /dev/full, a pipe) is written to directly: nothing is
// created, replaced or removed there.  Standard output ("-") is the caller's.
#pragma once

#include <cstdio>
#include <string>

class output_file {
public:
    output_file() = default;
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;
    ~output_file() { discard(); }

    // Whether path can take an output: an existing regular file (or a link
    // to one) in a folder this process may write into, a name that is not
    // there yet in such a folder, or a character device, block device or
    // FIFO this process may write.  False, with *why ("no folder /x", "is
    // a folder", ...), for anything else, the empty name included.
    static bool check(const std::string &path, std::string *why);

    // Checks path, then opens its temporary file (or the device); false,
    // with *why, when that fails.
    bool open(const std::string &path, std::string *why);
    FILE *stream() const { return file_; }
    const std::string &path() const { return path_; }
    // Whether the output goes to the named file directly (a device or FIFO).
    bool direct() const { return direct_; }
    // The temporary file while it exists, else null: for a signal handler,
    // which may unlink it (it stays valid until commit or discard).
    const char *temporary() const { return temp_.empty() ? nullptr : temp_.c_str(); }

    // Writes out what is buffered, closes, and renames the temporary file
    // into place; false, with *why and the temporary file removed, when a
    // write or the close failed.
    bool commit(std::string *why);
    // Closes without keeping anything: the temporary file is removed; the
    // named file, whatever it is, stays as it was.  A program that ends by
    // exit() with a file neither committed nor discarded has its temporary
    // file removed too.
    void discard();

private:
    std::string path_;    // as given
    std::string target_;  // the file the rename replaces (a link's destination)
    std::string temp_;
    FILE *file_ = nullptr;
    bool direct_ = false;
};
