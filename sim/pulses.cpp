// pulses.cpp - a pulse source, the board.json part `pulses`: a generator output on one pin.
// Wire: `pin`, driven strongly, low from power-up. From `start` (ms) it gives pulses: high for
// `high_us`, then low for `low_us` (or a frequency `hz` with `duty` percent high, default 50),
// `count` of them (absent: for ever), and then stays low.
#include "sim/pulses.h"

#include "sim/clock.h"
#include "sim/gpio.h"

#include <cmath>

namespace sim {
namespace {
struct Source {
    Event ev;
    int pin, driver;
    Time high, low;
    long long left; // pulses still to give; < 0 for ever
    bool is_high;
};

void Fire(void *ctx) {
    Source &s = *static_cast<Source *>(ctx);
    if (s.is_high) {
        s.is_high = false;
        PinSetDrive(s.pin, s.driver, Drive::Low);
        if (s.left == 0) return;
        Schedule(&s.ev, Now() + s.low);
        return;
    }
    s.is_high = true;
    if (s.left > 0) s.left--;
    PinSetDrive(s.pin, s.driver, Drive::High);
    Schedule(&s.ev, Now() + s.high);
}
} // namespace

void PulsesAttach(const Json &dev, int pin) {
    Source &s = *new Source; // lives as long as the board
    s.pin = pin;
    s.driver = NewDriverId();
    double start = DeviceNumber(dev, "start", 0);
    if (start < 0) DeviceFail(dev, "\"start\" must not be negative");
    if (dev.contains("hz")) {
        double hz = DeviceNumber(dev, "hz");
        double duty = DeviceNumber(dev, "duty", 50);
        if (!(hz > 0 && hz <= 50e6)) DeviceFail(dev, "\"hz\" must be above 0 and at most 50000000");
        if (!(duty > 0 && duty < 100)) DeviceFail(dev, "\"duty\" must be above 0 and below 100");
        Time period = (Time)std::llround(1e9 / hz);
        s.high = (Time)std::llround(period * duty / 100);
        s.low = period - s.high;
    } else {
        double h = DeviceNumber(dev, "high_us"), l = DeviceNumber(dev, "low_us");
        if (!(h > 0) || !(l > 0)) DeviceFail(dev, "\"high_us\" and \"low_us\" must be above 0");
        s.high = (Time)std::llround(h * 1000);
        s.low = (Time)std::llround(l * 1000);
    }
    if (s.high == 0 || s.low == 0) DeviceFail(dev, "the pulses are shorter than a nanosecond");
    s.left = dev.contains("count") ? DeviceInt(dev, "count") : -1;
    if (dev.contains("count") && s.left < 0) DeviceFail(dev, "\"count\" must not be negative");
    s.is_high = false;
    PinSetDrive(pin, s.driver, Drive::Low);
    s.ev.fire = Fire;
    s.ev.ctx = &s;
    ClockRegister(&s.ev);
    if (s.left != 0) Schedule(&s.ev, (Time)std::llround(start * 1e6));
}

} // namespace sim
