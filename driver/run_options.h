// The options that allocrun's programs share (-t, -g, -h, -v, -V), taken
// the same way by the simulated-heap programs and allocrun-malloc; each
// program takes its own (-f, -a, -l) and says what they do in its usage.
#pragma once

struct shared_options {
    bool autograder = false;    // -g
    bool file_given = false;    // -f seen: the trace directory is "./", and -t no longer applies
    void (*usage)() = nullptr;  // the program's usage message on standard error
};

// Takes option c (its argument arg) where it is a shared one: true when it
// was; false for one the program takes itself.  -h prints the usage and
// ends the program with status 0, an unknown option (c == '?') with 1, and
// so does a -t directory too long for the trace directory.
bool take_shared_option(shared_options &opt, int c, const char *arg);
