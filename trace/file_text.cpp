// A trace file's text, a block at a time (file_text.h).
#include "trace/file_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_createDCtx_advanced: the context's memory of our own
#include <zstd.h>

void refuse_trace(trace_fault *fault, trace_fault_kind kind) {
    fault->kind = kind;
    throw trace_refusal{};
}

namespace {

// One block of the file's text at a time.
constexpr size_t block_capacity = size_t{1} << 20;
unsigned char block[block_capacity];

// A compressed file's bytes, read ahead of the decompression.
constexpr size_t packed_capacity = size_t{1} << 17;
unsigned char packed[packed_capacity];
constexpr unsigned char zstd_magic[4] = {0x28, 0xb5, 0x2f, 0xfd};
// A skippable frame (magic 50 2A 4D 18 to 5F 2A 4D 18: data the decoder
// passes over, as pzstd puts its frame sizes first) is zstd data too.
bool zstd_start(const unsigned char *p) {
    return std::memcmp(p, zstd_magic, sizeof zstd_magic) == 0 ||
           ((p[0] & 0xf0) == 0x50 && p[1] == 0x2a && p[2] == 0x4d && p[3] == 0x18);
}
constexpr size_t zstd_header_max = 18;  // the longest frame header
ZSTD_DCtx *decompressor;                // made for the first compressed file, reused

// The decompressor's memory where trace_zstd_mapped asks for it, mapped for
// it and never taken from malloc: in allocrun-malloc, malloc is the
// allocator under test.  Each piece is a mapping of its own with its length
// in front.
void *zstd_obtain(void *, size_t size) {
    size_t total = size + 16;
    void *p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    *static_cast<size_t *>(p) = total;
    return static_cast<char *>(p) + 16;
}

void zstd_release(void *, void *p) {
    if (p == nullptr) return;
    char *start = static_cast<char *>(p) - 16;
    munmap(start, *reinterpret_cast<size_t *>(start));
}

[[noreturn]] void damaged(const file_text &s, const char *why) {
    std::snprintf(s.fault->text, sizeof s.fault->text, "the zstd-compressed data %s", why);
    refuse_trace(s.fault, trace_damaged);
}

// fread (or read, where there is no FILE), where a read that fails (a
// directory, a device that reports an error) is a refusal with the
// system's reason, never the end of the file.
size_t read_file(file_text &s, void *buf, size_t n) {
    if (s.file == nullptr) {
        size_t got = 0;
        while (got < n) {
            ssize_t k = read(s.fd, static_cast<char *>(buf) + got, n - got);
            if (k < 0 && errno == EINTR) continue;
            if (k < 0) {
                s.fault->saved_errno = errno;
                refuse_trace(s.fault, trace_read_error);
            }
            if (k == 0) break;
            got += static_cast<size_t>(k);
        }
        return got;
    }
    size_t got = std::fread(buf, 1, n, s.file);
    if (got < n && std::ferror(s.file)) {
        s.fault->saved_errno = errno;
        refuse_trace(s.fault, trace_read_error);
    }
    return got;
}

size_t block_size() {
    return trace_read_block > 0 && trace_read_block < block_capacity ? trace_read_block : block_capacity;
}

// Reads on into packed until it holds at least n unread bytes, or the file
// has given everything; the unread bytes move to its front first.
void read_ahead(file_text &s, size_t n) {
    size_t left = s.packed_len - s.packed_at;
    if (left >= n || s.drained) return;
    std::memmove(packed, packed + s.packed_at, left);
    s.packed_at = 0;
    s.packed_len = left;
    while (s.packed_len < n && !s.drained) {
        size_t got = read_file(s, packed + s.packed_len, packed_capacity - s.packed_len);
        s.packed_len += got;
        if (got == 0) s.drained = true;
    }
}

// At the start of a frame: the size of text its header declares, if the
// header is whole and declares one.  A header the decompressor cannot take
// is left for it to refuse.
void begin_frame(file_text &s) {
    read_ahead(s, zstd_header_max);
    if (s.packed_at == s.packed_len) return;  // no further frame
    s.frame_size = ZSTD_getFrameContentSize(packed + s.packed_at, s.packed_len - s.packed_at);
    s.frame_given = 0;
    s.frame_start = false;
}

// At the end of a frame: its text must be the size its header declares.  The
// decompressor checks that only where it decodes the frame whole (the frame
// small enough for the block) and not where a frame ends in an empty block,
// so a short frame would otherwise pass or fail by the size of the block.
void end_frame(file_text &s) {
    bool declared = s.frame_size != ZSTD_CONTENTSIZE_UNKNOWN && s.frame_size != ZSTD_CONTENTSIZE_ERROR;
    if (declared && s.frame_given != s.frame_size) damaged(s, "is damaged (Data corruption detected)");
    s.frame_start = true;
}

// The next block of text from a compressed file: the decompression goes on
// until it yields text, or the file ends (where a frame left open is an
// error, as is every error of the decompression).
bool refill_compressed(file_text &s) {
    ZSTD_outBuffer out{block, block_size(), 0};
    for (;;) {
        if (s.packed_at == s.packed_len && !s.drained) {
            s.packed_len = read_file(s, packed, packed_capacity);
            s.packed_at = 0;
            if (s.packed_len == 0) s.drained = true;
        }
        if (s.frame_start) begin_frame(s);
        ZSTD_inBuffer in{packed, s.packed_len, s.packed_at};
        size_t out_before = out.pos;
        size_t hint = ZSTD_decompressStream(decompressor, &out, &in);
        if (ZSTD_isError(hint)) {
            char why[200];
            std::snprintf(why, sizeof why, "is damaged (%s)", ZSTD_getErrorName(hint));
            damaged(s, why);
        }
        // 0: a frame is done and all its text given out.  A call that took
        // nothing and gave nothing (after the end of a frame, the decoder
        // asks for the next one) does not count.
        if (in.pos != s.packed_at || out.pos != out_before) {
            s.frame_open = hint != 0;
            s.frame_given += out.pos - out_before;
            if (!s.frame_open) end_frame(s);
        }
        s.packed_at = in.pos;
        if (out.pos > 0) break;
        if (s.drained && s.packed_at == s.packed_len) {
            if (s.frame_open) damaged(s, "ends within a frame");
            return false;
        }
    }
    s.begin = block;
    s.end = block + out.pos;
    return true;
}

}  // namespace

