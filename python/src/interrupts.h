// Ctrl-C during a long call: work done without the interpreter's lock asks,
// at most every CHECK_INTERVAL, whether a signal arrived, so that the call
// can end with the KeyboardInterrupt (or whatever the handler raised).
#pragma once

#include <chrono>

namespace g729a_python {

class InterruptCheck {
public:
    // How often the signals are checked while the work runs.
    static constexpr std::chrono::milliseconds CHECK_INTERVAL{50};

    // Called without the interpreter's lock, between pieces of work: true
    // once a signal handler has raised an exception, which stays set for
    // the caller to raise (py::error_already_set) when it holds the lock.
    // Python runs its signal handlers on the main thread only; elsewhere
    // this never stops the work.
    bool interrupted();

    // A StopCheck-style callback: context is an InterruptCheck.
    static bool stop(void *context) { return static_cast<InterruptCheck *>(context)->interrupted(); }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    bool interrupted_ = false;
};

}  // namespace g729a_python
