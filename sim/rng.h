// rng.h - the chip's random-number generator.
#pragma once
#include <cstdint>

namespace sim {
void RngSeed(uint64_t seed);
uint32_t RngNext();
} // namespace sim
