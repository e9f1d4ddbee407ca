// read_trace over a large trace, plain and compressed with zstd (the
// compressed bytes many times the reader's input buffer, the text many times
// its block): the same trace, whatever the block size.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zstd.h>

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
        else if (rng() % 4 == 0) std::snprintf(line, sizeof line, "r %u %u\n", id, static_cast<unsigned>(1 + rng() % 100000));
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
            ASSERT_TRUE(a.kind == b.kind && a.id == b.id && (a.kind == op_free || a.size == b.size)) << "operation " << k;
        }
        free_trace(t);
    }
    trace_read_block = 0;
    free_trace(plain);
    unlink((dir + "/plain.rep").c_str());
    unlink((dir + "/packed.rep").c_str());
    rmdir(dir.c_str());
}

}  // namespace
