// The live payloads of a correctness replay: the bitmap of payload_bitmap.cpp
// for a set given a region, the hash tables of payload_hash.cpp for one
// without where a program gave them, otherwise a B+ tree keyed by a payload's first
// byte.  Leaves hold the payloads in address order and are linked to
// their neighbours; inner nodes hold separator keys.  Every node but the root
// is at least a quarter full, so the memory stays proportional to the live
// payloads.  Nodes come from payload_memory (the C library's allocator unless
// a program gives the set memory of its own).
#include "driver/live_payloads.h"

#include "driver/payload_bitmap.h"
#include "driver/payload_hash.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int leaf_max = 16;   // payloads per leaf
constexpr int leaf_min = 4;    // below this, a leaf merges with or borrows from a neighbour
constexpr int inner_max = 16;  // children per inner node
constexpr int inner_min = 4;

struct leaf {
    int count;
    leaf *prev, *next;  // the neighbouring leaves in address order
    uintptr_t lo[leaf_max];
    uintptr_t hi[leaf_max];
    uint64_t stamp[leaf_max];  // larger: added later
};

// key[i] for i >= 1 separates child i - 1 (all keys below it) from child i
// (all keys at or above it); key[0] has no meaning.
struct inner {
    int count;
    uintptr_t key[inner_max];
    void *child[inner_max];
};

constexpr size_t node_bytes = sizeof(leaf) > sizeof(inner) ? sizeof(leaf) : sizeof(inner);

// Nodes kept for the splits of the next insertion, obtained before it changes
// anything (so that a failure leaves the set as it was), and refilled from
// the nodes that merges give up, a few at most.
struct spare_nodes {
    static constexpr int capacity = 40;  // above the height of any tree of fewer than 2^64 payloads
    static constexpr int kept = 8;       // nodes given back beyond this are released
    void *node[capacity];
    int count;
    void *take() { return node[--count]; }
    void give_back(void *n) {
        if (count < kept) node[count++] = n;
        else payload_memory.release(n);
    }
    // At least want nodes at hand; false when they cannot be obtained.
    bool ensure(int want) {
        while (count < want) {
            void *n = payload_memory.obtain(node_bytes);
            if (n == nullptr) return false;
            node[count++] = n;
        }
        return true;
    }
    void release() {
        while (count > 0) payload_memory.release(node[--count]);
    }
};

}  // namespace

payload_memory_source payload_memory = {std::malloc, std::free};
payload_tables payload_hash_tables;

struct payload_range {
    payload_bitmap *bitmap;  // the payloads, where the set lies in a region
    payload_hash *hashed;    // or in payload_hash_tables; else in the tree
    void *root;
    int height;           // 1: the root is a leaf
    uint64_t last_stamp;  // of the most recent insertion
    spare_nodes spare;
    // The leaf the latest overlap question descended to, for the insertion
    // that usually follows it with the same first byte: valid while version
    // (counting the tree's changes) is what it was then.
    uint64_t version;
    mutable const void *probe_leaf;
    mutable uintptr_t probe_key;
    mutable uint64_t probe_version;
};

