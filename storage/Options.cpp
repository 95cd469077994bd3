// Options.cpp - the OPTION statement and OPTION LIST, and the restarts that settings and
// CPU RESTART ask for.
//
// Every stored form changes the RAM record and stores it at once (SaveOptions writes nothing
// when the record is unchanged). A form checks all of its arguments before it assigns any
// field, so a refused OPTION leaves the record in use exactly as it was: otherwise a half-made
// change would be stored by the next OPTION that succeeds.
#include "board/board.h"
#include "console/Console.h"
#include "core/Ostrel.h"
#include "graphics/Graphics.h"
#include "io/Pins.h"
#include "storage/Flash.h"

double VCC = 3.3;
int OptionFileErrorAbort = 1;

namespace {

constexpr int RESTART_CPU = 9999;    // CPU RESTART: autorun runs again
constexpr int RESTART_OPTION = 9996; // a setting that needs fresh drivers: no autorun
constexpr int PINS = 144;            // the package's pins

constexpr const char *CaseList[] = {"", "LOWER", "UPPER"};
constexpr const char *LCDList[] = {"SSD1963_4", "SSD1963_5", "SSD1963_5A", "SSD1963_7", "SSD1963_7A",
                                   "SSD1963_8", "ILI9341",   "ILI9163",    "ST7735"};
constexpr const char *OrientList[] = {"LANDSCAPE", "PORTRAIT", "RLANDSCAPE", "RPORTRAIT"};
constexpr uint8_t FIRST_SPI_PANEL = 7; // LCDList rows from here on are SPI panels

// A name from a listing table, or the number itself for a value no table row has (a record
// written by something else must not send the listing past the table).
template <size_t N> void PName(const char *const (&table)[N], int index) {
    if (index >= 0 && index < (int)N) {
        VXPrintString(table[index]);
    } else {
        char b[24];
        IntToStr(b, index, 10);
        VXPrintString(b);
    }
}

void PO(const char *keyword) {
    VXPrintString("OPTION ");
    VXPrintString(keyword);
    VXPrintString(" ");
}

void PInt(int64_t n) {
    char b[24];
    IntToStr(b, n, 10);
    VXPrintString(b);
}

void PO3Int(const char *keyword, int64_t a, int64_t b) {
    PO(keyword);
    PInt(a);
    VXPrintString(", ");
    PInt(b);
    VXPrintString("\r\n");
}

void printoptions() {
    LoadOptions(); // what is stored, which is what the next start will use
    const option_s &o = Option;
    if (o.Autorun == 1) {
        PO("AUTORUN");
        VXPrintString("ON\r\n");
    }
    if (o.SerialConsole == 0) {
        PO("CONSOLE");
        VXPrintString("OFF\r\n");
    } else {
        if (o.Baudrate != 38400) {
            PO("BAUDRATE");
            PInt(o.Baudrate);
            VXPrintString("\r\n");
        }
        if (o.ConsoleMode == 1) {
            PO("CONSOLE");
            VXPrintString("INVERT\r\n");
        }
        if (o.ConsoleMode == 2) {
            PO("CONSOLE");
            VXPrintString("AUTO\r\n");
        }
    }
    if (o.ColourCode == 1) {
        PO("COLOURCODE");
        VXPrintString("ON\r\n");
    }
    if (o.ListCase != 7) {
        PO("CASE");
        PName(CaseList, o.ListCase);
        VXPrintString("\r\n");
    }
    if (o.Tab != 2) {
        PO("TAB");
        PInt(o.Tab);
        VXPrintString("\r\n");
    }
    if (o.Height != 24 || o.Width != 80) PO3Int("DISPLAY", o.Height, o.Width);
    if (o.DisplayType >= FIRST_SPI_PANEL) {
        PO("LCDPANEL");
        PName(LCDList, o.DisplayType - 1);
        VXPrintString(", ");
        PName(OrientList, o.DisplayOrientation - 1);
        VXPrintString(", ");
        PInt(o.LcdDC);
        VXPrintString(", ");
        PInt(o.LcdReset);
        VXPrintString(", ");
        PInt(o.LcdCS);
        VXPrintString("\r\n");
    } else if (o.DisplayType >= 1) {
        PO("LCDPANEL");
        PName(LCDList, o.DisplayType - 1);
        VXPrintString(", ");
        PName(OrientList, o.DisplayOrientation - 1);
        if (o.PanelParam1) {
            VXPrintString(", ");
            PInt(o.PanelParam1);
        }
        if (o.PanelParam2) {
            if (!o.PanelParam1) VXPrintString(",");
            VXPrintString(", ");
            PInt(o.PanelParam2);
        }
        VXPrintString("\r\n");
    }
    if (o.TouchCS) {
        PO("TOUCH");
        PInt(o.TouchCS);
        VXPrintString(", ");
        PInt(o.TouchIRQ);
        if (o.TouchClick) {
            VXPrintString(", ");
            PInt(o.TouchClick);
        }
        VXPrintString("\r\n");
    }
    if (o.LcdConsole == 1) {
        PO("LCDPANEL");
        VXPrintString("CONSOLE\r\n");
    }
    if (o.RtcPin1) PO3Int("RTC", o.RtcPin1, o.RtcPin2);
    if (o.MaxCtrls != 201) {
        PO("CONTROLS");
        PInt(o.MaxCtrls - 1);
        VXPrintString("\r\n");
    }
}

// Typed-ahead input across the reset: the receive ring is RAM, so what the firmware has not read
// yet waits in backup SRAM (which a system reset keeps) and goes back into the ring at start-up.
struct KeptInput {
    uint32_t magic; // KEPT_MAGIC ^ count: a power-up's random contents are not taken for input
    uint32_t count;
    uint8_t bytes[CONSOLE_RX_BUF_SIZE];
};
constexpr uint32_t KEPT_MAGIC = 0x4B455054;
static_assert(64 + sizeof(KeptInput) <= BOARD_BKP_SRAM_SIZE);
inline volatile KeptInput &Kept() { return *(volatile KeptInput *)(uintptr_t)(BOARD_BKP_SRAM_BASE + 64); }

void KeepTypedAhead() {
    // held back already; the byte that was on the wire then lands within a byte-time
    int baud = Option.Baudrate > 0 ? Option.Baudrate : 38400;
    uSec((unsigned)(20000000 / baud) + 10);
    volatile KeptInput &k = Kept();
    uint32_t n = 0;
    for (int t = ConsoleRxBufTail; t != ConsoleRxBufHead && n < sizeof k.bytes; t = (t + 1) % CONSOLE_RX_BUF_SIZE)
        k.bytes[n++] = ConsoleRxBuf[t];
    k.count = n;
    k.magic = KEPT_MAGIC ^ n;
}

} // namespace

