#include "libm.h"

#include <cmath>

#ifdef __EMSCRIPTEN__

// WebAssembly has neither AVX nor FMA, and LLVM's C library is not built for
// it: the WebAssembly C library's functions serve. Their doubles may differ
// from the correctly rounded ones in the last bits; the 16-bit output is
// checked equal to the native build's on every regression input.
bool decoder_libm_correctly_rounded() { return false; }
double decoder_cos(double x) { return std::cos(x); }
double decoder_log10(double x) { return std::log10(x); }
double decoder_exp10(double y) { return std::pow(10.0, y); }

#else

#include <atomic>

#include "cpu.h"

#ifndef G729A_LLVM_LIBM
#error "the build defines G729A_LLVM_LIBM: 1 where LLVM's functions are linked in, else 0"
#endif

#if G729A_LLVM_LIBM
// LLVM's correctly rounded functions, taken out of libllvmlibc.a under these
// private names at build time (cmake/llvm-libm-extract.cmake). Debian builds
// them for x86-64 with AVX and FMA instructions and no dispatch of their own;
// for aarch64 with its base instruction set, which has FMA. Hidden, so that
// a shared library that holds them does not export them.
extern "C" {
__attribute__((visibility("hidden"))) double decoder_llvmlibc_cos(double x);
__attribute__((visibility("hidden"))) double decoder_llvmlibc_log10(double x);
__attribute__((visibility("hidden"))) double decoder_llvmlibc_exp10(double y);
}
#endif

namespace {

#if G729A_LLVM_LIBM && defined(__x86_64__)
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
#elif G729A_LLVM_LIBM && defined(__aarch64__)
// Every aarch64 CPU runs LLVM's functions: nothing to check.
constexpr bool use_correctly_rounded() { return true; }
#elif G729A_LLVM_LIBM
#error "LLVM's functions are linked in only on x86-64 and aarch64"
#else
// Another processor: the C library's functions (the build warned).
constexpr bool use_correctly_rounded() { return false; }
#endif

}  // namespace

bool decoder_libm_correctly_rounded() { return use_correctly_rounded(); }

double decoder_cos(double x)
{
#if G729A_LLVM_LIBM
    if (use_correctly_rounded())
        return decoder_llvmlibc_cos(x);
#endif
    return std::cos(x);
}

double decoder_log10(double x)
{
#if G729A_LLVM_LIBM
    if (use_correctly_rounded())
        return decoder_llvmlibc_log10(x);
#endif
    return std::log10(x);
}

double decoder_exp10(double y)
{
#if G729A_LLVM_LIBM
    if (use_correctly_rounded())
        return decoder_llvmlibc_exp10(y);
#endif
    return std::pow(10.0, y);
}

#endif  // __EMSCRIPTEN__
