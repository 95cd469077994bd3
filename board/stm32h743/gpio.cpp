// gpio.cpp - pins and the DAC on the STM32H743 in its 144-pin package: a package pin number is
// looked up as a GPIO port and bit, then driven through that port's registers.
#include "board/board.h"

#include "board/stm32h743/crt.h"
#include "board/stm32h743/regs.h"

#include <array>

using namespace h7;

namespace {
enum Port : uint8_t { A, B, C, D, E, F, G };
struct PinName {
    uint8_t pin;
    Port port;
    uint8_t bit;
};

// The package pins that carry a GPIO the firmware may use (power, oscillator, debug and the
// board's own signals are left out).
constexpr PinName kPins[] = {
    {1, E, 2},    {2, E, 3},    {3, E, 4},    {4, E, 5},    {5, E, 6},    {7, C, 13},
    {10, F, 0},   {11, F, 1},   {12, F, 2},   {13, F, 3},   {14, F, 4},   {15, F, 5},
    {22, F, 10},  {26, C, 0},   {27, C, 1},   {28, C, 2},   {29, C, 3},   {34, A, 0},
    {35, A, 1},   {36, A, 2},   {37, A, 3},   {42, A, 6},   {43, A, 7},   {44, C, 4},
    {45, C, 5},   {46, B, 0},   {47, B, 1},   {48, B, 2},   {49, F, 11},  {50, F, 12},
    {53, F, 13},  {54, F, 14},  {55, F, 15},  {56, G, 0},   {57, G, 1},   {58, E, 7},
    {59, E, 8},   {60, E, 9},   {63, E, 10},  {64, E, 11},  {65, E, 12},  {66, E, 13},
    {67, E, 14},  {68, E, 15},  {73, B, 12},  {74, B, 13},  {75, B, 14},  {76, B, 15},
    {77, D, 8},   {78, D, 9},   {79, D, 10},  {80, D, 11},  {81, D, 12},  {82, D, 13},
    {85, D, 14},  {86, D, 15},  {88, G, 3},   {89, G, 4},   {90, G, 5},   {91, G, 6},
    {92, G, 7},   {93, G, 8},   {96, C, 6},   {97, C, 7},   {100, A, 8},  {102, A, 10},
    {110, A, 15}, {114, D, 0},  {115, D, 1},  {117, D, 3},  {118, D, 4},  {119, D, 5},
    {122, D, 6},  {123, D, 7},  {124, G, 9},  {125, G, 10}, {126, G, 11}, {127, G, 12},
    {128, G, 13}, {129, G, 14}, {132, G, 15}, {133, B, 3},  {134, B, 4},  {135, B, 5},
    {136, B, 6},  {137, B, 7},  {139, B, 8},  {140, B, 9},  {141, E, 0},  {142, E, 1},
};
static_assert(sizeof kPins / sizeof kPins[0] == 90);

constexpr uint8_t kNone = 0xFF;
// Package pin -> port * 16 + bit.
constexpr std::array<uint8_t, 145> kMap = [] {
    std::array<uint8_t, 145> m{};
    for (auto &v : m) v = kNone;
    for (const PinName &p : kPins) m[p.pin] = (uint8_t)(p.port * 16 + p.bit);
    return m;
}();

uint8_t Lookup(int pin) { return pin >= 1 && pin <= 144 ? kMap[pin] : kNone; }

void SetField(uint32_t addr, int bit, uint32_t width, uint32_t value) {
    uint32_t mask = ((1u << width) - 1) << (bit * width);
    reg(addr) = (reg(addr) & ~mask) | value << (bit * width);
}
} // namespace

bool board_pin_exists(int pin) { return Lookup(pin) != kNone; }

void board_pin_config(int pin, BoardPinMode mode, BoardPull pull) {
    uint8_t p = Lookup(pin);
    if (p == kNone) return;
    uint32_t g = gpio(p >> 4);
    int bit = p & 15;
    uint32_t moder = 3, otype = 0, pupd = 0; // analog: the reset state, nothing driven or read
    switch (mode) {
    case BoardPinMode::Off:
    case BoardPinMode::Analog: break;
    case BoardPinMode::Input: moder = 0; break;
    case BoardPinMode::Output: moder = 1; break;
    case BoardPinMode::OpenDrain:
        moder = 1;
        otype = 1;
        break;
    }
    if (mode == BoardPinMode::Input || mode == BoardPinMode::OpenDrain)
        pupd = pull == BoardPull::Up ? 1 : pull == BoardPull::Down ? 2 : 0;
    uint32_t m = crt::irq_save(); // handlers reconfigure pins too (pulses, 1-Wire)
    SetField(g + GPIO_OTYPER, bit, 1, otype);
    SetField(g + GPIO_PUPDR, bit, 2, pupd);
    SetField(g + GPIO_OSPEEDR, bit, 2, 2); // high speed: enough for bit-banged buses
    SetField(g + GPIO_MODER, bit, 2, moder);
    crt::irq_restore(m);
}

// BSRR sets or clears one bit in one write: no read-modify-write to protect.
void board_pin_write(int pin, int level) {
    uint8_t p = Lookup(pin);
    if (p == kNone) return;
    reg(gpio(p >> 4) + GPIO_BSRR) = 1u << ((p & 15) + (level ? 0 : 16));
}

// ODR toggled under the mask: the tick's pulse ends toggle pins too.
void board_pin_toggle(int pin) {
    uint8_t p = Lookup(pin);
    if (p == kNone) return;
    uint32_t m = crt::irq_save();
    reg(gpio(p >> 4) + GPIO_ODR) ^= 1u << (p & 15);
    crt::irq_restore(m);
}

int board_pin_read(int pin) {
    uint8_t p = Lookup(pin);
    if (p == kNone) return 0;
    return (reg(gpio(p >> 4) + GPIO_IDR) >> (p & 15)) & 1;
}

// ---- DAC1: channel 1 on PA4, channel 2 on PA5, buffered output ----

void board_dac_enable(int ch, bool on) {
    if (ch != 1 && ch != 2) return;
    uint32_t m = crt::irq_save();
    reg(RCC_APB1LENR) |= APB1L_DAC12EN;
    readback(RCC_APB1LENR);
    SetField(gpio(A) + GPIO_MODER, ch == 1 ? 4 : 5, 2, 3); // analog, so the pin carries the output
    uint32_t en = ch == 1 ? DACCR_EN1 : DACCR_EN2;
    if (on) reg(DAC_CR) |= en;
    else reg(DAC_CR) &= ~en;
    crt::irq_restore(m);
}

void board_dac_write(int ch, uint32_t code) {
    if (code > 4095) code = 4095;
    if (ch == 1) reg(DAC_DHR12R1) = code;
    else if (ch == 2) reg(DAC_DHR12R2) = code;
}