bool next_text(file_text &s) {
    if (s.compressed) return refill_compressed(s);
    if (s.drained) return false;
    size_t got = read_file(s, block, block_size());
    if (got == 0) {
        s.drained = true;
        return false;
    }
    s.begin = block;
    s.end = block + got;
    return true;
}

// The first block holds at least the four bytes that tell a compressed file
// from a plain one, as far as the file has them, and no more than packed
// holds, where a compressed file's bytes go.
void start_text(file_text &s) {
    size_t want = block_size() < sizeof zstd_magic ? sizeof zstd_magic : block_size();
    if (want > packed_capacity) want = packed_capacity;
    size_t got = read_file(s, block, want);
    if (got < sizeof zstd_magic || !zstd_start(block)) {
        s.begin = block;
        s.end = block + got;
        s.drained = got == 0;
        return;
    }
    if (decompressor == nullptr)
        decompressor =
            trace_zstd_mapped ? ZSTD_createDCtx_advanced({zstd_obtain, zstd_release, nullptr}) : ZSTD_createDCtx();
    if (decompressor == nullptr) {
        s.fault->failure = "malloc failed for the zstd decompression in read_trace";
        s.fault->saved_errno = ENOMEM;
        refuse_trace(s.fault, trace_no_memory);
    }
    ZSTD_DCtx_reset(decompressor, ZSTD_reset_session_only);
    std::memcpy(packed, block, got);
    s.compressed = true;
    s.frame_start = true;
    s.packed_at = 0;
    s.packed_len = got;
    s.begin = s.end = block;
}

size_t trace_read_block = 0;
bool trace_zstd_mapped = false;
