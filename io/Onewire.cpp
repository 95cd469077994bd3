// Onewire.cpp - the 1-Wire bus on any digital pin, bit-banged with microsecond waits, its check
// codes, and the DS18B20 thermometer.
#include "board/board.h"
#include "console/Console.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "io/Devices.h"
#include "io/Pins.h"
#include "timing/Timers.h"

// Runs the 1-Wire bus in timed slots on a pin chosen per call, and builds the ONEWIRE commands,
// the CRC functions and the DS18B20 support on top. A transaction takes the pin with BusTake,
// optionally resets the bus, then moves bits or bytes through ow_writeBit and ow_readBit, which
// expect the line to be released already. The presence result of the latest reset is kept in
// vxOWvalue for fun_vxOW. A DS18B20 conversion can be started by the command and collected later
// by the function, with g_ready linking the two.
int vxOWvalue;

// Works bit by bit, lowest bit first, from a start value of 0. The single byte 0x80 shifts seven
// times without mixing, then its last bit gives 0x8C. Running it over data followed by that data's
// own check byte gives 0.
uint8_t OwCrc8(const uint8_t *p, int n) {
    uint8_t crc = 0;
    while (n--) {
        uint8_t b = *p++;
        for (int i = 0; i < 8; i++) {
            bool mix = (crc ^ b) & 1;
            crc >>= 1;
            if (mix) crc ^= 0x8C;
            b >>= 1;
        }
    }
    return crc;
}

// Handles a byte at a time: the parity of x decides whether 0xC001 is mixed in, and two shifted
// copies of x complete the step. For the single byte 1 the value goes 0xC001, 0xC041, 0xC0C1.
uint16_t OwCrc16(const uint8_t *p, int n) {
    static const uint8_t oddparity[16] = {0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0};
    uint16_t crc = 0;
    while (n--) {
        uint16_t x = (uint16_t)((*p++ ^ crc) & 0xFF);
        crc >>= 8;
        if (oddparity[x & 15] != oddparity[x >> 4]) crc ^= 0xC001;
        x <<= 6;
        crc ^= x;
        x <<= 1;
        crc ^= x;
    }
    return crc;
}

