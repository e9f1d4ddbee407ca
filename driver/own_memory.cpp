// The harness's own memory (own_memory.h): regions mapped with mmap, carved
// by a bump pointer.
#include "driver/own_memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "driver/live_payloads.h"
#include "driver/payload_hash.h"

namespace {

constexpr size_t grain = 16;                // alignment of everything handed out
constexpr size_t region_bytes = 16u << 20;  // the usual region; larger requests get their own

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

// One mapping, carved from its start.
struct region {
    char *base = nullptr;
    size_t size = 0;
    size_t used = 0;

    bool fits(size_t n) const { return base != nullptr && size - used >= n; }
    void *carve(size_t n) {
        char *p = base + used;
        used += n;
        return p;
    }
    // Whether any byte of lo..hi (inclusive) lies in the mapping.
    bool holds(uintptr_t lo, uintptr_t hi) const {
        auto b = reinterpret_cast<uintptr_t>(base);
        return base != nullptr && lo <= b + size - 1 && hi >= b;
    }
};

// A region of at least n bytes, or an empty one (errno set) when the system
// has none.
region map_region(size_t n) {
    size_t size = n > region_bytes ? round_up(n, 1u << 20) : region_bytes;
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return {};
    return {static_cast<char *>(p), size, 0};
}

// A bump allocator over one current region; the regions it outgrew stay
// until everything is given back, when only the last (the largest) is kept.
struct bump_memory {
    static constexpr int max_regions = 64;
    region regions[max_regions];
    int count = 0;
    size_t outstanding = 0;

    void *take(size_t bytes) {
        size_t n = round_up(bytes ? bytes : 1, grain);
        if (count == 0 || !regions[count - 1].fits(n)) {
            if (count == max_regions) {
                errno = ENOMEM;
                return nullptr;
            }
            size_t want = n;
            if (count > 0 && want < 2 * regions[count - 1].size) want = 2 * regions[count - 1].size;
            region r = map_region(want);
            if (r.base == nullptr) return nullptr;
            regions[count++] = r;
        }
        void *p = regions[count - 1].carve(n);
        std::memset(p, 0, n);  // calloc's zeroes, and the pages made resident now
        outstanding++;
        return p;
    }

    void give_back() {
        if (outstanding == 0 || --outstanding > 0) return;
        for (int i = 0; i + 1 < count; i++) munmap(regions[i].base, regions[i].size);
        if (count > 0) {
            regions[0] = regions[count - 1];
            regions[0].used = 0;
            count = 1;
        }
    }
};

bump_memory tables;
bump_memory permanent;

// The shared region: reserved whole without backing (pages are taken as
// they are first written), as large as the largest trace a 64-bit process
// may read, less where address space is scarce.
#if UINTPTR_MAX > 0xffffffffu
constexpr size_t shared_reserve_bytes = size_t{64} << 30;
#else
constexpr size_t shared_reserve_bytes = size_t{512} << 20;
#endif
constexpr size_t shared_least_bytes = size_t{16} << 20;
region shared;

// Fixed-size blocks for the live-payload set, carved from permanent memory.
struct node_pool {
    struct free_block {
        free_block *next;
    };
    free_block *head = nullptr;
    size_t ready = 0;

    static size_t block_bytes() { return round_up(payload_node_bytes, grain); }

    bool add_block() {
        void *p = permanent.take(block_bytes());
        if (p == nullptr) return false;
        permanent.outstanding--;  // never given back, so never counted
        push(p);
        return true;
    }
    void push(void *p) {
        auto *b = static_cast<free_block *>(p);
        b->next = head;
        head = b;
        ready++;
    }
};

node_pool nodes;

// The live payloads' hash tables.
region hash_tables;

}  // namespace

void *own_tables_obtain(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return tables.take(count * size);
}

void own_tables_release(void *p) {
    if (p != nullptr) tables.give_back();
}

void *own_nodes_obtain(size_t size) {
    if (size > node_pool::block_bytes()) return nullptr;
    if (nodes.head == nullptr && !nodes.add_block()) return nullptr;
    node_pool::free_block *b = nodes.head;
    nodes.head = b->next;
    nodes.ready--;
    return b;
}

void own_nodes_release(void *p) {
    if (p != nullptr) nodes.push(p);
}

void own_nodes_reserve(size_t n) {
    while (nodes.ready < n && nodes.add_block()) {}
}

bool own_payload_tables(size_t payloads, size_t blocks) {
    size_t bytes = payload_hash_bytes(payloads, blocks);
    if (bytes > hash_tables.size) {
        if (hash_tables.base != nullptr) munmap(hash_tables.base, hash_tables.size);
        hash_tables = {};
        payload_hash_tables = {};
        constexpr size_t huge_page = size_t{2} << 20;
        size_t size = round_up(bytes, bytes >= 4 * huge_page ? huge_page : 4096);
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        // Large tables are reached at random: in huge pages, most probes
        // also hit the address translation cache.
        if (size >= 4 * huge_page) madvise(p, size, MADV_HUGEPAGE);
#ifdef MADV_WIPEONFORK
        // A process forked to replay finds them zero-filled and makes them
        // resident itself (own_payload_tables_populate), page by page
        // anew, rather than copying every page this process wrote.
        madvise(p, size, MADV_WIPEONFORK);
#endif
        hash_tables = {static_cast<char *>(p), size, 0};
    }
    // Zeroes where a set was left in this process, and every page made
    // resident now rather than one fault at a time in the replay.
    std::memset(hash_tables.base, 0, bytes);
    hash_tables.used = bytes;
    payload_hash_tables = {hash_tables.base, bytes, payloads, blocks, false};
    return true;
}

void own_payload_tables_populate() {
    if (hash_tables.base == nullptr || hash_tables.used == 0) return;
#ifdef MADV_WIPEONFORK
    std::memset(hash_tables.base, 0, hash_tables.used);
#endif
}

bool own_shared_map() {
    if (shared.base != nullptr) return true;
    for (size_t size = shared_reserve_bytes; size >= shared_least_bytes; size /= 2) {
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            shared = {static_cast<char *>(p), size, 0};
            return true;
        }
    }
    return false;
}

void *own_shared_obtain(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    size_t bytes = count * size;
    size_t n = round_up(bytes != 0 ? bytes : 1, grain);
    if (n < bytes || !shared.fits(n)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = shared.carve(n);
    std::memset(p, 0, n);  // zeroes also where an earlier trace lay
    return p;
}

bool own_shared_holds(const void *p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    return shared.holds(a, a);
}

void own_shared_reset() { shared.used = 0; }

void own_shared_seal() {
    if (shared.base != nullptr) mprotect(shared.base, shared.size, PROT_READ);
}

void *own_permanent(size_t bytes) {
    void *p = permanent.take(bytes);
    if (p != nullptr) permanent.outstanding--;
    return p;
}

namespace {

bool regions_hold(const bump_memory &m, uintptr_t lo, uintptr_t hi) {
    for (int i = 0; i < m.count; i++)
        if (m.regions[i].holds(lo, hi)) return true;
    return false;
}

}  // namespace

bool own_memory_holds(uintptr_t lo, uintptr_t hi) {
    return shared.holds(lo, hi) || regions_hold(tables, lo, hi) || regions_hold(permanent, lo, hi) ||
           hash_tables.holds(lo, hi);
}

extern "C" void *allocrun_runtime_malloc(size_t bytes) { return own_permanent(bytes); }

extern "C" void allocrun_runtime_free(void *) {}
