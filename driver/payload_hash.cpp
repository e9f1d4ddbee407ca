// The live payloads at any address (payload_hash.h).  Granule g is the 8
// bytes at address 8g; block b the 64 granules at 512b.  Each block entry
// holds two words of granule bits: starts (some live payload's first byte
// lies in the granule) and crosses (a live payload holds the granule's
// first byte and the byte before it, so it began in an earlier granule).  A
// granule holds a live byte exactly when one of its two bits is set, and at
// most one payload crosses into each granule, since live payloads never
// overlap.  So whether a new range meets any live payload is a look at the
// bits of its granules; which payload the answer names is found from the
// bits and the first-byte table, and, for the list walk's choice among the
// payloads wholly inside a range, by a scan of the table, paid once, since
// an overlap ends the replay.
//
// Payloads of fewer than 8 bytes may start inside a granule and share it
// with a neighbour; then a question may find the granule's bit set with no
// overlap, and the payload that crosses into it is found by walking back
// over the bits of its own blocks to its first granule.
#include "driver/payload_hash.h"

#include <bit>
#include <cstring>

namespace {

constexpr int granule_shift = 3, block_granules_shift = 6;

// One live payload: lo its first byte (0: an empty slot), its last lo + len.
struct start_slot {
    uint64_t lo;
    uint32_t len;
    uint32_t stamp;
};

// One block: key its number plus one (0: an empty slot).
struct block_slot {
    uint64_t key;
    uint64_t starts;
    uint64_t crosses;
};

uint64_t granule_of(uint64_t a) { return a >> granule_shift; }
uint64_t block_of_granule(uint64_t g) { return g >> block_granules_shift; }
uint64_t bit_of(uint64_t g) { return uint64_t{1} << (g & 63); }

// The bits of granules from .. to (inclusive) that lie in block b.
uint64_t granule_mask(uint64_t b, uint64_t from, uint64_t to) {
    uint64_t first = b << block_granules_shift, last = first + 63;
    if (to < first || from > last || from > to) return 0;
    uint64_t lo = from > first ? from - first : 0, hi = to < last ? to - first : 63;
    return (~uint64_t{0} << lo) & (~uint64_t{0} >> (63 - hi));
}

// The slot a key's probe starts from, in a table of n slots: keys that
// differ only in the bits of offset_mask (after offset_shift) start from
// neighbouring slots, a group's place chosen by a hash of the bits above
// group_shift, so that payloads handed out one after another, as most
// allocators do, meet slots already in the cache.
template <int group_shift, int offset_shift, uint64_t offset_mask>
size_t home(uint64_t key, size_t n) {
    auto h = static_cast<uint32_t>(((key >> group_shift) * 0x9E3779B97F4A7C15u) >> 32);
    size_t i = static_cast<size_t>((uint64_t{h} * n) >> 32) + static_cast<size_t>((key >> offset_shift) & offset_mask);
    return i < n ? i : i - n;
}

// Open addressing with linear probing over n slots of type S, whose first
// member is the key; S::home gives a key's first slot.
template <class S>
struct table {
    static size_t home(uint64_t key, size_t n) { return S::home(key, n); }
    S *slot;
    size_t n;

    size_t next(size_t i) const { return i + 1 == n ? 0 : i + 1; }
    // The slot holding key, or the empty one where it would go.
    size_t find(uint64_t key) const {
        size_t i = home(key, n);
        while (slot[i].key_of() != 0 && slot[i].key_of() != key) i = next(i);
        return i;
    }
    const S *get(uint64_t key) const {
        const S &s = slot[find(key)];
        return s.key_of() != 0 ? &s : nullptr;
    }
    // Backward-shift deletion of slot i: the entries after the hole that
    // would be found through it move into it, so no probe ever stops short.
    void remove(size_t i) {
        for (size_t j = next(i);; j = next(j)) {
            if (slot[j].key_of() == 0) break;
            size_t h = home(slot[j].key_of(), n);
            bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (stays) continue;
            slot[i] = slot[j];
            i = j;
        }
        slot[i] = S{};
    }
    void prefetch(uint64_t key) const { __builtin_prefetch(&slot[home(key, n)]); }
};

// A payload's slot by its 16-byte unit within its 512-byte block; a block's
// by its place among 8 neighbouring blocks.
struct start_entry : start_slot {
    uint64_t key_of() const { return lo; }
    static size_t home(uint64_t key, size_t n) { return ::home<9, 4, 31>(key, n); }
};
struct block_entry : block_slot {
    uint64_t key_of() const { return key; }
    static size_t home(uint64_t key, size_t n) { return ::home<3, 0, 7>(key, n); }
};

constexpr size_t header_bytes = 128;

size_t start_slots_for(size_t payloads) { return 2 * payloads + 16; }       // at most half full
size_t block_slots_for(size_t blocks) { return blocks + blocks / 2 + 16; }  // at most two thirds full

}  // namespace

