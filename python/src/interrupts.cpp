#include "interrupts.h"

#include <pybind11/pybind11.h>

namespace g729a_python {

bool InterruptCheck::interrupted()
{
    if (interrupted_)
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < CHECK_INTERVAL)
        return false;
    last_ = now;
    pybind11::gil_scoped_acquire locked;
    interrupted_ = PyErr_CheckSignals() != 0;
    return interrupted_;
}

}  // namespace g729a_python
