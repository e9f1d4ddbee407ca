// read_trace_text: plain or zstd-compressed trace files, whole, for the tools.
#include "trace/trace_text.h"

#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr unsigned char zstd_magic[4] = {0x28, 0xb5, 0x2f, 0xfd};

struct file_closer {
    void operator()(FILE *f) const { std::fclose(f); }
};
struct dctx_freer {
    void operator()(ZSTD_DCtx *d) const { ZSTD_freeDCtx(d); }
};

}  // namespace

// On success *error is left untouched. On failure after the file has opened, *text may hold what
// was read or decompressed so far, so callers must go by the result.
bool read_trace_text(const std::string &path, std::string *text, std::string *error) {
    std::unique_ptr<FILE, file_closer> file(std::fopen(path.c_str(), "rb"));
    text->clear();
    if (!file) {
        *error = "cannot read";
        return false;
    }
    std::vector<char> chunk(size_t{1} << 17);
    size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    // A file under four bytes, even an empty one, counts as plain text.
    bool compressed = got >= sizeof zstd_magic && std::memcmp(chunk.data(), zstd_magic, sizeof zstd_magic) == 0;
    if (!compressed) {
        // The block read for the magic test is appended first, then the rest.
        while (got > 0) {
            text->append(chunk.data(), got);
            got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        }
        if (std::ferror(file.get())) {
            *error = "cannot read";
            return false;
        }
        return true;
    }
    std::unique_ptr<ZSTD_DCtx, dctx_freer> d(ZSTD_createDCtx());
    if (!d) {
        *error = "cannot decompress: out of memory";
        return false;
    }
    std::vector<char> out(ZSTD_DStreamOutSize());
    bool frame_open = false;
    for (;;) {
        // The first pass decompresses the block already read for the magic test.
        ZSTD_inBuffer in{chunk.data(), got, 0};
        do {
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            size_t before = in.pos;
            size_t hint = ZSTD_decompressStream(d.get(), &o, &in);
            if (ZSTD_isError(hint)) {
                *error = std::string("the zstd-compressed data is damaged (") + ZSTD_getErrorName(hint) + ")";
                return false;
            }
            // When a frame ends just as out fills up, the loop calls once more with nothing left
            // to take or give. That call's nonzero hint asks for a next frame's header, and
            // storing it would make a complete file look cut short.
            if (in.pos != before || o.pos != 0) frame_open = hint != 0;
            text->append(out.data(), o.pos);
            // A full out may mean the decoder still holds output, so used-up input alone doesn't
            // end the loop.
            if (in.pos == in.size && o.pos < o.size) break;  // all taken, all given out
        } while (true);
        got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (got == 0) break;
    }
    if (std::ferror(file.get())) {
        *error = "cannot read";
        return false;
    }
    if (frame_open) {
        *error = "the zstd-compressed data ends within a frame";
        return false;
    }
    return true;
}