struct payload_hash {
    table<start_entry> starts;
    table<block_entry> blocks;
    size_t count, block_count;
    size_t max_payloads, max_blocks;
    uint32_t last_stamp;
};
static_assert(sizeof(payload_hash) <= header_bytes);

namespace {

uint64_t starts_of(const payload_hash *s, uint64_t b) {
    const block_entry *e = s->blocks.get(b + 1);
    return e != nullptr ? e->starts : 0;
}

bool starts_in(const payload_hash *s, uint64_t g) { return (starts_of(s, block_of_granule(g)) & bit_of(g)) != 0; }

bool crosses_into(const payload_hash *s, uint64_t g) {
    const block_entry *e = s->blocks.get(block_of_granule(g) + 1);
    return e != nullptr && (e->crosses & bit_of(g)) != 0;
}

// Whether any granule a .. z holds a live byte.
bool any_live(const payload_hash *s, uint64_t a, uint64_t z) {
    for (uint64_t b = block_of_granule(a); b <= block_of_granule(z); b++) {
        const block_entry *e = s->blocks.get(b + 1);
        if (e != nullptr && ((e->starts | e->crosses) & granule_mask(b, a, z)) != 0) return true;
    }
    return false;
}

// The payload starting at the highest of the bytes from .. to, or null.
const start_entry *last_start(const payload_hash *s, uint64_t from, uint64_t to) {
    for (uint64_t y = to;; y--) {
        if (const start_entry *e = s->starts.get(y)) return e;
        if (y == from) return nullptr;
    }
}

// The payload that crosses into granule g: the last to start in the
// nearest granule below g with a start (every granule between is crossed
// into by it).
const start_entry *crossing(const payload_hash *s, uint64_t g) {
    uint64_t below = bit_of(g) - 1;  // the granules of g's block below g
    for (uint64_t b = block_of_granule(g);; b--) {
        const block_entry *e = s->blocks.get(b + 1);
        if (e == nullptr) return nullptr;  // not crossed into after all
        if (uint64_t w = e->starts & below) {
            uint64_t h = (b << block_granules_shift) + static_cast<uint64_t>(63 - std::countl_zero(w));
            return last_start(s, h << granule_shift, (h << granule_shift) + 7);
        }
        if (b == 0) return nullptr;
        below = ~uint64_t{0};
    }
}

// The live payload holding byte x, or null: the one that starts latest at
// or below x, if it reaches x.
const start_entry *holder(const payload_hash *s, uint64_t x) {
    uint64_t g = granule_of(x);
    const start_entry *e = starts_in(s, g) ? last_start(s, g << granule_shift, x) : nullptr;
    if (e == nullptr) {
        if (!crosses_into(s, g)) return nullptr;
        e = crossing(s, g);
    }
    return e != nullptr && x <= e->lo + e->len ? e : nullptr;
}

// With neither end of [lo, hi] inside a live payload: whether one starts
// within it (and so lies wholly inside).
bool any_start_within(const payload_hash *s, uint64_t lo, uint64_t hi) {
    uint64_t a = granule_of(lo), z = granule_of(hi);
    if (z > a + 1) {
        for (uint64_t b = block_of_granule(a + 1); b <= block_of_granule(z - 1); b++)
            if ((starts_of(s, b) & granule_mask(b, a + 1, z - 1)) != 0) return true;
    }
    // A payload crossing into a granule a + 1 .. z holds its first byte, in [lo, hi].
    for (uint64_t b = block_of_granule(a + 1); z > a && b <= block_of_granule(z); b++) {
        const block_entry *e = s->blocks.get(b + 1);
        if (e != nullptr && (e->crosses & granule_mask(b, a + 1, z)) != 0) return true;
    }
    uint64_t a_end = (a << granule_shift) + 7;
    if (starts_in(s, a) && last_start(s, lo, hi < a_end ? hi : a_end) != nullptr) return true;
    return z > a && starts_in(s, z) && last_start(s, z << granule_shift, hi) != nullptr;
}

const start_entry *newer(const start_entry *a, const start_entry *b) {
    if (a == nullptr) return b;
    if (b == nullptr) return a;
    return a->stamp > b->stamp ? a : b;
}

// The overlap's answer once a granule of [lo, hi] was found live.
[[gnu::noinline]] bool named_overlap(const payload_hash *s, uint64_t lo, uint64_t hi, live_payload *hit) {
    const start_entry *found = newer(holder(s, lo), holder(s, hi));
    if (found == nullptr) {
        if (!any_start_within(s, lo, hi)) return false;
        // The newest payload wholly inside: this answer ends the replay, so
        // the scan is paid once.
        for (size_t i = 0; i < s->starts.n; i++) {
            const start_entry &e = s->starts.slot[i];
            if (e.lo != 0 && lo <= e.lo && e.lo + e.len <= hi) found = newer(found, &e);
        }
    }
    *hit = {reinterpret_cast<char *>(static_cast<uintptr_t>(found->lo)),
            reinterpret_cast<char *>(static_cast<uintptr_t>(found->lo + found->len))};
    return true;
}

}  // namespace