namespace {

// The child of n under which x belongs.
int child_index(const inner *n, uintptr_t x) {
    int i = 0;
    for (int j = 1; j < n->count; j++) i += n->key[j] <= x;
    return i;
}

// The number of l's payloads that start at or below x.
int at_or_below(const leaf *l, uintptr_t x) {
    int i = 0;
    for (int j = 0; j < l->count; j++) i += l->lo[j] <= x;
    return i;
}

leaf *leaf_for(const payload_range *set, uintptr_t x) {
    void *n = set->root;
    for (int h = set->height; h > 1; h--) n = static_cast<inner *>(n)->child[child_index(static_cast<inner *>(n), x)];
    return static_cast<leaf *>(n);
}

// A payload's place: leaf and index, l null for none.
struct place {
    const leaf *l;
    int i;
    uintptr_t lo() const { return l->lo[i]; }
    uintptr_t hi() const { return l->hi[i]; }
    uint64_t stamp() const { return l->stamp[i]; }
};

// The payload starting at or below x nearest to it, and the one after it.
// Every leaf but a lone root holds payloads, so the neighbours are at hand.
const leaf *around(const payload_range *set, uintptr_t x, place *below, place *above) {
    const leaf *l = leaf_for(set, x);
    int n = at_or_below(l, x);
    if (n > 0) *below = {l, n - 1};
    else *below = l->prev ? place{l->prev, l->prev->count - 1} : place{nullptr, 0};
    if (n < l->count) *above = {l, n};
    else *above = l->next ? place{l->next, 0} : place{nullptr, 0};
    return l;
}

place containing(const payload_range *set, uintptr_t x) {
    place below, above;
    around(set, x, &below, &above);
    return below.l != nullptr && x <= below.hi() ? below : place{nullptr, 0};
}

place newer(place a, place b) {
    if (a.l == nullptr) return b;
    if (b.l == nullptr) return a;
    return a.stamp() > b.stamp() ? a : b;
}

// ---- Insertion ----

void insert_at(leaf *l, int i, uintptr_t lo, uintptr_t hi, uint64_t stamp) {
    int move = l->count - i;
    std::memmove(l->lo + i + 1, l->lo + i, sizeof l->lo[0] * static_cast<size_t>(move));
    std::memmove(l->hi + i + 1, l->hi + i, sizeof l->hi[0] * static_cast<size_t>(move));
    std::memmove(l->stamp + i + 1, l->stamp + i, sizeof l->stamp[0] * static_cast<size_t>(move));
    l->lo[i] = lo;
    l->hi[i] = hi;
    l->stamp[i] = stamp;
    l->count++;
}

void insert_child(inner *n, int i, uintptr_t key, void *child) {
    int move = n->count - i;
    std::memmove(n->key + i + 1, n->key + i, sizeof n->key[0] * static_cast<size_t>(move));
    std::memmove(n->child + i + 1, n->child + i, sizeof n->child[0] * static_cast<size_t>(move));
    n->key[i] = key;
    n->child[i] = child;
    n->count++;
}

// Inserts the payload under n (of height h).  When n had to split, returns
// its new right half and the least key there in *split_key.
void *insert_under(void *n, int h, uintptr_t lo, uintptr_t hi, uint64_t stamp, spare_nodes &spare,
                   uintptr_t *split_key) {
    if (h == 1) {
        auto *l = static_cast<leaf *>(n);
        int i = at_or_below(l, lo);
        if (l->count < leaf_max) {
            insert_at(l, i, lo, hi, stamp);
            return nullptr;
        }
        auto *r = static_cast<leaf *>(spare.take());
        constexpr int half = leaf_max / 2;
        r->count = leaf_max - half;
        std::memcpy(r->lo, l->lo + half, sizeof r->lo[0] * static_cast<size_t>(r->count));
        std::memcpy(r->hi, l->hi + half, sizeof r->hi[0] * static_cast<size_t>(r->count));
        std::memcpy(r->stamp, l->stamp + half, sizeof r->stamp[0] * static_cast<size_t>(r->count));
        l->count = half;
        r->prev = l;
        r->next = l->next;
        if (l->next) l->next->prev = r;
        l->next = r;
        if (i > half) insert_at(r, i - half, lo, hi, stamp);
        else insert_at(l, i, lo, hi, stamp);
        *split_key = r->lo[0];
        return r;
    }
    auto *p = static_cast<inner *>(n);
    int i = child_index(p, lo);
    uintptr_t key;
    void *right = insert_under(p->child[i], h - 1, lo, hi, stamp, spare, &key);
    if (right == nullptr) return nullptr;
    if (p->count < inner_max) {
        insert_child(p, i + 1, key, right);
        return nullptr;
    }
    auto *q = static_cast<inner *>(spare.take());
    constexpr int half = inner_max / 2;
    q->count = inner_max - half;
    std::memcpy(q->key, p->key + half, sizeof q->key[0] * static_cast<size_t>(q->count));
    std::memcpy(q->child, p->child + half, sizeof q->child[0] * static_cast<size_t>(q->count));
    p->count = half;
    if (i + 1 > half) insert_child(q, i + 1 - half, key, right);
    else insert_child(p, i + 1, key, right);
    *split_key = q->key[0];
    return q;
}

// ---- Removal ----

void remove_at(leaf *l, int i) {
    int move = l->count - i - 1;
    std::memmove(l->lo + i, l->lo + i + 1, sizeof l->lo[0] * static_cast<size_t>(move));
    std::memmove(l->hi + i, l->hi + i + 1, sizeof l->hi[0] * static_cast<size_t>(move));
    std::memmove(l->stamp + i, l->stamp + i + 1, sizeof l->stamp[0] * static_cast<size_t>(move));
    l->count--;
}

void remove_child(inner *n, int i) {
    int move = n->count - i - 1;
    std::memmove(n->key + i, n->key + i + 1, sizeof n->key[0] * static_cast<size_t>(move));
    std::memmove(n->child + i, n->child + i + 1, sizeof n->child[0] * static_cast<size_t>(move));
    n->count--;
}

// Refills the leaf p->child[i] that fell below leaf_min from a neighbour, or
// merges the two when they fit into one.
void fix_leaf(inner *p, int i, spare_nodes &spare) {
    int a = i > 0 ? i - 1 : i;  // the left one of the pair
    auto *l = static_cast<leaf *>(p->child[a]);
    auto *r = static_cast<leaf *>(p->child[a + 1]);
    if (l->count + r->count <= leaf_max) {
        for (int j = 0; j < r->count; j++) insert_at(l, l->count, r->lo[j], r->hi[j], r->stamp[j]);
        l->next = r->next;
        if (r->next) r->next->prev = l;
        spare.give_back(r);
        remove_child(p, a + 1);
        return;
    }
    while (l->count < leaf_min) {
        insert_at(l, l->count, r->lo[0], r->hi[0], r->stamp[0]);
        remove_at(r, 0);
    }
    while (r->count < leaf_min) {
        insert_at(r, 0, l->lo[l->count - 1], l->hi[l->count - 1], l->stamp[l->count - 1]);
        remove_at(l, l->count - 1);
    }
    p->key[a + 1] = r->lo[0];
}

// The same for an inner child, the separator passing through p.
void fix_inner(inner *p, int i, spare_nodes &spare) {
    int a = i > 0 ? i - 1 : i;
    auto *l = static_cast<inner *>(p->child[a]);
    auto *r = static_cast<inner *>(p->child[a + 1]);
    if (l->count + r->count <= inner_max) {
        insert_child(l, l->count, p->key[a + 1], r->child[0]);
        for (int j = 1; j < r->count; j++) insert_child(l, l->count, r->key[j], r->child[j]);
        spare.give_back(r);
        remove_child(p, a + 1);
        return;
    }
    while (l->count < inner_min) {
        insert_child(l, l->count, p->key[a + 1], r->child[0]);
        p->key[a + 1] = r->key[1];
        remove_child(r, 0);
    }
    while (r->count < inner_min) {
        r->key[0] = p->key[a + 1];
        insert_child(r, 0, 0, l->child[l->count - 1]);
        p->key[a + 1] = l->key[l->count - 1];
        remove_child(l, l->count - 1);
    }
}

// Removes the payload starting at lo from under n (of height h); true when
// there was one.  Children left below their minimum are fixed on the way up.
bool erase_under(void *n, int h, uintptr_t lo, spare_nodes &spare) {
    if (h == 1) {
        auto *l = static_cast<leaf *>(n);
        int i = at_or_below(l, lo) - 1;
        if (i < 0 || l->lo[i] != lo) return false;
        remove_at(l, i);
        return true;
    }
    auto *p = static_cast<inner *>(n);
    int i = child_index(p, lo);
    if (!erase_under(p->child[i], h - 1, lo, spare)) return false;
    if (h == 2) {
        if (static_cast<leaf *>(p->child[i])->count < leaf_min) fix_leaf(p, i, spare);
    } else if (static_cast<inner *>(p->child[i])->count < inner_min) {
        fix_inner(p, i, spare);
    }
    return true;
}

void free_under(void *n, int h) {
    if (h > 1) {
        auto *p = static_cast<inner *>(n);
        for (int i = 0; i < p->count; i++) free_under(p->child[i], h - 1);
    }
    payload_memory.release(n);
}

}  // namespace

