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
    // at least one; try_add() refuses more, so that finished outputs
    // waiting for the disk hold only so much memory.
    FinishingQueue(unsigned threads, size_t max_waiting);
    ~FinishingQueue();  // drain(), if not done
    FinishingQueue(const FinishingQueue &) = delete;
    FinishingQueue &operator=(const FinishingQueue &) = delete;

    // Takes the task (leaving it empty), to run once on one of the threads,
    // and returns true; or returns false, the task left as it was, while
    // the queue is full: the caller then runs it itself, as the disk is
    // slower than the threads can keep up with. Not after drain().
    bool try_add(std::function<void()> &task);

    // Returns once every task added has run, the threads ended. Called by
    // the queue's owner only.
    void drain();

private:
    void serve();

    const size_t max_waiting_;
    std::mutex mutex_;
    std::condition_variable task_added_;  // or draining
    std::deque<std::function<void()>> waiting_;
    bool draining_ = false;
    std::vector<std::thread> threads_;
};
