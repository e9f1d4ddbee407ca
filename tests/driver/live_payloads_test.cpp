// add_range, remove_range and clear_ranges against the unordered list of live
// payloads that they used to walk, kept here as the oracle: over seeded random
// sequences of payloads, many of them misaligned, outside the heap or
// overlapping, both give the same results, print the same error lines (the
// same live payload named in every overlap message) and count the same errors
// (add_range keeps the payloads in its bitmap of the heap).  Then the set
// itself, as a tree and in the hash tables of payloads at any address, at
// the scale of tens of thousands of payloads, against an ordered map, under
// the orders of insertion and removal that make the tree's nodes split,
// merge and pass entries between neighbours; and the hash tables with
// payloads at any byte, down to one byte long and sharing 8 bytes with their
// neighbours, up to many 512-byte blocks long.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/own_memory.h"
#include "driver/payload_hash.h"
#include "driver/payload_ledger.h"
#include "heap/memlib.h"

namespace {

// The former check: a list with the most recently added payload first.
struct list_node {
    uintptr_t lo, hi;
};

struct oracle_list {
    std::vector<list_node> newest_last;  // the list read from the back

    // The list walk: an end inside a live payload first, then a live payload
    // wholly inside, each time the first in list order.
    const list_node *overlapped(uintptr_t lo, uintptr_t hi) const {
        auto inside = [](uintptr_t a, const list_node &r) { return r.lo <= a && a <= r.hi; };
        for (auto r = newest_last.rbegin(); r != newest_last.rend(); ++r)
            if (inside(lo, *r) || inside(hi, *r)) return &*r;
        for (auto r = newest_last.rbegin(); r != newest_last.rend(); ++r)
            if (lo <= r->lo && r->hi <= hi) return &*r;
        return nullptr;
    }

