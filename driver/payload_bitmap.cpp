// The live payloads within one region (payload_bitmap.h).  Granule g is the
// 8 bytes at region offset 8g; its bit is set while a live payload holds any
// of its bytes.  Every payload starts on a granule, so a payload holding any
// byte of a granule holds its first byte: two payloads share a granule only
// where they overlap, and the bitmap answers whether a new payload overlaps
// any live one exactly.  Which one the answer names (the list walk's rule)
// is found by a scan of the table, paid once, since an overlap ends the
// replay.
#include "driver/payload_bitmap.h"

#include <sys/mman.h>

#include <bit>
#include <cstring>

namespace {

constexpr int bitmap_granule_shift = 3;

// One live payload: key is its first granule plus one (0: an empty slot),
// last the region offset of its last byte.
struct slot {
    uint32_t key;
    uint32_t last;
    uint64_t stamp;
};

constexpr size_t initial_slots = 64;
constexpr size_t huge_page = size_t{2} << 20;

// Zero-filled memory of the system's, untouched pages costing nothing.  A
// large table is asked for in huge pages: its entries are reached at random,
// and with small pages nearly every one would also miss the address
// translation cache.
// With populate, the pages are made at once rather than on first touch, so
// that a replay does not pay for them one fault at a time.
void *reserve(size_t bytes, bool populate = false) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (bytes >= huge_page) madvise(p, bytes, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    if (populate) madvise(p, bytes, MADV_POPULATE_WRITE);
#else
    (void)populate;
#endif
    return p;
}

}  // namespace

struct payload_bitmap {
    uintptr_t lo;
    size_t bytes;
    uint64_t *bits;  // a bit per granule of the region, in words of 64
    size_t words;
    slot *table;  // slots entries, a power of two, at most half of them used
    size_t slots;
    size_t min_slots;  // the table never shrinks below this (sized for the expected payloads)
    size_t count;
    uint64_t last_stamp;
};

namespace {

payload_bitmap *kept;  // the last closed set, its bitmap all clear

size_t home(const payload_bitmap *s, uint32_t key) {
    return static_cast<size_t>((uint64_t{key} * 0x9E3779B97F4A7C15u) >> (64 - std::countr_zero(s->slots)));
}

size_t next(const payload_bitmap *s, size_t i) { return (i + 1) & (s->slots - 1); }

// The slot holding key, or the empty one where it would go.
size_t find(const payload_bitmap *s, uint32_t key) {
    size_t i = home(s, key);
    while (s->table[i].key != 0 && s->table[i].key != key) i = next(s, i);
    return i;
}

slot *new_table(size_t slots) { return static_cast<slot *>(reserve(slots * sizeof(slot), slots > initial_slots)); }

// The table size that holds expected payloads without growing.
size_t slots_for(size_t expected) {
    size_t want = 2 * (expected + 1);
    return want <= initial_slots ? initial_slots : std::bit_ceil(want);
}

// Moves every payload into a table of the given size; false when it cannot
// be had, the set unchanged.
bool resize(payload_bitmap *s, size_t slots) {
    slot *table = new_table(slots);
    if (table == nullptr) return false;
    slot *old = s->table;
    size_t old_slots = s->slots;
    s->table = table;
    s->slots = slots;
    for (size_t i = 0; i < old_slots; i++)
        if (old[i].key != 0) s->table[find(s, old[i].key)] = old[i];
    munmap(old, old_slots * sizeof(slot));
    return true;
}

// Granules a .. b as words of the bitmap: the first and the last word, and
// the bits of a .. b in each.
struct word_span {
    size_t first_word, last_word;
    uint64_t first_bits, last_bits;
};

word_span span(size_t a, size_t b) {
    return {a >> 6, b >> 6, ~uint64_t{0} << (a & 63), ~uint64_t{0} >> (63 - (b & 63))};
}

// Sets (or clears) the bits of granules a .. b.
void mark(payload_bitmap *s, size_t a, size_t b, bool on) {
    word_span w = span(a, b);
    auto apply = [&](size_t i, uint64_t m) { s->bits[i] = on ? s->bits[i] | m : s->bits[i] & ~m; };
    if (w.first_word == w.last_word) {
        apply(w.first_word, w.first_bits & w.last_bits);
        return;
    }
    apply(w.first_word, w.first_bits);
    size_t between = w.last_word - w.first_word - 1;
    std::memset(s->bits + w.first_word + 1, on ? 0xff : 0, between * sizeof s->bits[0]);
    apply(w.last_word, w.last_bits);
}

bool any_marked(const payload_bitmap *s, size_t a, size_t b) {
    word_span w = span(a, b);
    if (w.first_word == w.last_word) return (s->bits[w.first_word] & w.first_bits & w.last_bits) != 0;
    if (s->bits[w.first_word] & w.first_bits) return true;
    for (size_t i = w.first_word + 1; i < w.last_word; i++)
        if (s->bits[i]) return true;
    return (s->bits[w.last_word] & w.last_bits) != 0;
}

size_t granule(const payload_bitmap *s, uintptr_t a) { return (a - s->lo) >> bitmap_granule_shift; }

void release(payload_bitmap *s) {
    munmap(s->bits, s->words * sizeof(uint64_t));
    if (s->table != nullptr) munmap(s->table, s->slots * sizeof(slot));
    munmap(s, sizeof *s);
}

}  // namespace