namespace {

// Released, the line is held high by the pin's own pull-up (and any resistor on the bus).
void Release(int pin) {
    // The latch goes high before the mode changes, so the switch to open drain does not pull the
    // line low.
    PinSetBit(pin, LATSET);
    board_pin_config(pin, BoardPinMode::OpenDrain, BoardPull::Up);
}
void DriveLow(int pin) { PinSetBit(pin, LATCLR); }
void StrongPullUp(int pin) {
    // High is latched first here too, otherwise the push-pull output could drive the bus low for a
    // moment.
    PinSetBit(pin, LATSET);
    PinSetBit(pin, TRISCLR);
}

// Takes the pin for the bus: unconfigured, an open-drain output, the line released.
void BusTake(int pin) {
    ExtCfg(pin, EXT_NOT_CONFIG, 0);
    Release(pin);
}

// Holds the line low for 481 us, lets go and samples 70 us later: a device announces itself by
// pulling the line low, so a low reading gives 1. The last wait lets the presence pulse end before
// the next slot.
int ow_reset(int pin) {
    Release(pin);
    DriveLow(pin);
    uSec(481);
    PinSetBit(pin, SETPIN_RELEASE);
    PinSetBit(pin, LATSET);
    uSec(70);
    vxOWvalue = PinRead(pin) == 0;
    Release(pin);
    uSec(411);
    return vxOWvalue;
}

// Both slots last 70 us and differ in the low time: 6 us for a 1, 60 us for a 0.
void ow_writeBit(int pin, int bit) {
    DriveLow(pin);
    uSec(bit ? 6 : 60);
    PinSetBit(pin, LATSET);
    uSec(bit ? 64 : 10);
}

// The sample falls about 14 us after the line goes low, inside the 15 us for which a device holds
// its bit valid. The final wait fills the slot to 70 us.
int ow_readBit(int pin) {
    DriveLow(pin);
    uSec(6);
    PinSetBit(pin, SETPIN_RELEASE);
    PinSetBit(pin, LATSET);
    uSec(8);
    int v = PinRead(pin);
    Release(pin);
    uSec(56);
    return v;
}

void ow_writeByte(int pin, int b) {
    for (int i = 0; i < 8; i++) ow_writeBit(pin, (b >> i) & 1);
}

int ow_readByte(int pin) {
    int b = 0;
    // Bits arrive lowest first: each enters at bit 7 and moves down, so the first one ends in bit
    // 0 after eight reads.
    for (int i = 0; i < 8; i++) b = b >> 1 | ow_readBit(pin) << 7;
    return b;
}

void ow_writeBytes(int pin, std::initializer_list<int> bytes) {
    for (int b : bytes) ow_writeByte(pin, b);
}

// Parses "pin, flag, length" and checks that exactly `length` items follow.
struct OwArgs {
    int pin, flag, len;
};
OwArgs OwHead(unsigned char **argv, int argc) {
    if (argc < 7 || !(argc & 1)) error("Argument count");
    OwArgs a;
    a.pin = (int)getinteger(argv[0]);
    CheckPin(a.pin, 0);
    a.flag = getint(argv[2], 0, 15);
    a.len = getint(argv[4], 1, 255);
    // argc counts the separators, so one item gives 7 and two give 9.
    if ((argc - 5) / 2 != a.len) error("Argument count");
    return a;
}

void OwBefore(const OwArgs &a) {
    BusTake(a.pin);
    if (a.flag & 1) ow_reset(a.pin);
}
void OwAfter(const OwArgs &a) {
    if (a.flag & 2) ow_reset(a.pin);
    // Must follow the optional reset, because ow_reset ends by releasing the line and would switch
    // the strong pull-up off.
    if (a.flag & 8) StrongPullUp(a.pin);
}

void owWrite(unsigned char *p) {
    getargs(&p, 517, ",");
    OwArgs a = OwHead(argv, argc);
    int data[255];
    // Values are evaluated before the bus is touched, so a faulty expression cannot stop a
    // transfer halfway.
    for (int i = 0; i < a.len; i++) data[i] = (int)getinteger(argv[6 + 2 * i]);
    OwBefore(a);
    for (int i = 0; i < a.len; i++) {
        if (a.flag & 4) ow_writeBit(a.pin, data[i] != 0);
        else ow_writeByte(a.pin, data[i] & 0xFF);
    }
    OwAfter(a);
}

void owRead(unsigned char *p) {
    getargs(&p, 517, ",");
    OwArgs a = OwHead(argv, argc);
    void *dest[255];
    bool isint[255];
    for (int i = 0; i < a.len; i++) {
        // Targets are looked up and checked before the bus starts; the results are stored after it
        // has finished, outside the timed slots.
        dest[i] = findvar(argv[6 + 2 * i], 0);
        const s_vartbl &e = vars()[VarIndex];
        if (e.type & T_CONST) error("Cannot change a constant");
        if (!(e.type & (T_NBR | T_INT)) || (e.type & T_STR) || e.dims[0] != 0) error("Invalid variable");
        isint[i] = e.type & T_INT;
    }
    OwBefore(a);
    int got[255];
    for (int i = 0; i < a.len; i++) got[i] = (a.flag & 4) ? ow_readBit(a.pin) : ow_readByte(a.pin);
    OwAfter(a);
    for (int i = 0; i < a.len; i++) {
        if (isint[i]) *(int64_t *)dest[i] = got[i];
        else *(double *)dest[i] = got[i];
    }
}

void owReset(unsigned char *p) {
    int pin = (int)getinteger(p);
    CheckPin(pin, 0);
    BusTake(pin);
    ow_reset(pin);
}

// Bytes or 16-bit values of OWCRC8( ) and OWCRC16( ).
int CrcArgs(uint8_t *out, int max) {
    getargs(&ep, 511, ",");
    if (argc < 3 || !(argc & 1)) error("Argument count");
    int n = (int)getinteger(argv[0]);
    if (n < 1 || n > 255) error("Number out of bounds");
    if ((argc - 1) / 2 != n) error("Argument count");
    for (int i = 0; i < n; i++) {
        int64_t v = getinteger(argv[2 + 2 * i]);
        if (v < 0 || v > max) error("Number out of bounds");
        out[i] = (uint8_t)v;
    }
    return n;
}

// ---- DS18B20 ----

// Ready times (in ds18b20Timer milliseconds) of conversions started by DS18B20 START; 0: none.
int64_t g_ready[NBRPINS + 1];

void Init_ds18b20(int pin, int precision) {
    CheckPin(pin, 0);
    BusTake(pin);
    ow_reset(pin);
    // The precision, 0 to 3, lands in bits 5 and 6 of the last byte: 2 becomes 0x40.
    ow_writeBytes(pin, {0xCC, 0x4E, 0x00, 0x00, precision * 32});
    ow_reset(pin);
    ow_writeBytes(pin, {0xCC, 0x44});
    StrongPullUp(pin); // the sensor draws its conversion current from the line
    ExtCfg(pin, EXT_DS18B20_RESERVED, 0);
}

// Returns degrees, or 1000.0 when there is no usable reading. A started conversion is waited for;
// otherwise one is run here at precision 1.
double ReadDs18b20(int pin) {
    if (g_ready[pin]) {
        while (ds18b20Timer < g_ready[pin]) board_wait_event();
        g_ready[pin] = 0;
    } else {
        Init_ds18b20(pin, 1);
        // 200 ms matches the 100 << 1 that cmd_ds18b20 allows for the same precision.
        uSec(200000);
    }
    // The pin is still driven high from the conversion, and a sensor could not pull it low to
    // answer.
    Release(pin);
    if (!ow_readBit(pin)) return 1000.0; // still converting
    ow_reset(pin);
    ow_writeBytes(pin, {0xCC, 0xBE});
    int lo = ow_readByte(pin), hi = ow_readByte(pin);
    ow_reset(pin);
    if (lo == 0xFF && hi == 0xFF) return 1000.0; // nobody on the bus
    // The cast carries the sign: 0x0191 is 401 and gives 25.0625, 0xFF5E is -162 and gives
    // -10.125.
    return (int16_t)(hi << 8 | lo) * 0.0625;
}

} // namespace