    void remove(uintptr_t lo) {
        for (auto r = newest_last.rbegin(); r != newest_last.rend(); ++r)
            if (r->lo == lo) {
                newest_last.erase(std::next(r).base());
                return;
            }
    }
};

void *ptr(uintptr_t a) { return reinterpret_cast<void *>(a); }

std::string error_line(int trace_no, int op_no, const std::string &message) {
    return "ERROR [trace " + std::to_string(trace_no) + ", line " + std::to_string(op_no + 5) + "]: " + message + "\n";
}

template <class... Args>
std::string format(const char *fmt, Args... args) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// Which rule decided each refused payload, to show that a sequence met them all.
struct coverage {
    int misaligned = 0, outside = 0, end_newer_at_lo = 0, end_newer_at_hi = 0, both_ends_in_one = 0, inside_of_many = 0,
        accepted = 0;
};

struct sequence_kind {
    const char *name;
    size_t heap_bytes;
    uint32_t max_size;  // sizes 1 .. max_size
    int ops;
    int slot_percent;                               // adds aimed at a free slot
    uint64_t removals_growing, removals_shrinking;  // percent of the steps, in each half
    unsigned seeds;
};

void PrintTo(const sequence_kind &kind, std::ostream *os) { *os << kind.name; }

class LivePayloads : public ::testing::TestWithParam<sequence_kind> {
protected:
    static void SetUpTestSuite() {
        if (mem_heap_lo() == nullptr) mem_init();
    }
};

TEST_P(LivePayloads, AgreeWithTheListWalk) {
    const sequence_kind kind = GetParam();
    for (unsigned seed = 1; seed <= kind.seeds; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        mem_reset_brk();
        auto heap_lo = reinterpret_cast<uintptr_t>(mem_sbrk(static_cast<int>(kind.heap_bytes)));
        uintptr_t heap_hi = heap_lo + kind.heap_bytes - 1;
        std::mt19937 rng(seed);
        auto below = [&rng](uint64_t n) { return static_cast<uint64_t>(rng() % n); };

        payload_range *tree = nullptr;
        oracle_list list;
        coverage seen;
        std::string want;
        errors = 0;
        int want_errors = 0;

        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        // Free 64-byte slots, where a payload of at most 48 bytes meets no
        // other: the adds aimed there let the live payloads grow into the
        // thousands.
        constexpr uintptr_t slot = 64;
        std::vector<char> slot_used(kind.heap_bytes / slot);
        auto slot_of = [&](uintptr_t a) -> char * {
            return a >= heap_lo && a <= heap_hi && (a - heap_lo) % slot == 0 ? &slot_used[(a - heap_lo) / slot]
                                                                             : nullptr;
        };
        for (int k = 0; k < kind.ops; k++) {
            // The live payloads grow over the first half and shrink over the second.
            uint64_t roll = below(100), removals = k < kind.ops / 2 ? kind.removals_growing : kind.removals_shrinking;
            if (roll < removals && !list.newest_last.empty()) {
                // Forget a live payload, now and then an address none holds.
                uintptr_t lo = list.newest_last[below(list.newest_last.size())].lo + (below(4) == 0 ? 8 : 0);
                remove_range(&tree, static_cast<char *>(ptr(lo)));
                list.remove(lo);
                if (char *used = slot_of(lo)) *used = 0;
                continue;
            }
            if (k % 1000 == 999 && kind.slot_percent == 0) {
                clear_ranges(&tree);
                list.newest_last.clear();
                continue;
            }
            auto size = static_cast<uint32_t>(1 + below(kind.max_size));
            uintptr_t lo = heap_lo + 8 * below((kind.heap_bytes + 64) / 8) - (below(40) == 0 ? 16 : 0);
            if (below(100) < static_cast<uint64_t>(kind.slot_percent)) {
                for (int tries = 0; tries < 16; tries++) {
                    size_t s = below(slot_used.size());
                    if (!slot_used[s]) {
                        lo = heap_lo + slot * s;
                        break;
                    }
                }
            }
            if (below(50) == 0) lo += 4;
            uintptr_t hi = lo + size - 1;

            int got = add_range(&tree, static_cast<char *>(ptr(lo)), static_cast<int>(size), 7, k);
            const char *text = nullptr;
            std::string message;
            const list_node *hit = nullptr;
            if (lo % 8 != 0) {
                message = format("Payload address (%p) not aligned to %d bytes", ptr(lo), 8);
                seen.misaligned++;
            } else if (lo < heap_lo || hi > heap_hi) {
                message =
                    format("Payload (%p:%p) lies outside heap (%p:%p)", ptr(lo), ptr(hi), ptr(heap_lo), ptr(heap_hi));
                seen.outside++;
            } else if ((hit = list.overlapped(lo, hi)) != nullptr) {
                message = format("Payload (%p:%p) overlaps another payload (%p:%p)\n", ptr(lo), ptr(hi), ptr(hit->lo),
                                 ptr(hit->hi));
                const list_node *at_lo = nullptr, *at_hi = nullptr;
                for (const list_node &r : list.newest_last) {
                    if (r.lo <= lo && lo <= r.hi) at_lo = &r;
                    if (r.lo <= hi && hi <= r.hi) at_hi = &r;
                }
                if (at_lo && at_hi && at_lo == at_hi) seen.both_ends_in_one++;
                else if (at_lo && at_hi) (hit == at_lo ? seen.end_newer_at_lo : seen.end_newer_at_hi)++;
                int wholly = 0;
                for (const list_node &r : list.newest_last) wholly += lo <= r.lo && r.hi <= hi;
                if (!at_lo && !at_hi && wholly > 1) seen.inside_of_many++;
            } else {
                text = "";
                list.newest_last.push_back({lo, hi});
                if (char *used = slot_of(lo)) *used = 1;
                seen.accepted++;
            }
            if (text == nullptr) {
                want += error_line(7, k, message);
                want_errors++;
            }
            EXPECT_EQ(got, text == nullptr ? 0 : 1) << "operation " << k;
        }
        std::fflush(stdout);
        std::string out = ::testing::internal::GetCapturedStdout();
        clear_ranges(&tree);
        EXPECT_EQ(tree, nullptr);

        EXPECT_EQ(errors, want_errors);
        if (out != want) {
            size_t at = 0;
            while (at < out.size() && at < want.size() && out[at] == want[at]) at++;
            size_t line_start = want.rfind('\n', at == 0 ? 0 : at - 1);
            line_start = line_start == std::string::npos ? 0 : line_start + 1;
            ADD_FAILURE() << "first difference at byte " << at << "\nwanted: " << want.substr(line_start, 200)
                          << "\ngot:    " << out.substr(line_start, 200);
        }
        // The sequence met every rule, and the overlaps every way of choosing.
        EXPECT_GT(seen.accepted, 0);
        EXPECT_GT(seen.misaligned, 0);
        if (kind.slot_percent == 0) {
            EXPECT_GT(seen.outside, 0);
            EXPECT_GT(seen.end_newer_at_lo, 0);
            EXPECT_GT(seen.end_newer_at_hi, 0);
            EXPECT_GT(seen.both_ends_in_one, 0);
            EXPECT_GT(seen.inside_of_many, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, LivePayloads,
                         ::testing::Values(
                             // A crowded heap: most payloads overlap some live one.
                             sequence_kind{"crowded", 2048, 200, 3000, 0, 30, 65, 8},
                             // Many small payloads, most of them accepted: a deep tree under
                             // insertions and removals in every order.
                             sequence_kind{"many", 1 << 20, 48, 10000, 95, 10, 95, 3},
                             // Payloads of up to 8 KiB, so that one spans many words of the
                             // set's bitmap of the heap.
                             sequence_kind{"large", 1 << 16, 8192, 3000, 0, 30, 65, 3}),
                         [](const ::testing::TestParamInfo<sequence_kind> &info) {
                             return std::string(info.param.name);
                         });

// ---- The set at scale ----

// The same choice over an ordered map: an end inside a payload first (the
// newer when each end is in another), then the newest payload wholly inside.
struct model_set {
    struct entry {
        uintptr_t hi;
        uint64_t stamp;
    };
    std::map<uintptr_t, entry> by_lo;
    uint64_t stamps = 0;

    using iter = std::map<uintptr_t, entry>::const_iterator;
    iter containing(uintptr_t a) const {
        auto it = by_lo.upper_bound(a);
        if (it == by_lo.begin()) return by_lo.end();
        --it;
        return a <= it->second.hi ? it : by_lo.end();
    }
    iter overlapped(uintptr_t lo, uintptr_t hi) const {
        iter a = containing(lo), b = containing(hi), none = by_lo.end();
        if (a != none && b != none) return a->second.stamp > b->second.stamp ? a : b;
        if (a != none || b != none) return a != none ? a : b;
        iter best = none;
        for (auto it = by_lo.lower_bound(lo); it != none && it->first <= hi; ++it)
            if (best == none || it->second.stamp > best->second.stamp) best = it;
        return best;
    }
};

// Zero-filled memory for the hash tables, given to the sets while it lives.
struct given_tables {
    std::vector<uint64_t> memory;
    given_tables(size_t payloads, size_t blocks) : memory(payload_hash_bytes(payloads, blocks) / 8 + 1) {
        payload_hash_tables = {memory.data(), memory.size() * 8, payloads, blocks, false};
    }
    ~given_tables() { payload_hash_tables = {}; }
    bool all_zero() const {
        for (uint64_t w : memory)
            if (w != 0) return false;
        return true;
    }
};

// The tree (false) or the hash tables (true).
class PayloadSet : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) tables = std::make_unique<given_tables>(30001, 60002);
    }
    void TearDown() override {
        clear_payloads(&set);
        if (tables) {
            EXPECT_TRUE(tables->all_zero());
        }
        tables.reset();
    }

    static char *at(uintptr_t a) { return reinterpret_cast<char *>(a); }

    void insert(uintptr_t lo) {
        if (model.by_lo.count(lo) != 0) return;
        ASSERT_TRUE(insert_payload(&set, at(lo), at(lo + size - 1)));
        model.by_lo[lo] = {lo + size - 1, ++model.stamps};
    }
    void erase(uintptr_t lo) {
        erase_payload(&set, at(lo));
        model.by_lo.erase(lo);
    }
    // Random ranges, from inside one payload to across several, and around
    // each live payload: its first byte, and the gaps on either side (where
    // a search may end at the edge of a leaf and step to its neighbour).
    void probe(int count) {
        for (int i = 0; i < count; i++) {
            uintptr_t lo = base + rng() % span, hi = lo + rng() % (8 * slot);
            check(lo, hi);
        }
        for (const auto &[lo, e] : model.by_lo) {
            check(lo, lo);
            check(lo - 1, lo - 1);
            check(e.hi + 1, e.hi + 1);
        }
        EXPECT_EQ(set == nullptr, model.by_lo.empty());
    }
    void check(uintptr_t lo, uintptr_t hi) {
        live_payload hit{};
        bool found = overlapped_payload(set, lo, hi, &hit);
        auto want = model.overlapped(lo, hi);
        ASSERT_EQ(found, want != model.by_lo.end()) << std::hex << lo << ":" << hi;
        if (found) {
            ASSERT_EQ(reinterpret_cast<uintptr_t>(hit.lo), want->first) << std::hex << lo << ":" << hi;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(hit.hi), want->second.hi);
        }
    }
    uintptr_t random_slot() { return base + slot * (rng() % (span / slot)); }
    // Removes the count payloads in address order from the first at or above from.
    void erase_run(uintptr_t from, size_t count) {
        auto it = model.by_lo.lower_bound(from);
        std::vector<uintptr_t> gone;
        for (; it != model.by_lo.end() && gone.size() < count; ++it) gone.push_back(it->first);
        for (uintptr_t lo : gone) erase(lo);
    }

