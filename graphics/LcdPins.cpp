// LcdPins.cpp - the panel's pins in the pin table: the check OPTION LCDPANEL makes (a pin the
// panel may share with nothing else) and the reservation at start-up, after which SETPIN and
// the other pin users refuse them.
#include "graphics/Graphics.h"

#include "core/Ostrel.h"
#include "io/Pins.h"

void LcdCheckPin(int pin) { CheckPin(pin, CP_IGNORE_INUSE); }

void LcdReservePin(int pin) { ExtCfg(pin, EXT_BOOT_RESERVED, 0); }
