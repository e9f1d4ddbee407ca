// Paths and whole files as allocrun-compare handles them, and its one way of
// giving up on a set-up error: a message on standard error and status 2.
#pragma once

#include <string>

namespace compare {

[[noreturn]] void die(const std::string &message);

// The path with every link resolved; dies when it does not exist.
std::string absolute(const std::string &path);
bool is_executable_file(const std::string &path);
std::string dir_of(const std::string &path);
std::string base_of(const std::string &path);
bool ends_with(const std::string &s, const std::string &tail);

// A whole file written or read; either dies on an error.
void write_file(const std::string &path, const std::string &text);
std::string read_file(const std::string &path);

}  // namespace compare