void RestoreTypedAhead() {
    volatile KeptInput &k = Kept();
    uint32_t n = k.count;
    if (n <= sizeof k.bytes && k.magic == (KEPT_MAGIC ^ n)) {
        for (uint32_t i = 0; i < n && i < CONSOLE_RX_BUF_SIZE - 1; i++) ConsoleRxBuf[i] = k.bytes[i];
        ConsoleRxBufTail = 0;
        ConsoleRxBufHead = (int)(n < CONSOLE_RX_BUF_SIZE - 1 ? n : CONSOLE_RX_BUF_SIZE - 1);
        // a ring this full holds input back, as the receive interrupt does, until it is read
        if (ConsoleRxBufHead >= CONSOLE_RX_BUF_SIZE - 2) board_console_rx_hold(true);
    }
    k.magic = 0;
    k.count = 0;
}

namespace {

// The system starts again from power-up. The console first sends what it still holds (the
// echo of the line, a message) and the far end is asked to hold back what is typed meanwhile;
// what the receive ring holds is kept for the next start. A transmitter that has stopped moving
// is not waited for.
[[noreturn]] void Restart(int code) {
    board_console_rx_hold(true);
    int tail = ConsoleTxBufTail;
    unsigned int since = mSecTimer;
    while (ConsoleTxBufHead != ConsoleTxBufTail) {
        if (ConsoleTxBufTail != tail) {
            tail = ConsoleTxBufTail;
            since = mSecTimer;
        } else if (mSecTimer - since > 500) {
            break;
        }
        board_wait_event();
    }
    _excep_code = code;
    KeepTypedAhead();
    SoftReset();
}

[[noreturn]] void SaveAndRestart() {
    board_console_rx_hold(true); // nothing reads the ring until the restart
    SaveOptions();
    Restart(RESTART_OPTION);
}

// Until the pin table exists a pin is valid when it is one of the package's pins; whether it
// is free is for the pin subsystem's CheckPin to say.
uint8_t OptionPin(unsigned char *p) {
    int64_t pin = getinteger(p);
    if (pin < 1 || pin > PINS) error("Pin % is invalid", pin);
    return (uint8_t)pin;
}

// OPTION LCDPANEL type, orientation, dc, reset [, cs]
void OptionLcdPanel(unsigned char *p) {
    getargs(&p, 19, ",");
    if (argc != 7 && argc != 9) error("Argument count");
    uint8_t type;
    if (checkstring(argv[0], "ILI9341")) type = 7;
    else if (checkstring(argv[0], "ILI9163")) type = 8;
    else if (checkstring(argv[0], "ST7735")) type = 9;
    else error("Invalid display type");
    uint8_t orientation;
    if (checkstring(argv[2], "L") || checkstring(argv[2], "LANDSCAPE")) orientation = 1;
    else if (checkstring(argv[2], "P") || checkstring(argv[2], "PORTRAIT")) orientation = 2;
    else if (checkstring(argv[2], "RL") || checkstring(argv[2], "RLANDSCAPE")) orientation = 3;
    else if (checkstring(argv[2], "RP") || checkstring(argv[2], "RPORTRAIT")) orientation = 4;
    else error("Orientation");
    uint8_t dc = OptionPin(argv[4]);
    uint8_t reset = OptionPin(argv[6]);
    uint8_t cs = argc == 9 ? OptionPin(argv[8]) : 0;
    for (int pin : {dc, reset, cs})
        if (pin) LcdCheckPin(pin);
    if (!cs && Option.TouchCS) error("The LCD panel has no CS pin"); // see OptionTouch
    Option.DisplayType = type;
    Option.DisplayOrientation = orientation;
    Option.LcdDC = dc;
    Option.LcdReset = reset;
    Option.LcdCS = cs;
    Option.TouchXZero = -999999; // a new panel needs a new calibration
}

// OPTION TOUCH cs, irq [, click]
void OptionTouch(unsigned char *p) {
    getargs(&p, 19, ",");
    if (argc != 3 && argc != 5) error("Argument count");
    uint8_t cs = OptionPin(argv[0]);
    uint8_t irq = OptionPin(argv[2]);
    uint8_t click = argc == 5 ? OptionPin(argv[4]) : Option.TouchClick;
    for (int pin : {cs, irq, click}) {
        // the pins touch holds now were reserved for it at start-up
        bool own = pin == Option.TouchCS || pin == Option.TouchIRQ || pin == Option.TouchClick;
        if (pin) CheckPin(pin, CP_IGNORE_INUSE | (own ? CP_IGNORE_BOOTRES | CP_IGNORE_RESERVED : 0));
    }
    // without its own select the panel would take the touch controller's traffic as pixels
    if (Option.DisplayType && !Option.LcdCS) error("The LCD panel has no CS pin");
    Option.TouchCS = cs;
    Option.TouchIRQ = irq;
    Option.TouchClick = click;
    Option.TouchXZero = -999999;
}

// OPTION RTC pin1, pin2
void OptionRtc(unsigned char *p) {
    getargs(&p, 19, ",");
    if (argc != 3) error("Invalid Syntax");
    uint8_t pin1 = OptionPin(argv[0]);
    uint8_t pin2 = OptionPin(argv[2]);
    Option.RtcPin1 = pin1;
    Option.RtcPin2 = pin2;
}

// The forms that assign hardware, which restart the system, and the listing.
void OtherOptions() {
    unsigned char *tp, *p;
    if ((tp = checkstring(cmdline, "LCDPANEL"))) {
        if (ProgramRunning()) error("Invalid in a program");
        if ((p = checkstring(tp, "DISABLE"))) {
            checkend(p);
            // the display size and the drawing hooks come with the graphics subsystem
            Option.DisplayType = Option.LcdDC = Option.LcdCS = Option.LcdReset = 0;
        } else {
            OptionLcdPanel(tp);
        }
        SaveAndRestart();
    }
    if ((tp = checkstring(cmdline, "TOUCH"))) {
        if (ProgramRunning()) error("Invalid in a program");
        if ((p = checkstring(tp, "DISABLE"))) {
            checkend(p);
            Option.TouchCS = Option.TouchIRQ = Option.TouchClick = 0;
        } else {
            OptionTouch(tp);
        }
        SaveAndRestart();
    }
    if ((tp = checkstring(cmdline, "RTC"))) {
        if (ProgramRunning()) error("Invalid in a program");
        if ((p = checkstring(tp, "DISABLE"))) {
            checkend(p);
            Option.RtcPin1 = Option.RtcPin2 = 0;
        } else {
            OptionRtc(tp);
        }
        SaveAndRestart();
    }
    if ((tp = checkstring(cmdline, "LIST"))) {
        checkend(tp);
        printoptions();
        return;
    }
    error("Unrecognised option");
}

// Whether the text after a keyword is the sub-keyword `word`; nothing may follow it.
bool Word(unsigned char *tp, const char *word) {
    unsigned char *p = checkstring(tp, word);
    if (!p) return false;
    checkend(p);
    return true;
}

} // namespace

