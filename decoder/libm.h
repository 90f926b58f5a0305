// The decoder's cos, log10 and 10 raised to a power.
// The decoder does not call std::cos and the like: a C library is free in
// the last bit of these, and the correctly rounded result is the one every
// correct implementation agrees on, so the decoder's doubles are the same on
// every x86-64 processor with AVX and FMA and on every aarch64 one. On an
// x86-64 one without them, and on other processors, the C library's
// functions serve instead, and a result may differ in its last bit.
#pragma once

// cos(x), log10(x) and 10^y, correctly rounded (LLVM's C library) on x86-64
// CPUs with AVX and FMA and on every aarch64 CPU; elsewhere the C library's
// cos, log10 and pow(10, y).
double decoder_cos(double x);
double decoder_log10(double x);
double decoder_exp10(double y);

// Whether this CPU gets the correctly rounded functions; the same for the
// whole run.
bool decoder_libm_correctly_rounded();
