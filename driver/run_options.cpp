// The options allocrun's programs share (run_options.h).
#include "driver/run_options.h"

#include <cstdlib>

#include "support/formats.h"
#include "support/output.h"
#include "support/verbose.h"
#include "trace/trace.h"

// Applies one shared option to opt or to the global settings, and returns false for a letter that
// the calling program has to handle itself.
bool take_shared_option(shared_options &opt, int c, const char *arg) {
    switch (c) {
    case 't':
        // Still true, since the option is consumed although its directory is ignored.
        if (opt.file_given) return true;  // -f already chose "./"
        if (!set_tracedir(arg)) {
            // One less than the capacity, leaving room for the terminating null.
            out_printf(formats::tracedir_too_long, tracedir_capacity - 1, arg);
            std::exit(1);
        }
        return true;
    case 'h': opt.usage(); std::exit(0);
    case 'v': verbose = 1; return true;
    case 'V': verbose = 2; return true;
    case 'g': opt.autograder = true; return true;
    case '?': opt.usage(); std::exit(1);
    default: return false;
    }
}
