// The processor features the decoder chooses its code by, checked the same
// way wherever asked: AVX (with the operating system saving its registers,
// which __builtin_cpu_supports checks too) and FMA. Either may be asked
// before constructors have run, so each initialises the detection itself.
// x86-64 only: on aarch64 the decoder's choices need no check (FMA is in its
// base instruction set, and its two lanes are NEON's).
#pragma once

#if defined(__x86_64__)
inline bool cpu_runs_avx()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

inline bool cpu_runs_fma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
}
#endif
