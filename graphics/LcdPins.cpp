// LcdPins.cpp - the panel's pins in the pin table: the check OPTION LCDPANEL makes (a pin the
// panel may share with nothing else) and the reservation at start-up, after which SETPIN and
// the other pin users refuse them.
#include "graphics/Graphics.h"

#include "core/Ostrel.h"
#include "io/Pins.h"
#include "storage/Flash.h"

void LcdCheckPin(int pin) {
    // the panel configured now holds its own pins since start-up: giving them again (a new
    // orientation, another controller) is no clash
    bool own = Option.DisplayType && (pin == Option.LcdDC || pin == Option.LcdReset || pin == Option.LcdCS);
    CheckPin(pin, CP_IGNORE_INUSE | (own ? CP_IGNORE_BOOTRES | CP_IGNORE_RESERVED : 0));
}

void LcdReservePin(int pin) { ExtCfg(pin, EXT_BOOT_RESERVED, 0); }
