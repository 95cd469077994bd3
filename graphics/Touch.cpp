// Touch.cpp - the resistive touch controller on the panel's SPI bus: filtered raw readings,
// calibration to screen pixels, the pen edges and click output of the tick, TOUCH( ).
#include "graphics/Touch.h"

#include "console/Console.h"
#include "core/Ostrel.h"
#include "graphics/Graphics.h"
#include "io/Pins.h"
#include "storage/Flash.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// A pen press pulls the controller's interrupt line low; that line gives the pressed state, while
// positions come over the SPI bus shared with the panel. GetTouch filters raw samples through
// GetTouchAxis and converts them with the zero and scale that GuiCalibrate stores in the options.
// A sample drives the interrupt line itself, so TOUCH_GETIRQTRIS is 0 meanwhile and the tick
// leaves the line alone. InitTouch must have set up the pins before a press is seen, and
// TouchReady records that.
volatile int TOUCH_GETIRQTRIS = 1;
// Edge flags raised by the tick; setting one clears the other.
volatile int TouchDown, TouchUp;
volatile int ClickTimer;
int (*GetTouchAxis)(int) = GetTouchAxis2046;

namespace {
volatile int TouchState; // pressed, as the tick last saw the pen
volatile int TouchReady; // the pins are set up
int LastTouch[2];        // the last screen readings, for the stability test
// The controller is rated for a few MHz; the slowest class leaves it margin.
constexpr int TOUCH_SPI_SPEED = 0;
constexpr int WHITE = 0xFFFFFF, BLACK = 0;

// Raises when no touch controller is configured, otherwise sets up the pins on first use.
void NeedOption() {
    if (!Option.TouchCS) error("Touch option not set");
    InitTouch();
}
} // namespace

void InitTouch() {
    if (TouchReady || !Option.TouchCS) return;
    // Driven high before the pin becomes an output, so the controller is not selected by accident.
    board_pin_write(Option.TouchCS, 1);
    board_pin_config(Option.TouchCS, BoardPinMode::Output, BoardPull::None);
    ExtCfg(Option.TouchCS, EXT_BOOT_RESERVED, 0);
    // The pull-up keeps the pen line high while nothing touches the panel.
    PinSetBit(Option.TouchIRQ, CNPUSET);
    ExtCfg(Option.TouchIRQ, EXT_BOOT_RESERVED, 0);
    if (Option.TouchClick) {
        board_pin_write(Option.TouchClick, 0);
        board_pin_config(Option.TouchClick, BoardPinMode::Output, BoardPull::None);
        ExtCfg(Option.TouchClick, EXT_BOOT_RESERVED, 0);
    }
    TouchState = 0;
    TOUCH_GETIRQTRIS = 1;
    // Set last, because the tick starts to use the pins as soon as it sees this flag.
    TouchReady = 1;
}

bool TouchPressed() { return TouchReady && PinRead(Option.TouchIRQ) == 0; }

// One command byte and two reply bytes hold a 12-bit result that starts one bit into the second
// byte: replies 0x40 and 0x08 give 0x40 << 5 | 1 = 2049, and the largest value is 4095.
int GetTouchValue(int cmd) {
    SpiCsLow(Option.TouchCS, TOUCH_SPI_SPEED);
    shortpause(17);
    uint8_t tx[3] = {(uint8_t)cmd, 0, 0}, rx[3];
    for (int i = 0; i < 3; i++) board_spi_transfer(LCD_SPI_BUS, &tx[i], &rx[i], 1);
    SpiCsHigh(Option.TouchCS);
    return ((rx[1] & 0x7F) << 5) | (rx[2] >> 3);
}

int GetTouchAxis2046(int cmd) {
    // Cleared before the line is driven low and set again only after it is an input, or the tick
    // would take the driven level for a pen press.
    TOUCH_GETIRQTRIS = 0;
    // latch low before the output stage turns on: the pin never drives high against the pen
    PinSetBit(Option.TouchIRQ, LATCLR);
    PinSetBit(Option.TouchIRQ, SETPIN_DRIVE);
    // The first conversion after the switch is thrown away.
    GetTouchValue(cmd);
    int v[16], n = 0;
    for (int i = 0; i < 16; i++) {
        // Inserts each sample in descending order as it arrives.
        int r = GetTouchValue(cmd), j = n++;
        while (j > 0 && v[j - 1] < r) v[j] = v[j - 1], j--;
        v[j] = r;
    }
    GetTouchValue(0x90);
    PinSetBit(Option.TouchIRQ, CNPUSET);
    TOUCH_GETIRQTRIS = 1;
    // Averages the four middle samples, so stray readings at either end have no effect: fifteen
    // samples of 1000 and one of 4095 still give 1000.
    return (v[6] + v[7] + v[8] + v[9]) / 4;
}

