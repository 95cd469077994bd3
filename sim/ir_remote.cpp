// ir_remote.cpp - an infrared remote control as a receiver module sees it, and a receiver
// module that demodulates what an IR LED on a pin sends.
//
// `ir_remote` wires: `pin` (the receiver module's demodulated output: high when idle, low while
// a carrier burst arrives). `protocol`: `sirc12`, `sirc15`, `sirc20` (a 2.4 ms start burst, then
// per bit 0.6 ms of space and a burst of 1.2 ms for a 1 or 0.6 ms for a 0, least significant
// first: 7 key bits, then 5 device bits, 8 for sirc15, 5 device and 8 extended bits for sirc20;
// the frame repeats every `period` ms, default 45, while the key is held) or `nec` (9 ms burst,
// 4.5 ms space, 32 bits of 562.5 µs bursts followed by 562.5 µs (0) or 1687.5 µs (1) of space,
// least significant first: an 8-bit device and its complement, or a 16-bit device, then the key
// and its complement, and a closing burst; a held key sends repeat codes, 9 ms burst, 2.25 ms
// space and a burst, every `period` ms, default 108). `presses`: [{at, device, key, ms}], the
// key held for `ms` (default: one frame).
//
// `ir_receiver` wires: `led` (watched: every edge is carrier) and `out` (low while carrier
// arrives, high again 100 µs after the last edge).
#include "sim/part.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace sim {
namespace {

class IrRemote {
  public:
    IrRemote(int pin, std::vector<std::pair<Time, int>> edges)
        : pin_(pin), drv_(NewDriverId()), edges_(std::move(edges)), timer_([this] { Next(); }) {
        PinSetDrive(pin_, drv_, Drive::High);
        if (!edges_.empty()) timer_.At(edges_[0].first);
    }

  private:
    void Next() {
        while (i_ < edges_.size() && edges_[i_].first <= Now()) {
            PinSetDrive(pin_, drv_, edges_[i_].second ? Drive::High : Drive::Low);
            i_++;
        }
        if (i_ < edges_.size()) timer_.At(edges_[i_].first);
    }
    int pin_, drv_;
    std::vector<std::pair<Time, int>> edges_;
    size_t i_ = 0;
    PartTimer timer_;
};

class IrReceiver {
  public:
    IrReceiver(int led, int out) : out_(out), drv_(NewDriverId()), timer_([this] { Quiet(); }) {
        PinSetDrive(out_, drv_, Drive::High);
        PinWatch(led, [this](int, int) { Carrier(); });
    }

  private:
    void Carrier() {
        PinSetDrive(out_, drv_, Drive::Low);
        timer_.In(100 * kMicrosecond);
    }
    void Quiet() { PinSetDrive(out_, drv_, Drive::High); }
    int out_, drv_;
    PartTimer timer_;
};

std::vector<std::unique_ptr<IrRemote>> g_remotes;
std::vector<std::unique_ptr<IrReceiver>> g_receivers;

// Builds the demodulated waveform: bursts are low, spaces high.
struct Wave {
    std::vector<std::pair<Time, int>> edges;
    Time t = 0;
    void Burst(double us) {
        edges.push_back({t, 0});
        t += (Time)(us * (double)kMicrosecond);
        edges.push_back({t, 1});
    }
    void Space(double us) { t += (Time)(us * (double)kMicrosecond); }
};

void SircFrame(Wave &w, int bits, int device, int key) {
    w.Burst(2400);
    uint32_t word;
    if (bits == 20) word = (uint32_t)(key & 0x7F) | (uint32_t)(device & 0x1F) << 7 | (uint32_t)((device >> 5) & 0xFF) << 12;
    else word = (uint32_t)(key & 0x7F) | (uint32_t)device << 7;
    for (int i = 0; i < bits; i++) {
        w.Space(600);
        w.Burst((word >> i) & 1 ? 1200 : 600);
    }
}

void NecFrame(Wave &w, int device, int key) {
    w.Burst(9000);
    w.Space(4500);
    uint32_t addr = device <= 0xFF ? (uint32_t)(device | (~device & 0xFF) << 8) : (uint32_t)(device & 0xFFFF);
    uint32_t word = addr | (uint32_t)(key & 0xFF) << 16 | (uint32_t)(~key & 0xFF) << 24;
    for (int i = 0; i < 32; i++) {
        w.Burst(562.5);
        w.Space((word >> i) & 1 ? 1687.5 : 562.5);
    }
    w.Burst(562.5);
}
} // namespace

void StartIrRemote(const Json &dev) {
    std::string proto = DeviceString(dev, "protocol", "sirc12");
    int bits = proto == "sirc12" ? 12 : proto == "sirc15" ? 15 : proto == "sirc20" ? 20 : proto == "nec" ? 32 : 0;
    if (!bits) DeviceFail(dev, "\"protocol\" must be sirc12, sirc15, sirc20 or nec");
    double period = DeviceNumber(dev, "period", bits == 32 ? 108.0 : 45.0);
    Wave w;
    if (dev.contains("presses")) {
        if (!dev["presses"].is_array()) DeviceFail(dev, "\"presses\" must be a list");
        std::vector<const Json *> presses;
        for (const Json &p : dev["presses"]) presses.push_back(&p);
        std::sort(presses.begin(), presses.end(), [](const Json *a, const Json *b) {
            return a->value("at", 0.0) < b->value("at", 0.0);
        });
        for (const Json *p : presses) {
            Time at = (Time)(DeviceNumber(*p, "at") * (double)kMillisecond);
            int device = DeviceInt(*p, "device"), key = DeviceInt(*p, "key");
            Time hold = (Time)(DeviceNumber(*p, "ms", 0) * (double)kMillisecond);
            if (at < w.t) DeviceFail(dev, "presses overlap");
            int maxdev = bits == 12 ? 31 : bits == 15 ? 255 : bits == 20 ? 8191 : 65535;
            if (device < 0 || device > maxdev || key < 0 || key > (bits == 32 ? 255 : 127))
                DeviceFail(dev, "a press's device or key is out of range for " + proto);
            Time p_ns = (Time)(period * (double)kMillisecond);
            for (Time start = at; start == at || start < at + hold; start += p_ns) {
                w.t = start;
                if (bits != 32) SircFrame(w, bits, device, key);
                else if (start == at) NecFrame(w, device, key);
                else {
                    w.Burst(9000);
                    w.Space(2250);
                    w.Burst(562.5);
                }
            }
        }
    }
    g_remotes.push_back(std::make_unique<IrRemote>(DeviceInt(dev, "pin"), std::move(w.edges)));
}

void StartIrReceiver(const Json &dev) {
    g_receivers.push_back(std::make_unique<IrReceiver>(DeviceInt(dev, "led"), DeviceInt(dev, "out")));
}

} // namespace sim
