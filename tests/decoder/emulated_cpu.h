// Running test programs on an emulated processor without AVX and FMA:
// qemu-x86_64 emulating a Westmere (SSE4.2).
#pragma once

#include <string>
#include <vector>

namespace emulated_cpu {

// Why programs cannot run on the emulated processor here, with what to do
// about it, or empty when they can. purpose: what the emulation is for.
inline std::string unavailable(const std::string &purpose)
{
#if !defined(__x86_64__)
    (void)purpose;
    return "an emulated x86-64 processor without AVX is for x86-64 builds only";
#elif defined(G729A_SANITIZE)
    (void)purpose;
    return "the sanitizers' shadow memory does not run under qemu-x86_64";
#else
    if (std::string(G729A_QEMU_X86_64).empty())
        return "qemu-x86_64 not found: install Debian's qemu-user to " + purpose;
    return "";
#endif
}

// The command line that runs argv on the emulated processor.
inline std::vector<std::string> command(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {G729A_QEMU_X86_64, "-cpu", "Westmere"});
    return argv;
}

}  // namespace emulated_cpu
