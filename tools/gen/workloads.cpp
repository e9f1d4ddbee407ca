// Workload kinds.  Each kind emits operations through a builder that keeps
// the live blocks and hands out ids through a free list; the builder ends
// every trace by freeing what is live, so each trace is balanced and has
// exactly the requested number of operations.
#include "tools/gen/workloads.h"

#include <algorithm>
#include <deque>
#include <stdexcept>

#include "tools/gen/prng.h"

namespace tracetools {

namespace {

// Operations kept back for the ending: the last block's padding reallocations.
constexpr uint64_t reserve = 8;

class builder {
public:
    builder(const workload_options &o, const threaded_op_sink &out) : o_(o), rng_(o.seed), out_(out) {}

    // The thread of the operations that follow (threaded kinds only).
    void on_thread(unsigned thread) { thread_ = thread; }
    uint32_t threads_seen() const { return static_cast<uint32_t>(shown_.size()); }

    prng &rng() { return rng_; }
    const workload_options &opt() const { return o_; }
    size_t live() const { return live_.size(); }
    uint32_t live_id(size_t k) const { return live_[k]; }

    // Operations the kind may still emit, given that every live block still
    // needs its free at the end.
    uint64_t spare() const {
        uint64_t used = ops_ + live_.size() + reserve;
        return used >= o_.ops ? 0 : o_.ops - used;
    }

    uint32_t size() { return static_cast<uint32_t>(rng_.between(o_.min_size, o_.max_size)); }

    uint32_t allocate(uint32_t size) {
        uint32_t id;
        std::vector<uint32_t> &free_ids = free_ids_of(thread_);
        if (free_ids.empty()) {
            id = next_id_++;
            sizes_.push_back(0);
        } else {
            id = free_ids.back();
            free_ids.pop_back();
        }
        if (id >= where_.size()) {
            where_.resize(size_t{id} + 1);
            owner_.resize(size_t{id} + 1);
        }
        owner_[id] = thread_;
        where_[id] = static_cast<uint32_t>(live_.size());
        live_.push_back(id);
        sizes_[id] = size;
        emit({op_alloc, id, static_cast<int32_t>(size)});
        return id;
    }

    void reallocate(uint32_t id, uint32_t size) {
        sizes_[id] = size;
        owner_[id] = thread_;
        emit({op_realloc, id, static_cast<int32_t>(size)});
    }

    uint32_t size_of(uint32_t id) const { return sizes_[id]; }

    // The block's place in live_ comes from where_: constant time whatever
    // the number of live blocks.  The last live block takes its place, as a
    // search and swap would do, so the operations stay the same.
    void release(uint32_t id) {
        uint32_t at = where_[id];
        uint32_t last = live_.back();
        live_[at] = last;
        where_[last] = at;
        live_.pop_back();
        free_ids_of(thread_).push_back(id);
        emit({op_free, id, 0});
    }

    void release_random() { release(live_[rng_.next() % live_.size()]); }

    // Frees every live block but one, pads with reallocations of that one to
    // reach the exact count, then frees it.
    // Returns num_ids.
    // Each block is freed by the thread that last allocated or reallocated it.
    uint32_t finish() {
        while (live_.size() > 1) {
            thread_ = owner_[live_.back()];
            release(live_.back());
        }
        if (!live_.empty()) thread_ = owner_[live_.back()];
        uint32_t last = live_.empty() ? allocate(size()) : live_.back();
        while (o_.ops - ops_ > 1) reallocate(last, size());
        release(last);
        return next_id_;
    }

private:
    // An id goes back to the free list of the thread that freed it, so that
    // reusing it ties no two threads together.
    std::vector<uint32_t> &free_ids_of(unsigned thread) {
        if (thread >= free_ids_.size()) free_ids_.resize(thread + 1);
        return free_ids_[thread];
    }

    void emit(const trace_op &op) {
        ++ops_;
        // Threads are numbered as they first appear.
        auto at = std::find(shown_.begin(), shown_.end(), thread_);
        if (at == shown_.end()) at = shown_.insert(shown_.end(), thread_);
        out_(op, static_cast<unsigned>(at - shown_.begin()));
    }

