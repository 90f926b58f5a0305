// The last step of each output (its data synced, renamed into place, its
// folder synced) on threads apart from the decoding ones, so that a thread
// that decodes never waits for the disk.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class FinishingQueue {
public:
    // threads: at least one. max_waiting: tasks queued and not yet taken,
    // at least one; add() waits while that many are, so that finished
    // outputs waiting for the disk hold only so much memory.
    FinishingQueue(unsigned threads, size_t max_waiting);
    ~FinishingQueue();  // drain(), if not done
    FinishingQueue(const FinishingQueue &) = delete;
    FinishingQueue &operator=(const FinishingQueue &) = delete;

    // Queues a task, to run once on one of the threads; waits while the
    // queue is full. Not after drain().
    void add(std::function<void()> task);

    // Returns once every task added has run, the threads ended. Called by
    // the queue's owner only.
    void drain();

private:
    void serve();

    const size_t max_waiting_;
    std::mutex mutex_;
    std::condition_variable task_added_;  // or draining
    std::condition_variable task_taken_;
    std::deque<std::function<void()>> waiting_;
    bool draining_ = false;
    std::vector<std::thread> threads_;
};
