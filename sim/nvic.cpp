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
namespace {

struct Line {
    const char *name;
    void (*handler)();
    bool enabled;
    bool level;
    bool pending;
};

Line lines[IRQ_COUNT] = { // in the order of enum Irq
    {"USART3", nullptr, true, false, false},
    {"TIM8_UP_TIM13", nullptr, true, false, false},
    {"USART1", nullptr, true, false, false},
    {"USART2", nullptr, true, false, false},
    {"USART6", nullptr, true, false, false},
    {"SysTick", nullptr, true, false, false},
};
bool in_handler;
bool held;
uint64_t dispatched;
// Lines that would run now (enabled, with a handler, requesting), one bit each: the dispatch
// point between statements usually finds none, and then looks no further.
unsigned ready;

void Update(int irq) {
    const Line &l = lines[irq];
    if (l.enabled && l.handler && (l.pending || l.level)) {
        ready |= 1u << irq;
        Wake(); // the next dispatch point runs its handler
    } else {
        ready &= ~(1u << irq);
    }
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
void NvicSetEnabled(Irq irq, bool enabled) {
    if (irq < IRQ_COUNT) {
        lines[irq].enabled = enabled;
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
bool NvicReady(Irq irq) { return irq < IRQ_COUNT && (ready >> irq & 1u); }
bool NvicAnyReady() { return ready != 0; }
bool NvicInHandler() { return in_handler; }
uint64_t NvicDispatchCount() { return dispatched; }
void NvicHold(bool hold) { held = hold; }

bool NvicDispatch() {
    if (!ready || in_handler || held) return false;
    bool ran = false;
    for (int spins = 0;; ++spins) {
        int i = 0;
        while (i < IRQ_COUNT &&
               !(lines[i].enabled && lines[i].handler && (lines[i].pending || lines[i].level)))
            ++i;
        if (i == IRQ_COUNT) return ran;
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
    for (Line &l : lines) {
        l.enabled = true;
        l.pending = false;
    }
    for (int i = 0; i < IRQ_COUNT; i++) Update(i);
    in_handler = false;
    held = false;
}

} // namespace sim
