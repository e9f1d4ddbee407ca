// The README's table of environment settings is the code's list of them:
// the same settings in the same order, each row the list's own words.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/settings.h"

namespace {

std::vector<std::string> readme_setting_rows() {
    std::ifstream in(ALLOCRUN_README);
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("| `ALLOCRUN_", 0) == 0) rows.push_back(line);
    return rows;
}

TEST(Settings, TheReadmeTableIsTheList) {
    std::vector<std::string> rows = readme_setting_rows();
    ASSERT_EQ(rows.size(), std::size(settings)) << "rows of the README's settings table";
    for (size_t i = 0; i < rows.size(); i++) {
        const setting_info &s = settings[i];
        std::string want =
            std::string("| `") + s.name + "` | " + s.fallback + " | " + s.meaning + " | " + s.reader + " |";
        EXPECT_EQ(rows[i], want);
    }
}

TEST(Settings, UnsetAndEmptyAreTheSame) {
    unsetenv("ALLOCRUN_LATENCY_CLOCK");
    EXPECT_EQ(setting_text(setting_name::latency_clock), nullptr);
    setenv("ALLOCRUN_LATENCY_CLOCK", "", 1);
    EXPECT_EQ(setting_text(setting_name::latency_clock), nullptr);
    setenv("ALLOCRUN_LATENCY_CLOCK", "clock", 1);
    EXPECT_STREQ(setting_text(setting_name::latency_clock), "clock");
    unsetenv("ALLOCRUN_LATENCY_CLOCK");
}

}  // namespace
