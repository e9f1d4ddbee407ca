// The converter's table of live pointers: open addressing with linear
// probing in one array (a lookup touches one or two cache lines, where a
// node-based map touches three or more), at most half full, deletions by
// shifting the following entries back.  The address of all ones, which no
// allocation returns, marks an empty place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tracetools {

template <typename Value>
class pointer_table {
public:
    static constexpr uint64_t empty = ~uint64_t{0};

    struct entry {
        uint64_t key;
        Value value;
    };

    pointer_table() : entries_(16, entry{empty, Value{}}) {}

    size_t size() const { return size_; }

    // The value of key, or nullptr.
    Value *find(uint64_t key) {
        for (size_t at = home(key);; at = (at + 1) & mask()) {
            entry &e = entries_[at];
            if (e.key == key) return &e.value;
            if (e.key == empty) return nullptr;
        }
    }
    size_t count(uint64_t key) { return find(key) != nullptr; }

    // Brings key's place into the cache ahead of its lookup.
    void prefetch(uint64_t key) const { __builtin_prefetch(&entries_[home(key)]); }

    // Sets key's value (adding key when new).
    void set(uint64_t key, const Value &value) {
        if ((size_ + 1) * 2 > entries_.size()) grow();
        for (size_t at = home(key);; at = (at + 1) & mask()) {
            entry &e = entries_[at];
            if (e.key == key) {
                e.value = value;
                return;
            }
            if (e.key == empty) {
                e = entry{key, value};
                ++size_;
                return;
            }
        }
    }

    // Removes key; false when it was not there.
    bool erase(uint64_t key) {
        size_t at = home(key);
        for (;; at = (at + 1) & mask()) {
            if (entries_[at].key == key) break;
            if (entries_[at].key == empty) return false;
        }
        // Entries after the hole that would not be found past it move into it.
        size_t hole = at;
        for (size_t next = (hole + 1) & mask(); entries_[next].key != empty; next = (next + 1) & mask()) {
            size_t want = home(entries_[next].key);
            if (((next - want) & mask()) >= ((next - hole) & mask())) {
                entries_[hole] = entries_[next];
                hole = next;
            }
        }
        entries_[hole].key = empty;
        --size_;
        return true;
    }

    template <typename F>
    void for_each(F f) const {
        for (const entry &e : entries_)
            if (e.key != empty) f(e.key, e.value);
    }

    void clear() {
        entries_.assign(16, entry{empty, Value{}});
        size_ = 0;
        shift_ = 64 - 4;
    }

private:
    size_t mask() const { return entries_.size() - 1; }
    size_t home(uint64_t key) const {
        // Fibonacci hashing: the high bits of the product, which every bit of
        // the address reaches (the low ones are 0 for aligned blocks).
        return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> shift_);
    }

    void grow() {
        std::vector<entry> old(entries_.size() * 2, entry{empty, Value{}});
        old.swap(entries_);
        --shift_;
        size_ = 0;
        for (const entry &e : old)
            if (e.key != empty) set(e.key, e.value);
    }

    std::vector<entry> entries_;
    size_t size_ = 0;
    unsigned shift_ = 64 - 4;  // log2 of the 16 places
};

}  // namespace tracetools
