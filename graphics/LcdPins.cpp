// LcdPins.cpp - the panel's pins in the pin table: the check OPTION LCDPANEL makes and the
// reservation at start-up. Until the pin table exists a pin is good when the package has a
// GPIO there, and a reservation has nothing to record.
#include "graphics/Graphics.h"

#include "board/board.h"
#include "core/Ostrel.h"

void LcdCheckPin(int pin) {
    if (!board_pin_exists(pin)) error("Pin % is invalid", pin);
}

void LcdReservePin(int) {}