// Returns one screen coordinate, or -1 when the pen is up, when no reading qualifies in 50 tries
// or when there is no screen.
int GetTouch(int axis) {
    NeedOption();
    if (Option.TouchXZero == TOUCH_NOT_CALIBRATED) error("Touch not calibrated");
    if (HRes == 0) return -1; // no screen to be on
    int limit = axis ? VRes : HRes;
    // a press that stays off the screen or never settles is reported as none
    for (int tries = 0; tries < 50; tries++) {
        CheckAbort();
        if (!TouchPressed()) return -1;
        // When the panel is mounted with its axes exchanged, the other command is sent: axis 0
        // then reads 0xD0.
        bool xcmd = (axis == 0) != (Option.TouchSwapXY != 0);
        int raw = GetTouchAxis(xcmd ? 0x90 : 0xD0);
        // With a zero of 200 and a scale of 0.1, a raw 1200 becomes pixel 100.
        double v = axis ? (raw - Option.TouchYZero) * Option.TouchYScale
                        : (raw - Option.TouchXZero) * Option.TouchXScale;
        // Converting a double outside the int range is undefined, and this form of the test also
        // rejects NaN.
        if (!(v > -1e9 && v < 1e9)) continue;
        int i = (int)v;
        // A reading counts only within 16 pixels of the one before, which may date from an earlier
        // call. After a jump from 100 to 300 the new value is stored and the next sample has to
        // confirm it.
        if (std::abs(i - LastTouch[axis]) > 16) {
            LastTouch[axis] = i;
            continue;
        }
        LastTouch[axis] = i;
        if (i < 0 || i >= limit) continue;
        return i;
    }
    return -1;
}

void GetCalibration(int x, int y, int *xval, int *yval) {
    if (HRes == 0) error("Display not configured");
    ClearScreen(BLACK);
    int fh = GetFontHeight(17);
    GUIPrintString(HRes / 2, fh, 17, 1, 0, 0, WHITE, BLACK, "Touch Target");
    GUIPrintString(HRes / 2, fh * 2 + 2, 17, 1, 0, 0, WHITE, BLACK, "and Hold");
    DrawLine(x - 10, y, x + 10, y, 1, WHITE);
    DrawLine(x, y - 10, x, y + 10, 1, WHITE);
    DrawCircle(x, y, 8, 1, 1, WHITE, -1);
    while (!TouchPressed()) {
        CheckAbort();
        board_wait_event();
    }
    // These readings are discarded so that the pen can settle before the averages are taken.
    for (int i = 0; i < 50; i++) {
        GetTouchAxis(0x90);
        GetTouchAxis(0xD0);
    }
    int sx = 0, sy = 0;
    for (int i = 0; i < 50; i++) sx += GetTouchAxis(0x90);
    for (int i = 0; i < 50; i++) sy += GetTouchAxis(0xD0);
    *xval = sx / 50;
    *yval = sy / 50;
    ClearScreen(BLACK);
    // Waits for the pen to lift, so one press cannot answer two targets.
    while (TouchPressed()) {
        CheckAbort();
        board_wait_event();
    }
    board_timer_wait(ReadCoreTimer() + 2500000);
}

