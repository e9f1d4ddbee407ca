// Yes/no environment settings.
#include "support/setting.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "support/printable.h"

// Matches a whole word whatever its case, so "ON" gives 1 while "y" gives -1. yes_no_setting()
// calls it with the non-null text left once the fallback is dealt with, and turns -1 into an exit.
int parse_yes_no(const char *text) {
    static const char *const yes[] = {"1", "yes", "true", "on"};
    static const char *const no[] = {"0", "no", "false", "off"};
    for (const char *word : yes)
        if (strcasecmp(text, word) == 0) return 1;
    for (const char *word : no)
        if (strcasecmp(text, word) == 0) return 0;
    return -1;
}

bool yes_no_setting(setting_name s, bool fallback) {
    const char *v = setting_text(s);
    if (v == nullptr) return fallback;
    const char *name = setting_of(s).name;
    int answer = parse_yes_no(v);
    if (answer < 0) {
        char shown[256];
        escape_unprintable(v, shown, sizeof shown);
        // Flushed first so that output already printed comes before the message.
        std::fflush(stdout);
        std::fprintf(stderr, "%s: '%s' is not yes or no (0, 1, yes, no, true, false, on, off)\n", name, shown);
        std::exit(1);
    }
    return answer == 1;
}