uint64_t payload_hash_blocks(uint64_t size) { return size / 512 + 2; }

size_t payload_hash_bytes(size_t payloads, size_t blocks) {
    return header_bytes + start_slots_for(payloads) * sizeof(start_entry) +
           block_slots_for(blocks) * sizeof(block_entry);
}

payload_hash *open_payload_hash(void *memory, size_t bytes, size_t payloads, size_t blocks) {
    if (memory == nullptr || bytes < payload_hash_bytes(payloads, blocks)) return nullptr;
    char *at = static_cast<char *>(memory);
    auto *s = reinterpret_cast<payload_hash *>(at);
    size_t start_slots = start_slots_for(payloads);
    s->starts = {reinterpret_cast<start_entry *>(at + header_bytes), start_slots};
    s->blocks = {reinterpret_cast<block_entry *>(at + header_bytes + start_slots * sizeof(start_entry)),
                 block_slots_for(blocks)};
    s->count = s->block_count = 0;
    s->max_payloads = payloads;
    s->max_blocks = blocks;
    s->last_stamp = 0;
    return s;
}

void close_payload_hash(payload_hash *s) {
    if (s->count != 0 || s->block_count != 0) {
        std::memset(static_cast<void *>(s->starts.slot), 0, s->starts.n * sizeof(start_entry));
        std::memset(static_cast<void *>(s->blocks.slot), 0, s->blocks.n * sizeof(block_entry));
    }
    std::memset(static_cast<void *>(s), 0, sizeof *s);
}

bool hash_overlapped(const payload_hash *s, uintptr_t lo, uintptr_t hi, live_payload *hit) {
    // The insertion that usually follows reads the first-byte slot: fetched now.
    s->starts.prefetch(lo);
    if (!any_live(s, granule_of(lo), granule_of(hi))) return false;
    return named_overlap(s, lo, hi, hit);
}

bool hash_insert(payload_hash *s, uintptr_t lo, uintptr_t hi) {
    if (lo == 0 || hi < lo || hi - lo > UINT32_MAX || s->count == s->max_payloads) return false;
    uint64_t a = granule_of(lo), z = granule_of(hi);
    uint64_t first = block_of_granule(a), last = block_of_granule(z);
    if (s->block_count + (last - first + 1) > s->max_blocks) return false;
    start_entry &e = s->starts.slot[s->starts.find(lo)];
    e.lo = lo;
    e.len = static_cast<uint32_t>(hi - lo);
    e.stamp = ++s->last_stamp;
    s->count++;
    for (uint64_t b = first; b <= last; b++) {
        block_entry &k = s->blocks.slot[s->blocks.find(b + 1)];
        if (k.key == 0) {
            k.key = b + 1;
            s->block_count++;
        }
        if (b == first) k.starts |= bit_of(a);
        k.crosses |= granule_mask(b, a + 1, z);
    }
    return true;
}

bool hash_erase(payload_hash *s, uintptr_t lo) {
    if (lo == 0) return false;
    size_t i = s->starts.find(lo);
    if (s->starts.slot[i].lo == 0) return false;
    uint64_t hi = lo + uint64_t{s->starts.slot[i].len};
    s->starts.remove(i);
    s->count--;
    uint64_t a = granule_of(lo), z = granule_of(hi);
    // Granule a's start bit stays while another payload starts in it: one
    // before lo, or after hi where the payload ends within a (fewer than 8
    // bytes each, so only small payloads ask).
    uint64_t a_lo = a << granule_shift, a_hi = a_lo + 7;
    bool other_start = (lo > a_lo && last_start(s, a_lo, lo - 1) != nullptr) ||
                       (z == a && hi < a_hi && last_start(s, hi + 1, a_hi) != nullptr);
    for (uint64_t b = block_of_granule(a); b <= block_of_granule(z); b++) {
        size_t k = s->blocks.find(b + 1);
        block_entry &e = s->blocks.slot[k];
        if (e.key == 0) continue;
        if (b == block_of_granule(a) && !other_start) e.starts &= ~bit_of(a);
        e.crosses &= ~granule_mask(b, a + 1, z);
        if ((e.starts | e.crosses) == 0) {
            s->blocks.remove(k);
            s->block_count--;
        }
    }
    return true;
}

size_t hash_count(const payload_hash *s) { return s->count; }

void hash_prefetch(const payload_hash *s, uintptr_t lo, size_t size) {
    s->starts.prefetch(lo);
    uint64_t b = block_of_granule(granule_of(lo));
    s->blocks.prefetch(b + 1);
    uint64_t last = block_of_granule(granule_of(lo + (size > 0 ? size - 1 : 0)));
    if (last != b) s->blocks.prefetch(last + 1);
}
