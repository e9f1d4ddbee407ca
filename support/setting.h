// Environment settings that take yes or no.  The usual words are accepted
// (0, 1, yes, no, true, false, on, off, in any case); anything else is
// refused with a message naming the setting, so that a misspelt "no" never
// switches a check on.
#pragma once

#include "support/settings.h"

// 1 for a yes word, 0 for a no word, -1 for anything else.
int parse_yes_no(const char *text);

// The setting from the environment: fallback when it is unset or empty,
// else its yes or no.  A value that is neither ends the program with
// "<name>: '<value>' is not yes or no (0, 1, yes, no, true, false, on, off)"
// on standard error and exit status 1.
bool yes_no_setting(setting_name s, bool fallback);
