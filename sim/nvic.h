// nvic.h - the interrupt controller: which handler runs, when, and never nested.
#pragma once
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

void NvicSetHandler(Irq irq, void (*handler)());
void NvicSetEnabled(Irq irq, bool enabled); // masking; a pending request waits, it is not lost
void NvicSetLevel(Irq irq, bool high);      // a level-sensitive request wire (peripherals)
void NvicSetPending(Irq irq);               // an edge request (SysTick)
bool NvicReady(Irq irq);                    // enabled, with a handler, and requesting
bool NvicAnyReady();                        // some line is
bool NvicDispatch();                        // run what is due; false when nothing ran
bool NvicInHandler();
uint64_t NvicDispatchCount();
void NvicHold(bool hold); // no dispatching at all (the chip held in reset)
void NvicReset();

} // namespace sim
