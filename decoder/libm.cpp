#include "libm.h"

#include <cmath>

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

// Whether the CPU runs LLVM's functions: AVX and FMA, with the operating
// system saving the AVX registers (which __builtin_cpu_supports checks too).
// Called before constructors may have run, so it initialises the detection
// itself.
bool cpu_has_avx_and_fma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
}

}  // namespace

bool decoder_libm_correctly_rounded()
{
    static const bool available = cpu_has_avx_and_fma();
    return available;
}

double decoder_cos(double x)
{
    return decoder_libm_correctly_rounded() ? decoder_llvmlibc_cos(x) : std::cos(x);
}

double decoder_log10(double x)
{
    return decoder_libm_correctly_rounded() ? decoder_llvmlibc_log10(x) : std::log10(x);
}

double decoder_exp10(double y)
{
    return decoder_libm_correctly_rounded() ? decoder_llvmlibc_exp10(y) : std::pow(10.0, y);
}
