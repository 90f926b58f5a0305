#include "io/shared_sync.h"

int SharedSync::sync(const std::function<int()> &sync_call)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A round running now may have started before this thread's change.
    const uint64_t needed = ended_ + (running_ ? 2 : 1);
    waiting_[needed]++;
    while (ended_ < needed) {
        if (running_) {
            round_ended_.wait(lock);
            continue;
        }
        running_ = true;
        const uint64_t round = ended_ + 1;
        lock.unlock();
        const int result = sync_call();
        lock.lock();
        if (result != 0 && waiting_.count(round) != 0)
            failed_[round] = result;
        ended_ = round;
        running_ = false;
        round_ended_.notify_all();
    }
    const auto failure = failed_.find(needed);
    const int result = failure == failed_.end() ? 0 : failure->second;
    if (--waiting_[needed] == 0) {
        waiting_.erase(needed);
        if (failure != failed_.end())
            failed_.erase(failure);
    }
    return result;
}

uint64_t SharedSync::rounds() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return ended_ + (running_ ? 1 : 0);
}

unsigned SharedSync::callers() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    unsigned count = 0;
    for (const auto &round : waiting_)
        count += round.second;
    return count;
}
