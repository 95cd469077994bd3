// audio_clock.cpp - TIM8 as the audio sample clock: its update interrupt (TIM8_UP_TIM13, shared
// with TIM13) once per sample. TIM8 counts on the APB2 timer clock, 200 MHz (APB2 at 100 MHz,
// doubled for the timers); prescaler and auto-reload together divide it down to the rate.
#include "board/board.h"

#include "board/stm32h743/crt.h"
#include "board/stm32h743/regs.h"

using namespace h7;

namespace {
constexpr uint32_t TIM8 = 0x40010400;
constexpr uint32_t T8_CR1 = TIM8 + 0x00, T8_DIER = TIM8 + 0x0C, T8_SR = TIM8 + 0x10;
constexpr uint32_t T8_EGR = TIM8 + 0x14, T8_CNT = TIM8 + 0x24, T8_PSC = TIM8 + 0x28;
constexpr uint32_t T8_ARR = TIM8 + 0x2C;
constexpr uint32_t CR1_CEN = 1u << 0, CR1_URS = 1u << 2, DIER_UIE = 1u << 0, SR_UIF = 1u << 0;
constexpr uint32_t APB2_TIM8EN = 1u << 1;
constexpr uint32_t kTimerClock = 200000000;
} // namespace

double board_audio_clock_start(uint32_t hz) {
    if (hz < 1000) hz = 1000;
    if (hz > 200000) hz = 200000;
    uint32_t counts = (kTimerClock + hz / 2) / hz;
    uint32_t psc = (counts - 1) / 65536;
    uint32_t arr = (counts + (psc + 1) / 2) / (psc + 1);
    uint32_t m = crt::irq_save();
    reg(RCC_APB2ENR) |= APB2_TIM8EN;
    readback(RCC_APB2ENR);
    reg(T8_CR1) = CR1_URS; // only overflows raise the update interrupt, not UG
    reg(T8_DIER) = 0;
    reg(T8_PSC) = psc;
    reg(T8_ARR) = arr - 1;
    reg(T8_CNT) = 0;
    reg(T8_EGR) = 1; // load the prescaler now
    reg(T8_SR) = 0;
    reg(NVIC_IPR + IRQ_TIM8_UP) = PRIO_TIM8;
    reg(NVIC_ISER + 4 * (IRQ_TIM8_UP / 32)) = 1u << (IRQ_TIM8_UP % 32);
    reg(T8_DIER) = DIER_UIE;
    reg(T8_CR1) = CR1_URS | CR1_CEN;
    crt::irq_restore(m);
    return (double)kTimerClock / ((psc + 1) * arr);
}

void board_audio_clock_stop() {
    reg(T8_DIER) = 0;
    reg(T8_CR1) = 0;
    reg(T8_SR) = 0;
}

void board_audio_clock_ack() { reg(T8_SR) = ~SR_UIF; } // writing 0 clears; 1s leave bits alone
