// I2C.cpp - the I2C bus master (bit-banged on two open-drain pins) and RTC on a DS3231-type
// clock chip at address 0x68.
#include "board/board.h"
#include "console/Console.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "io/Devices.h"
#include "io/Pins.h"
#include "timing/Timers.h"

namespace {

// Bit-bangs an I2C master on two open-drain pins and builds the I2C statement and the RTC
// statement on it. Line helpers make up Start, Stop and the byte routines; Address, Write and Read
// chain those into transfers that hand back a Fault instead of raising an error, so the caller can
// give the bus back first. The I2C and RTC statements share this one state, and a transfer needs
// the bus enabled beforehand: WRITE, READ and CHECK refuse a closed bus, while RTC opens it
// itself.
struct {
    int enabled;
    int options = 0x4000;
    uint32_t half;    // half a clock period in timer counts
    uint32_t timeout; // clock stretching allowed, in timer counts; 0 for none
    bool claimed;     // the last transfer kept the bus (no STOP): the next starts repeated
} I2C;

enum class Fault { None, Nack, Timeout };

void SdaLow() { PinSetBit(I2C_SDA_PIN, LATCLR); }
void SdaRelease() { PinSetBit(I2C_SDA_PIN, LATSET); }
void SclLow() { PinSetBit(I2C_SCL_PIN, LATCLR); }
// Sets the bus speed: a full clock is two of these waits plus the time the pin calls take.
void Half() { shortpause(I2C.half); }

// Releases the clock and waits for it to rise: a slave may hold it low while it is busy.
bool SclRelease() {
    PinSetBit(I2C_SCL_PIN, LATSET);
    // Unsigned subtraction from this stamp stays right when the timer wraps during the wait.
    uint32_t t0 = ReadCoreTimer();
    while (!PinRead(I2C_SCL_PIN))
        if (ReadCoreTimer() - t0 > I2C.timeout) return false;
    return true;
}

// The latch goes high before the pin becomes an open-drain output, so taking the line doesn't pull
// it low.
void TakeLine(int pin) {
    PinSetBit(pin, LATSET);
    board_pin_config(pin, BoardPinMode::OpenDrain, BoardPull::Up);
}

// Serves as a first or a repeated start. SDA is released before SCL, so if the clock was left low
// by an earlier byte, SDA doesn't rise while SCL is high, which would signal a STOP. Ends with SCL
// low, as SendByte expects.
bool Start() {
    SdaRelease();
    if (!SclRelease()) return false;
    Half();
    SdaLow();
    Half();
    SclLow();
    return true;
}

// SDA is pulled low first so that its release, with SCL high, is the rising edge that marks a
// STOP. Both lines end released even when the clock wait times out.
bool Stop() {
    SdaLow();
    Half();
    bool ok = SclRelease();
    Half();
    SdaRelease();
    Half();
    I2C.claimed = false;
    return ok;
}

// One byte out; true when the slave acknowledged it.
Fault SendByte(int b) {
    for (int i = 7; i >= 0; i--) {
        if ((b >> i) & 1) SdaRelease();
        else SdaLow();
        Half();
        if (!SclRelease()) return Fault::Timeout;
        Half();
        SclLow();
    }
    // Ninth clock: SDA is let go so the slave can pull it low to acknowledge; a line still high is
    // a NACK.
    SdaRelease();
    Half();
    if (!SclRelease()) return Fault::Timeout;
    int nack = PinRead(I2C_SDA_PIN);
    Half();
    SclLow();
    return nack ? Fault::Nack : Fault::None;
}

// Reads eight bits, top bit first, each sampled while SCL is high. After the last byte SDA stays
// released, which is a NACK: it tells the slave to stop driving the line so that a STOP or
// repeated start can follow.
Fault ReadByte(bool last, int &b) {
    SdaRelease();
    b = 0;
    for (int i = 0; i < 8; i++) {
        Half();
        if (!SclRelease()) return Fault::Timeout;
        b = b << 1 | PinRead(I2C_SDA_PIN);
        Half();
        SclLow();
    }
    if (!last) SdaLow(); // ACK: more wanted
    Half();
    if (!SclRelease()) return Fault::Timeout;
    Half();
    SclLow();
    SdaRelease();
    return Fault::None;
}

// The address phase: 7-bit, or 10-bit when option bit 1 is set.
Fault Address(int addr, bool read, int option) {
    if (!Start()) return Fault::Timeout;
    if (option & 2) {
        // Address bits 9 and 8 move to bits 2 and 1 of the first byte. For 0x2A5, 0x2A5 >> 7 is 5,
        // & 6 gives 4, so 0xF4 is sent and then 0xA5.
        Fault f = SendByte(0xF0 | ((addr >> 7) & 6));
        if (f == Fault::None) f = SendByte(addr & 0xFF);
        if (f != Fault::None || !read) return f;
        // A 10-bit read first sends the whole address as a write, then restarts with just the top
        // bits and the read bit: 0xF5 for 0x2A5.
        if (!Start()) return Fault::Timeout;
        return SendByte(0xF1 | ((addr >> 7) & 6));
    }
    return SendByte(addr << 1 | (read ? 1 : 0));
}

// Ends a WRITE or READ. Option bit 0 keeps the bus after a success. The STOP comes before error(),
// which doesn't return here.
void Finish(Fault f, int option) {
    // a failed transfer always gives the bus back
    if (f != Fault::None || !(option & 1)) Stop();
    else I2C.claimed = true;
    if (f == Fault::Nack) error("I2C device not responding");
    if (f == Fault::Timeout) error("I2C bus time-out");
}

Fault Write(int addr, int option, const uint8_t *data, int n) {
    Fault f = Address(addr, false, option);
    // The first NACK or time-out ends the loop, so the remaining bytes aren't sent.
    for (int i = 0; i < n && f == Fault::None; i++) f = SendByte(data[i]);
    return f;
}

Fault Read(int addr, int option, uint8_t *data, int n) {
    Fault f = Address(addr, true, option);
    for (int i = 0; i < n && f == Fault::None; i++) {
        int b;
        f = ReadByte(i == n - 1, b);
        data[i] = (uint8_t)b;
    }
    return f;
}

void i2c_enable(int khz, int timeout_ms) {
    ExtCfg(I2C_SDA_PIN, EXT_NOT_CONFIG, 0);
    ExtCfg(I2C_SCL_PIN, EXT_NOT_CONFIG, 0);
    TakeLine(I2C_SDA_PIN);
    TakeLine(I2C_SCL_PIN);
    // The timer runs at 100 counts per microsecond, so half a period is 50000 / kHz counts: 100
    // kHz gives 500 counts, or 5 us.
    I2C.half = (uint32_t)(50000 / khz);
    I2C.timeout = timeout_ms ? (uint32_t)timeout_ms * 100000u : 100000u; // at least 1 ms
    uSec(10);
    if (!PinRead(I2C_SDA_PIN)) {
        // a slave cut off mid-byte still holds the data line: clock it out of its byte
        SclLow();
        // Twenty toggles make at most ten clock pulses, enough for the rest of a byte and its
        // acknowledge bit; the loop ends early once the slave lets SDA go.
        for (int i = 0; i < 20 && !PinRead(I2C_SDA_PIN); i++) {
            uSec(25);
            PinSetBit(I2C_SCL_PIN, LATINV);
        }
        PinSetBit(I2C_SCL_PIN, LATSET);
        uSec(10);
        Stop();
    }
    ExtCfg(I2C_SDA_PIN, EXT_COM_RESERVED, 0);
    ExtCfg(I2C_SCL_PIN, EXT_COM_RESERVED, 0);
    I2C.claimed = false;
    I2C.enabled = 1;
}

void i2c_disable() {
    // A transfer that kept the bus is still open on the wire, so it is ended before the pins are
    // given up.
    if (I2C.claimed) Stop();
    I2C.enabled = 0;
    I2C.options = 0x4000;
    I2C.claimed = false;
    ExtCfg(I2C_SDA_PIN, EXT_NOT_CONFIG, 0);
    ExtCfg(I2C_SCL_PIN, EXT_NOT_CONFIG, 0);
}

void i2cEnable(unsigned char *p) {
    getargs(&p, 3, ",");
    if (argc != 3) error("Invalid syntax");
    int64_t speed = getinteger(argv[0]), timeout = getinteger(argv[2]);
    if (speed < 10 || speed > 400 || timeout < 0 || (timeout >= 1 && timeout <= 99) || timeout > 100000000)
        error("Number out of bounds");
    if (I2C.enabled) error("I2C already OPEN");
    // the bus pins must be free before the bus takes them
    CheckPin(I2C_SDA_PIN, 0);
    CheckPin(I2C_SCL_PIN, 0);
    i2c_enable((int)speed, (int)timeout);
}

// Where an array argument's elements start and how many there are from it to the end.
struct ArrayArg {
    void *p = nullptr;
    bool isfloat = false;
    int room = 0;
};
// Accepts one-dimensional numeric arrays and returns false for anything else, leaving the choice
// of error to the caller.
bool FindArray(unsigned char *arg, ArrayArg &a) {
    void *ptr = findvar(arg, V_FIND | V_EMPTY_OK);
    if (!ptr) return false;
    const s_vartbl &e = vars()[VarIndex];
    if (e.dims[0] <= 0 || e.dims[1] != 0 || !(e.type & (T_NBR | T_INT)) || (e.type & T_STR)) return false;
    a.p = ptr;
    a.isfloat = e.type & T_NBR;
    int count = e.dims[0] - OptionBase + 1;
    // Elements are 8 bytes, so the byte offset gives the index of the one named. With base 0 and
    // an upper bound of 10 there are 11 elements; naming element 3 leaves room for 8.
    a.room = count - (int)(((unsigned char *)ptr - e.val.s) / 8);
    return true;
}

void i2cSend(unsigned char *p) {
    getargs(&p, 521, ",");
    if (argc < 7 || !(argc & 1)) error("Invalid syntax");
    if (!I2C.enabled) error("I2C not open");
    int addr = (int)getinteger(argv[0]);
    int option = (int)getinteger(argv[2]);
    int64_t len = getinteger(argv[4]);
    if (option < 0 || option > 3 || len < 1 || len > 255) error("Number out of bounds");
    // argc counts the commas too: address, option, length and one data item make 7, giving 1
    // value; each further item adds 2.
    int nvals = (argc - 5) / 2;
    if (addr < 0 || addr > ((option & 2) ? 1023 : 127)) error("Invalid I2C address");
    uint8_t data[255];
    if (len == 1 && nvals != 1) error("Incorrect argument count");
    // one data item that names a variable: an array holding the bytes
    if (nvals == 1 && len > 1 && isnamestart(*skipspace(argv[6]))) {
        ArrayArg a;
        if (!FindArray(argv[6], a)) error("Invalid variable");
        if (a.room < len) error("Insufficient data");
        // Values are cut to their low 8 bits, so an integer 256 goes out as 0.
        for (int i = 0; i < len; i++)
            data[i] = (uint8_t)(a.isfloat ? FloatToInt32(((double *)a.p)[i]) : ((int64_t *)a.p)[i]);
    } else {
        if (nvals != len) error("Incorrect argument count");
        for (int i = 0; i < len; i++) data[i] = (uint8_t)getinteger(argv[6 + 2 * i]);
    }
    Finish(Write(addr, option, data, (int)len), option);
}

void i2cReceive(unsigned char *p) {
    getargs(&p, 7, ",");
    if (argc != 7) error("Invalid syntax");
    if (!I2C.enabled) error("I2C not open");
    int addr = (int)getinteger(argv[0]);
    int option = (int)getinteger(argv[2]);
    int64_t len = getinteger(argv[4]);
    if (option < 0 || option > 3 || len < 1 || len > 255) error("Number out of bounds");
    if (addr < 0 || addr > ((option & 2) ? 1023 : 127)) error("Invalid I2C address");
    // The destination is checked in full before the bus is touched, so a bad variable or too
    // little room is reported without starting a transfer.
    void *ptr = findvar(argv[6], V_EMPTY_OK);
    const s_vartbl &e = vars()[VarIndex];
    if (e.type & T_CONST) error("Cannot change a constant");
    unsigned char *str = nullptr;
    ArrayArg a;
    if ((e.type & T_STR) && e.dims[0] == 0) {
        if (len > e.size) error("Insufficient space in string");
        str = (unsigned char *)ptr;
    } else if (FindArray(argv[6], a)) {
        if (a.room < len) error("Insufficient space in array");
    } else {
        error("Invalid variable");
    }
    uint8_t data[255];
    Fault f = Read(addr, option, data, (int)len);
    // A failed read leaves the variable unchanged; Finish below then raises the error.
    if (f == Fault::None) {
        if (str) {
            // Strings carry their length in the first byte, and the data follows it.
            str[0] = (unsigned char)len;
            for (int i = 0; i < len; i++) str[1 + i] = data[i];
        } else {
            for (int i = 0; i < len; i++) {
                if (a.isfloat) ((double *)a.p)[i] = data[i];
                else ((int64_t *)a.p)[i] = data[i];
            }
        }
    }
    Finish(f, option);
}

void i2cCheck(unsigned char *p) {
    getargs(&p, 3, ",");
    if (argc != 3) error("Invalid syntax");
    if (!I2C.enabled) error("I2C not open");
    int64_t addr = getinteger(argv[0]);
    if (addr < 1 || addr > 127) error("Invalid I2C address");
    void *v = findvar(argv[2], 0);
    const s_vartbl &e = vars()[VarIndex];
    if (!(e.type & T_INT) || (e.type & T_CONST) || (e.type & T_STR)) error("Invalid variable");
    // Sends just the address, as a 7-bit write. A NACK is an answer here and stores 0; a time-out
    // is an error.
    Fault f = Address((int)addr, false, 0);
    Stop();
    if (f == Fault::Timeout) error("I2C bus time-out");
    *(int64_t *)v = f == Fault::None;
}

// Packs two decimal digits into a byte: 59 becomes 0x59. Holds for 0 to 99.
int Bcd(int v) { return (v / 10) << 4 | (v % 10); }
int FromBcd(int b) { return (b >> 4) * 10 + (b & 15); }
constexpr int kRtcAddr = 0x68;

} // namespace

