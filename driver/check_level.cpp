// ALLOCRUN_CHECK (check_level.h).
#include "driver/check_level.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/output.h"

namespace {

// False until level holds a parsed value; from then on the setting is not read again.
bool known;
check_level level;

}  // namespace

check_level checks_in_force() {
    if (known) return level;
    const char *text = setting_text(setting_name::check);
    // Only null selects the default here; an empty string would fall through to the error exit.
    if (text == nullptr) {
        level = check_level::standard;
    } else if (std::strcmp(text, "strict") == 0) {
        level = check_level::strict;
    } else {
        out_flush();
        std::fprintf(stderr, "%s=%s: not a check level (strict, or empty for the default checks)\n",
                     check_level_variable, text);
        std::exit(1);
    }
    // Reached only with a valid level, since any other text has exited.
    known = true;
    return level;
}
