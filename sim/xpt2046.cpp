// xpt2046.cpp - a resistive touch screen with its XPT2046 (ADS7846-type) controller on the
// panel's SPI bus.
//
// Wires: the bus (MOSI, MISO, clock), `cs` (low selects the controller) and `irq` (PENIRQ: pulled
// low while the glass is pressed, else released to the controller's own weak pull-up). A byte
// with its top bit set is a control byte: bits 6-4 pick the channel, bit 3 asks for 8 instead of
// 12 bits. The conversion shifts out in the next two bytes, most significant bit first, after one
// busy clock: ((first & 0x7F) << 5) | (second >> 3). Channel 1 (control 0x90) reads the plate
// wired along the glass's x, channel 5 (0xD0) the one along y; `swap_xy` crosses them, as a panel
// mounted turned does. A raw reading is raw_x0 + x * raw_dx (raw_y0 + y * raw_dy), limited to
// 0-4095; unpressed, both read 0. x and y are pixels of the panel's picture.
// `touches`: [{at, ms, x, y}]: pressed at (x, y) from `at` for `ms` milliseconds (default 100).
// In the window the mouse is the finger: the left button down presses at that pixel.
#include "sim/part.h"
#include "sim/spi.h"
#include "sim/tft.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace sim {
namespace {

struct Touch {
    Time at, until;
    int x, y;
};

class Xpt2046 : public SpiDevice {
  public:
    Xpt2046(int cs, int irq, int x0, int dx, int y0, int dy, bool swap, std::vector<Touch> t)
        : cs_(cs), irq_(irq), drv_(NewDriverId()), x0_(x0), dx_(dx), y0_(y0), dy_(dy), swap_(swap),
          touches_(std::move(t)), timer_([this] { Update(); }) {
        Release();
        Update();
    }

    bool Selected() override {
        bool sel = PinLevel(cs_) == 0;
        if (!sel) nout_ = 0; // deselecting ends a conversion
        return sel;
    }

    uint32_t Exchange(uint32_t out) override {
        uint32_t back = 0;
        if (nout_ > 0) back = out_[2 - nout_--];
        if (out & 0x80) Convert((uint8_t)out);
        return back;
    }

    void Mouse(bool down, int x, int y) {
        if (down == mouse_ && (!down || (x == mx_ && y == my_))) return;
        mouse_ = down;
        mx_ = x;
        my_ = y;
        Output();
    }

  private:
    // the scripted touches: find the one in force now and arm the next change
    void Update() {
        Time now = Now(), next = kNever;
        script_ = nullptr;
        for (const Touch &t : touches_) {
            if (now >= t.at && now < t.until) script_ = &t;
            if (t.at > now) next = std::min(next, t.at);
            if (t.until > now) next = std::min(next, t.until);
        }
        Output();
        if (next != kNever) timer_.At(next);
    }

    bool Pressed(int *x, int *y) const {
        if (script_) {
            *x = script_->x;
            *y = script_->y;
            return true;
        }
        *x = mx_;
        *y = my_;
        return mouse_;
    }

    void Output() {
        int x, y;
        if (Pressed(&x, &y)) PinSetDrive(irq_, drv_, Drive::Low);
        else Release();
    }
    void Release() { PinSetDrive(irq_, drv_, Drive::WeakHigh); }

    void Convert(uint8_t cmd) {
        int ch = (cmd >> 4) & 7;
        int x, y, v = 0;
        if (Pressed(&x, &y)) {
            if (swap_) std::swap(x, y);
            if (ch == 1) v = x0_ + x * dx_;
            else if (ch == 5) v = y0_ + y * dy_;
            else if (ch == 3) v = 400; // Z1: a firm press
            else if (ch == 4) v = 3600; // Z2
            v = std::clamp(v, 0, 4095);
        }
        if (cmd & 0x08) v = (v >> 4) << 4; // 8-bit mode: the low bits read 0
        out_[0] = (uint8_t)((v >> 5) & 0x7F);
        out_[1] = (uint8_t)((v << 3) & 0xF8);
        nout_ = 2;
    }

    int cs_, irq_, drv_;
    int x0_, dx_, y0_, dy_;
    bool swap_;
    std::vector<Touch> touches_;
    const Touch *script_ = nullptr;
    bool mouse_ = false;
    int mx_ = 0, my_ = 0;
    uint8_t out_[2] = {};
    int nout_ = 0;
    PartTimer timer_;
};

std::vector<std::unique_ptr<Xpt2046>> g_touch;

void PollMouse() {
    int x, y;
    bool down = TftMouse(&x, &y);
    for (auto &t : g_touch) t->Mouse(down, x, y);
}

} // namespace

void StartXpt2046(const Json &dev) {
    int cs = DeviceInt(dev, "cs"), irq = DeviceInt(dev, "irq");
    for (int pin : {cs, irq})
        if (!PinExists(pin)) DeviceFail(dev, "no pin " + std::to_string(pin));
    bool swap = false;
    if (dev.contains("swap_xy")) {
        if (!dev["swap_xy"].is_boolean()) DeviceFail(dev, "swap_xy is true or false");
        swap = dev["swap_xy"].get<bool>();
    }
    std::vector<Touch> touches;
    if (dev.contains("touches")) {
        if (!dev["touches"].is_array()) DeviceFail(dev, "\"touches\" must be a list");
        for (const Json &t : dev["touches"]) {
            if (!t.is_object()) DeviceFail(dev, "a touch is {at, ms, x, y}");
            double at = DeviceNumber(t, "at"), ms = DeviceNumber(t, "ms", 100);
            if (at < 0 || ms <= 0) DeviceFail(dev, "a touch needs at >= 0 and ms > 0");
            Time from = (Time)(at * (double)kMillisecond);
            touches.push_back({from, from + (Time)(ms * (double)kMillisecond), DeviceInt(t, "x"),
                               DeviceInt(t, "y")});
        }
    }
    g_touch.push_back(std::make_unique<Xpt2046>(
        cs, irq, DeviceInt(dev, "raw_x0", 200), DeviceInt(dev, "raw_dx", 11),
        DeviceInt(dev, "raw_y0", 200), DeviceInt(dev, "raw_dy", 11), swap, std::move(touches)));
    SpiAttach(kTftBus, g_touch.back().get());
    if (g_touch.size() == 1) AddPollHook(PollMouse);
}

} // namespace sim