    static constexpr uintptr_t base = uintptr_t{1} << 20, slot = 32, size = 24, span = slot << 20;
    std::unique_ptr<given_tables> tables;
    payload_range *set = nullptr;
    model_set model;
    std::mt19937_64 rng{2024};
};

TEST_P(PayloadSet, RandomFillThenRunsRemoved) {
    while (model.by_lo.size() < 30000) insert(random_slot());
    probe(2000);
    // Runs of neighbours removed: leaves and inner nodes run low beside full
    // ones, and borrow from them or merge with them.
    while (model.by_lo.size() > 10000) erase_run(random_slot(), 1 + rng() % 600);
    probe(2000);
    while (model.by_lo.size() < 30000) insert(random_slot());
    while (model.by_lo.size() > 300) erase_run(random_slot(), 1 + rng() % 40);
    probe(2000);
    while (!model.by_lo.empty())
        erase(std::next(model.by_lo.begin(), static_cast<long>(rng() % model.by_lo.size()))->first);
    EXPECT_EQ(set, nullptr);
}

TEST_P(PayloadSet, AscendingAndDescendingOrders) {
    for (uintptr_t i = 0; i < 20000; i++) insert(base + slot * i);
    probe(1000);
    // Every other one removed, then the rest from the top down.
    for (uintptr_t i = 0; i < 20000; i += 2) erase(base + slot * i);
    probe(1000);
    for (uintptr_t i = 20000; i-- > 0;) erase(base + slot * i);
    EXPECT_EQ(set, nullptr);
    for (uintptr_t i = 20000; i-- > 0;) insert(base + slot * i);
    probe(1000);
    for (uintptr_t i = 0; i < 20000; i++) erase(base + slot * i);
    EXPECT_EQ(set, nullptr);
}

