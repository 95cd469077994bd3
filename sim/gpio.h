// gpio.h - the pins of the simulated STM32H743 and what drives them.
//
// Each pin has a level that its own output stage and the device models attached to it drive.
// A device model drives a pin through a driver id of its own and watches pins for changes; the
// firmware's side is board_pin_* (board/host). Every change is an event at the virtual time it
// happens.
#pragma once
#include "sim/clock.h"

#include <cstdint>
#include <functional>

namespace sim {

constexpr int kPinCount = 144;
enum class Drive : uint8_t { None, Low, High, WeakLow, WeakHigh };

bool PinExists(int pin);
int PinLevel(int pin); // 0, 1, or -1 when strong drivers disagree
void PinSetDrive(int pin, int driver, Drive d); // driver: any id a device keeps for itself
int NewDriverId();
// Called after a pin's level changes (old and new level, at Now()).
void PinWatch(int pin, std::function<void(int pin, int level)> fn);
void PinSetVolts(int pin, double volts); // an analog source on a pin
double PinVolts(int pin);
void GpioReset(); // system reset: the chip's own drivers released, devices keep theirs

} // namespace sim
