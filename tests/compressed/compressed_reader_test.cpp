// read_trace over a large trace, plain and compressed with zstd (the
// compressed bytes many times the reader's input buffer, the text many times
// its block): the same trace, whatever the block size.  A frame whose text is
// not the size its header declares is refused, whatever the block size.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "trace/trace.h"

namespace {

// ops operations over 1000 ids, each allocated, sometimes reallocated, freed.
std::string large_trace(int ops) {
    std::mt19937 rng(11);
    std::vector<char> live(1000);
    std::string body;
    int n = 0;
    body += "a 999 1\n";
    live[999] = 1;
    for (n = 1; n < ops; n++) {
        unsigned id = static_cast<unsigned>(rng() % 999);
        char line[48];
        if (!live[id]) std::snprintf(line, sizeof line, "a %u %u\n", id, static_cast<unsigned>(1 + rng() % 100000));
        else if (rng() % 4 == 0)
            std::snprintf(line, sizeof line, "r %u %u\n", id, static_cast<unsigned>(1 + rng() % 100000));
        else std::snprintf(line, sizeof line, "f %u\n", id);
        live[id] = line[0] != 'f';
        body += line;
    }
    return "0\n1000\n" + std::to_string(ops) + "\n1\n" + body;
}

void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

TEST(CompressedReader, LargeTraceReadsAsItsPlainText) {
    std::string dir = ::testing::TempDir() + "allocrun-zst-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string text = large_trace(600000);
    std::string packed(ZSTD_compressBound(text.size()), '\0');
    size_t n = ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 1);
    ASSERT_FALSE(ZSTD_isError(n));
    packed.resize(n);
    ASSERT_GT(packed.size(), size_t{1} << 20);  // far beyond the reader's input buffer
    write_file(dir + "/plain.rep", text);
    write_file(dir + "/packed.rep", packed);
    ASSERT_TRUE(set_tracedir(dir.c_str()));

    trace_record *plain = read_trace("plain.rep");
    for (size_t block : {size_t{0}, size_t{4093}}) {
        trace_read_block = block;
        trace_record *t = read_trace("packed.rep");
        ASSERT_EQ(t->num_ops, plain->num_ops);
        EXPECT_EQ(t->num_ids, plain->num_ids);
        for (int k = 0; k < t->num_ops; k++) {
            const trace_op &a = plain->ops[k], &b = t->ops[k];
            ASSERT_TRUE(a.kind == b.kind && a.id == b.id && (a.kind == op_free || a.size == b.size))
                << "operation " << k;
        }
        free_trace(t);
    }
    trace_read_block = 0;
    free_trace(plain);
    unlink((dir + "/plain.rep").c_str());
    unlink((dir + "/packed.rep").c_str());
    rmdir(dir.c_str());
}

// A zstd frame by hand: a single-segment header declaring `declared` bytes
// of text, then `text` in a raw block and an empty raw last block.
std::string short_frame(uint32_t declared, const std::string &text) {
    auto block_header = [](size_t size, bool last) {
        uint32_t h = static_cast<uint32_t>(size << 3) | (last ? 1u : 0u);
        return std::string{static_cast<char>(h & 0xff), static_cast<char>((h >> 8) & 0xff),
                           static_cast<char>((h >> 16) & 0xff)};
    };
    std::string f = "\x28\xb5\x2f\xfd\xa0";  // magic; 4-byte content size, single segment
    for (int k = 0; k < 4; k++) f += static_cast<char>((declared >> (8 * k)) & 0xff);
    if (!text.empty()) f += block_header(text.size(), false) + text;
    return f + block_header(0, true);
}

TEST(CompressedReader, FrameShorterThanItsHeaderSaysIsDamaged) {
    const std::string trace = "0\n1\n2\n1\na 0 8\nf 0\n";
    const std::string frames[] = {
        short_frame(19240, ""),       // less text than one block holds
        short_frame(2 << 20, ""),     // more than a block holds
        short_frame(2 << 20, trace),  // a whole trace, then the frame ends early
        short_frame(static_cast<uint32_t>(trace.size()) + 1, trace),
    };
    for (const std::string &frame : frames) {
        for (size_t block : {size_t{0}, size_t{5}, size_t{4093}}) {
            SCOPED_TRACE(testing::Message() << "frame of " << frame.size() << " bytes, block " << block);
            std::string bytes = frame;
            FILE *f = fmemopen(bytes.data(), bytes.size(), "r");
            ASSERT_NE(f, nullptr);
            trace_record t{};
            trace_fault fault{};
            trace_read_block = block;
            bool ok = parse_trace(f, &t, &fault, SIZE_MAX);
            std::fclose(f);
            EXPECT_FALSE(ok);
            EXPECT_EQ(fault.kind, trace_damaged);
            EXPECT_STREQ(fault.text, "the zstd-compressed data is damaged (Data corruption detected)");
        }
    }
    trace_read_block = 0;
    // The same frame with the size it declares is a trace.
    std::string whole = short_frame(static_cast<uint32_t>(trace.size()), trace);
    FILE *f = fmemopen(whole.data(), whole.size(), "r");
    trace_record t{};
    trace_fault fault{};
    ASSERT_TRUE(parse_trace(f, &t, &fault, SIZE_MAX));
    std::fclose(f);
    EXPECT_EQ(t.num_ops, 2);
    std::free(t.ops);
    std::free(t.blocks);
    std::free(t.block_sizes);
}

}  // namespace