TEST_P(PayloadSet, InterleavedChurn) {
    // Insertions and removals at random, the set hovering around 5000.
    for (int step = 0; step < 200000; step++) {
        if (model.by_lo.size() < 5000 || rng() % 2 == 0) insert(random_slot());
        else {
            auto it = model.by_lo.lower_bound(random_slot());
            erase(it != model.by_lo.end() ? it->first : model.by_lo.begin()->first);
        }
        if (step % 50000 == 0) probe(500);
    }
    probe(2000);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PayloadSet, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Hashed" : "Tree"; });

// Payloads at any byte of a few KiB, of 1 to 7 bytes (sharing 8 bytes with
// a neighbour), of tens of bytes and of up to 3000 (across several blocks),
// every question of a random range, an end beside a live payload or one of
// its ends checked against the map; now and then the set cleared with
// payloads live, its tables zero-filled again.  Then tables too small for a
// payload refuse it and leave the set as it was.
TEST(PayloadHash, AnyAddressAgreesWithTheMap) {
    constexpr size_t max_payloads = 3000, max_blocks = 9000;
    given_tables tables(max_payloads, max_blocks);
    std::mt19937_64 rng(77);
    constexpr uintptr_t base = (uintptr_t{1} << 24) - 1536;  // across a block's edge
    payload_range *set = nullptr;
    model_set model;
    uint64_t blocks = 0;
    auto at = [](uintptr_t a) { return reinterpret_cast<char *>(a); };
    auto check = [&](uintptr_t lo, uintptr_t hi) {
        live_payload hit{};
        bool found = overlapped_payload(set, lo, hi, &hit);
        auto want = model.overlapped(lo, hi);
        ASSERT_EQ(found, want != model.by_lo.end()) << std::hex << lo << ":" << hi;
        if (found) {
            ASSERT_EQ(reinterpret_cast<uintptr_t>(hit.lo), want->first) << std::hex << lo << ":" << hi;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(hit.hi), want->second.hi);
        }
    };
    for (int round = 0; round < 4; round++) {
        uintptr_t span = round % 2 == 0 ? 4096 : 40000;
        for (int step = 0; step < 40000; step++) {
            uint64_t kind = rng() % 16;
            uint64_t size = kind < 6 ? 1 + rng() % 7 : kind < 15 ? 1 + rng() % 48 : 1 + rng() % 3000;
            uintptr_t lo = base + rng() % span, hi = lo + size - 1;
            if (rng() % 3 == 0 && !model.by_lo.empty()) {
                // An end beside or at the end of a live payload.
                auto it = model.by_lo.lower_bound(lo);
                if (it == model.by_lo.end()) it = model.by_lo.begin();
                switch (rng() % 4) {
                case 0: lo = it->second.hi + 1; break;
                case 1: lo = it->second.hi; break;
                case 2: lo = it->first - size; break;
                default: lo = it->first - size + 1; break;
                }
                hi = lo + size - 1;
            }
            ASSERT_NO_FATAL_FAILURE(check(lo, hi));
            if (rng() % 8 < 3 && !model.by_lo.empty()) {
                auto it = model.by_lo.lower_bound(base + rng() % span);
                if (it == model.by_lo.end()) it = model.by_lo.begin();
                uintptr_t gone = it->first + (rng() % 5 == 0 ? 1 : 0);  // now and then an address none starts at
                if (model.by_lo.count(gone) != 0) {
                    blocks -= payload_hash_blocks(model.by_lo[gone].hi - gone + 1);
                    model.by_lo.erase(gone);
                }
                erase_payload(&set, at(gone));
            } else if (model.overlapped(lo, hi) == model.by_lo.end() && model.by_lo.size() < max_payloads &&
                       blocks + payload_hash_blocks(size) <= max_blocks) {
                ASSERT_TRUE(insert_payload(&set, at(lo), at(hi)));
                model.by_lo[lo] = {hi, ++model.stamps};
                blocks += payload_hash_blocks(size);
            }
            if (step % 4000 == 0)
                for (const auto &[plo, e] : model.by_lo) {
                    ASSERT_NO_FATAL_FAILURE(check(plo, plo));
                    ASSERT_NO_FATAL_FAILURE(check(plo - 1, plo - 1));
                    ASSERT_NO_FATAL_FAILURE(check(e.hi, e.hi));
                    ASSERT_NO_FATAL_FAILURE(check(e.hi + 1, e.hi + 1));
                }
            ASSERT_EQ(set == nullptr, model.by_lo.empty());
        }
        clear_payloads(&set);
        model.by_lo.clear();
        blocks = 0;
        EXPECT_TRUE(tables.all_zero());
    }
    // Room for two payloads: a third is refused, the two still found.
    given_tables two(2, 4);
    ASSERT_TRUE(insert_payload(&set, at(base), at(base + 9)));
    ASSERT_TRUE(insert_payload(&set, at(base + 100), at(base + 109)));
    EXPECT_FALSE(insert_payload(&set, at(base + 200), at(base + 209)));
    live_payload hit{};
    EXPECT_FALSE(overlapped_payload(set, base + 200, base + 209, &hit));
    EXPECT_TRUE(overlapped_payload(set, base + 105, base + 105, &hit));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(hit.lo), base + 100);
    clear_payloads(&set);
    EXPECT_TRUE(two.all_zero());
}

