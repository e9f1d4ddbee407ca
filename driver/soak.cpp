// Long runs (soak.h): the setting, the lines of the rounds and the payloads
// a trace leaves live.
#include "driver/soak.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "support/fatal.h"
#include "support/fd_io.h"
#include "support/output.h"
#include "support/settings.h"

namespace {

int rounds = -1;  // -1: not read yet
// Standard error until soak_rounds opens a named file; every line of the rounds goes through it.
int soak_fd = STDERR_FILENO;

[[noreturn]] void refuse(const char *text) {
    out_flush();
    std::fprintf(stderr, "%s=%s: not a number of rounds (1 to %d)\n", soak_variable, text, soak_round_limit);
    std::exit(1);
}

void put(const char *line, size_t n) {
    if (!write_full(soak_fd, line, n)) unix_error("ALLOCRUN_SOAK_FILE: cannot write the long run's rounds");
}

// Formats on the stack and passes on the full length snprintf reports, so a line must fit the
// buffer: the longest, a round's, is at most 54 characters (11 + 20 + 20 digits and signs, two
// blanks, a newline).
template <class... Figures>
void put_line(const char *format, Figures... figures) {
    char line[128];
    int n = std::snprintf(line, sizeof line, format, figures...);
    if (n > 0) put(line, static_cast<size_t>(n));
}

}  // namespace

int soak_rounds() {
    if (rounds >= 0) return rounds;
    const char *text = setting_text(setting_name::soak);
    if (text == nullptr) return rounds = 0;
    char *end = nullptr;
    errno = 0;
    long k = std::strtol(text, &end, 10);
    // strtol alone would take leading blanks and a sign, so the first character must be a digit:
    // "12" passes, while "+12", " 12" and "12x" are refused.
    if (errno != 0 || *end != '\0' || k < 1 || k > soak_round_limit || !(*text >= '0' && *text <= '9')) refuse(text);
    const char *file = setting_text(setting_name::soak_file);
    if (file != nullptr) {
        // Appending puts each line at the file's current end, so rounds already there are kept.
        soak_fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (soak_fd < 0) {
            out_flush();
            std::fprintf(stderr, "%s=%s: cannot open the file: %s\n", soak_file_variable, file, std::strerror(errno));
            std::exit(1);
        }
    }
    // Stored last, so that later calls return at once and the file is opened only once.
    return rounds = static_cast<int>(k);
}

void soak_begin(int trace_no, int num_ops, int rounds_asked) {
    put_line("soak %d %d %d\n", trace_no, num_ops, rounds_asked);
}

void soak_round(int round, uint64_t footprint, int64_t peak_live) {
    put_line("%d %llu %lld\n", round, static_cast<unsigned long long>(footprint), static_cast<long long>(peak_live));
}

void soak_failed(int round) { put_line("failed %d\n", round); }

void mark_live_at_end(const trace_record *trace, unsigned char *live) {
    std::memset(live, 0, static_cast<size_t>(trace->num_ids));
    for (int k = 0; k < trace->num_ops; k++) {
        const trace_op &op = trace->ops[k];
        // The last operation on an id decides: allocated, reallocated, freed leaves 0, and a
        // reallocation counts as live whatever its size. Ids without operations keep the 0 from
        // above.
        live[op.id] = op.kind != op_free;
    }
}
