// The waits of a threaded replay: on a hand-written trace, an operation
// waits for the previous operation on its id where another thread made it
// (a free for the allocation, a reallocation for the one before, an id
// allocated again for its free), never for its own thread's, and a thread
// without operations has none; on a random trace, every wait names exactly
// the previous operation on the same id, which comes earlier.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "driver/trace_dependencies.h"

namespace {

const dependency_memory heap_memory{std::calloc, std::free};

struct threaded_trace {
    std::vector<trace_op> ops;
    std::vector<uint16_t> threads;
    trace_record record{};

    threaded_trace(int32_t num_threads, int32_t num_ids) {
        record.num_threads = num_threads;
        record.num_ids = num_ids;
    }
    void add(unsigned thread, int32_t kind, uint32_t id, int32_t size = 0) {
        ops.push_back({kind, id, size});
        threads.push_back(static_cast<uint16_t>(thread));
    }
    const trace_record *get() {
        record.ops = ops.data();
        record.threads = threads.data();
        record.num_ops = static_cast<int32_t>(ops.size());
        return &record;
    }
};

TEST(TraceDependencies, WaitsForThePreviousOperationOnTheIdOfAnotherThread) {
    threaded_trace t(4, 2);
    t.add(0, op_alloc, 0, 10);    // 0
    t.add(1, op_alloc, 1, 20);    // 1
    t.add(0, op_realloc, 0, 30);  // 2  its own thread's allocation: no wait
    t.add(1, op_free, 0);         // 3  thread 0's reallocation, its 2nd operation
    t.add(2, op_alloc, 0, 40);    // 4  id 0 again after thread 1's free, its 2nd
    t.add(2, op_realloc, 1, 50);  // 5  thread 1's allocation, its 1st
    t.add(0, op_free, 1);         // 6  thread 2's reallocation, its 2nd
    t.add(2, op_free, 0);         // 7  its own thread's allocation: no wait
    trace_dependencies d;
    ASSERT_TRUE(compute_dependencies(t.get(), heap_memory, &d));
    struct {
        int32_t thread, count;
    } expected[] = {{-1, 0}, {-1, 0}, {-1, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 2}, {-1, 0}};
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(d.wait_thread[k], expected[k].thread) << "operation " << k;
        if (expected[k].thread >= 0) {
            EXPECT_EQ(d.wait_count[k], expected[k].count) << "operation " << k;
        }
    }
    std::vector<int> waited(d.waited, d.waited + 8);
    EXPECT_EQ(waited, (std::vector<int>{0, 1, 1, 1, 0, 1, 0, 0}));
    std::vector<int32_t> first(d.first, d.first + 5), order(d.order, d.order + 8);
    EXPECT_EQ(first, (std::vector<int32_t>{0, 3, 5, 8, 8}));  // thread 3 has no operations
    EXPECT_EQ(order, (std::vector<int32_t>{0, 2, 6, 1, 3, 4, 5, 7}));
    release_dependencies(heap_memory, &d);
}

TEST(TraceDependencies, EveryWaitIsForTheEarlierOperationOnTheSameId) {
    std::mt19937 random(20);
    threaded_trace t(5, 40);
    std::vector<bool> live(40, false);
    for (int n = 0; n < 4000; n++) {
        auto id = static_cast<uint32_t>(random() % 40);
        unsigned thread = random() % 5;
        if (!live[id]) t.add(thread, op_alloc, id, 8);
        else if (random() % 3 == 0) t.add(thread, op_realloc, id, 16);
        else t.add(thread, op_free, id);
        live[id] = t.ops.back().kind != op_free;
    }
    const trace_record *trace = t.get();
    trace_dependencies d;
    ASSERT_TRUE(compute_dependencies(trace, heap_memory, &d));
    std::vector<int32_t> previous(40, -1);
    for (int32_t k = 0; k < trace->num_ops; k++) {
        uint32_t id = trace->ops[k].id;
        int32_t before = previous[id];
        previous[id] = k;
        if (before < 0 || t.threads[before] == t.threads[k]) {
            EXPECT_EQ(d.wait_thread[k], -1) << "operation " << k;
            continue;
        }
        ASSERT_EQ(d.wait_thread[k], t.threads[before]) << "operation " << k;
        int32_t waited = d.order[d.first[d.wait_thread[k]] + d.wait_count[k] - 1];
        EXPECT_EQ(waited, before) << "operation " << k;
        EXPECT_EQ(d.waited[before], 1) << "operation " << before;
    }
    for (int32_t th = 0; th < 5; th++)
        for (int32_t i = d.first[th]; i < d.first[th + 1]; i++) {
            EXPECT_EQ(t.threads[d.order[i]], th);
            if (i > d.first[th]) {
                EXPECT_LT(d.order[i - 1], d.order[i]);
            }
        }
    release_dependencies(heap_memory, &d);
}

}  // namespace
