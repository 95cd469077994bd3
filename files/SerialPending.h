// SerialPending.h - what the serial ports take from the tick, the BASIC interrupt poll and the
// pin table, declared as those subsystems declare it, with weak stand-ins until they are linked.
#pragma once
#include "core/Ostrel.h"

#define SERIAL_WEAK __attribute__((weak))
SERIAL_WEAK int InterruptUsed;
SERIAL_WEAK unsigned char *com1_interrupt, *com2_interrupt;
SERIAL_WEAK int com1_ilevel, com2_ilevel;
SERIAL_WEAK unsigned char *GetIntAddress(unsigned char *p) {
    p = skipspace(p);
    if (isnamestart(*p)) {
        int i = FindSubFun(p, 0);
        if (i >= 0) return subfun[i];
        return findlabel(p);
    }
    return findline((int)getinteger(p), 1);
}
constexpr int EXT_NOT_CONFIG = 0, EXT_COM_RESERVED = 100;
constexpr int CP_CHECKQUIET = 1, CP_IGNORE_INUSE = 2, CP_IGNORE_RESERVED = 4;
SERIAL_WEAK int CheckPin(int, int) { return 0; }
SERIAL_WEAK void ExtCfg(int, int, int) {}
