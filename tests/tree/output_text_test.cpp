// out_text, the path of the kept tree dumps to standard output: short texts
// through stdio's buffer, long ones straight to the descriptor behind what
// stdio holds.  Either way every line keeps its place among the others.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/output.h"

namespace {

// A text of about n bytes in dump lines.
std::string dump_lines(size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i) s += "Block size=" + std::to_string(8 * i) + "\n";
    return s;
}

TEST(OutText, KeepsItsPlaceAmongStdioLines) {
    const std::string short_text = dump_lines(300), long_text = dump_lines(200000);
    testing::internal::CaptureStdout();
    std::printf("[IN FREE]\n");
    out_text(long_text.data(), long_text.size());  // stdio holds a line before it
    out_text(long_text.data(), long_text.size());  // stdio holds nothing
    out_literal("Came to LL\n");
    out_text(short_text.data(), short_text.size());
    out_text(long_text.data(), long_text.size());
    std::printf("[IN MALLOC]\n");
    std::string got = testing::internal::GetCapturedStdout();
    std::string want = "[IN FREE]\n" + long_text + long_text + "Came to LL\n" + short_text + long_text + "[IN MALLOC]\n";
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

}  // namespace
