// One sync serving every thread that needs it: the folder sync after a
// rename, which makes every rename into that folder before it durable, so
// that outputs renamed into one folder at about the same time share a sync
// in place of one each.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class SharedSync {
public:
    // Returns once a call of sync_call that started after this call began
    // has ended, with what it returned (0 or an errno). A thread that comes
    // while a sync runs waits for it to end and then for the next, which it
    // runs unless another waiting thread does: one call serves every thread
    // that came meanwhile, and its failure is each one's.
    int sync(const std::function<int()> &sync_call);

    // Syncs started so far, and threads within sync() now.
    uint64_t rounds() const;
    unsigned callers() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable round_ended_;
    uint64_t ended_ = 0;  // rounds ended; round n is the n-th call
    bool running_ = false;
    std::map<uint64_t, int> failed_;  // errno of each failed round that threads still wait for
    std::map<uint64_t, unsigned> waiting_;  // threads served by each round not yet read
};
