// The masking of golden runs: what it replaces, and that it leaves every other
// byte alone (raw bytes of the heap's trace lines included).
#include <gtest/gtest.h>

#include <string>

#include "golden_mask.h"

namespace {

// Feeds sample lines to the in-place masker and compares each result with the exact text wanted.
// The helper takes its argument by value, so the table's input stays intact and can still label a
// failure. The table mixes lines that must change with look-alikes that must not, and a separate
// test covers the printable form used in failure messages.
std::string masked(std::string line) {
    golden::mask(line);
    return line;
}

TEST(GoldenMask, ReplacesOnlyWhatVaries) {
    struct mask_case {
        std::string in, out;
    };
    // Lines holding a NUL are built with an explicit length, since a plain literal would end
    // there: "0x55aa ", NUL and line end make 9 bytes. Masked columns keep their width, the star
    // standing right-aligned.
    const mask_case cases[] = {
        {"0x7f3d92bff800 512 \n", "0x? 512 \n"},
        {std::string("0x55aa \0\n", 9), std::string("0x? \0\n", 6)},
        {"0x1 \xff\n", "0x? \xff\n"},
        {"Payload (0x10:0x1f) overlaps another payload (0xab:0xcd)\n",
         "Payload (0x?:0x?) overlaps another payload (0x?:0x?)\n"},
        {"0x 0xg (nil)\n", "0x 0xg (nil)\n"},
        {" 0       yes   89%     500  0.002000\t   250\n", " 0       yes   89%     500         *\t     *\n"},
        {"10       yes  100%123456789  0.000001\t123456789\n", "10       yes  100%123456789         *\t     *\n"},
        {"Total          89%     500  0.002000\t   inf\n", "Total          89%     500         *\t     *\n"},
        {" 3        no     -       -         -\t     -\n", " 3        no     -       -         -\t     -\n"},
        {"Total            -       -         -\t     -\n", "Total            -       -         -\t     -\n"},
        {"trace  valid  util     ops      secs\t  Kops\n", "trace  valid  util     ops      secs\t  Kops\n"},
        {"Perf index = 54 (util) + 20 (thru) = 74/100\n", "Perf index = 54 (util) + * (thru) = */100\n"},
        {"perfidx:74\n", "perfidx:*\n"},
        {"correct:3\n", "correct:3\n"},
        {"Kops yes 5% 1 2\t3\n", "Kops yes 5% 1 2\t3\n"},
    };
    for (const mask_case &c : cases) EXPECT_EQ(masked(c.in), c.out) << golden::shown(c.in);
}

TEST(GoldenMask, ShowsRawBytesSafely) {
    EXPECT_EQ(golden::shown(std::string("a\0\t\\\xfe\n", 6)), "a\\x00\\t\\\\\\xfe\\n");
}

}  // namespace
