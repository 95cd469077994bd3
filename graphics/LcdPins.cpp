// LcdPins.cpp - the panel's pins in the pin table: the check OPTION LCDPANEL makes and the
// reservation at start-up. Until the pin table is linked in, a pin is good when it is one of the
// package's 144 pins, and a reservation has nothing to record.
#include "graphics/Graphics.h"

#include "core/Ostrel.h"

void LcdCheckPin(int pin) {
    if (pin < 1 || pin > 144) error("Pin % is invalid", pin);
}

void LcdReservePin(int) {}
