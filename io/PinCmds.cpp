// PinCmds.cpp - SETPIN, PIN( ) and PORT( ), as statements and as functions.
#include "core/Ostrel.h"
#include "io/Pins.h"
#include "storage/Flash.h"
#include "timing/Timers.h"

#include <cstdint>
#include <cstring>

namespace {

// Configures pins and reads or writes them singly or as groups for the SETPIN, PIN and PORT
// statements and functions. The commands parse and check their arguments here, then leave the
// hardware work to ExtCfg, ExtSet and ExtInp. The assignment forms first pass through
// SplitAssignment, which separates the bracketed arguments from the value; both PORT forms share
// PortPins for their pin list. SETPIN also fills the interrupt table that is polled later.
constexpr int kMaxPortPairs = 144;

bool Word(unsigned char *p, const char *w) { return checkstring(p, w) != nullptr; }

bool Usable(int64_t pin) { return pin >= 1 && pin <= NBRPINS && !(PinDef[pin].mode & UNUSED); }

// A statement's bracketed arguments (cmdline starts after the opening bracket): *args becomes a
// copy of the text up to the closing bracket; the value after the "=" that must follow is
// returned.
unsigned char *SplitAssignment(unsigned char **args) {
    // Starts at 1 because the opening bracket is already consumed. Function tokens count as
    // openings since they contain their own bracket, and brackets inside quotes are ignored.
    int level = 1;
    bool instr = false;
    unsigned char *p = *args;
    for (;; p++) {
        if (*p == 0) error("Invalid syntax");
        if (*p == '"') instr = !instr;
        if (instr) continue;
        if (*p == '(' || isfuntoken(*p)) level++;
        else if (*p == ')' && --level == 0) break;
    }
    size_t n = (size_t)(p - *args);
    unsigned char *copy = (unsigned char *)GetTempMemory((int)n + 1);
    memcpy(copy, *args, n);
    copy[n] = 0;
    *args = copy;
    p = skipspace(p + 1);
    // The "=" must be followed by something other than spaces, or there would be no value to
    // evaluate.
    if (*p != tokenEQUAL || !*skipspace(p + 1)) error("Invalid syntax");
    return p + 1;
}

// The pins of PORT's start, count pairs, in order (first pin of the first pair first).
int PortPins(unsigned char *args, int pins[64]) {
    getargs(&args, kMaxPortPairs * 4 - 1, ",");
    // Each pair takes four argv places with its separators, less the one after the last: one pair
    // gives 3, two give 7.
    if (argc == 0 || (argc + 1) % 4 != 0) error("Invalid syntax");
    int n = 0;
    for (int i = 0; i < argc; i += 4) {
        int64_t start = getinteger(argv[i]), count = getinteger(argv[i + 2]);
        if (start < 1 || count < 0) error("Invalid argument");
        if (n + count > 64) error("Too many pins (at most 64)");
        // A pin beyond the package is stored as 0, which Usable refuses, so callers must test each
        // entry before using it as an index.
        for (int64_t k = 0; k < count; k++) pins[n++] = start + k <= NBRPINS ? (int)(start + k) : 0;
    }
    return n;
}

} // namespace

void cmd_setpin() {
    getargs(&cmdline, 9, ",");
    if (argc < 3 || argc % 2 == 0 || argc > 7) error("Argument count");
    unsigned char *m = argv[2];
    int mode;
    if (Word(m, "OFF") || Word(m, "0")) mode = EXT_NOT_CONFIG;
    else if (Word(m, "AIN")) mode = EXT_ANA_IN;
    else if (Word(m, "DIN")) mode = EXT_DIG_IN;
    else if (Word(m, "FIN")) mode = EXT_FREQ_IN;
    else if (Word(m, "PIN")) mode = EXT_PER_IN;
    else if (Word(m, "CIN")) mode = EXT_CNT_IN;
    else if (Word(m, "INTH")) mode = EXT_INT_HI;
    else if (Word(m, "INTL")) mode = EXT_INT_LO;
    else if (Word(m, "DOUT")) mode = EXT_DIG_OUT;
    else if (Word(m, "OOUT")) mode = EXT_OC_OUT;
    else if (Word(m, "INTB")) mode = EXT_INT_BOTH;
    else mode = getint(m, 1, 9);

    bool interrupt = mode == EXT_INT_HI || mode == EXT_INT_LO || mode == EXT_INT_BOTH;
    int option = 0;
    switch (mode) {
    case EXT_DIG_IN:
        if (argc >= 5) {
            if (Word(argv[4], "PULLUP")) option = CNPUSET;
            else if (Word(argv[4], "PULLDOWN")) option = CNPDSET;
            else error("Invalid option");
        }
        break;
    case EXT_FREQ_IN: option = argc >= 5 ? getint(argv[4], 10, 100000) : 1000; break;
    case EXT_PER_IN: option = argc >= 5 ? getint(argv[4], 1, 10000) : 1; break;
    case EXT_DIG_OUT:
        if (argc >= 5) {
            if (!Word(argv[4], "OC")) error("Invalid option");
            // DOUT with OC is the same as OOUT.
            mode = EXT_OC_OUT;
        }
        break;
    case EXT_INT_HI:
    case EXT_INT_LO:
    case EXT_INT_BOTH:
        if (argc >= 7) {
            if (Word(argv[6], "PULLUP")) option = CNPUSET;
            else if (Word(argv[6], "PULLDOWN")) option = CNPDSET;
            else error("Invalid option");
        }
        break;
    default:
        if (argc >= 5) error("Unexpected text: $", argv[4]);
    }
    // Just the interrupt modes have a fourth argument, the pull option; their third is the
    // interrupt target.
    if (!interrupt && argc > 5) error("Unexpected text: $", argv[6]);

    int64_t n = getinteger(argv[0]);
    if (n < 1 || n > NBRPINS) error("Pin % is invalid", n);
    int pin = (int)n;
    // A pin already set by SETPIN may be set again, while reserved pins are still refused.
    CheckPin(pin, CP_IGNORE_INUSE);
    // ExtCfg also drops this pin's old interrupt entry, so setting an interrupt again does not use
    // up a second slot.
    ExtCfg(pin, mode, option);
    if (!interrupt) return;
    if (argc < 5) error("Argument count");
    for (s_inttbl &e : inttbl) {
        if (e.pin) continue;
        unsigned char *target = GetIntAddress(argv[4]);
        // The present level is stored as the starting point for later comparisons. It is read
        // after ExtCfg, so it reflects the new pull setting.
        e = {pin, (int)ExtInp(pin), target, mode == EXT_INT_HI ? 1 : mode == EXT_INT_LO ? 2 : 3};
        InterruptUsed = 1;
        WantPoll();
        return;
    }
    error("Too many interrupts");
}