void close_payload_bitmap(payload_bitmap *s) {
    for (size_t i = 0; i < s->slots; i++)
        if (s->table[i].key != 0) mark(s, s->table[i].key - 1, s->table[i].last >> bitmap_granule_shift, false);
    if (s->slots == s->min_slots) {
        std::memset(s->table, 0, s->slots * sizeof(slot));
    } else {
        munmap(s->table, s->slots * sizeof(slot));
        s->table = new_table(s->min_slots);
        s->slots = s->min_slots;
    }
    s->count = 0;
    s->last_stamp = 0;
    if (s->table == nullptr) {
        release(s);
        return;
    }
    if (kept != nullptr) release(kept);
    kept = s;
}

payload_bitmap *open_payload_bitmap(uintptr_t lo, size_t bytes, size_t expected) {
    if (lo % 8 != 0 || bytes == 0 || static_cast<uint64_t>(bytes) > uint64_t{1} << 32) return nullptr;
    size_t slots = slots_for(expected);
    if (kept != nullptr && kept->lo == lo && kept->bytes == bytes) {
        payload_bitmap *s = kept;
        if (s->slots != slots) {
            slot *table = new_table(slots);
            if (table == nullptr) return nullptr;
            munmap(s->table, s->slots * sizeof(slot));
            s->table = table;
            s->slots = slots;
        }
        s->min_slots = slots;
        kept = nullptr;
        return s;
    }
    size_t words = ((bytes >> bitmap_granule_shift) + 64) / 64;
    auto *s = static_cast<payload_bitmap *>(reserve(sizeof(payload_bitmap)));
    auto *bits = static_cast<uint64_t *>(reserve(words * sizeof(uint64_t)));
    slot *table = new_table(slots);
    if (s == nullptr || bits == nullptr || table == nullptr) {
        if (s) munmap(s, sizeof *s);
        if (bits) munmap(bits, words * sizeof(uint64_t));
        if (table) munmap(table, slots * sizeof(slot));
        return nullptr;
    }
    *s = {lo, bytes, bits, words, table, slots, slots, 0, 0};
    return s;
}

bool bitmap_overlapped(const payload_bitmap *s, uintptr_t lo, uintptr_t hi, live_payload *hit) {
    if (!any_marked(s, granule(s, lo), granule(s, hi))) return false;
    // The list walk: the newest payload holding an end of [lo, hi], else the
    // newest lying wholly inside it.
    const slot *at_end = nullptr, *inside = nullptr;
    for (size_t i = 0; i < s->slots; i++) {
        const slot &e = s->table[i];
        if (e.key == 0) continue;
        uintptr_t first = s->lo + (uintptr_t{e.key - 1} << bitmap_granule_shift), last = s->lo + e.last;
        bool holds_end = (first <= lo && lo <= last) || (first <= hi && hi <= last);
        if (holds_end && (at_end == nullptr || e.stamp > at_end->stamp)) at_end = &e;
        if (lo <= first && last <= hi && (inside == nullptr || e.stamp > inside->stamp)) inside = &e;
    }
    const slot *found = at_end != nullptr ? at_end : inside;
    uintptr_t first = s->lo + (uintptr_t{found->key - 1} << bitmap_granule_shift);
    *hit = {reinterpret_cast<char *>(first), reinterpret_cast<char *>(s->lo + found->last)};
    return true;
}

bool bitmap_insert(payload_bitmap *s, uintptr_t lo, uintptr_t hi) {
    if (2 * (s->count + 1) > s->slots && !resize(s, 2 * s->slots)) return false;
    size_t a = granule(s, lo), b = granule(s, hi);
    s->table[find(s, static_cast<uint32_t>(a + 1))] = {static_cast<uint32_t>(a + 1), static_cast<uint32_t>(hi - s->lo),
                                                       ++s->last_stamp};
    s->count++;
    mark(s, a, b, true);
    return true;
}

bool bitmap_erase(payload_bitmap *s, uintptr_t lo) {
    if (lo - s->lo >= s->bytes || (lo - s->lo) % 8 != 0) return false;  // not a payload's start
    size_t i = find(s, static_cast<uint32_t>(granule(s, lo) + 1));
    if (s->table[i].key == 0) return false;
    mark(s, s->table[i].key - 1, s->table[i].last >> bitmap_granule_shift, false);
    // Backward-shift deletion: the entries after the hole that would be
    // found through it move into it, so no probe ever stops short.
    for (size_t j = next(s, i);; j = next(s, j)) {
        if (s->table[j].key == 0) break;
        size_t h = home(s, s->table[j].key);
        // j's entry may fill the hole at i unless its home lies in (i, j].
        bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
        if (stays) continue;
        s->table[i] = s->table[j];
        i = j;
    }
    s->table[i] = {};
    s->count--;
    if (s->slots > s->min_slots && 8 * s->count < s->slots) resize(s, s->slots / 2);
    return true;
}

size_t bitmap_count(const payload_bitmap *s) { return s->count; }

void bitmap_prefetch(const payload_bitmap *s, uintptr_t lo) {
    if (lo - s->lo >= s->bytes) return;
    __builtin_prefetch(&s->table[home(s, static_cast<uint32_t>(granule(s, lo) + 1))]);
}
