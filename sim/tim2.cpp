// tim2.cpp - TIM2: a 32-bit up-counter clocked at 100 MHz (the 200 MHz timer clock divided by
// 2), period 0xFFFFFFFF. Register: CNT, read and written. Its count is derived from the virtual
// clock, so it needs no events: one count every 10 ns, wrapping at 2^32.
#include "sim/tim2.h"

#include "sim/clock.h"

namespace sim {
namespace {
constexpr Time kCountNs = 10;
Time base_time; // virtual time when CNT held base_count
uint32_t base_count;
} // namespace

uint32_t Tim2Read() { return base_count + (uint32_t)((Now() - base_time) / kCountNs); }

void Tim2Write(uint32_t count) {
    base_time = Now();
    base_count = count;
}

void Tim2Reset() { Tim2Write(0); }

} // namespace sim
