// Fuzz target: the trace reader against its former self.  Every input is
// parsed by parse_trace, once reading it in blocks of a few bytes (so that
// tokens straddle blocks) and once in whole blocks, and by the former parser
// (fuzz/oracle_reader.cpp); any difference in the result, the fault record
// (kind, line, message text, bogus character, failure, errno) or the tables
// (header, operations, per-id tables) is a finding.  An input that starts
// with the zstd magic number is compared with the former parser's reading of
// what it decompresses to; one that does not decompress must be refused.
// The operation-by-operation reader, scan_trace, must agree with parse_trace,
// threads included.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <zstd.h>

#include "fuzz/fuzz_trace.h"
#include "fuzz/oracle_reader.h"

namespace {

[[noreturn]] void differs(const char *what, size_t block) {
    std::fprintf(stderr, "fuzz: parse_trace (blocks of %zu bytes) and the former parser differ in %s\n", block, what);
    std::abort();
}

struct parsed {
    bool ok;
    trace_record trace;
    trace_fault fault;
};

template <class Parse>
parsed parse(const uint8_t *data, size_t size, Parse parse_file) {
    // fmemopen wants at least one byte; a lone blank reads as an empty file.
    static const char blank[] = " ";
    FILE *file = size ? fmemopen(const_cast<uint8_t *>(data), size, "r") : fmemopen(const_cast<char *>(blank), 1, "r");
    if (file == nullptr) std::abort();
    parsed p{};
    p.ok = parse_file(file, &p.trace, &p.fault);
    std::fclose(file);
    return p;
}

bool same_text(const char *a, const char *b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

void compare(const parsed &want, const parsed &got, size_t block) {
    if (want.ok != got.ok) differs("the result", block);
    const trace_fault &f = want.fault, &g = got.fault;
    if (f.kind != g.kind) differs("the kind of refusal", block);
    if (f.line != g.line) differs("the line", block);
    if (std::strcmp(f.text, g.text) != 0) differs("the message", block);
    if (f.bogus != g.bogus) differs("the bogus character", block);
    if (!same_text(f.failure, g.failure)) differs("the failure", block);
    if (f.saved_errno != g.saved_errno) differs("errno", block);
    if (!want.ok) return;
    const trace_record &t = want.trace, &u = got.trace;
    if (t.header_1 != u.header_1 || t.num_ids != u.num_ids || t.num_ops != u.num_ops || t.header_4 != u.header_4 ||
        t.num_threads != u.num_threads)
        differs("the header", block);
    auto ops = static_cast<size_t>(t.num_ops), ids = static_cast<size_t>(t.num_ids);
    for (size_t k = 0; k < ops; k++) {
        const trace_op &a = t.ops[k], &b = u.ops[k];
        if (a.kind != b.kind || a.id != b.id || a.size != b.size) differs("the operations", block);
    }
    if ((t.threads == nullptr) != (u.threads == nullptr) ||
        (t.threads != nullptr && std::memcmp(t.threads, u.threads, ops * sizeof *t.threads) != 0))
        differs("the threads table", block);
    if (std::memcmp(t.blocks, u.blocks, ids * sizeof *t.blocks) != 0) differs("the blocks table", block);
    if (std::memcmp(t.block_sizes, u.block_sizes, ids * sizeof *t.block_sizes) != 0)
        differs("the block_sizes table", block);
}

// The text a zstd-compressed input decompresses to, frame after frame, each
// frame's text the size its header declares where it declares one.  False
// when it is damaged, or grows past limit.
bool decompress(const uint8_t *data, size_t size, std::vector<uint8_t> &text, size_t limit) {
    ZSTD_DCtx *d = ZSTD_createDCtx();
    if (d == nullptr) std::abort();
    ZSTD_inBuffer in{data, size, 0};
    uint8_t chunk[1 << 14];
    size_t hint = 1;
    size_t frame_begin = 0;  // where the current frame's text starts in text
    unsigned long long declared = ZSTD_getFrameContentSize(data, size);
    bool ok = true;
    while (ok) {
        ZSTD_outBuffer out{chunk, sizeof chunk, 0};
        size_t before = in.pos;
        size_t h = ZSTD_decompressStream(d, &out, &in);
        if (ZSTD_isError(h)) ok = false;
        else if (in.pos != before || out.pos != 0) hint = h;
        text.insert(text.end(), chunk, chunk + out.pos);
        if (text.size() > limit) ok = false;
        if (ok && h == 0 && (in.pos != before || out.pos != 0)) {
            bool known = declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR;
            if (known && text.size() - frame_begin != declared) ok = false;
            frame_begin = text.size();
            declared = ZSTD_getFrameContentSize(data + in.pos, size - in.pos);
        }
        if (ok && in.pos == in.size && out.pos == 0) break;
    }
    ZSTD_freeDCtx(d);
    return ok && hint == 0;
}

constexpr uint8_t zstd_magic[4] = {0x28, 0xb5, 0x2f, 0xfd};

// A zstd frame or a skippable frame (magic 50 2A 4D 18 to 5F 2A 4D 18).
bool zstd_start(const uint8_t *p) {
    return std::memcmp(p, zstd_magic, 4) == 0 ||
           ((p[0] & 0xf0) == 0x50 && p[1] == 0x2a && p[2] == 0x4d && p[3] == 0x18);
}

// scan_trace must hand out exactly parse_trace's operations and refuse what
// it refuses, with the same fault; only where parse_trace could not obtain
// its operation table (which scan_trace has not) may they part.
void compare_scan(const uint8_t *data, size_t size, const parsed &want) {
    if (!want.ok && want.fault.kind == trace_no_memory) return;
    static const char blank[] = " ";
    FILE *file = size ? fmemopen(const_cast<uint8_t *>(data), size, "r") : fmemopen(const_cast<char *>(blank), 1, "r");
    if (file == nullptr) std::abort();
    struct handed {
        std::vector<trace_op> ops;
        std::vector<unsigned> threads;
    } got;
    trace_scan_sink sink{&got, nullptr, [](void *c, const trace_op &op, int, unsigned thread) {
                             static_cast<handed *>(c)->ops.push_back(op);
                             static_cast<handed *>(c)->threads.push_back(thread);
                         }};
    const std::vector<trace_op> &ops = got.ops;
    trace_header header;
    trace_fault fault;
    bool ok = scan_trace(file, &header, sink, &fault, fuzz_count_limit);
    std::fclose(file);
    auto differs_scan = [](const char *what) {
        std::fprintf(stderr, "fuzz: scan_trace and parse_trace differ in %s\n", what);
        std::abort();
    };
    if (ok != want.ok) differs_scan("the result");
    const trace_fault &f = want.fault;
    if (f.kind != fault.kind || f.line != fault.line || std::strcmp(f.text, fault.text) != 0 ||
        f.bogus != fault.bogus || f.saved_errno != fault.saved_errno)
        differs_scan("the fault");
    if (!ok) return;
    const trace_record &t = want.trace;
    if (t.header_1 != header.header_1 || t.num_ids != header.num_ids || t.num_ops != header.num_ops ||
        t.header_4 != header.header_4 || t.num_threads != header.num_threads)
        differs_scan("the header");
    if (ops.size() != static_cast<size_t>(t.num_ops)) differs_scan("the operation count");
    for (size_t k = 0; k < ops.size(); k++)
        if (ops[k].kind != t.ops[k].kind || ops[k].id != t.ops[k].id || ops[k].size != t.ops[k].size)
            differs_scan("the operations");
    for (size_t k = 0; k < ops.size(); k++)
        if (got.threads[k] != trace_thread(&t, static_cast<int64_t>(k))) differs_scan("the threads");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t *plain = data;
    size_t plain_size = size;
    std::vector<uint8_t> text;
    bool compressed = size >= 4 && zstd_start(data);
    if (compressed) {
        if (!decompress(data, size, text, size_t{1} << 24)) {
            // Damaged (or too large to compare): the reader must refuse it,
            // or stop at a refusal of what it decompressed before.
            trace_read_block = 0;
            parsed got = parse(data, size, [](FILE *f, trace_record *t, trace_fault *fault) {
                return parse_trace(f, t, fault, fuzz_count_limit);
            });
            if (got.ok && text.size() <= (size_t{1} << 24)) differs("accepting damaged zstd data", 0);
            if (got.ok) release_parsed(got.trace);
            return 0;
        }
        plain = text.data();
        plain_size = text.size();
    }
    parsed want = parse(plain, plain_size, [](FILE *f, trace_record *t, trace_fault *fault) {
        return oracle_parse_trace(f, t, fault, fuzz_count_limit);
    });
    // A small block from the input's length and first byte, then whole blocks.
    size_t small = 1 + (size + (size ? data[0] : 0)) % 7;
    for (size_t block : {small, size_t{0}}) {
        trace_read_block = block;
        parsed got = parse(data, size, [](FILE *f, trace_record *t, trace_fault *fault) {
            return parse_trace(f, t, fault, fuzz_count_limit);
        });
        compare(want, got, block);
        if (block == 0) compare_scan(data, size, got);
        if (got.ok) release_parsed(got.trace);
    }
    trace_read_block = 0;
    if (want.ok) release_parsed(want.trace);
    return 0;
}
