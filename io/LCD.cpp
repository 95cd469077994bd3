// LCD.cpp - a character LCD on six pins (4-bit interface) and a 4-row matrix keypad.
#include "board/board.h"
#include "console/Console.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "io/Devices.h"
#include "io/Pins.h"
#include "timing/Timers.h"

#include <cstring>

namespace {

// Drives a character LCD by bit-banging six output pins and scans a matrix keypad from a polled
// check. On the display side, cmd_lcd picks the action and commands or characters go down through
// LCD_Byte to LCD_Nibble, paced by fixed waits because the controller is never read back. On the
// keypad side, cmd_keypad claims the pins and KeypadCheck then looks for a pressed key, stores its
// code and reports it. Pins stay reserved from INIT or KEYPAD until the matching close zeroes the
// pin arrays.
uint8_t lcd_pins[6]; // D4, D5, D6, D7, RS, EN; open while lcd_pins[0] != 0
constexpr uint8_t kRowStart[4] = {0x00, 0x40, 0x14, 0x54};

// Bit i of data goes to lcd_pins[i], so 0x3 raises D4 and D5. RS and the data must be settled
// before EN rises. A delay of 0 means the default 250 us.
void LCD_Nibble(int data, int rs, int delay) {
    PinSetBit(lcd_pins[4], rs ? LATSET : LATCLR);
    for (int i = 0; i < 4; i++) PinSetBit(lcd_pins[i], (data >> i) & 1 ? LATSET : LATCLR);
    PinSetBit(lcd_pins[5], LATSET);
    uSec(250);
    PinSetBit(lcd_pins[5], LATCLR); // the controller latches on this falling edge
    uSec(delay ? delay : 250);
}

void LCD_Byte(int data, int rs, int delay) {
    // The high half goes first with the default wait; the caller's delay follows the second half,
    // when the controller has the whole byte and starts work.
    LCD_Nibble((data >> 4) & 0xF, rs, 0);
    LCD_Nibble(data & 0xF, rs, delay);
}

// A pin for a driver that takes it whole: valid, not held by a peripheral, able to drive.
int FreeOutputPin(unsigned char *p) {
    int64_t pin = getinteger(p);
    if (pin < 1 || pin > NBRPINS || (PinDef[pin].mode & UNUSED)) error("Invalid pin");
    if (ExtCurrentConfig[pin] >= EXT_COM_RESERVED) error("Pin is in use");
    if (!(PinDef[pin].mode & DIGITAL_OUT)) error("Invalid configuration");
    return (int)pin;
}

// Zero entries are skipped, so an absent fourth keypad column does not count as a duplicate.
void TakeDistinct(const int *pins, int n) {
    for (int i = 0; i < n; i++)
        for (int j = 0; j < i; j++)
            if (pins[i] && pins[i] == pins[j]) error("Pin is in use");
}

void LcdInit(unsigned char *p) {
    getargs(&p, 11, ",");
    if (argc != 11) error("Invalid syntax");
    if (lcd_pins[0]) error("Already open");
    // every pin is checked before any is taken: a refused INIT leaves nothing half-open
    int pins[6];
    for (int i = 0; i < 6; i++) pins[i] = FreeOutputPin(argv[2 * i]);
    TakeDistinct(pins, 6);
    for (int i = 0; i < 6; i++) {
        // The pin is made an output before it is reserved: with EXT_COM_RESERVED, ExtCfg just
        // records the mode and leaves the hardware alone.
        ExtCfg(pins[i], EXT_DIG_OUT, 0);
        ExtCfg(pins[i], EXT_COM_RESERVED, 0);
        lcd_pins[i] = (uint8_t)pins[i];
    }
    // The controller may still be in 8-bit mode, where each EN pulse is a complete command, so
    // single nibbles are sent until 0x2 has selected the 4-bit interface. Whole bytes work from
    // then on.
    LCD_Nibble(0x3, 0, 5000);
    LCD_Nibble(0x3, 0, 5000);
    LCD_Nibble(0x3, 0, 5000);
    LCD_Nibble(0x2, 0, 2000);
    LCD_Byte(0x2C, 0, 600);
    LCD_Byte(0x0C, 0, 600);
    LCD_Byte(0x06, 0, 600);
    LCD_Byte(0x01, 0, 3000);
}

void LcdClose() {
    for (int i = 0; i < 6; i++) {
        ExtCfg(lcd_pins[i], EXT_NOT_CONFIG, 0);
        ExtSet(lcd_pins[i], 0);
    }
    std::memset(lcd_pins, 0, sizeof lcd_pins);
}

void LcdValues(unsigned char *p, int rs) {
    getargs(&p, 255, ",");
    // Separators take the odd argv places, hence the step of 2.
    for (int i = 0; i < argc; i += 2) LCD_Byte(getint(argv[i], 0, 255), rs, 250);
}

void LcdText(unsigned char *p) {
    getargs(&p, 5, ",");
    if (argc != 5) error("Invalid syntax");
    int line = getint(argv[0], 1, 4);
    int width = 0, pos = 1;
    if (checkstring(argv[2], "C8")) width = 8;
    else if (checkstring(argv[2], "C16")) width = 16;
    else if (checkstring(argv[2], "C20")) width = 20;
    else if (checkstring(argv[2], "C40")) width = 40;
    else pos = getint(argv[2], 1, 256);
    unsigned char *s = getstring(argv[4]);
    // only a DDRAM address is sent: a position past the end wraps in the display memory and
    // never turns into another command
    LCD_Byte(0x80 | ((kRowStart[line - 1] + pos - 1) & 0x7F), 0, 600);
    // With C16 and a 5-character text, 5 spaces go before it and 6 after, which overwrites the
    // whole line. A text longer than the width is sent uncut and unpadded.
    int n = s[0], before = width > n ? (width - n) / 2 : 0;
    for (int i = 0; i < before; i++) LCD_Byte(' ', 1, 250);
    for (int i = 1; i <= n; i++) LCD_Byte(s[i], 1, 250);
    for (int i = before + n; i < width; i++) LCD_Byte(' ', 1, 250);
}

// ---- keypad ----

uint8_t keypad_pins[8]; // rows 1-4, columns 1-4 (column 4 is 0 on a 3-column keypad)
DeviceVar KeypadVar;
uint8_t scan_count;
bool key_down;
constexpr int kKeyCodes[4][4] = {{1, 2, 3, 20}, {4, 5, 6, 21}, {7, 8, 9, 22}, {10, 0, 11, 23}};

} // namespace