// allocrun-malloc's tables: the harness's own memory, where no payload may
// lie; zero-filled when made ready, even after a set was left in them, and
// taken by the set made next.
TEST(PayloadHash, TheHarnesssTablesAreItsOwnAndMadeReadyEmpty) {
    ASSERT_TRUE(own_payload_tables(100, 300));
    payload_tables given = payload_hash_tables;
    ASSERT_NE(given.memory, nullptr);
    EXPECT_GE(given.bytes, payload_hash_bytes(100, 300));
    auto lo = reinterpret_cast<uintptr_t>(given.memory), hi = lo + given.bytes - 1;
    EXPECT_TRUE(own_memory_holds(lo, lo));
    EXPECT_TRUE(own_memory_holds(hi, hi));
    EXPECT_TRUE(own_memory_holds(lo - 8, lo));
    payload_range *set = nullptr;
    constexpr uintptr_t at = 1 << 20;
    for (uintptr_t i = 0; i < 50; i++)
        ASSERT_TRUE(
            insert_payload(&set, reinterpret_cast<char *>(at + 64 * i), reinterpret_cast<char *>(at + 64 * i + 40)));
    EXPECT_TRUE(payload_hash_tables.in_use);
    payload_range *left = set;  // left behind, as a replay's end leaves it
    set = nullptr;
    payload_hash_tables.in_use = false;
    ASSERT_TRUE(own_payload_tables(100, 300));
    const auto *bytes = static_cast<const unsigned char *>(payload_hash_tables.memory);
    size_t nonzero = 0;
    for (size_t i = 0; i < payload_hash_tables.bytes; i++) nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    live_payload hit{};
    ASSERT_TRUE(insert_payload(&set, reinterpret_cast<char *>(at), reinterpret_cast<char *>(at + 40)));
    EXPECT_TRUE(payload_hash_tables.in_use);
    EXPECT_FALSE(overlapped_payload(set, at + 64, at + 64, &hit));
    clear_payloads(&set);
    EXPECT_FALSE(payload_hash_tables.in_use);
    payload_hash_tables = {};
    payload_memory.release(left);
}

}  // namespace

