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

#include "support/settings.h"

inline constexpr const char *check_level_variable = setting_of(setting_name::check).name;

enum class check_level { standard, strict };

// The level in force, read from the environment once.
check_level checks_in_force();
