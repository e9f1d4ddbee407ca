// The environment setting ALLOCRUN_CHECK, which chooses how much the
// correctness replay checks:
//   unset or empty  the default checks (the simulated-heap programs: the id's
//                   fill byte, compared on reallocation)
//   strict          the strict checks: every payload filled with a pattern of
//                   its id, generation and positions (payload_pattern.h),
//                   verified whole at its free and reallocation and by sweeps
//                   of every live payload, and damage traced to the operation
//                   that did it; allocrun-malloc always checks this way
// Any other value ends the program with a message naming the setting on
// standard error and exit status 1.
#pragma once

inline constexpr char check_level_variable[] = "ALLOCRUN_CHECK";

enum class check_level { standard, strict };

// The level in force, read from the environment once.
check_level checks_in_force();