// The tables' bound: the peak in recorded order for a trace of one thread;
// for a threaded trace, any order that keeps each id's operations in
// order, since its threads interleave otherwise in a replay.
TEST(PayloadHash, TheBoundHoldsForEveryOrderOfAThreadedTrace) {
    // Thread 0 allocates and frees id 0, thread 1 then id 1, each of 600
    // bytes (two 512-byte blocks, and one more for a start off a boundary).
    std::vector<trace_op> ops = {{op_alloc, 0, 600}, {op_free, 0, 0}, {op_alloc, 1, 600}, {op_free, 1, 0}};
    std::vector<char *> blocks(2);
    std::vector<int32_t> sizes(2);
    std::vector<uint16_t> threads = {0, 0, 1, 1};
    trace_record plain{0, 2, 4, 0, ops.data(), blocks.data(), sizes.data()};
    live_payload_peaks one = peak_live_tables(&plain, sizes.data());
    EXPECT_EQ(one.payloads, 1u);
    EXPECT_EQ(one.blocks, payload_hash_blocks(600));
    trace_record threaded = plain;
    threaded.num_threads = 2;
    threaded.threads = threads.data();
    live_payload_peaks any = peak_live_tables(&threaded, sizes.data());
    EXPECT_EQ(any.payloads, 2u);  // thread 1's allocation may come before thread 0's free
    EXPECT_EQ(any.blocks, 2 * payload_hash_blocks(600));
}
