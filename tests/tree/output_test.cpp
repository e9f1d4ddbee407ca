// The path of the tree program's dumps to standard output.  out_text: short
// texts through stdio's buffer, long ones straight to the descriptor behind
// what stdio holds, every line in its place among the others either way.
// out_widen_pipe: a pipe on standard output gets a 1 MiB buffer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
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
    std::string want =
        "[IN FREE]\n" + long_text + long_text + "Came to LL\n" + short_text + long_text + "[IN MALLOC]\n";
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

// The largest pipe buffer the system grants (/proc/sys/fs/pipe-max-size).
long pipe_max_size() {
    std::ifstream f("/proc/sys/fs/pipe-max-size");
    long n = 0;
    return f >> n ? n : 0;
}

TEST(OutWidenPipe, PipesGetOneMebibyteOthersStayAsTheyAre) {
    long max = pipe_max_size();
    if (max < (1 << 20)) GTEST_SKIP() << "pipes are limited to " << max << " bytes here";
    int narrow[2], wide[2];
    ASSERT_EQ(pipe(narrow), 0);
    ASSERT_EQ(pipe(wide), 0);
    ASSERT_LT(fcntl(narrow[1], F_GETPIPE_SZ), 1 << 20);
    // A pipe already as wide as the system allows (or 1 MiB where that is
    // the limit) must not be narrowed.
    int widest = fcntl(wide[1], F_SETPIPE_SZ, static_cast<int>(max));
    ASSERT_GE(widest, 1 << 20);
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);

    errno = 0;
    out_widen_pipe(narrow[1]);
    out_widen_pipe(wide[1]);
    out_widen_pipe(fileno(file));  // not a pipe: nothing to do
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(fcntl(narrow[1], F_GETPIPE_SZ), 1 << 20);
    EXPECT_EQ(fcntl(wide[1], F_GETPIPE_SZ), widest);

    std::fclose(file);
    for (int fd : {narrow[0], narrow[1], wide[0], wide[1]}) close(fd);
}

}  // namespace
