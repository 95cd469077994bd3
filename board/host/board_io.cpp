// board_io.cpp - the host build of the pin, SPI and DAC calls, on the simulated chip in sim/.
#include "board/board.h"
#include "board/host/host.h"
#include "sim/clock.h"
#include "sim/dac.h"
#include "sim/gpio.h"
#include "sim/pwm.h"
#include "sim/spi.h"

using board_host::kAccessNs;

namespace {
// The settings last requested for a pin. The level is kept apart from the mode, so one written
// while the pin is an input takes effect once it is configured as an output.
struct PinCfg {
    BoardPinMode mode = BoardPinMode::Off;
    BoardPull pull = BoardPull::None;
    int out = 0;
};
PinCfg g_cfg[sim::kPinCount + 1];

// The chip's own output stage and pull resistor on the pin, as one driver.
void Apply(int pin) {
    const PinCfg &c = g_cfg[pin];
    sim::Drive d = sim::Drive::None;
    // An open-drain pin whose level is 1 falls through to the last branch, so it is released to
    // its pull: Up gives WeakHigh, None leaves it undriven. Off and Analog get no drive whatever
    // their pull.
    if (c.mode == BoardPinMode::Output)
        d = c.out ? sim::Drive::High : sim::Drive::Low;
    else if (c.mode == BoardPinMode::OpenDrain && !c.out)
        d = sim::Drive::Low;
    else if (c.mode != BoardPinMode::Off && c.mode != BoardPinMode::Analog)
        d = c.pull == BoardPull::Up ? sim::Drive::WeakHigh
            : c.pull == BoardPull::Down ? sim::Drive::WeakLow
                                        : sim::Drive::None;
    sim::PinSetDrive(pin, 0, d);
}
} // namespace

bool board_pin_exists(int pin) { return sim::PinExists(pin); }

void board_pin_config(int pin, BoardPinMode mode, BoardPull pull) {
    if (!sim::PinExists(pin)) return;
    g_cfg[pin].mode = mode;
    g_cfg[pin].pull = pull;
    Apply(pin);
    sim::Step(kAccessNs);
}

void board_pin_write(int pin, int level) {
    if (!sim::PinExists(pin)) return;
    // Any nonzero level is stored as 1, because board_pin_toggle flips the value with an XOR of 1.
    g_cfg[pin].out = level ? 1 : 0;
    Apply(pin);
    sim::Step(kAccessNs);
}

int board_pin_read(int pin) {
    // Time moves before the sample, so events that fall due in the step can change the level
    // returned.
    sim::Step(kAccessNs);
    return sim::PinLevel(pin) > 0 ? 1 : 0;
}

double board_pin_volts(int pin) {
    sim::Step(kAccessNs);
    return sim::PinVolts(pin);
}

void board_spi_open(int bus, uint32_t hz, int mode, int bits) {
    if (bus >= 1 && bus <= 3) { // the bus's pins go over to the SPI peripheral
        const int *p = BOARD_SPI_PINS[bus - 1];
        board_pin_config(p[0], BoardPinMode::Off, BoardPull::None);
        board_pin_config(p[1], BoardPinMode::Input, BoardPull::Up);
        board_pin_config(p[2], BoardPinMode::Off, BoardPull::None);
        sim::SpiSetPins(bus, p[0], p[1], p[2]);
    }
    sim::SpiOpen(bus, hz, mode, bits);
}
void board_spi_close(int bus) { sim::SpiClose(bus); }
void board_spi_transfer(int bus, const uint8_t *tx, uint8_t *rx, uint32_t n) {
    int bits = sim::SpiBus(bus).bits;
    uint32_t step = bits > 8 ? 2 : 1;
    // n counts frames, not bytes. Above 8 bits a frame takes two bytes, high byte first, so n = 3
    // runs i = 0, 2, 4 and each buffer given needs 6 bytes. A null tx sends zeros and a null rx
    // drops what arrives.
    for (uint32_t i = 0; i + step <= n * step; i += step) {
        uint32_t out = 0;
        if (tx) out = step == 2 ? (uint32_t)(tx[i] << 8 | tx[i + 1]) : tx[i];
        uint32_t in = sim::SpiExchange(bus, out);
        if (rx) {
            if (step == 2) {
                rx[i] = (uint8_t)(in >> 8);
                rx[i + 1] = (uint8_t)in;
            } else {
                rx[i] = (uint8_t)in;
            }
        }
    }
}

void board_dac_enable(int ch, bool on) { sim::DacEnable(ch, on); }
void board_dac_write(int ch, uint32_t code) {
    sim::DacWrite(ch, code);
    sim::Step(kAccessNs);
}

void board_pin_toggle(int pin) {
    if (!sim::PinExists(pin)) return;
    g_cfg[pin].out ^= 1;
    Apply(pin);
    sim::Step(kAccessNs);
}

uint32_t board_pin_edges(int pin) {
    sim::Step(kAccessNs);
    return sim::PinRisingEdges(pin);
}

// The ADC's reference is the board's 3.3 V; pin 0 converts the internal reference (1.216 V).
uint32_t board_adc_read(int pin) {
    double v = pin == 0 ? 1.216 : sim::PinVolts(pin);
    sim::Step(kAccessNs);
    // The internal reference gives 1.216 / 3.3 * 4096 = 1509.3, cut to 1509. A full 3.3 V gives
    // 4096, one past the 12-bit range, so it is held at 4095.
    double code = v / 3.3 * 4096;
    return code < 0 ? 0 : code > 4095 ? 4095 : (uint32_t)code;
}

void board_pwm_start(int ch, double hz, const double duty[4]) {
    if (ch < 1 || ch > 2 || !(hz > 0)) return;
    sim::Time period = (sim::Time)(1e9 / hz + 0.5);
    long long high[4];
    // At 1000 Hz the period is 1000000 ns, so a duty of 25 percent gives 250000. A negative duty
    // is passed on as -1 instead of a length.
    for (int i = 0; i < 4; i++) high[i] = duty[i] < 0 ? -1 : (long long)(period * duty[i] / 100 + 0.5);
    sim::PwmStart(ch, BOARD_PWM_PINS[ch - 1], period, high);
    sim::Step(kAccessNs);
}

void board_pwm_stop(int ch) {
    sim::PwmStop(ch);
    sim::Step(kAccessNs);
}
