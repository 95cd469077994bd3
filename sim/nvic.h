// nvic.h - the interrupt controller: which handler runs, when, and never nested.
#pragma once
#include "sim/clock.h"

#include <cstdint>

namespace sim {

// Interrupt lines in priority order (lower number wins). USART3 has pre-emption priority 0 on
// the board, the tick the HAL's lowest; pre-emption is not modelled since handlers never nest.
// TIM8_UP_TIM13 (the audio sample clock) has pre-emption priority 0, sub-priority 15.
enum Irq : int {
    IRQ_USART3,
    IRQ_TIM8,
    IRQ_COM1, IRQ_COM2, IRQ_COM3, // the COM ports' UARTs (sim/com_ports)
    IRQ_SYSTICK,
    IRQ_COUNT
};

// The lines as bit masks, one bit each: unmasked, and with a handler and requesting. The lines
// in both are ready to run: the dispatch point between statements usually finds none, and then
// looks no further.
namespace nvic_state {
extern unsigned enabled, requesting;
inline unsigned ready() { return enabled & requesting; }
}

void NvicSetHandler(Irq irq, void (*handler)());
void NvicSetLevel(Irq irq, bool high); // a level-sensitive request wire (peripherals)
void NvicSetPending(Irq irq);          // an edge request (SysTick)

// Masking (in line: the firmware masks the tick around its short critical sections); a pending
// request waits, it is not lost.
inline void NvicSetEnabled(Irq irq, bool enabled) {
    if (irq >= IRQ_COUNT) return;
    unsigned bit = 1u << irq;
    if (!enabled) {
        nvic_state::enabled &= ~bit;
        return;
    }
    nvic_state::enabled |= bit;
    if (nvic_state::requesting & bit) Wake(); // the next dispatch point runs its handler
}
// enabled, with a handler, and requesting
inline bool NvicReady(Irq irq) { return irq < IRQ_COUNT && (nvic_state::ready() >> irq & 1u); }
inline bool NvicAnyReady() { return nvic_state::ready() != 0; } // some line is
bool NvicDispatch();                        // run what is due; false when nothing ran
bool NvicInHandler();
uint64_t NvicDispatchCount();
void NvicHold(bool hold); // no dispatching at all (the chip held in reset)
void NvicReset();

} // namespace sim
