// part.h - what the device models on the pins share: timers on the virtual clock, one-time
// warnings, and the list of parts built from board.json.
#pragma once
#include "sim/board_config.h"
#include "sim/clock.h"
#include "sim/gpio.h"

#include <functional>
#include <string>

namespace sim {

// A device's own timed happening: fires `fn` at a virtual time. Registered once, re-armed freely.
class PartTimer {
  public:
    explicit PartTimer(std::function<void()> fn) : fn_(std::move(fn)) {
        ev_.fire = [](void *c) { static_cast<PartTimer *>(c)->fn_(); };
        ev_.ctx = this;
        ClockRegister(&ev_);
    }
    PartTimer(const PartTimer &) = delete;
    PartTimer &operator=(const PartTimer &) = delete;
    void At(Time t) { Schedule(&ev_, t); }
    void In(Time d) { At(Now() + d); }
    void Stop() { Cancel(&ev_); }
    bool Armed() const { return ev_.when != kNever; }

  private:
    Event ev_;
    std::function<void()> fn_;
};

// A real part that is driven out of its timing simply does not answer; the user learns why once
// per part and kind of fault, on stderr.
void PartWarnOnce(const std::string &part, int pin, const std::string &what);

// Microseconds between two virtual times, as a double (device timings are checked in µs).
inline double Us(Time from, Time to) { return (double)(to - from) / (double)kMicrosecond; }

// Builds the device models that board.json lists.
void StartPinParts();
// One device of a kind from its board.json entry (the fields are in each model's file).
void StartDht22(const Json &dev);
void StartHcsr04(const Json &dev);
void StartDs18b20(const Json &dev);
void StartDs3231(const Json &dev);
void StartHd44780(const Json &dev);
void StartIrRemote(const Json &dev);
void StartIrReceiver(const Json &dev);
void StartKeypad(const Json &dev);
void StartXpt2046(const Json &dev); // the touch controller on the panel's bus
uint8_t OneWireCrc8(const uint8_t *p, int n); // the 1-Wire CRC8 (polynomial 0x8C, reflected)
// Text for --lcd: what a character display shows now (empty when there is none).
std::string LcdText();

} // namespace sim
