// board_host.cpp - the platform interface (board/board.h) on the simulated Nucleo-144 of sim/.
//
// Thin on purpose: each call is the matching register access on a sim part, followed by a
// dispatch point (the clock fires due events and runs due interrupt handlers; inside a handler
// it only moves time). A peripheral access costs 10 ns of virtual time, so a loop that polls a
// status bit still sees time pass.
#include "board/board.h"

#include "board/host/host.h"
#include "sim/clock.h"
#include "sim/flash.h"
#include "sim/nucleo.h"
#include "sim/nvic.h"
#include "sim/rng.h"
#include "sim/tim2.h"

using board_host::kAccessNs;
using board_host::kPollNs;

// Caches, clocks and power need nothing on the host: the simulated parts run off the virtual
// clock from power-on, and host memory has no cache that could disagree with flash or RAM.
void board_init() {}

// Masking is a register write of a few cycles around every temporary block: it charges no time
// and is no dispatch point. Unmasking is one only when a tick fell due meanwhile, to deliver it.
void board_tick_irq(bool enable) {
    sim::NvicSetEnabled(sim::IRQ_SYSTICK, enable);
    if (enable && sim::NvicReady(sim::IRQ_SYSTICK)) sim::Step(kAccessNs);
}

void board_wait_event() { sim::WaitForInterrupt(); }
void board_wait_console() { sim::ConsoleWait(); }
void board_poll() { sim::Step(kPollNs); }

[[noreturn]] void board_system_reset() {
    sim::NvicHold(true); // held in reset: no handler runs while the firmware's frames unwind
    throw board_host::SystemReset{};
}

uint32_t board_rng() {
    uint32_t v = sim::RngNext();
    sim::Step(kAccessNs);
    return v;
}

uint32_t board_timer_read() {
    uint32_t v = sim::Tim2Read();
    sim::Step(kAccessNs);
    return v;
}

void board_timer_write(uint32_t count) {
    sim::Tim2Write(count);
    sim::Step(kAccessNs);
}

// The chip's loop is `while (TIM2->CNT < count)`; here the clock jumps (or, in real time,
// sleeps) to each event on the way, so interrupts still run during the wait.
// The counter wraps: `count` is reached when it is no longer ahead of the counter.
void board_timer_wait(uint32_t count) {
    for (uint32_t now; (int32_t)(count - (now = sim::Tim2Read())) > 0;)
        sim::WaitUntil(sim::Now() + (uint32_t)(count - now) * 10ull);
}

void board_console_init(uint32_t baud) {
    sim::Usart3().Init(baud);
    sim::Step(kAccessNs);
}

bool board_console_rx_ready() {
    bool r = sim::Usart3().RxReady();
    sim::Step(kAccessNs);
    return r;
}

uint8_t board_console_rx_read() {
    uint8_t c = sim::Usart3().RxRead();
    sim::Step(kAccessNs);
    return c;
}

bool board_console_tx_ready() {
    bool r = sim::Usart3().TxReady();
    sim::Step(kAccessNs);
    return r;
}

void board_console_tx_write(uint8_t c) {
    sim::Usart3().TxWrite(c);
    sim::Step(kAccessNs);
}

// One register write on the host (no read-modify-write another context could interleave).
void board_console_tx_irq(bool enable) {
    sim::Usart3().TxIrq(enable);
    sim::Step(kAccessNs);
}

void board_console_rx_hold(bool hold) {
    sim::Usart3().RxHold(hold);
    sim::Step(kAccessNs);
}

bool board_flash_erase(int bank, int first, int count) {
    bool ok = sim::FlashErase(bank, first, count);
    sim::Step(kAccessNs);
    return ok;
}

bool board_flash_program(uint32_t addr, const uint8_t *data) {
    bool ok = sim::FlashProgram(addr, data);
    sim::Step(kAccessNs);
    return ok;
}

// The flash controller writes the same host pages the firmware reads: nothing is cached.
void board_cache_flush() {}
