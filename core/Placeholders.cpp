// Placeholders.cpp - keyword handlers and hooks whose subsystems are not built yet. Each raises
// an error (or, for a hook, does the neutral thing). They are weak: the real handler, when its
// subsystem is linked, takes the place of the placeholder (the firmware is linked whole).
#include "core/Handlers.h"
#include "core/Ostrel.h"

#include <cstring>

#define NOT_YET(n) \
    __attribute__((weak)) void n() { error("Not implemented"); }

OSTREL_CMD_HANDLERS(NOT_YET)
OSTREL_FUN_HANDLERS(NOT_YET)
OSTREL_OP_HANDLERS(NOT_YET)

#define WEAK __attribute__((weak))
// subroutines and functions of the stored program
WEAK int FindSubFun(unsigned char *, int) { return -1; }
WEAK void DefinedSubFun(int, unsigned char *, int, double *, int64_t *, unsigned char **, int *) {
    error("Not implemented");
}
WEAK void PrepareProgram(int) {}
// BASIC interrupts
WEAK void check_interrupt() {}
// sound
WEAK void audio_poll() {}
WEAK void CloseAllAudio() {}
// listing: until LIST exists, a stored line is shown without its keywords expanded
WEAK void llist(unsigned char *b, unsigned char *p) {
    p += 3;
    while (*p) {
        *b++ = (*p >= 0x20 && *p < 0x7F) ? *p : ' ';
        p++;
    }
    *b = 0;
}
// devices on the pins let go of the program's variables and pins at a program reset
WEAK void ClearDevices() {}
