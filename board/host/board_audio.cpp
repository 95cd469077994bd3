// board_audio.cpp - the host build of the audio sample clock, on the TIM8 model in sim/.
#include "board/board.h"
#include "board/host/host.h"
#include "sim/clock.h"
#include "sim/nvic.h"
#include "sim/tim8.h"

double board_audio_clock_start(uint32_t hz) {
    if (hz < 1000) hz = 1000;
    if (hz > 200000) hz = 200000;
    // prescaler and auto-reload as the chip takes them: (PSC + 1) * (ARR + 1) timer counts, the
    // auto-reload at most 65536 counts
    uint32_t counts = (sim::kTim8ClockHz + hz / 2) / hz;
    uint32_t psc = (counts - 1) / 65536;
    uint32_t arr = (counts + (psc + 1) / 2) / (psc + 1);
    counts = (psc + 1) * arr;
    sim::NvicSetHandler(sim::IRQ_TIM8, TIM8_UP_TIM13_IRQHandler); // its vector
    sim::Tim8Start(counts);
    sim::Step(board_host::kAccessNs);
    return (double)sim::kTim8ClockHz / counts;
}

void board_audio_clock_stop() {
    sim::Tim8Stop();
    sim::Step(board_host::kAccessNs);
}

void board_audio_clock_ack() { sim::Tim8Ack(); }
