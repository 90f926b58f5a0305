#include "g729a-decode/finishing_queue.h"

#include <cassert>

FinishingQueue::FinishingQueue(unsigned threads, size_t max_waiting) : threads_count_(threads), max_waiting_(max_waiting)
{
    assert(threads >= 1 && max_waiting >= 1);
    for (unsigned i = 0; i < threads; i++)
        threads_.emplace_back(&FinishingQueue::serve, this);
}

FinishingQueue::~FinishingQueue() { drain(); }

bool FinishingQueue::try_add(std::function<void()> &task)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (draining_ || waiting_.size() >= max_waiting_)
        return false;
    waiting_.push_back(std::move(task));
    task = nullptr;
    task_added_.notify_one();
    return true;
}

void FinishingQueue::drain()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        draining_ = true;
        task_added_.notify_all();
    }
    for (std::thread &t : threads_)
        t.join();
    threads_.clear();
}

// Takes and runs tasks until the queue is empty and draining.
void FinishingQueue::serve()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            task_added_.wait(lock, [&] { return !waiting_.empty() || draining_; });
            if (waiting_.empty())
                return;
            task = std::move(waiting_.front());
            waiting_.pop_front();
        }
        task();
    }
}
