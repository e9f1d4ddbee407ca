// Paths and whole files as allocrun-compare handles them, and its one way of
// giving up on a set-up error: a message on standard error and status 2.
#pragma once

#include <cstddef>
#include <string>

namespace compare {

[[noreturn]] void die(const std::string &message);

// The path with every link resolved; dies when it does not exist.
std::string absolute(const std::string &path);
bool is_executable_file(const std::string &path);
std::string dir_of(const std::string &path);
std::string base_of(const std::string &path);
bool ends_with(const std::string &s, const std::string &tail);

// "" when path can take an output: a regular file, or a new name in an
// existing folder that can be written; else why not.
std::string output_path_fault(const std::string &path);

// A whole file written: first under a new temporary name beside it, then
// renamed into place, so that a write that fails (or is stopped) never
// replaces a good file; dies on an error, removing only its temporary file.
void write_file(const std::string &path, const std::string &text);
// A whole file read; dies on an error.
std::string read_file(const std::string &path);
// At most `limit` bytes of a regular file: "" and the text, or what is
// wrong (not a regular file, larger than the limit, an error).
std::string read_bounded(const std::string &path, size_t limit, std::string &text);

// The temporary file being written, if any: removed by the stop handler
// (signal-safe: a fixed buffer).
const char *temp_in_progress();

}  // namespace compare
