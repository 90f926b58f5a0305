// The queue of written outputs waiting to be made whole: every task runs
// once, on no more threads than asked, drain() waits for all, and
// try_add() refuses a task, leaving it whole, while the queue is full and
// after drain().
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "g729a-decode/finishing_queue.h"

namespace {

TEST(FinishingQueue, EveryTaskRunsOnceOnAtMostItsThreadsBeforeDrainReturns)
{
    struct Case {
        unsigned threads;
        size_t max_waiting;
    };
    for (const Case c : {Case{1, 1}, Case{2, 8}, Case{4, 16}}) {
        constexpr int PRODUCERS = 6, TASKS_EACH = 200;
        std::vector<std::atomic<int>> runs(PRODUCERS * TASKS_EACH);
        std::atomic<unsigned> running{0}, most_running{0};
        FinishingQueue queue(c.threads, c.max_waiting);
        std::vector<std::thread> producers;
        for (int p = 0; p < PRODUCERS; p++)
            producers.emplace_back([&, p] {
                for (int t = 0; t < TASKS_EACH; t++) {
                    std::function<void()> task = [&, n = p * TASKS_EACH + t] {
                        const unsigned now = ++running;
                        unsigned most = most_running.load();
                        while (now > most && !most_running.compare_exchange_weak(most, now)) {
                        }
                        runs[static_cast<size_t>(n)]++;
                        --running;
                    };
                    while (!queue.try_add(task))
                        std::this_thread::yield();
                }
            });
        for (std::thread &t : producers)
            t.join();
        queue.drain();
        for (size_t n = 0; n < runs.size(); n++)
            ASSERT_EQ(runs[n].load(), 1) << "task " << n << ", " << c.threads << " threads";
        EXPECT_LE(most_running.load(), c.threads);
    }
}

TEST(FinishingQueue, TryAddRefusesWhileTheQueueIsFullAndLeavesTheTask)
{
    FinishingQueue queue(1, 1);
    std::promise<void> release, started;
    std::shared_future<void> released = release.get_future().share();
    std::function<void()> busy = [&, released] {
        started.set_value();
        released.wait();
    };
    ASSERT_TRUE(queue.try_add(busy));
    EXPECT_FALSE(busy) << "a task taken is left empty";
    started.get_future().wait();  // the one thread is busy
    std::atomic<int> ran{0};
    std::function<void()> count = [&] { ran++; };
    std::function<void()> second = count, third = count;
    ASSERT_TRUE(queue.try_add(second));  // fills the queue
    EXPECT_FALSE(queue.try_add(third));
    ASSERT_TRUE(third) << "a task refused is left to the caller";
    third();
    release.set_value();
    queue.drain();
    EXPECT_EQ(ran.load(), 2);
    // Nothing runs a task added once the threads have ended: it stays the
    // caller's.
    std::function<void()> late = count;
    EXPECT_FALSE(queue.try_add(late));
    EXPECT_TRUE(late);
}

}  // namespace