void cmd_option() {
    unsigned char *tp;
    if ((tp = checkstring(cmdline, "BASE"))) {
        if (DimUsed) error("Must be before DIM or LOCAL");
        OptionBase = getint(tp, 0, 1);
        return;
    }
    if ((tp = checkstring(cmdline, "EXPLICIT"))) {
        checkend(tp);
        OptionExplicit = 1;
        return;
    }
    if ((tp = checkstring(cmdline, "DEFAULT"))) {
        int v = Word(tp, "INTEGER") ? T_INT : Word(tp, "FLOAT") ? T_NBR : Word(tp, "STRING") ? T_STR
              : Word(tp, "NONE")  ? T_NOTYPE : -1;
        if (v >= 0) {
            SetDefaultType(v);
            return;
        }
    }
    if ((tp = checkstring(cmdline, "BREAK"))) {
        BreakKey = (unsigned char)getinteger(tp);
        return;
    }
    if ((tp = checkstring(cmdline, "AUTORUN"))) {
        int v = Word(tp, "ON") ? 1 : Word(tp, "OFF") ? 0 : -1;
        if (v >= 0) {
            Option.Autorun = (uint8_t)v;
            SaveOptions();
            return;
        }
    }
    if ((tp = checkstring(cmdline, "CASE"))) {
        int v = Word(tp, "LOWER") ? 1 : Word(tp, "UPPER") ? 2 : Word(tp, "TITLE") ? 7 : -1;
        if (v >= 0) {
            Option.ListCase = (uint8_t)v;
            SaveOptions();
            return;
        }
    }
    if ((tp = checkstring(cmdline, "TAB"))) {
        int v = Word(tp, "2") ? 2 : Word(tp, "4") ? 4 : Word(tp, "8") ? 8 : -1;
        if (v >= 0) {
            Option.Tab = (uint8_t)v;
            SaveOptions();
            return;
        }
    }
    if ((tp = checkstring(cmdline, "BAUDRATE"))) {
        int64_t baud = getinteger(tp);
        if (baud > 100000000 / 17) error("Baud rate too high"); // 16 times oversampling, 100 MHz bus
        if (baud < 100) error("Number out of bounds");
        Option.Baudrate = (int32_t)baud;
        SaveOptions();
        VXPrintString("Restart to activate");
        return;
    }
    if ((tp = checkstring(cmdline, "VCC"))) {
        double v = getnumber(tp);
        if (v > 3.6) error("VCC too high");
        if (v < 1.8) error("VCC too low");
        VCC = v;
        return;
    }
    if ((tp = checkstring(cmdline, "PIN"))) {
        Option.PIN = getint(tp, 0, 99999999);
        SaveOptions();
        return;
    }
    if ((tp = checkstring(cmdline, "DISPLAY"))) {
        getargs(&tp, 9, ",");
        if (argc != 1 && argc != 3) error("Argument count");
        int lines = getint(argv[0], 5, 100);
        int chars = argc == 3 ? getint(argv[2], 37, 132) : Option.Width;
        Option.Height = (uint8_t)lines;
        Option.Width = (uint8_t)chars;
        SaveOptions();
        return;
    }
    if ((tp = checkstring(cmdline, "COLOURCODE")) || (tp = checkstring(cmdline, "COLORCODE"))) {
        int v = Word(tp, "ON") ? 1 : Word(tp, "OFF") ? 0 : -1;
        if (v >= 0) {
            Option.ColourCode = v;
            SaveOptions();
            return;
        }
    }
    if ((tp = checkstring(cmdline, "RESET"))) {
        checkend(tp);
        ResetAllOptions();
        SaveAndRestart();
    }
    if ((tp = checkstring(cmdline, "CONTROLS"))) {
        Option.MaxCtrls = (int16_t)(getint(tp, 0, 1000) + 1);
        SaveAndRestart();
    }
    if ((tp = checkstring(cmdline, "ERROR"))) {
        if (Option.SdCS == 0) error("SD card not configured");
        int v = Word(tp, "CONTINUE") ? 0 : Word(tp, "ABORT") ? 1 : -1;
        if (v >= 0) {
            OptionFileErrorAbort = v;
            return;
        }
    }
    OtherOptions();
}

void cmd_cpu() {
    if (unsigned char *p = checkstring(cmdline, "RESTART")) {
        checkend(p);
        Restart(RESTART_CPU);
    }
    error("Unknown command");
}