bool overlapped_payload(const payload_range *set, uintptr_t lo, uintptr_t hi, live_payload *hit) {
    if (set == nullptr) return false;
    if (set->bitmap != nullptr) return bitmap_overlapped(set->bitmap, lo, hi, hit);
    if (set->hashed != nullptr) return hash_overlapped(set->hashed, lo, hi, hit);
    place below, above;
    set->probe_leaf = around(set, lo, &below, &above);
    set->probe_key = lo;
    set->probe_version = set->version;
    bool lo_inside = below.l != nullptr && lo <= below.hi();
    bool starts_within = above.l != nullptr && above.lo() <= hi;
    if (!lo_inside && !starts_within) return false;  // the usual case: one descent
    // An end inside a live payload decides first; when each end lies in a
    // different one, the list would have met the newer one first.
    place found = newer(lo_inside ? below : place{nullptr, 0}, containing(set, hi));
    if (found.l == nullptr) {
        // With neither end inside, every payload that starts within [lo, hi]
        // lies wholly inside.  This answer ends the replay, so the walk over
        // that stretch is paid once.
        for (place p = above; p.l != nullptr && p.lo() <= hi;) {
            found = newer(found, p);
            p = p.i + 1 < p.l->count ? place{p.l, p.i + 1} : place{p.l->next, 0};
        }
    }
    *hit = {reinterpret_cast<char *>(found.lo()), reinterpret_cast<char *>(found.hi())};
    return true;
}

