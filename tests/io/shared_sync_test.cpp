// SharedSync: threads that come while a sync runs share the next one, and
// that sync's failure is each one's.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "io/shared_sync.h"

namespace {

// The first sync is held until the other threads are waiting; they all
// need a sync that started after they came, so exactly one more runs, and
// its EIO reaches each of them while the first thread's sync succeeded.
TEST(SharedSync, ThreadsThatComeDuringASyncShareTheNextAndItsFailure)
{
    constexpr int LATE_THREADS = 6;
    SharedSync shared;
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    const auto sync_call = [&] {
        const int call = ++calls;
        if (call == 1)
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return call == 1 ? 0 : EIO;
    };
    int first_result = -1;
    std::thread first([&] { first_result = shared.sync(sync_call); });
    while (calls.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<int> late_results(LATE_THREADS, -1);
    std::vector<std::thread> late;
    for (int i = 0; i < LATE_THREADS; i++)
        late.emplace_back([&, i] { late_results[static_cast<size_t>(i)] = shared.sync(sync_call); });
    while (shared.callers() != LATE_THREADS + 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release.store(true);
    first.join();
    for (std::thread &t : late)
        t.join();
    EXPECT_EQ(first_result, 0);
    EXPECT_EQ(calls.load(), 2);
    for (int result : late_results)
        EXPECT_EQ(result, EIO);
    // A thread coming now, none running, gets a sync of its own.
    EXPECT_EQ(shared.sync([] { return 0; }), 0);
    EXPECT_EQ(shared.rounds(), 3u);
}

// Threads syncing over and over: no two syncs run at once, and each call
// returns after a sync that started once it had begun.
TEST(SharedSync, NoTwoSyncsAtOnceAndEachCallServed)
{
    SharedSync shared;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> unserved{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; i++) {
                const uint64_t before = shared.rounds();
                shared.sync([&] {
                    if (running.fetch_add(1) != 0)
                        overlaps++;
                    running.fetch_sub(1);
                    return 0;
                });
                if (shared.rounds() <= before)
                    unserved++;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(unserved.load(), 0);
}

}  // namespace
