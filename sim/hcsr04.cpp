// hcsr04.cpp - an HC-SR04 ultrasonic range finder.
//
// Wires: `trig` (input) and `echo` (output; the same pin for a three-wire module). A trigger
// high for at least 10 µs starts a measurement at its falling edge: about 460 µs later the echo
// goes high for `cm` × 58 µs (sound there and back). The echo output drives both levels; on a
// shared pin it drives only while it answers. A shorter trigger is not answered.
#include "sim/part.h"

#include <memory>
#include <vector>

namespace sim {
namespace {

class Hcsr04 {
  public:
    Hcsr04(int trig, int echo, double cm)
        : trig_(trig), echo_(echo), drv_(NewDriverId()), cm_(cm), timer_([this] { Next(); }) {
        if (trig_ != echo_) PinSetDrive(echo_, drv_, Drive::Low);
        PinWatch(trig_, [this](int, int level) { Trig(level); });
    }

  private:
    void Trig(int level) {
        if (phase_ != 0) return; // busy with a measurement (or our own echo on a shared pin)
        if (level == 1) {
            rise_ = Now();
            high_ = true;
        } else if (high_) {
            high_ = false;
            if (Us(rise_, Now()) < 10) {
                PartWarnOnce("hcsr04", trig_, "trigger shorter than 10 us: no measurement");
                return;
            }
            phase_ = 1;
            if (trig_ == echo_) PinSetDrive(echo_, drv_, Drive::Low); // the module takes the line
            timer_.In(460 * kMicrosecond);
        }
    }
    void Next() {
        if (phase_ == 1) {
            phase_ = 2;
            PinSetDrive(echo_, drv_, Drive::High);
            timer_.In((Time)(cm_ * 58.0 * (double)kMicrosecond));
        } else if (phase_ == 2) {
            PinSetDrive(echo_, drv_, Drive::Low);
            phase_ = trig_ == echo_ ? 3 : 0;
            if (phase_ == 3) timer_.In(200 * kMicrosecond); // then gives a shared line back
        } else {
            PinSetDrive(echo_, drv_, Drive::None);
            phase_ = 0;
        }
    }

    int trig_, echo_, drv_;
    double cm_;
    int phase_ = 0; // 0 idle, 1 waiting to echo, 2 echo high, 3 holding a shared line low
    bool high_ = false;
    Time rise_ = 0;
    PartTimer timer_;
};

std::vector<std::unique_ptr<Hcsr04>> g_parts;
} // namespace

void StartHcsr04(const Json &dev) {
    int trig = DeviceInt(dev, "trig");
    g_parts.push_back(
        std::make_unique<Hcsr04>(trig, DeviceInt(dev, "echo", trig), DeviceNumber(dev, "cm")));
}

} // namespace sim