bool insert_payload(payload_range **set, char *lo, char *hi, const payload_region *region) {
    auto key = reinterpret_cast<uintptr_t>(lo);
    if (*set == nullptr) {
        auto *s = static_cast<payload_range *>(payload_memory.obtain(sizeof(payload_range)));
        if (s == nullptr) return false;
        s->bitmap = region != nullptr ? open_payload_bitmap(region->lo, region->bytes, region->expected) : nullptr;
        s->hashed = nullptr;
        if (region == nullptr && payload_hash_tables.memory != nullptr && !payload_hash_tables.in_use) {
            s->hashed = open_payload_hash(payload_hash_tables.memory, payload_hash_tables.bytes,
                                          payload_hash_tables.payloads, payload_hash_tables.blocks);
            payload_hash_tables.in_use = s->hashed != nullptr;
        }
        s->root = nullptr;
        if (s->bitmap == nullptr && s->hashed == nullptr) {
            auto *l = static_cast<leaf *>(payload_memory.obtain(sizeof(leaf)));
            if (l == nullptr) {
                payload_memory.release(s);
                return false;
            }
            *l = {};
            s->root = l;
        }
        s->height = 1;
        s->last_stamp = 0;
        s->spare.count = 0;
        s->version = 0;
        s->probe_leaf = nullptr;
        s->probe_key = 0;
        s->probe_version = 0;
        *set = s;
    }
    payload_range *s = *set;
    if (s->bitmap != nullptr) {
        if (bitmap_insert(s->bitmap, key, reinterpret_cast<uintptr_t>(hi))) return true;
        if (bitmap_count(s->bitmap) == 0) clear_payloads(set);
        return false;
    }
    if (s->hashed != nullptr) {
        if (hash_insert(s->hashed, key, reinterpret_cast<uintptr_t>(hi))) return true;
        if (hash_count(s->hashed) == 0) clear_payloads(set);
        return false;
    }
    // The leaf the overlap question found, where it has room: no descent.
    if (s->probe_leaf != nullptr && s->probe_key == key && s->probe_version == s->version) {
        auto *l = static_cast<leaf *>(const_cast<void *>(s->probe_leaf));
        s->probe_leaf = nullptr;
        if (l->count < leaf_max) {
            insert_at(l, at_or_below(l, key), key, reinterpret_cast<uintptr_t>(hi), ++s->last_stamp);
            s->version++;
            return true;
        }
    }
    s->version++;
    // An insertion splits at most one node per level, and the root makes one more.
    if (!s->spare.ensure(s->height + 1)) {
        if (s->height == 1 && static_cast<leaf *>(s->root)->count == 0) clear_payloads(set);
        return false;
    }
    uintptr_t split_key;
    void *right =
        insert_under(s->root, s->height, key, reinterpret_cast<uintptr_t>(hi), ++s->last_stamp, s->spare, &split_key);
    if (right != nullptr) {
        auto *root = static_cast<inner *>(s->spare.take());
        root->count = 2;
        root->key[0] = 0;
        root->key[1] = split_key;
        root->child[0] = s->root;
        root->child[1] = right;
        s->root = root;
        s->height++;
    }
    return true;
}

