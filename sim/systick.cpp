// systick.cpp - SysTick, the core's 24-bit down-counter, as the HAL sets it up: reload for
// one interrupt per millisecond of the 400 MHz core clock. Wire out: the SysTick request,
// latched as pending in the interrupt controller (ticks that fall due while the tick is masked
// collapse into one, delivered when it is unmasked, as on the chip).
#include "sim/systick.h"

#include "sim/clock.h"
#include "sim/nvic.h"

namespace sim {
namespace {
Event tick;
Time due;

void Fire(void *) {
    NvicSetPending(IRQ_SYSTICK);
    due += kMillisecond;
    Schedule(&tick, due);
}
} // namespace

void SysTickStart() {
    tick.fire = Fire;
    ClockRegister(&tick);
    due = Now() + kMillisecond;
    Schedule(&tick, due);
}

} // namespace sim
