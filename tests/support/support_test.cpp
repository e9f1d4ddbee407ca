// Yes/no settings, escaped bytes and output files that never destroy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/output_file.h"
#include "support/printable.h"
#include "support/setting.h"

namespace {

// An answer of -1 means neither yes nor no. Case is ignored but the whole text must match: "YES"
// gives 1, "yes " with its trailing blank gives -1.
TEST(Setting, YesNoWords) {
    struct word {
        const char *text;
        int answer;
    };
    const word words[] = {
        {"1", 1},  {"yes", 1},   {"true", 1},  {"on", 1},   {"YES", 1},   {"True", 1}, {"0", 0},
        {"no", 0}, {"false", 0}, {"off", 0},   {"NO", 0},   {"Off", 0},   {"", -1},    {"2", -1},
        {"y", -1}, {"n", -1},    {"yes ", -1}, {" no", -1}, {"nope", -1}, {"00", -1},  {"-1", -1},
    };
    for (const word &w : words) EXPECT_EQ(parse_yes_no(w.text), w.answer) << "'" << w.text << "'";
}

// Each word is read with the fallback opposite to its answer, so a call that ignored the variable
// would fail: "no" with the fallback true must give false.
TEST(Setting, UnsetOrEmptyGivesTheFallbackAndOthersAreRefused) {
    unsetenv("ALLOCRUN_VERIFY_DUMPS");
    EXPECT_TRUE(yes_no_setting(setting_name::verify_dumps, true));
    setenv("ALLOCRUN_VERIFY_DUMPS", "", 1);
    EXPECT_FALSE(yes_no_setting(setting_name::verify_dumps, false));
    setenv("ALLOCRUN_VERIFY_DUMPS", "no", 1);
    EXPECT_FALSE(yes_no_setting(setting_name::verify_dumps, true));
    setenv("ALLOCRUN_VERIFY_DUMPS", "false", 1);
    EXPECT_FALSE(yes_no_setting(setting_name::verify_dumps, true));
    setenv("ALLOCRUN_VERIFY_DUMPS", "On", 1);
    EXPECT_TRUE(yes_no_setting(setting_name::verify_dumps, false));
    setenv("ALLOCRUN_VERIFY_DUMPS", "maybe\n", 1);
    // The call runs in a child process, so its exit does not end the test program. Four
    // backslashes in the literal are two in the regular expression and match one in the message.
    EXPECT_EXIT(yes_no_setting(setting_name::verify_dumps, false), testing::ExitedWithCode(1),
                "^ALLOCRUN_VERIFY_DUMPS: 'maybe\\\\x0a' is not yes or no \\(0, 1, yes, no, true, false, on, off\\)\n$");
    unsetenv("ALLOCRUN_VERIFY_DUMPS");
}

TEST(Printable, UnprintableBytesAreEscaped) {
    char buf[64];
    // The length is passed because the NUL in the middle would end a C string after "a".
    EXPECT_STREQ(escape_bytes("a\0b", 3, buf, sizeof buf), "a\\x00b");
    EXPECT_STREQ(escape_unprintable("tab\there\x7f\xff~", buf, sizeof buf), "tab\\x09here\\x7f\\xff~");
    // The bytes 0xc3 0xa9, a letter in UTF-8, stay as they are here, although escape_unprintable
    // escapes 0xff above.
    EXPECT_STREQ(escape_controls("caf\xc3\xa9\n", buf, sizeof buf), "caf\xc3\xa9\\x0a");
    // Cut to the buffer, never within an escape.
    char small[6];
    // "ab", the four characters of the escape and the closing NUL need seven bytes; the buffer has
    // six, so the escape is dropped whole.
    EXPECT_STREQ(escape_bytes("ab\x01", 3, small, sizeof small), "ab");
}

// ---- Output files ----

class OutputFile : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/allocrun-output-file.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    // A file that cannot be opened reads as "", the same as an empty one.
    static std::string contents(const std::string &path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }
    // The names in dir, one string.
    std::string listing() const {
        // ls -A also lists dot names, so a hidden leftover would show; into a pipe it writes one
        // name per line.
        std::string names;
        FILE *p = popen(("ls -A '" + dir + "'").c_str(), "r");
        char line[256];
        while (std::fgets(line, sizeof line, p) != nullptr) names += line;
        pclose(p);
        return names;
    }
    std::string dir;
};

