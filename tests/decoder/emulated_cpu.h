// Running test programs on an emulated processor without AVX and FMA:
// qemu-x86_64 emulating a Westmere (SSE4.2).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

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

// Runs this test program again on the emulated processor, only the tests
// that gtest_filter selects, with the environment variable marker set so
// that the run knows where it is.
inline test_process::Result run_this_program(const char *marker, const std::string &gtest_filter)
{
    setenv(marker, "1", 1);
    test_process::Result r =
        test_process::run(command({std::filesystem::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=" + gtest_filter}));
    unsetenv(marker);
    return r;
}

}  // namespace emulated_cpu