void erase_payload(payload_range **set, char *lo) {
    payload_range *s = *set;
    if (s != nullptr && s->bitmap != nullptr) {
        if (bitmap_erase(s->bitmap, reinterpret_cast<uintptr_t>(lo)) && bitmap_count(s->bitmap) == 0)
            clear_payloads(set);
        return;
    }
    if (s != nullptr && s->hashed != nullptr) {
        if (hash_erase(s->hashed, reinterpret_cast<uintptr_t>(lo)) && hash_count(s->hashed) == 0) clear_payloads(set);
        return;
    }
    if (s == nullptr) return;
    s->version++;
    if (!erase_under(s->root, s->height, reinterpret_cast<uintptr_t>(lo), s->spare)) return;
    // An inner root left with one child gives way to it; an empty leaf root
    // means the set is empty.
    while (s->height > 1 && static_cast<inner *>(s->root)->count == 1) {
        void *only = static_cast<inner *>(s->root)->child[0];
        s->spare.give_back(s->root);
        s->root = only;
        s->height--;
    }
    if (s->height == 1 && static_cast<leaf *>(s->root)->count == 0) clear_payloads(set);
}

void prefetch_payload(const payload_range *set, const char *lo, size_t size) {
    if (set == nullptr) return;
    auto key = reinterpret_cast<uintptr_t>(lo);
    if (set->bitmap != nullptr) {
        bitmap_prefetch(set->bitmap, key);
        return;
    }
    if (set->hashed != nullptr) {
        hash_prefetch(set->hashed, key, size);
        return;
    }
    // The descent to the leaf reads inner nodes, which the many descents
    // keep cached; the leaf, the likely miss, is fetched in the background.
    const leaf *l = leaf_for(set, key);
    const char *bytes = reinterpret_cast<const char *>(l);
    for (size_t at = 0; at < sizeof(leaf); at += 64) __builtin_prefetch(bytes + at);
}

void clear_payloads(payload_range **set) {
    if (*set == nullptr) return;
    if ((*set)->bitmap != nullptr) {
        close_payload_bitmap((*set)->bitmap);
    } else if ((*set)->hashed != nullptr) {
        close_payload_hash((*set)->hashed);
        payload_hash_tables.in_use = false;
    } else {
        free_under((*set)->root, (*set)->height);
    }
    (*set)->spare.release();
    payload_memory.release(*set);
    *set = nullptr;
}

const size_t payload_node_bytes = node_bytes > sizeof(payload_range) ? node_bytes : sizeof(payload_range);

size_t payload_nodes_bound(size_t n) {
    // Every leaf but the root holds at least leaf_min payloads, every inner
    // node but the root at least inner_min children; then the spare nodes
    // and the set's own record.
    size_t leaves = n / leaf_min + 1;
    size_t inners = leaves / (inner_min - 1) + spare_nodes::capacity;
    return leaves + inners + spare_nodes::capacity + 1;
}
