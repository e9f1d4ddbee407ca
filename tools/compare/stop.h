// A stop asked for by SIGINT, SIGTERM or SIGHUP: the handler notes the signal
// and makes a pipe readable, which every child run polls, so that the running
// measurements end at once and the runs still to come are not started.  A
// second signal ends the program at once (removing a report being written).
#pragma once

namespace compare {

// Installs the handlers; their pipe is close-on-exec.
void install_stop_handlers();

// The signal that asked for the stop, 0 while none has.
int stop_signal();

// The read end of the pipe that turns readable on a stop, -1 before
// install_stop_handlers.
int stop_fd();

// Ends the program by the signal that stopped it, as if it had not been caught.
[[noreturn]] void die_of_stop_signal();

}  // namespace compare
