// What allocrun-compare finds by itself: the programs to compare, the trace
// sets (a folder's traces, the default set), and the preloadable allocators
// installed, each tried with the dynamic loader.
#pragma once

#include <string>
#include <vector>

namespace compare {

// One trace set: the programs' default traces, a directory (-t), or a list of
// files, each run on its own (-f opens the name relative to the working
// directory, so each file's run starts in the file's directory).
struct trace_set {
    std::string name;
    std::string dir;                 // for -t
    std::vector<std::string> files;  // absolute paths, for -f
};

// The traces in dir, sorted by name: every regular file whose name ends in
// ".rep" and every one that starts with zstd's magic number.
std::vector<std::string> traces_in(const std::string &dir);

// The quiet program variants in dir (executables named *-quiet), sorted by name.
std::vector<std::string> quiet_programs_in(const std::string &dir);

// The folders searched for programs: this program's own and, in a build
// tree, the build tree's top folders but for-install/.
std::vector<std::string> program_folders();

// The default trace set, where first_program's default traces are found.
trace_set default_set(const std::string &first_program);

// The quiet programs of the program folders, said on standard error.
std::vector<std::string> default_programs();

// The allocators that can stand in for the C library's by preloading, where installed.
std::vector<std::string> installed_preloads();

// What the dynamic loader says when it cannot preload lib into program, or
// "" when it takes the library.
std::string preload_refusal(const std::string &program, const std::string &lib);

// Whether the shared library lib defines (not merely uses) an allocator
// function a preload would replace: malloc, free, calloc, realloc, the
// aligned forms, operator new or delete.  Read from its dynamic symbol table.
bool replaces_allocator(const std::string &lib);

// "libtcmalloc_minimal.so.4" -> "tcmalloc_minimal".
std::string library_name(const std::string &path);

}  // namespace compare
