// External.cpp - PULSE, PULSIN( ), DISTANCE( ) and DHT22: pin-level timing with no peripheral,
// measured on the free-running microsecond timer (100 counts per microsecond).
#include "board/board.h"
#include "console/Console.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "io/Devices.h"
#include "io/Pins.h"
#include "timing/Timers.h"

#include <cstring>

int DevicePin(unsigned char *p) {
    int64_t pin = getinteger(p);
    if (pin < 1 || pin > NBRPINS || (PinDef[pin].mode & UNUSED)) error("Invalid pin");
    return (int)pin;
}

bool DeviceVar::Bind(unsigned char *p, bool float_only, const char *notfloat) {
    findvar(p, 0);
    const s_vartbl &e = vars()[VarIndex];
    if (e.type & T_CONST) error("Cannot change a constant");
    if (float_only && !(e.type & T_NBR)) error(notfloat);
    if (!(e.type & (T_NBR | T_INT)) || (e.type & T_STR)) error("Invalid variable");
    // the driver outlives any subroutine: a local (or a parameter) would be gone by then
    if (e.level != 0 || (e.type & T_PTR) || e.dims[0] != 0) error("Global variable required");
    std::memcpy(name, e.name, sizeof e.name);
    name[32] = 0;
    type = e.type;
    return true;
}

void DeviceVar::Store(double f, int64_t i) const {
    if (!type) return;
    for (int k = 0; k < varcnt; k++) {
        s_vartbl &e = vars()[k];
        if (e.type != type || e.level != 0 || std::memcmp(e.name, name, sizeof e.name) != 0) continue;
        if (e.type & T_NBR) e.val.f = f;
        else e.val.i = i;
        return;
    }
}

void ClearDevices() {
    IrClose();
    KeypadClose();
    Ds18b20Forget();
}

namespace {

// Counts of the microsecond timer since `t0` (it wraps after 42 s; differences stay right).
inline uint32_t Since(uint32_t t0) { return ReadCoreTimer() - t0; }
constexpr uint32_t kPerUs = 100;
constexpr uint32_t kPerMs = 100000;

} // namespace

// ---- PULSE ----

void cmd_pulse() {
    getargs(&cmdline, 9, ",");
    if (argc != 3) error("Invalid syntax");
    int pin = DevicePin(argv[0]);
    if (ExtCurrentConfig[pin] != EXT_DIG_OUT && ExtCurrentConfig[pin] != EXT_OC_OUT)
        error("Pin is not an output");
    double w = getnumber(argv[2]);
    // the tick counts whole milliseconds in a signed 32-bit slot
    if (!(w >= 0) || w > 2147483647.0) error("Number out of bounds");
    int ms = (int)w;
    int us = (int)((w - ms) * 1000);

    for (int i = 0; i < NBR_PULSE_SLOTS; i++) {
        if (PulseCnt[i] > 0 && PulsePin[i] == pin) {
            mT4IntEnable(0);
            bool running = PulseCnt[i] > 0; // the tick may have ended it meanwhile
            if (running) {
                PulseCnt[i] = ms;
                if (ms == 0) PinSetBit(pin, LATINV);
                else PulseActive = 1;
            }
            mT4IntEnable(1);
            if (running) return;
            break;
        }
    }
    if (ms == 0 && us == 0) return;
    if (ms < 3) {
        PinSetBit(pin, LATINV);
        uSec(ms * 1000 + us);
        PinSetBit(pin, LATINV);
        return;
    }
    for (int i = 0; i < NBR_PULSE_SLOTS; i++) {
        if (PulseCnt[i] != 0) continue;
        mT4IntEnable(0);
        PinSetBit(pin, LATINV);
        PulsePin[i] = pin;
        PulseCnt[i] = ms;
        PulseActive = 1;
        mT4IntEnable(1);
        return;
    }
    error("Too many concurrent PULSE commands");
}

// ---- PULSIN( ) ----

void fun_pulsin() {
    getargs(&ep, 11, ",");
    if (argc < 3 || argc > 7 || !(argc & 1)) error("Invalid syntax");
    int pin = DevicePin(argv[0]);
    int level = getinteger(argv[2]) != 0; // the level of the pulse measured
    uint32_t t1 = 100000, t2;
    if (argc >= 5) t1 = (uint32_t)getint(argv[4], 5, 10000000);
    t2 = t1;
    if (argc == 7) t2 = (uint32_t)getint(argv[6], 5, 10000000);
    targ = T_INT;
    iret = -1;
    uint32_t lim1 = t1 * kPerUs + kPerUs - 1, lim2 = t2 * kPerUs + kPerUs - 1;
    uint32_t t0 = ReadCoreTimer();
    while (PinRead(pin) == level)
        if (Since(t0) > lim1) return;
    while (PinRead(pin) != level)
        if (Since(t0) > lim1) return;
    t0 = ReadCoreTimer();
    while (PinRead(pin) == level)
        if (Since(t0) > lim2) return;
    iret = Since(t0) / kPerUs;
}

