// Tasks run on threads apart from the one that adds them, a bounded number
// waiting: the last step of each output (its data synced, renamed into
// place, its folder synced), so that a thread that decodes never waits for
// the disk; and a capture's batches of ended streams, decoded while the
// capture is read on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads that make written outputs whole beside the decoding threads: as
// many as the decoding threads, up to this.
constexpr unsigned MAX_FINISHING_THREADS = 4;
// Written outputs waiting for one of them, per finishing thread; a decoding
// thread that finds the queue full makes its output whole itself.
constexpr size_t WAITING_PER_FINISHING_THREAD = 4;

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
    // slower than the threads can keep up with. After drain(), every task
    // is refused so.
    bool try_add(std::function<void()> &task);

    // Tasks queued or running at most: what they hold (an output's
    // descriptors, say) is held that many times over.
    size_t capacity() const { return threads_count_ + max_waiting_; }

    // Returns once every task added has run, the threads ended. Called by
    // the queue's owner only.
    void drain();

private:
    void serve();

    const size_t threads_count_;
    const size_t max_waiting_;
    std::mutex mutex_;
    std::condition_variable task_added_;  // or draining
    std::deque<std::function<void()>> waiting_;
    bool draining_ = false;
    std::vector<std::thread> threads_;
};
