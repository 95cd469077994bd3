// rng.cpp - RNG, the true random-number generator, as a seeded xoshiro256** generator: seeded
// from the host's entropy for people, from --seed for repeatable tests. Register: DR, one
// 32-bit random word per read (the chip's data-ready wait is not modelled).
#include "sim/rng.h"

namespace sim {
namespace {
uint64_t s[4] = {1, 2, 3, 4};

uint64_t SplitMix(uint64_t &x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
} // namespace

void RngSeed(uint64_t seed) {
    for (uint64_t &w : s) w = SplitMix(seed);
}

uint32_t RngNext() {
    uint64_t r = Rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = Rotl(s[3], 45);
    return (uint32_t)(r >> 32);
}

} // namespace sim