    const workload_options &o_;
    prng rng_;
    const threaded_op_sink &out_;
    unsigned thread_ = 0;
    std::vector<unsigned> shown_;  // the threads in the order of their first operation
    std::vector<unsigned> owner_;  // per id: the thread of its last allocation or reallocation
    uint64_t ops_ = 0;
    std::vector<uint32_t> live_;                   // the live blocks' ids
    std::vector<uint32_t> where_;                  // per id: its index in live_, while live
    std::vector<std::vector<uint32_t>> free_ids_;  // per thread: the ids it freed
    std::vector<uint32_t> sizes_;
    uint32_t next_id_ = 0;
};

// Random sizes and lifetimes: allocate or free at random, up to max_live blocks.
void random_kind(builder &b) {
    while (b.spare() > 0) {
        bool must_free = b.live() >= b.opt().max_live;
        if (b.live() == 0 || (!must_free && b.rng().chance(55))) b.allocate(b.size());
        else b.release_random();
    }
}

// Fragmentation adversary: pairs of small and large blocks, the large ones
// freed, then blocks slightly larger than the holes left behind requested,
// so that a fitting allocator must grow the heap past its holes (those
// requests are max + min bytes and more, above the size range).
void binary_kind(builder &b) {
    uint32_t small = b.opt().min_size, large = b.opt().max_size;
    for (;;) {
        uint64_t k = std::min<uint64_t>(b.opt().max_live / 2, b.spare() / 6);
        if (k == 0) return;
        std::vector<uint32_t> smalls, larges, bigger;
        for (uint64_t i = 0; i < k; ++i) {
            smalls.push_back(b.allocate(small + static_cast<uint32_t>(b.rng().between(0, small / 4))));
            larges.push_back(b.allocate(large - static_cast<uint32_t>(b.rng().between(0, (large - small) / 8))));
        }
        for (uint32_t id : larges) b.release(id);
        for (uint64_t i = 0; i < k; ++i)
            bigger.push_back(b.allocate(large + small + static_cast<uint32_t>(b.rng().between(0, small))));
        for (uint64_t i = 0; i < 2 * k; ++i) b.release_random();
    }
}

// Coalescing runs: a run of neighbouring blocks freed in address order, then
// one block as large as the whole run; a few long-lived blocks stay throughout.
void coalescing_kind(builder &b) {
    for (int i = 0; i < 4 && b.spare() > 0; ++i) b.allocate(b.size());
    for (;;) {
        uint64_t k =
            std::min<uint64_t>(std::max<uint32_t>(b.opt().max_live, 3) - 2, b.spare() >= 2 ? (b.spare() - 2) / 2 : 0);
        if (k < 2) return;
        k = b.rng().between(2, k);
        std::vector<uint32_t> run;
        uint64_t total = 0;
        for (uint64_t i = 0; i < k; ++i) {
            uint32_t s = b.size();
            total += s;
            run.push_back(b.allocate(s));
        }
        bool backwards = b.rng().chance(50);
        for (uint64_t i = 0; i < k; ++i) b.release(run[backwards ? k - 1 - i : i]);
        uint32_t whole = b.allocate(static_cast<uint32_t>(std::min<uint64_t>(total, max_trace_size)));
        b.release(whole);
    }
}

// Reallocation growth: a few buffers grow step by step, each step separated
// by a small allocation that blocks growth in place; then all are freed.
void realloc_kind(builder &b) {
    for (;;) {
        uint64_t buffers = std::max<uint32_t>(1, b.opt().max_live / 8);
        if (b.spare() < buffers * 2 + 4) return;
        std::vector<uint32_t> grown;
        for (uint64_t i = 0; i < buffers; ++i) grown.push_back(b.allocate(b.opt().min_size));
        while (b.spare() >= 3 && b.live() < b.opt().max_live) {
            uint32_t id = grown[b.rng().next() % grown.size()];
            uint64_t next = b.size_of(id) + b.size_of(id) / 4 + b.rng().between(1, 64);
            if (next > b.opt().max_size) break;
            b.reallocate(id, static_cast<uint32_t>(next));
            b.allocate(static_cast<uint32_t>(
                b.rng().between(b.opt().min_size, std::min(b.opt().min_size + 63u, b.opt().max_size))));
        }
        while (b.live() > 0) b.release_random();
    }
}

// Reallocation mix: allocations, frees and reallocations to larger and
// smaller sizes at random.
void realloc_mix_kind(builder &b) {
    while (b.spare() > 0) {
        unsigned roll = static_cast<unsigned>(b.rng().next() % 100);
        if (b.live() == 0 || (roll < 35 && b.live() < b.opt().max_live)) {
            b.allocate(b.size());
        } else if (roll < 60 || b.live() >= b.opt().max_live) {
            b.release_random();
        } else {
            uint32_t id = b.live_id(b.rng().next() % b.live());
            uint64_t s = b.size_of(id);
            uint64_t next = b.rng().chance(70) ? s + b.rng().between(1, s) : b.rng().between(b.opt().min_size, s);
            b.reallocate(id, static_cast<uint32_t>(std::clamp<uint64_t>(next, b.opt().min_size, b.opt().max_size)));
        }
    }
}

// Producers and consumers (a threaded trace): the first half of the threads
// allocate blocks and hand them over, the others take them in the order
// they were made and free them, or grow them and free them later
// themselves; every thread also allocates and frees short-lived blocks of
// its own.  Most frees are by another thread than the allocating one.
void producer_consumer_kind(builder &b) {
    uint32_t threads = b.opt().threads;
    uint32_t producers = threads / 2;
    std::deque<uint32_t> handed;                      // made, not yet taken
    std::vector<std::vector<uint32_t>> own(threads);  // per thread: blocks it frees itself
    while (b.spare() > 0) {
        auto t = static_cast<unsigned>(b.rng().next() % threads);
        b.on_thread(t);
        unsigned roll = static_cast<unsigned>(b.rng().next() % 100);
        bool full = b.live() >= b.opt().max_live;
        std::vector<uint32_t> &mine = own[t];
        if (roll < 25) {
            if (!mine.empty() && (roll < 12 || full)) {
                b.release(mine.back());
                mine.pop_back();
            } else if (!full) {
                mine.push_back(b.allocate(b.size()));
            }
        } else if (t < producers) {
            if (!full) handed.push_back(b.allocate(b.size()));
        } else if (!handed.empty()) {
            uint32_t id = handed.front();
            handed.pop_front();
            if (roll < 40) {
                uint64_t s = b.size_of(id);
                b.reallocate(id,
                             static_cast<uint32_t>(std::min<uint64_t>(s + b.rng().between(1, s), b.opt().max_size)));
                mine.push_back(id);
            } else {
                b.release(id);
            }
        }
    }
}

struct kind_entry {
    const char *name;
    void (*run)(builder &);
    bool threaded;
};

const kind_entry kinds[] = {
    {"random", random_kind, false},           {"binary", binary_kind, false},
    {"coalescing", coalescing_kind, false},   {"realloc", realloc_kind, false},
    {"realloc-mix", realloc_mix_kind, false}, {"producer-consumer", producer_consumer_kind, true},
};

}  // namespace

const std::vector<std::string> &workload_kinds() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const kind_entry &k : kinds) v.push_back(k.name);
        return v;
    }();
    return names;
}

