// spi.cpp - SPI buses: frames go to the selected devices; the time a frame takes on the wire
// is charged to the virtual clock.
#include "sim/spi.h"

#include "sim/clock.h"

#include <array>
#include <vector>

namespace sim {
namespace {
constexpr int kBuses = 3;
std::array<SpiBusState, kBuses + 1> g_bus;
std::array<std::vector<SpiDevice *>, kBuses + 1> g_devs;
bool Valid(int bus) { return bus >= 1 && bus <= kBuses; }
} // namespace

void SpiAttach(int bus, SpiDevice *dev) {
    if (Valid(bus)) g_devs[bus].push_back(dev);
}
const SpiBusState &SpiBus(int bus) { return g_bus[Valid(bus) ? bus : 0]; }
void SpiOpen(int bus, uint32_t hz, int mode, int bits) {
    if (Valid(bus)) g_bus[bus] = {true, hz ? hz : 1000000, mode, bits};
}
void SpiClose(int bus) {
    if (Valid(bus)) g_bus[bus].open = false;
}
uint32_t SpiExchange(int bus, uint32_t out) {
    if (!Valid(bus)) return 0;
    const SpiBusState &b = g_bus[bus];
    uint32_t mask = b.bits >= 32 ? 0xFFFFFFFFu : ((1u << b.bits) - 1);
    uint32_t in = mask; // an undriven MISO reads high
    for (SpiDevice *d : g_devs[bus])
        if (d->Selected()) in &= d->Exchange(out & mask);
    if (b.open && b.hz) Step((Time)b.bits * 1000000000ull / b.hz);
    return in & mask;
}
void SpiReset() {
    for (auto &b : g_bus) b = {};
}

} // namespace sim