void GuiCalibrate(unsigned char *p) {
    checkend(p);
    if (!Option.TouchCS) error("Touch not configured");
    InitTouch();
    if (HRes == 0) error("Display not configured");
    int rx[4], ry[4]; // top-left, top-right, bottom-left, bottom-right
    const int px[4] = {30, HRes - 30, 30, HRes - 30}, py[4] = {30, 30, VRes - 30, VRes - 30};
    for (int i = 0; i < 4; i++) GetCalibration(px[i], py[i], &rx[i], &ry[i]);
    if (std::abs(rx[1] - rx[0]) <= 15 && std::abs(ry[0] - ry[1]) <= 15)
        error("Touch hardware failure");
    // The two top targets share a screen row, so their ry should be close. Values of 400 and 3600
    // fall on opposite sides of the midpoint 1800, which shows that the axes are exchanged.
    int mid = *std::max_element(ry, ry + 4) / 2;
    bool swap = (ry[0] < mid) != (ry[1] < mid);
    if (swap)
        for (int i = 0; i < 4; i++) std::swap(rx[i], ry[i]);
    // both scales divide by a raw difference: a panel that did not follow the touch along
    // either axis gives no usable calibration, and the old one is kept
    if (std::abs(rx[1] - rx[0]) <= 15 || std::abs(ry[2] - ry[0]) <= 15)
        error("Touch hardware failure");
    // The targets are 30 pixels in from each edge: on a 320 wide screen 260 pixels over a raw
    // difference of 2600 give 0.1. A raw value that falls along the axis gives a negative scale,
    // which works too.
    double xs = (double)(HRes - 60) / (rx[1] - rx[0]);
    double ys = (double)(VRes - 60) / (ry[2] - ry[0]);
    Option.TouchSwapXY = swap;
    Option.TouchXScale = xs;
    Option.TouchYScale = ys;
    // The raw value at pixel 0: a reading of 500 at pixel 30 with scale 0.1 gives 500 - 300 = 200.
    Option.TouchXZero = (int32_t)(rx[0] - 30 / xs);
    Option.TouchYZero = (int32_t)(ry[0] - 30 / ys);
    SaveOptions();
    // The bottom right target took no part in the scales, so its distance from the expected pixel
    // checks the calibration; up to 16 pixels on each axis passes.
    int dx = (int)(HRes - 30 - (rx[3] - Option.TouchXZero) * xs);
    int dy = (int)(VRes - 30 - (ry[3] - Option.TouchYZero) * ys);
    const char *head = std::abs(dx) <= 16 && std::abs(dy) <= 16 ? "Done. No errors"
                                                                : "Warning: Inaccurate calibration";
    char a[16], b[16], line[80];
    IntToStr(a, dx, 10);
    IntToStr(b, dy, 10);
    snprintf(line, sizeof line, "Deviation X = %s, Y = %s (pixels)", a, b);
    VXPrintString(head);
    VXPrintString("\r\n");
    VXPrintString(line);
    VXPrintString("\r\n");
    if (!Option.LcdConsole) {
        GUIPrintString(0, 0, 17, 0, 0, 0, WHITE, BLACK, head);
        GUIPrintString(0, 36, 17, 0, 0, 0, WHITE, BLACK, line);
    }
}

void GuiTestTouch(unsigned char *p) {
    checkend(p);
    NeedOption();
    if (Option.TouchXZero == TOUCH_NOT_CALIBRATED) error("Touch not calibrated");
    if (HRes == 0) error("Display not configured");
    ClearScreen(gui_bcolour);
    for (;;) {
        CheckAbort();
        if (kbhitConsole()) {
            int c = getConsole();
            // Codes up to 12 are read and ignored; any higher one ends the test.
            if (c > 12) break;
        }
        int x = GetTouch(0), y = GetTouch(1);
        // The axes are read by separate calls, so the pen may lift between them; a point is drawn
        // only when both succeed.
        if (x >= 0 && y >= 0) DrawBox(x - 1, y - 1, x + 1, y + 1, 0, WHITE, WHITE);
        else board_wait_event();
    }
    ClearScreen(gui_bcolour);
}

void fun_touch() {
    unsigned char *p;
    int v;
    // X and Y need a calibrated panel, DOWN and UP only its pins, and the others return stored
    // values. The matching branch leaves p after its keyword for checkend.
    if ((p = checkstring(ep, "X"))) v = GetTouch(0);
    else if ((p = checkstring(ep, "Y"))) v = GetTouch(1);
    else if ((p = checkstring(ep, "REF"))) v = CurrentRef;
    else if ((p = checkstring(ep, "LASTREF"))) v = LastRef;
    else if ((p = checkstring(ep, "LASTX"))) v = TouchLastX;
    else if ((p = checkstring(ep, "LASTY"))) v = TouchLastY;
    else if ((p = checkstring(ep, "DOWN"))) NeedOption(), v = TouchPressed();
    else if ((p = checkstring(ep, "UP"))) NeedOption(), v = !TouchPressed();
    else error("Invalid argument");
    checkend(p);
    iret = v;
    targ = T_INT;
}

// ---- the tick ----

void TickTouchService() {
    if (!Option.TouchCS || !TouchReady || !TOUCH_GETIRQTRIS) return;
    int level = PinRead(Option.TouchIRQ);
    // TouchState makes each press and each release count once, however many ticks the level lasts.
    if (level == 0 && !TouchState) {
        TouchDown = 1;
        TouchUp = 0;
        WantPoll();
        TouchState = 1;
    } else if (level != 0 && TouchState) {
        TouchUp = 1;
        TouchDown = 0;
        WantPoll();
        TouchState = 0;
    }
}

void TickClickService() {
    if (ClickTimer <= 0) return;
    ClickTimer = ClickTimer - 1;
    // The output is high while ticks remain and drops on the last one: a timer of 3 writes 1, 1,
    // 0.
    if (Option.TouchClick && TouchReady) board_pin_write(Option.TouchClick, ClickTimer > 0);
}
