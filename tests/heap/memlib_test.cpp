// The simulated heap on its own: the region and its bounds, growth up to
// exactly the capacity and the refusals beyond it, the reset that keeps the
// bytes, and the two trace lines of every mem_sbrk, which show the stale
// bytes at the old break.  Built twice: against the faithful heap, and
// (HEAP_TEST_QUIET) against the quiet programs' heap, which writes no lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "heap/memlib.h"
#include "tests/support/capture.h"
#include "tests/support/heap_peek.h"

#ifndef HEAP_TEST_QUIET
#define HEAP_TEST_QUIET 0
#endif

namespace {

constexpr size_t capacity = MEM_HEAP_CAPACITY;
const std::string out_of_memory = "ERROR: mem_sbrk failed. Ran out of memory...\n";
void *const refused = reinterpret_cast<void *>(intptr_t{-1});

char *lo() { return static_cast<char *>(mem_heap_lo()); }
char *brk() { return lo() + mem_heapsize(); }
uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// n bytes from p on, read through /proc/self/mem, which reads the closed
// pages beyond the break as well as the open ones.
void peek(const char *p, void *dst, size_t n) { heap_peek(p, dst, n); }

// The bytes the trace lines show from p on: the region's, and zero for
// those that would lie beyond its end.
void region_bytes(const char *p, void *dst, size_t n) {
    auto *d = static_cast<unsigned char *>(dst);
    for (size_t i = 0; i < n; i++) {
        d[i] = 0;
        if (p + i < lo() + capacity) peek(p + i, d + i, 1);
    }
}

// Whether the page that holds p may be read and written (/proc/self/mem
// cannot tell: mincore and mprotect can, msync neither).
bool page_open(const char *p) {
    char *page = reinterpret_cast<char *>(addr(p) & ~uintptr_t{4095});
    // A probe: a child that touches the page dies when it is closed.
    pid_t child = fork();
    if (child == 0) {
        *reinterpret_cast<volatile char *>(page) = *reinterpret_cast<volatile char *>(page);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "%p %c\n" for the old break, as printf writes it.
std::string old_break_line(const char *old) {
    if (HEAP_TEST_QUIET) return "";
    char c;
    region_bytes(old, &c, 1);
    char line[64];
    int n = std::snprintf(line, sizeof line, "%p %c\n", static_cast<const void *>(old), c);
    return {line, static_cast<size_t>(n)};
}

// "%p %d \n" for the new break and the int stored at the old one.
std::string new_break_line(const char *brk, const char *old) {
    if (HEAP_TEST_QUIET) return "";
    int32_t word;
    region_bytes(old, &word, sizeof word);
    char line[64];
    int n = std::snprintf(line, sizeof line, "%p %d \n", static_cast<const void *>(brk), word);
    return {line, static_cast<size_t>(n)};
}

struct sbrk_call {
    void *result;
    int error;  // errno after the call
    captured_streams streams;
};

sbrk_call sbrk(int increment) {
    sbrk_call c{nullptr, 0, {}};
    c.streams = streams_of([&] {
        errno = 0;
        c.result = mem_sbrk(increment);
        c.error = errno;
    });
    return c;
}

// A grant: the old break back, the break moved by increment, both lines.
void expect_granted(int increment) {
    char *old = brk();
    std::string first = old_break_line(old);  // before the call: the bytes as they were
    std::string second = new_break_line(old + increment, old);
    sbrk_call c = sbrk(increment);
    EXPECT_EQ(c.result, old);
    EXPECT_EQ(brk(), old + increment);
    EXPECT_EQ(c.streams.out, first + second);
    EXPECT_EQ(c.streams.err, "");
}

// A refusal: the all-ones pointer, ENOMEM, the first line on standard
// output, the message on standard error, and the break where it was.
void expect_refused(int increment) {
    char *old = brk();
    std::string first = old_break_line(old);
    sbrk_call c = sbrk(increment);
    EXPECT_EQ(c.result, refused);
    EXPECT_EQ(c.error, ENOMEM);
    EXPECT_EQ(brk(), old);
    EXPECT_EQ(c.streams.out, first);
    EXPECT_EQ(c.streams.err, out_of_memory);
}

// One region for the whole program, emptied before every test.
class Heap : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (mem_heap_lo() == nullptr) mem_init();
    }
    void SetUp() override { mem_reset_brk(); }
};

TEST_F(Heap, InitGivesAnEmptyAlignedZeroFilledRegion) {
    char *before = lo();
    mem_init();
    EXPECT_NE(lo(), before) << "a new region";
    EXPECT_EQ(addr(lo()) % 8, 0u);
    EXPECT_EQ(mem_heapsize(), 0u);
    EXPECT_EQ(addr(mem_heap_hi()), addr(lo()) - 1);
    EXPECT_EQ(mem_pagesize(), static_cast<size_t>(getpagesize()));
    ASSERT_EQ(sbrk(MEM_HEAP_CAPACITY).result, lo());
    EXPECT_TRUE(std::all_of(lo(), lo() + capacity, [](char b) { return b == 0; }));
}

// Steps from an empty heap; a step is an increment and whether it is granted.
struct growth_case {
    const char *what;
    std::vector<std::pair<int, bool>> steps;
};

TEST_F(Heap, GrowsUpToExactlyTheCapacity) {
    const int cap = MEM_HEAP_CAPACITY, page = static_cast<int>(mem_pagesize());
    const growth_case cases[] = {
        {"all at once, then one byte more", {{cap, true}, {1, false}, {0, true}, {1, false}}},
        {"one byte more than the region", {{cap + 1, false}, {cap, true}}},
        {"8 bytes short, then 9, then 8", {{cap - 8, true}, {9, false}, {8, true}, {1, false}}},
        {"page by page", {{page, true}, {cap - 2 * page, true}, {page + 1, false}, {page, true}, {8, false}}},
        {"the largest increments", {{INT_MAX, false}, {cap, true}, {INT_MAX, false}}},
        {"negative increments", {{-1, false}, {8, true}, {-8, false}, {INT_MIN, false}}},
        {"nothing", {{0, true}, {0, true}}},
    };
    for (const growth_case &c : cases) {
        SCOPED_TRACE(c.what);
        mem_reset_brk();
        for (auto [increment, granted] : c.steps) {
            SCOPED_TRACE(increment);
            if (granted) expect_granted(increment);
            else expect_refused(increment);
        }
    }
}

TEST_F(Heap, LoHiAndSizeFollowTheBreak) {
    char *start = lo();
    for (int increment : {8, 4096, 1, 0, 7}) {
        size_t before = mem_heapsize();
        sbrk(increment);
        EXPECT_EQ(lo(), start);
        EXPECT_EQ(mem_heapsize(), before + static_cast<size_t>(increment));
        EXPECT_EQ(addr(mem_heap_hi()), addr(start) + mem_heapsize() - 1);
    }
    // Full: the heap's last byte is the region's last.
    sbrk(MEM_HEAP_CAPACITY - static_cast<int>(mem_heapsize()));
    EXPECT_EQ(mem_heapsize(), capacity);
    EXPECT_EQ(addr(mem_heap_hi()), addr(start) + capacity - 1);
}

TEST_F(Heap, ResetEmptiesTheHeapAndKeepsItsBytes) {
    char *start = lo();
    ASSERT_EQ(sbrk(64).result, start);
    std::memset(start, 0x5a, 64);
    mem_reset_brk();
    EXPECT_EQ(lo(), start);
    EXPECT_EQ(mem_heapsize(), 0u);
    EXPECT_EQ(addr(mem_heap_hi()), addr(start) - 1);
    char kept[64];
    peek(start, kept, sizeof kept);
    EXPECT_TRUE(std::all_of(kept, kept + 64, [](char b) { return b == 0x5a; }));
    EXPECT_EQ(sbrk(16).result, start);
    EXPECT_TRUE(std::all_of(start, start + 16, [](char b) { return b == 0x5a; }));
}

// The pages beyond the one that holds the break are closed: an access there
// faults.  Growth opens them, a reset closes them again; their bytes stay.
TEST_F(Heap, PagesBeyondTheBreakAreClosed) {
    char *start = lo();
    EXPECT_FALSE(page_open(start));
    ASSERT_EQ(sbrk(100).result, start);
    EXPECT_TRUE(page_open(start + 4095));
    EXPECT_FALSE(page_open(start + 4096));
    ASSERT_EQ(sbrk(4096).result, start + 100);
    EXPECT_TRUE(page_open(start + 4096));
    EXPECT_FALSE(page_open(start + 8192));
    start[5000] = 7;
    mem_reset_brk();
    EXPECT_FALSE(page_open(start));
    EXPECT_FALSE(page_open(start + 4096));
    ASSERT_EQ(sbrk(8192).result, start);
    EXPECT_EQ(start[5000], 7);
}

// The lines show the bytes at the old break as they are: a raw character
// (a line end, a NUL, a byte above 127) and the signed native int.
TEST_F(Heap, TraceLinesShowTheStaleBytesAtTheOldBreak) {
    const unsigned char stale[][4] = {{'\n', 0, 0, 0}, {0, 0, 0, 0}, {0xff, 0xff, 0xff, 0xff}, {'A', 0, 0, 0x80}};
    for (const auto &bytes : stale) {
        mem_reset_brk();
        ASSERT_EQ(sbrk(4096).result, lo());
        std::memcpy(lo() + 8, bytes, 4);
        mem_reset_brk();
        ASSERT_EQ(sbrk(8).result, lo());
        int32_t word;
        std::memcpy(&word, bytes, 4);
        std::string want;
        if (!HEAP_TEST_QUIET) {
            char line[64];
            int n = std::snprintf(line, sizeof line, "%p ", static_cast<void *>(lo() + 8));
            want.assign(line, static_cast<size_t>(n));
            want += static_cast<char>(bytes[0]);
            want += '\n';
            n = std::snprintf(line, sizeof line, "%p %d \n", static_cast<void *>(lo() + 24), word);
            want.append(line, static_cast<size_t>(n));
        }
        EXPECT_EQ(sbrk(16).streams.out, want) << "first byte " << int{bytes[0]};
    }
}

// Where the bytes a line would show lie beyond the region, they show as
// zero: nothing is read outside it.
TEST_F(Heap, LinesAtTheRegionsEndReadNothingBeyondIt) {
    ASSERT_EQ(sbrk(MEM_HEAP_CAPACITY - 2).result, lo());
    char *last2 = lo() + capacity - 2;
    last2[0] = 0x11;
    last2[1] = 0x22;
    expect_granted(2);  // the int of the bytes 0x11 0x22 0 0
    expect_granted(0);  // a NUL character and 0
    expect_refused(1);
}

}  // namespace
