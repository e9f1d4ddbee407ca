// Finding programs, traces and preloadable libraries: from where this program
// lies (so that no path of the build is compiled in), from the folders named,
// and by asking the programs and the dynamic loader.
#include "tools/compare/discovery.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/compare/child_run.h"
#include "tools/compare/files.h"
#include "tools/compare/results.h"
#include "support/default_traces.h"

namespace compare {

// The installed traces, relative to the installed programs' folder.
#ifndef ALLOCRUN_COMPARE_TRACES_FROM_BIN
#define ALLOCRUN_COMPARE_TRACES_FROM_BIN "../share/allocrun/traces"
#endif

// The traces in dir, sorted by name: every regular file whose name ends in
// ".rep" and every one that starts with zstd's magic number (a compressed
// trace, whatever its name), so that a folder's README or notes stay out.
std::vector<std::string> traces_in(const std::string &dir) {
    std::vector<std::string> found;
    DIR *d = opendir(dir.c_str());
    if (!d) die(dir + ": " + std::strerror(errno));
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name, path = dir + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        bool trace = ends_with(name, ".rep");
        if (!trace) {
            unsigned char magic[4] = {0, 0, 0, 0};
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                trace = read(fd, magic, 4) == 4 && magic[0] == 0x28 && magic[1] == 0xb5 && magic[2] == 0x2f &&
                        magic[3] == 0xfd;
                close(fd);
            }
        }
        if (trace) found.push_back(path);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

// The quiet program variants in dir, sorted by name: every executable file
// whose name ends in "-quiet" (allocrun_add_program's QUIET programs by the
// naming the README gives them).  The faithful programs spend most of their
// time writing trace lines, so they are measured only when named.
std::vector<std::string> quiet_programs_in(const std::string &dir) {
    std::vector<std::string> found;
    DIR *d = opendir(dir.c_str());
    if (!d) return found;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (ends_with(name, "-quiet") && is_executable_file(dir + "/" + name)) found.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

// The folders searched for programs: this program's own (for an installed
// copy, the installed programs), then, when it runs from a build tree (its
// folder's parent holds CMakeCache.txt), every folder at the top of the build
// tree in name order (allocators/, examples/, and any a project adds), except
// for-install/, whose copies are made for installing.  Found from where this
// program lies, so that no path of the build is compiled in.
std::vector<std::string> program_folders() {
    std::string here = dir_of(absolute("/proc/self/exe"));
    std::vector<std::string> dirs{here};
    std::string build = dir_of(here);
    struct stat st;
    if (stat((build + "/CMakeCache.txt").c_str(), &st) != 0) return dirs;
    std::vector<std::string> subs;
    if (DIR *d = opendir(build.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name, path = build + "/" + name;
            if (name == "." || name == ".." || name == "for-install" || path == here) continue;
            if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subs.push_back(path);
        }
        closedir(d);
    }
    std::sort(subs.begin(), subs.end());
    dirs.insert(dirs.end(), subs.begin(), subs.end());
    return dirs;
}

namespace {

// Where `program` finds its default traces: it says so before its first
// trace, and is stopped there.
std::string default_tracedir_of(const std::string &program) {
    child_request request;
    request.program = program;
    request.timeout_secs = 30;
    request.stop_when = [](const run_report &r) { return !r.default_tracedir.empty(); };
    return run_child(request).report.default_tracedir;
}

}  // namespace

// The default trace set: the eleven default traces, each run on its own so
// that every allocator meets each in a fresh process.  An installed copy (no
// build tree around it) runs the installed traces, found from where it lies;
// otherwise the programs' own default folder, asked of the first program.
// Where that folder does not hold them, the programs run their default list
// in one process each, as they do by themselves.
trace_set default_set(const std::string &first_program) {
    std::string here = dir_of(absolute("/proc/self/exe"));
    struct stat st;
    std::string dir;
    if (stat((dir_of(here) + "/CMakeCache.txt").c_str(), &st) != 0) {
        std::string traces = here + "/" ALLOCRUN_COMPARE_TRACES_FROM_BIN;
        if (stat(traces.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dir = absolute(traces) + "/";
    }
    bool installed = !dir.empty();
    if (dir.empty()) dir = default_tracedir_of(first_program);
    if (dir.empty()) return {"default traces", "", {}};
    if (dir.back() != '/') dir += '/';
    std::vector<std::string> files;
    for (const char *name : default_tracefiles)
        if (stat((dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(dir + name);
    if (files.size() != std::size(default_tracefiles)) return {"default traces in " + dir, installed ? dir : "", {}};
    return {"default traces in " + dir, "", files};
}

// The quiet programs of the program folders; a name found in an earlier
// folder hides the same name in later ones.  Says on standard error which
// were found where.
std::vector<std::string> default_programs() {
    std::vector<std::string> all, names;
    for (const std::string &dir : program_folders()) {
        std::string taken;
        for (const std::string &p : quiet_programs_in(dir)) {
            std::string name = base_of(p);
            if (std::find(names.begin(), names.end(), name) != names.end()) continue;
            names.push_back(name);
            all.push_back(p);
            taken += (taken.empty() ? "" : ", ") + name;
        }
        if (!taken.empty()) std::fprintf(stderr, "allocrun-compare: programs in %s: %s\n", dir.c_str(), taken.c_str());
    }
    return all;
}

// The allocators that can stand in for the C library's by preloading, where installed.
std::vector<std::string> installed_preloads() {
    static const char *const dirs[] = {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib",
                                       "/usr/local/lib"};
    static const char *const libs[] = {"libjemalloc.so.2", "libmimalloc.so.2", "libtcmalloc_minimal.so.4"};
    std::vector<std::string> found;
    for (const char *lib : libs) {
        for (const char *dir : dirs) {
            std::string path = std::string(dir) + "/" + lib;
            if (access(path.c_str(), R_OK) == 0) {
                found.push_back(path);
                break;
            }
        }
    }
    return found;
}

// What the dynamic loader says when it cannot preload lib into program
// (asked for its usage, a run of no work), or "" when it takes the library.
// The loader goes on without the library, so a baseline run would measure
// the C library's allocator under the library's name.
std::string preload_refusal(const std::string &program, const std::string &lib) {
    child_request request;
    request.program = program;
    request.args = {"-h"};
    request.preload = lib;
    request.timeout_secs = 30;
    child_outcome o = run_child(request);
    return loader_refusal(o.stderr_tail);
}

namespace {

// The names of the functions an allocator library replaces.
bool allocator_function(const char *name) {
    static const char *const names[] = {"malloc",         "free",          "calloc", "realloc", "memalign",
                                        "posix_memalign", "aligned_alloc", "valloc", "pvalloc", "malloc_usable_size",
                                        "_Znwm",          "_Znam",         "_Znwj",  "_Znaj",   "_ZdlPv",
                                        "_ZdaPv"};
    for (const char *n : names)
        if (std::strcmp(name, n) == 0) return true;
    return false;
}

// The defined functions of an ELF file's dynamic symbol table, of either
// class, each handed to f until it returns true; false when none did or the
// file is no ELF file that can be read.
template <class Ehdr, class Shdr, class Sym>
bool any_defined_function(const std::string &file, bool (*f)(const char *)) {
    auto at = [&](uint64_t off, uint64_t n) { return off <= file.size() && n <= file.size() - off; };
    if (!at(0, sizeof(Ehdr))) return false;
    Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (eh.e_shentsize != sizeof(Shdr) || !at(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Shdr))) return false;
    for (unsigned i = 0; i < eh.e_shnum; i++) {
        Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + i * sizeof(Shdr), sizeof sh);
        if (sh.sh_type != SHT_DYNSYM || sh.sh_link >= eh.e_shnum || !at(sh.sh_offset, sh.sh_size)) continue;
        Shdr strs;
        std::memcpy(&strs, file.data() + eh.e_shoff + sh.sh_link * sizeof(Shdr), sizeof strs);
        if (!at(strs.sh_offset, strs.sh_size) || strs.sh_size == 0) continue;
        const char *names = file.data() + strs.sh_offset;
        for (uint64_t k = 0; k + sizeof(Sym) <= sh.sh_size; k += sizeof(Sym)) {
            Sym sym;
            std::memcpy(&sym, file.data() + sh.sh_offset + k, sizeof sym);
            unsigned type = sym.st_info & 0xf;
            if (sym.st_shndx == SHN_UNDEF || (type != STT_FUNC && type != STT_GNU_IFUNC)) continue;
            if (sym.st_name >= strs.sh_size ||
                std::memchr(names + sym.st_name, '\0', strs.sh_size - sym.st_name) == nullptr)
                continue;
            if (f(names + sym.st_name)) return true;
        }
    }
    return false;
}

}  // namespace

bool replaces_allocator(const std::string &lib) {
    std::string file;
    // A library is far smaller; one larger is read no further.
    if (!read_bounded(lib, size_t{1} << 30, file).empty() || file.size() < EI_NIDENT ||
        std::memcmp(file.data(), ELFMAG, SELFMAG) != 0)
        return false;
    if (file[EI_CLASS] == ELFCLASS64)
        return any_defined_function<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file, allocator_function);
    if (file[EI_CLASS] == ELFCLASS32)
        return any_defined_function<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file, allocator_function);
    return false;
}

// "libtcmalloc_minimal.so.4" -> "tcmalloc_minimal".
std::string library_name(const std::string &path) {
    std::string name = base_of(path);
    if (name.rfind("lib", 0) == 0) name = name.substr(3);
    size_t so = name.find(".so");
    return so == std::string::npos ? name : name.substr(0, so);
}

}  // namespace compare