TEST_F(OutputFile, PathsAreCheckedBeforeAnyWork) {
    mkdir((dir + "/folder").c_str(), 0755);
    write(dir + "/file", "x");
    mkfifo((dir + "/fifo").c_str(), 0644);
    symlink((dir + "/nowhere").c_str(), (dir + "/dangling").c_str());
    struct path_case {
        std::string path;
        bool ok;
        std::string why;
    };
    // On success why must stay empty. The two bad parents differ: a missing one is named in the
    // reason, while a regular file used as a folder gives the system's own error text.
    const path_case cases[] = {
        {"", false, "an empty file name"},
        {dir + "/no/such/x", false, "no folder " + dir + "/no/such"},
        {dir + "/folder", false, "is a folder"},
        {dir + "/file/x", false, "Not a directory"},
        {dir + "/dangling", false, "a link to nothing"},
        {dir + "/new", true, ""},
        {dir + "/file", true, ""},
        {dir + "/fifo", true, ""},
        {"/dev/null", true, ""},
    };
    for (const path_case &c : cases) {
        std::string why;
        EXPECT_EQ(output_file::check(c.path, &why), c.ok) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
    }
}

TEST_F(OutputFile, AnOutputReplacesTheFileOnlyWhenWhole) {
    std::string path = dir + "/out";
    write(path, "earlier");
    // The replacement must carry over this mode, which is checked after the commit.
    chmod(path.c_str(), 0640);
    std::string why;
    {
        output_file f;
        ASSERT_TRUE(f.open(path, &why)) << why;
        EXPECT_FALSE(f.direct());
        std::fputs("half", f.stream());
        // Without the flush the text could still sit in stdio's buffer, and the next check would
        // pass even if the stream wrote straight to the file.
        std::fflush(f.stream());
        EXPECT_EQ(contents(path), "earlier");
        f.discard();
    }
    EXPECT_EQ(contents(path), "earlier");
    EXPECT_EQ(listing(), "out\n");  // no temporary file left
    {
        output_file f;
        ASSERT_TRUE(f.open(path, &why)) << why;
        std::fputs("whole", f.stream());
    }  // destroyed without commit: discarded
    EXPECT_EQ(contents(path), "earlier");
    output_file f;
    ASSERT_TRUE(f.open(path, &why)) << why;
    std::fputs("whole", f.stream());
    ASSERT_TRUE(f.commit(&why)) << why;
    EXPECT_EQ(contents(path), "whole");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(listing(), "out\n");
}

TEST_F(OutputFile, TemporaryFilesOfKilledRunsAreReclaimed) {
    std::string path = dir + "/out";
    write(dir + "/out.partial-AbC123", "stale");  // a run killed while it wrote
    write(dir + "/out.partial-HeLd00", "held");   // a run still writing
    write(dir + "/other.partial-AbC123", "not this output's");
    write(dir + "/out.partial-long-name", "not a temporary name");
    // A flock lock belongs to the open file description, so the one taken here also conflicts with
    // a separate open of the same file by this process. It is held until after the commit.
    int held = open((dir + "/out.partial-HeLd00").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::string why;
    output_file f;
    ASSERT_TRUE(f.open(path, &why)) << why;
    std::fputs("whole", f.stream());
    ASSERT_TRUE(f.commit(&why)) << why;
    close(held);
    EXPECT_EQ(listing(), "other.partial-AbC123\nout\nout.partial-HeLd00\nout.partial-long-name\n");
}

TEST_F(OutputFile, AnExitLeavesNoTemporaryFile) {
    std::string path = dir + "/out";
    // exit() runs no destructors of heap objects, so the temporary file has to be removed by
    // something that runs at exit. Status 3 tells that the open worked; 2 would mean it failed.
    EXPECT_EXIT(
        {
            std::string why;
            auto *f = new output_file;  // never destroyed: exit() ends the program first
            if (!f->open(path, &why)) std::exit(2);
            std::fputs("half", f->stream());
            std::exit(3);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EQ(listing(), "");
}

TEST_F(OutputFile, ALinkIsFollowedAndKept) {
    write(dir + "/real", "earlier");
    // The target is relative to the link's folder, not to the working directory.
    symlink("real", (dir + "/link").c_str());
    std::string why;
    output_file f;
    ASSERT_TRUE(f.open(dir + "/link", &why)) << why;
    std::fputs("new", f.stream());
    ASSERT_TRUE(f.commit(&why)) << why;
    struct stat st;
    // lstat looks at the link itself; a rename over its path would have left a regular file there.
    ASSERT_EQ(lstat((dir + "/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(contents(dir + "/real"), "new");
}

TEST_F(OutputFile, ADeviceIsWrittenDirectlyAndNeverRemoved) {
    std::string why;
    {
        output_file f;
        ASSERT_TRUE(f.open("/dev/null", &why)) << why;
        EXPECT_TRUE(f.direct());
        EXPECT_EQ(f.temporary(), nullptr);
        f.discard();
    }
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    if (access("/dev/full", W_OK) == 0) {
        output_file f;
        ASSERT_TRUE(f.open("/dev/full", &why)) << why;
        std::fputs("x", f.stream());
        // Every write to /dev/full fails with ENOSPC; one byte may wait in stdio's buffer after
        // fputs, so commit has to report the failure.
        EXPECT_FALSE(f.commit(&why));
        EXPECT_EQ(why, "No space left on device");
        ASSERT_EQ(stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

}  // namespace