bool threaded_kind(const std::string &kind) {
    for (const kind_entry &k : kinds)
        if (kind == k.name) return k.threaded;
    return false;
}

uint32_t generate_workload(const workload_options &o, const op_sink &out) {
    return generate_workload(
        o, [&out](const trace_op &op, unsigned) { out(op); }, nullptr);
}

uint32_t generate_workload(const workload_options &o, const threaded_op_sink &out, uint32_t *threads_seen) {
    if (o.ops < 2 || o.ops > max_trace_ops) throw std::invalid_argument("a trace has 2 to 2147483647 operations");
    if (o.min_size == 0 || o.min_size > o.max_size || o.max_size > max_trace_size / 4)
        throw std::invalid_argument("sizes must satisfy 1 <= min <= max <= 536870911");
    if (threaded_kind(o.kind) && (o.threads < 2 || o.threads > max_gen_threads))
        throw std::invalid_argument("a threaded kind has 2 to " + std::to_string(max_gen_threads) + " threads");
    for (const kind_entry &k : kinds)
        if (o.kind == k.name) {
            builder b(o, out);
            k.run(b);
            uint32_t num_ids = b.finish();
            if (threads_seen != nullptr) *threads_seen = b.threads_seen();
            return num_ids;
        }
    throw std::invalid_argument("unknown workload kind '" + o.kind + "'");
}

}  // namespace tracetools
