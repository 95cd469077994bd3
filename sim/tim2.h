// tim2.h - TIM2, the free-running 32-bit timer at 100 MHz.
#pragma once
#include <cstdint>

namespace sim {
uint32_t Tim2Read();
void Tim2Write(uint32_t count);
void Tim2Reset(); // counter 0 from now on
} // namespace sim
