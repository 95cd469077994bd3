// nvic.cpp - the interrupt controller: request lines, masks and the handler dispatch.
//
// Wires in: one request line per interrupt, level-sensitive for peripherals (the request stays
// while its cause stays, like USART3's RXNE/TXE) or an edge latched as pending (SysTick).
// Handlers run one at a time on the firmware's thread, only when the clock calls
// NvicDispatch at a dispatch point, never from inside another handler.
#include "sim/nvic.h"

#include "sim/clock.h"

#include <cstdio>
#include <cstdlib>

namespace sim {
namespace nvic_state {
unsigned enabled = ~0u, requesting;
} // namespace nvic_state

namespace {

struct Line {
    const char *name;
    void (*handler)();
    bool level;
    bool pending;
};

Line lines[IRQ_COUNT] = { // in the order of enum Irq
    {"USART3", nullptr, false, false},
    {"TIM8_UP_TIM13", nullptr, false, false},
    {"USART1", nullptr, false, false},
    {"USART2", nullptr, false, false},
    {"USART6", nullptr, false, false},
    {"SysTick", nullptr, false, false},
};
bool in_handler;
bool held;
uint64_t dispatched;
void Update(int irq) {
    const Line &l = lines[irq];
    unsigned bit = 1u << irq;
    if (l.handler && (l.pending || l.level)) nvic_state::requesting |= bit;
    else nvic_state::requesting &= ~bit;
    if (nvic_state::ready() & bit) Wake(); // the next dispatch point runs its handler
}

// A handler that never clears its cause would hang the chip in that interrupt; say so instead.
constexpr int kStuckLimit = 1000000;

} // namespace

void NvicSetHandler(Irq irq, void (*handler)()) {
    if (irq < IRQ_COUNT) {
        lines[irq].handler = handler;
        Update(irq);
    }
}
// A part not wired to a line (irq == IRQ_COUNT) requests nothing.
void NvicSetLevel(Irq irq, bool high) {
    if (irq < IRQ_COUNT) {
        lines[irq].level = high;
        Update(irq);
    }
}
void NvicSetPending(Irq irq) {
    if (irq < IRQ_COUNT) {
        lines[irq].pending = true;
        Update(irq);
    }
}
bool NvicInHandler() { return in_handler; }
uint64_t NvicDispatchCount() { return dispatched; }
void NvicHold(bool hold) { held = hold; }

bool NvicDispatch() {
    if (!nvic_state::ready() || in_handler || held) return false;
    bool ran = false;
    for (int spins = 0;; ++spins) {
        unsigned ready = nvic_state::ready();
        if (!ready) return ran;
        int i = __builtin_ctz(ready); // the lowest line number wins
        if (spins == kStuckLimit) {
            std::fprintf(stderr,
                         "ostrel: the %s interrupt keeps firing: its handler does not clear "
                         "the cause\n",
                         lines[i].name);
            std::abort();
        }
        lines[i].pending = false;
        Update(i);
        struct Leave {
            ~Leave() { in_handler = false; } // also when a handler unwinds (a system reset)
        } leave;
        in_handler = true;
        lines[i].handler();
        ++dispatched;
        ran = true;
    }
}

void NvicReset() {
    nvic_state::enabled = ~0u;
    for (Line &l : lines) l.pending = false;
    for (int i = 0; i < IRQ_COUNT; i++) Update(i);
    in_handler = false;
    held = false;
}

} // namespace sim