void cmd_i2c() {
    unsigned char *p;
    if ((p = checkstring(cmdline, "OPEN"))) i2cEnable(p);
    else if (checkstring(cmdline, "CLOSE")) {
        if (I2C.enabled) i2c_disable();
    } else if ((p = checkstring(cmdline, "WRITE"))) i2cSend(p);
    else if ((p = checkstring(cmdline, "READ"))) i2cReceive(p);
    else if ((p = checkstring(cmdline, "CHECK"))) i2cCheck(p);
    else error("Unknown command");
}

void cmd_rtc() {
    unsigned char *p;
    int set[6] = {};
    bool setting = false;
    if ((p = checkstring(cmdline, "GETTIME"))) {
        checkend(p);
    } else if ((p = checkstring(cmdline, "SETTIME"))) {
        getargs(&p, 11, ",");
        if (argc != 11) error("Invalid syntax");
        set[0] = getint(argv[0], 0, 2199);
        // Two-digit years mean 2000 to 2099, so 24 becomes 2024; 100 to 1999 are refused by the
        // next check.
        if (set[0] < 100) set[0] += 2000;
        if (set[0] < 2000) error("Number out of bounds");
        set[1] = getint(argv[2], 1, 12);
        // Needs the month and year already set, as the day limit depends on both.
        set[2] = getint(argv[4], 1, DaysIn(set[1], set[0]));
        set[3] = getint(argv[6], 0, 23);
        set[4] = getint(argv[8], 0, 59);
        set[5] = getint(argv[10], 0, 59);
        setting = true;
    } else {
        error("Unknown command");
    }
    if (!I2C.enabled) {
        CheckPin(I2C_SDA_PIN, 0);
        CheckPin(I2C_SCL_PIN, 0);
        // Opens at 100 kHz with a 100 ms time-out and leaves the bus open afterwards, so a later
        // I2C OPEN reports that it is already open.
        i2c_enable(100, 100);
    }
    uint8_t r[7];
    Fault f;
    if (setting) {
        // The leading 0 is the register to start at; seconds, minutes, hours, weekday, date, month
        // and year follow. The weekday is written as a constant 1 and isn't read back. Bit 7 of
        // the month marks 2100 and later: 2105 is stored as that bit plus year 05.
        uint8_t w[8] = {0,
                        (uint8_t)Bcd(set[5]),
                        (uint8_t)Bcd(set[4]),
                        (uint8_t)Bcd(set[3]),
                        1,
                        (uint8_t)Bcd(set[2]),
                        (uint8_t)((set[0] >= 2100 ? 0x80 : 0) | Bcd(set[1])),
                        (uint8_t)Bcd(set[0] % 100)};
        f = Write(kRtcAddr, 0, w, 8);
        Stop();
        if (f != Fault::None) error("RTC not responding");
        // The program's clock is set only once the chip has accepted every byte.
        SetClock(set[0], set[1], set[2], set[3], set[4], set[5]);
        return;
    }
    uint8_t zero = 0;
    f = Write(kRtcAddr, 0, &zero, 1);
    // With no STOP after setting the register pointer, Read begins with a repeated start and the
    // chip returns its registers from 0.
    if (f == Fault::None) f = Read(kRtcAddr, 0, r, 7);
    Stop();
    if (f != Fault::None) error("RTC not responding");
    int sec = FromBcd(r[0] & 0x7F), min = FromBcd(r[1] & 0x7F), hr;
    // Bit 6 marks 12-hour mode and bit 5 PM. The % 12 turns 12 into 0 first: 0x72 (12 PM) gives
    // 12, and 0x52 (12 AM) gives 0.
    if (r[2] & 0x40) hr = FromBcd(r[2] & 0x1F) % 12 + ((r[2] & 0x20) ? 12 : 0);
    else hr = FromBcd(r[2] & 0x3F);
    int dy = FromBcd(r[4] & 0x3F), mon = FromBcd(r[5] & 0x1F);
    int yr = 2000 + FromBcd(r[6]) + ((r[5] & 0x80) ? 100 : 0);
    // Rejects register contents that don't form a date. The month is tested before DaysIn uses it,
    // and the clock stays as it was on failure.
    if (sec > 59 || min > 59 || hr > 23 || mon < 1 || mon > 12 || dy < 1 || dy > DaysIn(mon, yr))
        error("RTC not responding");
    SetClock(yr, mon, dy, hr, min, sec);
}
