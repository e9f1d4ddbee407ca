// The environment settings (settings.h).
#include "support/settings.h"

#include <cstdlib>

// An empty variable counts as unset, so callers test for null alone.
const char *setting_text(setting_name s) {
    const char *v = std::getenv(setting_of(s).name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}
