// gpio.h - the pins of the simulated STM32H743, the nets they form and what drives them.
//
// Pins joined by a `wire` in board.json form one net; an unjoined pin is a net of its own. Each
// net has a level that its drivers decide: the chip's own output stages and pulls (driver 0 of
// each pin, set by board_pin_* in board/host) and the device models (each with driver ids of its
// own). Strong drivers (push-pull, device outputs, open drain pulling low) beat weak ones (pull
// resistors); two strong drivers that disagree give an unknown level (-1, logged once per net);
// a net nobody drives keeps its last level. Every change is an event at the virtual time it
// happens, seen by the watchers, the edge counters and the waveform trace.
#pragma once
#include "sim/clock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

constexpr int kPinCount = 144;
enum class Drive : uint8_t { None, Low, High, WeakLow, WeakHigh };

bool PinExists(int pin);
int PinLevel(int pin); // 0, 1, or -1 when strong drivers disagree
bool PinDriven(int pin); // something drives the pin's net (false: floating, "z" in the trace)
bool PinWired(int pin);  // the pin's net reaches another pin (a wire, or a closed switch)
void PinSetDrive(int pin, int driver, Drive d); // driver: any id a device keeps for itself
int NewDriverId();
// Called after a pin's level changes (at Now(), with the new level).
void PinWatch(int pin, std::function<void(int pin, int level)> fn);
void PinSetVolts(int pin, double volts); // an analog source on a pin's net (it drives the net)
double PinVolts(int pin);
uint32_t PinRisingEdges(int pin); // 0 to 1 changes of the pin's level since power-up
void PinJoin(const std::vector<int> &pins); // one net from several (a wire)
// A switch between two pins (a key of a keypad): while on, their nets take one level.
void PinConnect(int a, int b, bool on);
void GpioReset(); // system reset: the chip's own drivers released, devices keep theirs

// The wiring of board.json that belongs to the pins (`wire`, `voltage`, `pulses`), and the
// waveform trace when `vcd` is not empty. False with a message when the trace cannot be opened.
bool GpioAttach(const std::string &vcd, std::string *err);

} // namespace sim