void fun_pin() {
    int64_t pin = getinteger(ep);
    if (pin != 0 && !Usable(pin)) error("Invalid pin");
    // Pin 0 has no entry in the mode table; it is read as an analog channel.
    int mode = pin == 0 ? EXT_ANA_IN : ExtCurrentConfig[pin];
    if (mode < 1 || mode > 10) error("Pin is not an input");
    if (mode == EXT_ANA_IN) {
        // ten conversions, the two highest and two lowest dropped, the middle six averaged
        int64_t r[10];
        for (int i = 0; i < 10; i++) {
            int64_t v = ExtInp((int)pin);
            int j = i;
            // Insertion sort in descending order, which puts the two highest in r[0] and r[1] and
            // the two lowest in r[8] and r[9].
            while (j > 0 && r[j - 1] < v) {
                r[j] = r[j - 1];
                j--;
            }
            r[j] = v;
        }
        int64_t sum = 0;
        for (int i = 2; i < 8; i++) sum += r[i];
        // 24570 is 6 * 4095, so six readings of 4095 give exactly VCC.
        fret = (double)sum * VCC / 24570;
        targ = T_NBR;
        return;
    }
    if (mode == EXT_FREQ_IN || mode == EXT_PER_IN) {
        int64_t v = ExtInp((int)pin);
        int init = 1;
        switch (pin) {
        case 97: init = INT0InitTimer; break;
        case 1: init = INT2InitTimer; break;
        case 2: init = INT3InitTimer; break;
        case 3: init = INT4InitTimer; break;
        }
        // Frequency scales the edges in a gate of init ms to one second: 120 edges in 500 ms give
        // 240. Period divides the elapsed ms by the cycles measured: 50 ms over 10 cycles give 5.
        fret = mode == EXT_FREQ_IN ? (double)v * 1000 / init : (double)v / init;
        targ = T_NBR;
        return;
    }
    iret = ExtInp((int)pin);
    targ = T_INT;
}

void cmd_pin() {
    unsigned char *args = cmdline;
    unsigned char *value = SplitAssignment(&args);
    int64_t pin = getinteger(args);
    if (!Usable(pin)) error("Invalid pin");
    int64_t v = getinteger(value);
    // an output takes any non-zero value as high; a counting input takes the value as its count
    ExtSet((int)pin, v > INT32_MAX || v < INT32_MIN ? 1 : (int)v);
}

void fun_port() {
    int pins[64];
    int n = PortPins(ep, pins);
    int64_t r = 0;
    for (int i = 0; i < n; i++) {
        int m = Usable(pins[i]) ? ExtCurrentConfig[pins[i]] : -1;
        if (m != EXT_DIG_IN && m != EXT_INT_HI && m != EXT_INT_LO && m != EXT_INT_BOTH)
            error("Invalid input pin");
        // The first pin listed is bit 0. With PORT(1, 4), pins 1 and 3 high and the others low
        // give 5.
        if (ExtInp(pins[i])) r |= (int64_t)1 << i;
    }
    iret = r;
    targ = T_INT;
}

void cmd_port() {
    unsigned char *args = cmdline;
    unsigned char *value = SplitAssignment(&args);
    int pins[64];
    int n = PortPins(args, pins);
    // The whole list is checked, and the value evaluated, before any pin changes, so a refused
    // statement leaves the port as it was.
    for (int i = 0; i < n; i++) {
        int m = Usable(pins[i]) ? ExtCurrentConfig[pins[i]] : -1;
        if (m != EXT_DIG_OUT && m != EXT_OC_OUT) error("Invalid output pin");
    }
    // Unsigned, so a negative value shifts in zeros from the top, and its 64 bits match the 64-pin
    // limit.
    uint64_t v = (uint64_t)getinteger(value);
    for (int i = 0; i < n; i++) {
        ExtSet(pins[i], (int)(v & 1));
        v >>= 1;
    }
}
