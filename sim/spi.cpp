// spi.cpp - SPI buses: frames go to the selected devices; the time a frame takes on the wire
// is charged to the virtual clock.
#include "sim/spi.h"

#include "sim/clock.h"
#include "sim/gpio.h"

#include <array>
#include <vector>

namespace sim {
namespace {
constexpr int kBuses = 3;
std::array<SpiBusState, kBuses + 1> g_bus;
std::array<std::vector<SpiDevice *>, kBuses + 1> g_devs;
struct BusPins {
    int mosi = 0, miso = 0, sck = 0, drv = 0;
};
std::array<BusPins, kBuses + 1> g_pins;
bool Valid(int bus) { return bus >= 1 && bus <= kBuses; }
} // namespace

void SpiAttach(int bus, SpiDevice *dev) {
    if (Valid(bus)) g_devs[bus].push_back(dev);
}
const SpiBusState &SpiBus(int bus) { return g_bus[Valid(bus) ? bus : 0]; }
void SpiSetPins(int bus, int mosi, int miso, int sck) {
    if (!Valid(bus)) return;
    BusPins &p = g_pins[bus];
    if (!p.drv) p.drv = NewDriverId();
    p.mosi = mosi, p.miso = miso, p.sck = sck;
}
void SpiOpen(int bus, uint32_t hz, int mode, int bits) {
    if (!Valid(bus)) return;
    g_bus[bus] = {true, hz ? hz : 1000000, mode, bits};
    const BusPins &p = g_pins[bus];
    if (p.drv) { // the clock idles at its polarity
        PinSetDrive(p.sck, p.drv, (mode & 2) ? Drive::High : Drive::Low);
        PinSetDrive(p.mosi, p.drv, Drive::Low);
    }
}
void SpiClose(int bus) {
    if (!Valid(bus)) return;
    g_bus[bus].open = false;
    const BusPins &p = g_pins[bus];
    if (p.drv) {
        PinSetDrive(p.sck, p.drv, Drive::None);
        PinSetDrive(p.mosi, p.drv, Drive::None);
    }
}
namespace {
// One frame on the pins, most significant bit first, in the bus's clock mode.
uint32_t PinFrame(const SpiBusState &b, const BusPins &p, uint32_t out) {
    Time half = (Time)(500000000ull / b.hz);
    bool cpol = b.mode & 2, cpha = b.mode & 1;
    auto sck = [&](bool active) { PinSetDrive(p.sck, p.drv, (active != cpol) ? Drive::High : Drive::Low); };
    uint32_t in = 0;
    for (int i = b.bits - 1; i >= 0; i--) {
        Drive d = (out >> i) & 1 ? Drive::High : Drive::Low;
        if (cpha) sck(true);
        PinSetDrive(p.mosi, p.drv, d);
        Step(half);
        sck(!cpha);
        in = in << 1 | (PinLevel(p.miso) > 0 ? 1u : 0u);
        Step(half);
        if (!cpha) sck(false);
    }
    sck(false);
    return in;
}
} // namespace
uint32_t SpiExchange(int bus, uint32_t out) {
    if (!Valid(bus)) return 0;
    const SpiBusState &b = g_bus[bus];
    uint32_t mask = b.bits >= 32 ? 0xFFFFFFFFu : ((1u << b.bits) - 1);
    uint32_t in = mask; // an undriven MISO reads high
    bool any = false;
    for (SpiDevice *d : g_devs[bus])
        if (d->Selected()) in &= d->Exchange(out & mask), any = true;
    // With no device selected the frame goes out on the pins, bit by bit, only where a wire can
    // bring it back to the input: costly, and a bus with nothing on it reads all ones anyway.
    if (!any && b.open && b.hz && g_pins[bus].drv && PinWired(g_pins[bus].miso))
        return PinFrame(b, g_pins[bus], out & mask) & mask;
    if (b.open && b.hz) Step((Time)b.bits * 1000000000ull / b.hz);
    return in & mask;
}
void SpiReset() {
    for (auto &b : g_bus) b = {};
}

} // namespace sim
