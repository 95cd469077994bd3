// gpio.cpp - pin levels resolved from their drivers: strong beats weak, disagreeing strong
// drivers give -1 (unknown), an undriven pin keeps its last level.
#include "sim/gpio.h"

#include <array>
#include <map>
#include <vector>

namespace sim {
namespace {
struct Pin {
    std::map<int, Drive> drivers;
    int level = 0;
    double volts = 0;
    bool has_volts = false;
    std::vector<std::function<void(int, int)>> watchers;
};
std::array<Pin, kPinCount + 1> g_pins;
int g_next_driver = 1; // 0 is the chip's own output stage
} // namespace

bool PinExists(int pin) { return pin >= 1 && pin <= kPinCount; }
int NewDriverId() { return g_next_driver++; }

static int Resolve(const Pin &p) {
    bool hi = false, lo = false, whi = false, wlo = false;
    for (auto &[id, d] : p.drivers) {
        hi |= d == Drive::High;
        lo |= d == Drive::Low;
        whi |= d == Drive::WeakHigh;
        wlo |= d == Drive::WeakLow;
    }
    if (hi && lo) return -1;
    if (hi) return 1;
    if (lo) return 0;
    if (whi && !wlo) return 1;
    if (wlo && !whi) return 0;
    return p.level; // floating: keeps its last level
}

int PinLevel(int pin) { return PinExists(pin) ? g_pins[pin].level : 0; }

void PinSetDrive(int pin, int driver, Drive d) {
    if (!PinExists(pin)) return;
    Pin &p = g_pins[pin];
    if (d == Drive::None)
        p.drivers.erase(driver);
    else
        p.drivers[driver] = d;
    int nl = Resolve(p);
    if (nl == p.level) return;
    p.level = nl;
    for (auto &w : p.watchers) w(pin, nl);
}

void PinWatch(int pin, std::function<void(int, int)> fn) {
    if (PinExists(pin)) g_pins[pin].watchers.push_back(std::move(fn));
}

void PinSetVolts(int pin, double volts) {
    if (!PinExists(pin)) return;
    g_pins[pin].volts = volts;
    g_pins[pin].has_volts = true;
}
double PinVolts(int pin) {
    if (!PinExists(pin)) return 0;
    const Pin &p = g_pins[pin];
    return p.has_volts ? p.volts : (p.level > 0 ? 3.3 : 0.0);
}

void GpioReset() {
    for (int i = 1; i <= kPinCount; i++) PinSetDrive(i, 0, Drive::None);
}

} // namespace sim