void cmd_onewire() {
    unsigned char *p;
    if ((p = checkstring(cmdline, "RESET"))) owReset(p);
    else if ((p = checkstring(cmdline, "WRITE"))) owWrite(p);
    else if ((p = checkstring(cmdline, "READ"))) owRead(p);
    else error("Unknown command");
}

void fun_vxOW() {
    iret = vxOWvalue;
    targ = T_INT;
}

void fun_owCRC8() {
    uint8_t b[255];
    int n = CrcArgs(b, 255);
    fret = OwCrc8(b, n);
    targ = T_NBR;
}

void fun_owCRC16() {
    uint8_t b[255];
    int n = CrcArgs(b, 65535);
    fret = OwCrc16(b, n);
    targ = T_NBR;
}

void cmd_ds18b20() {
    getargs(&cmdline, 3, ",");
    if (argc == 0) error("Argument count");
    int pin = getint(argv[0], 1, NBRPINS);
    int precision = argc >= 3 ? getint(argv[2], 0, 3) : 1;
    Init_ds18b20(pin, precision);
    // Allows 100, 200, 400 or 800 ms for precision 0 to 3.
    g_ready[pin] = (int64_t)ds18b20Timer + (100 << precision);
}

void fun_ds18b20() {
    int pin = getint(ep, 1, NBRPINS);
    double t;
    try {
        t = ReadDs18b20(pin);
    } catch (...) {
        g_ready[pin] = 0;
        throw;
    }
    // Gives the pin back, since the CheckPin call in Init_ds18b20 refuses one that is still
    // reserved.
    ExtCfg(pin, EXT_NOT_CONFIG, 0);
    fret = t;
    targ = T_NBR;
}

void Ds18b20Forget() {
    for (int pin = 1; pin <= NBRPINS; pin++) {
        if (ExtCurrentConfig[pin] == EXT_DS18B20_RESERVED) ExtCfg(pin, EXT_NOT_CONFIG, 0);
        g_ready[pin] = 0;
    }
}
