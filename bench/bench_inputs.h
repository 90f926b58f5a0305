// Coded streams the benchmarks decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The frames of the four shipped samples, one after the other.
const std::vector<unsigned char> &sample_stream();

// `frames` frames of pseudo-random bytes from a fixed seed.
std::vector<unsigned char> random_stream(size_t frames, uint64_t seed);