void cmd_lcd() {
    unsigned char *p;
    if ((p = checkstring(cmdline, "INIT"))) {
        LcdInit(p);
        return;
    }
    // INIT is handled above this test because it is the one action allowed while the display is
    // closed.
    if (!lcd_pins[0]) error("Not open");
    if (checkstring(cmdline, "CLOSE")) LcdClose();
    else if (checkstring(cmdline, "CLEAR")) LCD_Byte(0x01, 0, 3000);
    else if ((p = checkstring(cmdline, "CMD"))) LcdValues(p, 0);
    else if ((p = checkstring(cmdline, "DATA"))) LcdValues(p, 1);
    else LcdText(cmdline);
}

void cmd_keypad() {
    if (checkstring(cmdline, "CLOSE")) {
        KeypadClose();
        return;
    }
    getargs(&cmdline, 19, ",");
    if (argc != 17 && argc != 19) error("Invalid syntax");
    if (KeypadInterrupt) error("Already open");
    DeviceVar v;
    v.Bind(argv[0], true, "Floating point variable required");
    unsigned char *target = GetIntAddress(argv[2]);
    if (!target) error("Invalid interrupt target");
    // every pin is checked before any is taken: a refused KEYPAD leaves nothing scanning
    int npins = (argc - 3) / 2;
    // 17 arguments give 7 pins and 19 give 8; with 7, the last entry stays 0 and marks the missing
    // column.
    int pins[8] = {};
    for (int i = 0; i < npins; i++) {
        pins[i] = FreeOutputPin(argv[4 + 2 * i]);
        if (i < 4 && !(PinDef[pins[i]].mode & DIGITAL_IN)) error("Invalid configuration");
    }
    TakeDistinct(pins, 8);
    for (int i = 0; i < 8; i++) {
        keypad_pins[i] = (uint8_t)pins[i];
        if (!pins[i]) continue;
        if (i < 4) {
            ExtCfg(pins[i], EXT_DIG_IN, CNPUSET);
        } else {
            // Columns idle high as open-drain outputs, so two keys pressed in one row cannot make
            // one column drive against another.
            ExtCfg(pins[i], EXT_OC_OUT, 0);
            PinSetBit(pins[i], LATSET);
        }
        ExtCfg(pins[i], EXT_COM_RESERVED, 0);
    }
    KeypadVar = v;
    scan_count = 0;
    key_down = false;
    InterruptUsed = 1;
    WantPoll();
    // Set last, because KeypadCheck does nothing while this is null and must not scan
    // half-configured pins.
    KeypadInterrupt = target;
}

// Returns 1 once for a new key press, after storing its code, and 0 otherwise.
int KeypadCheck() {
    if (!KeypadInterrupt) return 0;
    // One call in 64 scans. The 8-bit counter wraps at 256, a multiple of 64, so the spacing stays
    // even.
    if (scan_count++ % 64 != 0) return 0;
    for (int c = 0; c < 4; c++) {
        int col = keypad_pins[4 + c];
        if (!col) continue;
        // With this column low, a pressed key pulls its row low against the pull-up. Every exit
        // below sets the column high again, or the next scan would see keys in the wrong column.
        PinSetBit(col, LATCLR);
        for (int r = 0; r < 4; r++) {
            int row = keypad_pins[r];
            if (PinRead(row)) continue;
            if (key_down) {
                PinSetBit(col, LATSET);
                return 0; // a held key is reported once
            }
            uSec(40000); // debounce
            if (PinRead(row)) {
                PinSetBit(col, LATSET);
                return 0;
            }
            key_down = true;
            KeypadVar.Store(kKeyCodes[r][c], kKeyCodes[r][c]);
            PinSetBit(col, LATSET);
            return 1;
        }
        PinSetBit(col, LATSET);
    }
    // Reached when no row read low in any column. Until then key_down blocks new reports, so
    // sliding from one key to another without a gap gives one code.
    key_down = false;
    return 0;
}

void KeypadClose() {
    if (!keypad_pins[0]) return;
    for (uint8_t &pin : keypad_pins) {
        if (pin) ExtCfg(pin, EXT_NOT_CONFIG, 0);
        pin = 0;
    }
    KeypadInterrupt = nullptr;
    KeypadVar = DeviceVar();
}