// ---- DISTANCE( ) ----

void fun_distance() {
    getargs(&ep, 9, ",");
    if (argc != 1 && argc != 3) error("Invalid syntax");
    int trig = DevicePin(argv[0]);
    int echo = argc == 3 ? DevicePin(argv[2]) : trig;
    if (ExtCurrentConfig[trig] >= EXT_COM_RESERVED || ExtCurrentConfig[echo] >= EXT_COM_RESERVED)
        error("Pin is in use");
    targ = T_NBR;
    ExtCfg(echo, EXT_DIG_IN, CNPUSET);
    PinSetBit(trig, LATCLR);
    ExtCfg(trig, EXT_DIG_OUT, 0);
    PinSetBit(trig, LATSET);
    uSec(20);
    PinSetBit(trig, LATCLR);
    uSec(50);
    ExtCfg(echo, EXT_DIG_IN, CNPUSET);
    uSec(50);
    // its own time stamps: a PAUSE this interrupts keeps its own count
    uint32_t t0 = ReadCoreTimer();
    fret = -2;
    while (PinRead(echo))
        if (Since(t0) >= 51 * kPerMs) return;
    while (!PinRead(echo))
        if (Since(t0) >= 101 * kPerMs) return;
    t0 = ReadCoreTimer();
    fret = -1;
    while (PinRead(echo))
        if (Since(t0) >= 39 * kPerMs) return;
    // sound travels 1 cm there and back in 58 us
    fret = (double)Since(t0) / (kPerUs * 58.0);
}

// ---- DHT22 ----

namespace {
// Waits while the line is at `level`; false when `limit` counts since t0 pass first.
bool WaitWhile(int pin, int level, uint32_t t0, uint32_t limit) {
    while (PinRead(pin) == level)
        if (Since(t0) > limit) return false;
    return true;
}

bool Dht22Read(int pin, double &t, double &h) {
    PinSetBit(pin, LATCLR);
    uSec(1000);
    PinSetBit(pin, LATSET);
    uint32_t t0 = ReadCoreTimer();
    constexpr uint32_t kLimit = 40100;
    if (!WaitWhile(pin, 1, t0, kLimit) || !WaitWhile(pin, 0, t0, kLimit) || !WaitWhile(pin, 1, t0, kLimit))
        return false;
    uint64_t bits = 0;
    for (int i = 0; i < 40; i++) {
        if (!WaitWhile(pin, 0, t0, kLimit)) return false;
        t0 = ReadCoreTimer();
        if (!WaitWhile(pin, 1, t0, kLimit - 1)) return false;
        bits = bits << 1 | (Since(t0) > 5099 ? 1 : 0);
    }
    uint8_t b[5];
    for (int i = 0; i < 5; i++) b[i] = (uint8_t)(bits >> (8 * i)); // b[4] came first
    if ((uint8_t)(b[4] + b[3] + b[2] + b[1]) != b[0]) return false;
    h = (b[4] * 256 + b[3]) / 10.0;
    t = ((b[2] & 0x7F) * 256 + b[1]) / 10.0;
    if (b[2] & 0x80) t = -t;
    return true;
}
} // namespace

void cmd_dht22() {
    getargs(&cmdline, 19, ",");
    if (argc != 5) error("Incorrect number of arguments");
    double *vars2[2];
    for (int k = 0; k < 2; k++) {
        vars2[k] = (double *)findvar(argv[2 + 2 * k], 0);
        const s_vartbl &e = vars()[VarIndex];
        if (!(e.type & T_NBR)) error("Invalid variable");
        if (e.type & T_CONST) error("Cannot change a constant");
    }
    int pin = DevicePin(argv[0]);
    if (ExtCurrentConfig[pin] != EXT_NOT_CONFIG) error("Pin is in use");
    // released first, then pulled low: the sensor times the start signal from a falling edge
    PinSetBit(pin, LATSET);
    ExtCfg(pin, EXT_OC_OUT, 0);
    // the sensor only ever pulls the line low: the pin's own pull-up raises it
    board_pin_config(pin, BoardPinMode::OpenDrain, BoardPull::Up);
    uSec(10);
    double t = 1000.0, h = 1000.0;
    if (!Dht22Read(pin, t, h)) t = h = 1000.0;
    ExtCfg(pin, EXT_NOT_CONFIG, 0);
    *vars2[0] = t;
    *vars2[1] = h;
}
