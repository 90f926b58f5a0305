#include "libm.h"

#include <atomic>
#include <cmath>

#include "cpu.h"

// LLVM's correctly rounded functions, taken out of libllvmlibc.a under these
// private names at build time (cmake/llvm-libm-extract.cmake). Debian builds
// them with AVX and FMA instructions and no dispatch of their own. Hidden, so
// that a shared library that holds them does not export them.
extern "C" {
__attribute__((visibility("hidden"))) double decoder_llvmlibc_cos(double x);
__attribute__((visibility("hidden"))) double decoder_llvmlibc_log10(double x);
__attribute__((visibility("hidden"))) double decoder_llvmlibc_exp10(double y);
}

namespace {

// Which functions this CPU gets; decided on the first call and the same for
// the whole run. Constant-initialised, so it holds kUndecided (not garbage)
// even for a call made while other objects are still being constructed.
enum LibmChoice : int { kUndecided, kCorrectlyRounded, kCLibrary };
std::atomic<int> libm_choice{kUndecided};

// Whether the CPU runs LLVM's functions: AVX and FMA.
int choose_libm()
{
    const int choice = cpu_runs_avx() && cpu_runs_fma() ? kCorrectlyRounded : kCLibrary;
    libm_choice.store(choice, std::memory_order_relaxed);
    return choice;
}

// The check on every call: one load and a branch once decided.
inline bool use_correctly_rounded()
{
    int choice = libm_choice.load(std::memory_order_relaxed);
    if (__builtin_expect(choice == kUndecided, 0))
        choice = choose_libm();
    return choice == kCorrectlyRounded;
}

}  // namespace

bool decoder_libm_correctly_rounded() { return use_correctly_rounded(); }

double decoder_cos(double x)
{
    return use_correctly_rounded() ? decoder_llvmlibc_cos(x) : std::cos(x);
}

double decoder_log10(double x)
{
    return use_correctly_rounded() ? decoder_llvmlibc_log10(x) : std::log10(x);
}

double decoder_exp10(double y)
{
    return use_correctly_rounded() ? decoder_llvmlibc_exp10(y) : std::pow(10.0, y);
}
