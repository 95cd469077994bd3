// SpiLcd.cpp - the SPI TFT panel drivers (ILI9341, ILI9163, ST7735) behind the four hooks.
//
// The panel sits on SPI bus 2 with a data/command pin, a reset pin and an optional chip
// select. Every hook clips to the screen (a shape leaving it draws its visible part) and sends
// 16-bit colours, high byte first.
#include "graphics/Graphics.h"

#include "board/board.h"
#include "console/Console.h"
#include "core/Ostrel.h"
#include "storage/Flash.h"

#include <algorithm>
#include <cstring>

// Until a panel is initialised the drawing hooks point at stubs that raise an error;
// InitDisplaySPI swaps in the SPI drivers, then resets and configures the controller. A draw clips
// its rectangle, opens a window with DefineRegion, streams colour bytes row by row and ends with
// release_cs, so the select stays low from the window to the last pixel. Commands sent outside a
// window select and release the panel around each byte. The bus speed is shared state: callers
// request a class and ApplySpeed reopens the bus only when the class changes, so devices of
// different speeds can take turns.
void DisplayNotSet() { error("Display not configured"); }
void DisplayNotSetRect(int, int, int, int, int) { DisplayNotSet(); }
void DisplayNotSetBitmap(int, int, int, int, int, int, int, const unsigned char *) { DisplayNotSet(); }
void DisplayNotSetBuffer(int, int, int, int, const unsigned char *) { DisplayNotSet(); }
void DisplayNotSetRead(int, int, int, int, unsigned char *) { DisplayNotSet(); }

void (*DrawRectangle)(int, int, int, int, int) = DisplayNotSetRect;
void (*DrawBitmap)(int, int, int, int, int, int, int, const unsigned char *) = DisplayNotSetBitmap;
void (*DrawBuffer)(int, int, int, int, const unsigned char *) = DisplayNotSetBuffer;
void (*ReadBuffer)(int, int, int, int, unsigned char *) = DisplayNotSetRead;

// An HRes of 0 means no display is set up, and the touch and text code test it. HRes and VRes
// follow the orientation; DisplayHRes and DisplayVRes keep the size of orientations 1 and 3.
int HRes, VRes, DisplayHRes, DisplayVRes;

namespace {

// The values must stay consecutive: type - ILI9341 indexes Madctl and NativeSize, and
// InitDisplaySPI accepts the range from the first to the last.
constexpr uint8_t ILI9341 = 7, ILI9163 = 8, ST7735 = 9;
// memory-access-control values by controller and orientation (1-4)
constexpr uint8_t Madctl[3][4] = {
    {0x28, 0x48, 0xE8, 0x88}, // ILI9341
    {0x68, 0x08, 0xA8, 0xC8}, // ILI9163
    {0xA0, 0xC0, 0x60, 0x00}, // ST7735
};
// Width and height for the odd orientations; the even ones swap them, so 320 x 240 becomes 240 x
// 320.
constexpr int NativeSize[3][2] = {{320, 240}, {128, 128}, {160, 128}};
// SPI clock by speed class; the panel writes in class 2
constexpr uint32_t SpeedHz[4] = {1000000, 2000000, 25000000, 50000000};
// -1 matches no class, so the first ApplySpeed opens the bus whatever speed is requested.
int CurrentSpeed = -1, RequestedSpeed = 2;

void ApplySpeed() {
    if (CurrentSpeed == RequestedSpeed) return;
    CurrentSpeed = RequestedSpeed;
    board_spi_open(LCD_SPI_BUS, SpeedHz[CurrentSpeed], 0, 8);
}

void dc(int level) { board_pin_write(Option.LcdDC, level); }
// Class 2 is requested on each select because the touch code may have left the bus at its slower
// class. The bus is reopened before the select goes low, and a select pin of 0 means the panel has
// none.
void set_cs() {
    SPISpeedSet(2);
    ApplySpeed();
    if (Option.LcdCS) board_pin_write(Option.LcdCS, 0);
}
void release_cs() {
    if (Option.LcdCS) board_pin_write(Option.LcdCS, 1);
}
void send(const uint8_t *p, uint32_t n) { board_spi_transfer(LCD_SPI_BUS, p, nullptr, n); }
void send1(uint8_t b) { send(&b, 1); }

// The data/command level is set before the byte is clocked out: low marks a command, high a
// parameter or pixel.
void spi_write_command(uint8_t c) {
    dc(0);
    set_cs();
    send1(c);
    release_cs();
}
void spi_write_data(uint8_t d) {
    dc(1);
    set_cs();
    send1(d);
    release_cs();
}
void spi_write_cd(uint8_t cmd, std::initializer_list<uint8_t> data) {
    spi_write_command(cmd);
    for (uint8_t d : data) spi_write_data(d);
}

void wait_ms(unsigned ms) { uSec(ms * 1000); }

// A pulse on the reset pin is followed by the software reset command 0x01, each with a wait for
// the controller to recover. Register settings are lost here, so the controller's init sequence
// must run afterwards.
void ResetController() {
    wait_ms(100);
    board_pin_write(Option.LcdReset, 0);
    wait_ms(100);
    board_pin_write(Option.LcdReset, 1);
    wait_ms(200);
    spi_write_command(0x01);
    wait_ms(200);
}

// The window for the next pixels; for a write the panel is selected here, for a read the
// caller has selected it. The data/command pin is left high for the pixel bytes.
void DefineRegion(int x1, int y1, int x2, int y2, bool write) {
    if (HRes == 0) DisplayNotSet();
    if (write) set_cs();
    // Sends one axis of the window as two inclusive 16-bit ends, high byte first: 0 to 319 goes
    // out as 00 00 01 3F. The select is not touched, so the window and its pixels form one
    // transaction.
    auto coords = [](uint8_t cmd, int a, int b) {
        dc(0);
        send1(cmd);
        dc(1);
        uint8_t d[4] = {(uint8_t)(a >> 8), (uint8_t)a, (uint8_t)(b >> 8), (uint8_t)b};
        for (uint8_t v : d) send1(v);
    };
    coords(0x2A, x1, x2);
    coords(0x2B, y1, y2);
    dc(0);
    // Memory write or memory read; either starts at the window's first corner and wraps at its
    // right edge, so pixel data needs no row markers.
    send1(write ? 0x2C : 0x2E);
    dc(1);
}

// Packs 0xRRGGBB into 5-6-5 bits by dropping the low bits of each part: 0xFF8040 gives 0xF800 |
// 0x0400 | 0x0008 = 0xFC08.
inline uint16_t PanelColour(int c) {
    return (uint16_t)(((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x001F));
}

// The part of a rectangle on the screen; false when none of it is.
bool Clip(int &x1, int &y1, int &x2, int &y2) {
    // The arguments are references, so the caller's corners come back ordered and cut to the
    // screen. A caller that needs the original corner to index its buffer must save it first.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (x2 < 0 || y2 < 0 || x1 >= HRes || y1 >= VRes) return false;
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, HRes - 1);
    y2 = std::min(y2, VRes - 1);
    return true;
}

// Sends n pixels of one colour through a chunk of replicated colour bytes.
void SendRepeated(uint16_t colour, uint32_t n) {
    // 256 pixels at two bytes each, so a full 320 x 240 fill of 76800 pixels takes 300 transfers.
    uint8_t chunk[512];
    for (unsigned i = 0; i < sizeof chunk; i += 2) {
        chunk[i] = (uint8_t)(colour >> 8);
        chunk[i + 1] = (uint8_t)colour;
    }
    while (n) {
        uint32_t k = std::min<uint32_t>(n, sizeof chunk / 2);
        send(chunk, k * 2);
        n -= k;
    }
}

void DrawRectangleSPI(int x1, int y1, int x2, int y2, int c) {
    if (!Clip(x1, y1, x2, y2)) return;
    DefineRegion(x1, y1, x2, y2, true);
    // Both corners are inclusive, hence the + 1: equal corners make one pixel. The count has to
    // match the window's area.
    SendRepeated(PanelColour(c), (uint32_t)(x2 - x1 + 1) * (uint32_t)(y2 - y1 + 1));
    release_cs();
}

// Rows of the caller's buffer (stride bytes a row) from (bx, by) inside it, w x h pixels.
void SendBufferRows(const unsigned char *p, int stride, int w, int h) {
    // Room for 320 converted pixels; a wider row goes out in several transfers, which the panel
    // sees as one stream.
    uint8_t row[2 * 320];
    for (int r = 0; r < h; r++) {
        // Each row starts from p and not from where the last one ended, because a clipped w leaves
        // unused bytes at the end of the stride.
        const unsigned char *s = p + (size_t)r * stride;
        for (int done = 0; done < w;) {
            int k = std::min(w - done, (int)sizeof row / 2);
            for (int i = 0; i < k; i++, s += 3) {
                uint16_t pc = PanelColour(s[2] << 16 | s[1] << 8 | s[0]);
                row[2 * i] = (uint8_t)(pc >> 8);
                row[2 * i + 1] = (uint8_t)pc;
            }
            send(row, 2 * k);
            done += k;
        }
    }
}

void DrawBufferSPI(int x1, int y1, int x2, int y2, const unsigned char *p) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // Stride and first corner describe the caller's buffer, so they are taken after the corners
    // are ordered but before Clip changes them.
    int fx = x1, fy = y1, stride = (x2 - x1 + 1) * 3;
    if (!Clip(x1, y1, x2, y2)) return;
    DefineRegion(x1, y1, x2, y2, true);
    // Skips the hidden rows and columns. With x from -5 to 4 and y1 = -2 the stride is 30, and the
    // first visible pixel is at byte 2 * 30 + 5 * 3 = 75.
    SendBufferRows(p + (size_t)(y1 - fy) * stride + (size_t)(x1 - fx) * 3, stride, x2 - x1 + 1,
                   y2 - y1 + 1);
    release_cs();
}

// ILI9341 only: 18-bit read-back, red, green, blue from the controller, turned into the
// buffer's blue, green, red.
void ReadBufferSPI(int x1, int y1, int x2, int y2, unsigned char *p) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    int fx = x1, fy = y1, stride = (x2 - x1 + 1) * 3;
    // Buffer bytes that belong to pixels off the screen are left as the caller had them.
    if (!Clip(x1, y1, x2, y2)) return;
    int w = x2 - x1 + 1;
    // Read-back uses three bytes a pixel, whereas draws send two, so the 16-bit format has to be
    // restored at the end.
    spi_write_cd(0x3A, {0x66});
    for (int y = y1; y <= y2; y++) {
        // one window for the whole rectangle when it is all on screen
        bool whole = w * 3 == stride;
        // Only a cut in width matters. Rows lost at the top or bottom still leave one contiguous
        // block, but a cut at the left or right leaves gaps in the buffer, so each row then gets
        // its own window.
        int rows = whole ? y2 - y1 + 1 : 1;
        unsigned char *d = p + (size_t)(y - fy) * stride + (size_t)(x1 - fx) * 3;
        set_cs();
        DefineRegion(x1, y, x2, y + rows - 1, false);
        // The controller returns one byte before the first pixel; keeping it would shift the
        // colours of the whole block.
        uint8_t dummy;
        board_spi_transfer(LCD_SPI_BUS, nullptr, &dummy, 1);
        board_spi_transfer(LCD_SPI_BUS, nullptr, d, (uint32_t)w * rows * 3);
        dc(0);
        release_cs();
        for (int i = 0; i < w * rows; i++) std::swap(d[3 * i], d[3 * i + 2]);
        if (whole) break;
    }
    spi_write_cd(0x3A, {0x55});
}

// Bits run row by row without padding between rows. The shift counts from the end of the bitmap:
// with 8 x 13 = 104 bits, bit 0 is the top bit of byte 0 (103 % 8 = 7). SetBit in the text code
// uses the same formula, so rotated glyphs read correctly here.
inline bool BitmapBit(const unsigned char *bitmap, int width, int height, int i) {
    return (bitmap[i / 8] >> ((width * height - 1 - i) % 8)) & 1;
}

void DrawBitmapSPI(int x1, int y1, int width, int height, int scale, int fc, int bc,
                   const unsigned char *bitmap) {
    if (width < 1 || height < 1 || scale < 1) return;
    // The last column and row are worked out in 64 bits, because scale times width could overflow
    // an int.
    int64_t ex = (int64_t)x1 + (int64_t)scale * width - 1, ey = (int64_t)y1 + (int64_t)scale * height - 1;
    if (ex < 0 || ey < 0 || x1 >= HRes || y1 >= VRes) return;
    int vx1 = std::max(x1, 0), vy1 = std::max(y1, 0);
    int vx2 = (int)std::min<int64_t>(ex, HRes - 1), vy2 = (int)std::min<int64_t>(ey, VRes - 1);
    if (bc < 0) {
        // transparent: only the set bits are drawn, each run of them as one rectangle, so the
        // screen shows through on every panel
        for (int r = 0; r < height; r++) {
            int sy = y1 + r * scale;
            if (sy > vy2) break;
            if (sy + scale - 1 < vy1) continue;
            for (int c = 0; c < width;) {
                if (!BitmapBit(bitmap, width, height, r * width + c)) {
                    c++;
                    continue;
                }
                // Extends the run to its last set bit. Bits 0110 at x1 = 10 and scale 2 give c = 1
                // and e = 2, one rectangle from x = 12 to 15; DrawRectangleSPI does the clipping.
                int e = c;
                while (e + 1 < width && BitmapBit(bitmap, width, height, r * width + e + 1)) e++;
                DrawRectangleSPI(x1 + c * scale, sy, x1 + (e + 1) * scale - 1, sy + scale - 1, fc);
                c = e + 1;
            }
        }
        return;
    }
    uint16_t f = PanelColour(fc), b = PanelColour(bc);
    DefineRegion(vx1, vy1, vx2, vy2, true);
    uint8_t row[2 * 320];
    int w = vx2 - vx1 + 1;
    for (int y = vy1; y <= vy2; y++) {
        // Maps a screen row back to its bitmap row, so clipping needs no other adjustment: y1 = -4
        // at scale 3 puts screen row 0 in bitmap row 4 / 3 = 1. Columns work the same way.
        int r = (y - y1) / scale;
        for (int done = 0; done < w;) {
            int k = std::min(w - done, (int)sizeof row / 2);
            for (int i = 0; i < k; i++) {
                int c = (vx1 + done + i - x1) / scale;
                uint16_t pc = BitmapBit(bitmap, width, height, r * width + c) ? f : b;
                row[2 * i] = (uint8_t)(pc >> 8);
                row[2 * i + 1] = (uint8_t)pc;
            }
            send(row, 2 * k);
            done += k;
        }
    }
    release_cs();
}

// The display is off (0x28) during set-up, leaves sleep with 0x11 and a wait, and is turned on
// (0x29) last. 0x3A with 0x55 selects the 16-bit pixels that PanelColour makes.
void InitIli9341() {
    spi_write_command(0x28);
    spi_write_cd(0xC0, {0x23});
    spi_write_cd(0xC1, {0x10});
    spi_write_cd(0xC5, {0x2B, 0x2B});
    spi_write_cd(0xC7, {0xC0});
    spi_write_cd(0x3A, {0x55});
    spi_write_cd(0xB1, {0x00, 0x1B});
    spi_write_cd(0xB7, {0x07});
    spi_write_cd(0x11, {0x00});
    wait_ms(50);
    spi_write_command(0x13);
    spi_write_command(0x29);
    wait_ms(100);
}

// This controller is taken out of sleep before its registers are loaded; 0x3A with 0x05 selects
// 16-bit pixels.
void InitIli9163() {
    spi_write_command(0x11);
    wait_ms(5);
    spi_write_cd(0x3A, {0x05});
    wait_ms(5);
    spi_write_cd(0x26, {0x04});
    wait_ms(1);
    spi_write_cd(0xF2, {0x01});
    wait_ms(1);
    spi_write_command(0x13);
    spi_write_cd(0xB6, {0xFF, 0x06});
    spi_write_cd(0xE0, {0x36, 0x29, 0x12, 0x22, 0x1C, 0x15, 0x42, 0xB7, 0x2F, 0x13, 0x12, 0x0A,
                        0x11, 0x0B, 0x06});
    spi_write_cd(0xE1, {0x09, 0x16, 0x2D, 0x0D, 0x13, 0x15, 0x40, 0x48, 0x53, 0x0C, 0x1D, 0x25,
                        0x2E, 0x34, 0x39});
    spi_write_cd(0xB1, {0x08, 0x02});
    wait_ms(1);
    spi_write_cd(0xB4, {0x07});
    wait_ms(1);
    spi_write_cd(0xC0, {0x0A, 0x02});
    wait_ms(1);
    spi_write_cd(0xC1, {0x02});
    wait_ms(1);
    spi_write_cd(0xC5, {0x50, 0x63});
    wait_ms(1);
    spi_write_cd(0xC7, {0x00});
    wait_ms(1);
    spi_write_cd(0x33, {0x00, 0x00, 0x80, 0x00, 0x00});
    spi_write_command(0x29);
    wait_ms(1);
}

void InitSt7735() {
    spi_write_command(0x11);
    wait_ms(500);
    spi_write_cd(0xB1, {0x01, 0x2C, 0x2D});
    spi_write_cd(0xB2, {0x01, 0x2C, 0x2D});
    spi_write_cd(0xB3, {0x01, 0x2C, 0x2D, 0x01, 0x2C, 0x2D});
    spi_write_cd(0xB4, {0x07});
    spi_write_cd(0xC0, {0xA2, 0x02, 0x84});
    spi_write_cd(0xC1, {0xC5});
    spi_write_cd(0xC2, {0x0A, 0x00});
    spi_write_cd(0xC3, {0x8A, 0x2A});
    spi_write_cd(0xC4, {0x8A, 0xEE});
    spi_write_cd(0xC5, {0x0E});
    spi_write_command(0x20);
    // Only a starting value: InitDisplaySPI sends 0x36 again for the chosen orientation.
    spi_write_cd(0x36, {0xC0});
    spi_write_cd(0x3A, {0x05});
    // A full window of 128 x 160 (0x7F = 127, 0x9F = 159); DefineRegion replaces it at each draw.
    spi_write_cd(0x2A, {0x00, 0x00, 0x00, 0x7F});
    spi_write_cd(0x2B, {0x00, 0x00, 0x00, 0x9F});
    spi_write_cd(0xE0, {0x02, 0x1C, 0x07, 0x12, 0x37, 0x32, 0x29, 0x2D, 0x25, 0x29, 0x2B, 0x39,
                        0x00, 0x01, 0x03, 0x10});
    spi_write_cd(0xE1, {0x03, 0x1D, 0x07, 0x06, 0x2E, 0x2C, 0x29, 0x2D, 0x2E, 0x2E, 0x37, 0x3F,
                        0x00, 0x00, 0x02, 0x10});
    spi_write_command(0x13);
    wait_ms(10);
    spi_write_command(0x29);
}

void OutputPin(int pin) {
    // The level is written before the pin becomes an output, so select and reset come up high,
    // inactive.
    board_pin_write(pin, 1);
    board_pin_config(pin, BoardPinMode::Output, BoardPull::None);
    LcdReservePin(pin);
}

} // namespace

void SPISpeedSet(int speed) {
    // A class outside 0 to 3 is ignored and the last request stands. The bus itself changes at the
    // next ApplySpeed.
    if (speed >= 0 && speed <= 3) RequestedSpeed = speed;
}

// For another device on the panel's bus; the panel gets its own class back at its next set_cs.
// Pair it with SpiCsHigh.
void SpiCsLow(int pin, int speed) {
    SPISpeedSet(speed);
    ApplySpeed();
    if (pin) board_pin_write(pin, 0);
}

void SpiCsHigh(int pin) {
    if (pin) board_pin_write(pin, 1);
}

// A nonzero reinit skips the pins and hooks and only sets up the controller again. Types outside
// the three handled here return with nothing changed.
void InitDisplaySPI(int reinit) {
    int type = Option.DisplayType;
    if (type < ILI9341 || type > ST7735) return;
    int o = Option.DisplayOrientation;
    if (o < 1 || o > 4) o = 1;
    if (!reinit) {
        for (int pin : {(int)Option.LcdDC, (int)Option.LcdReset, (int)Option.LcdCS})
            if (pin) OutputPin(pin);
        for (int pin : LCD_SPI_PINS) LcdReservePin(pin);
        DrawRectangle = DrawRectangleSPI;
        DrawBitmap = DrawBitmapSPI;
        DrawBuffer = DrawBufferSPI;
        // the other two controllers have no read-back wired on their modules
        if (type == ILI9341) ReadBuffer = ReadBufferSPI;
    }
    // Forces the bus to be reopened even when the class has not changed.
    CurrentSpeed = -1;
    ApplySpeed();
    DisplayHRes = NativeSize[type - ILI9341][0];
    DisplayVRes = NativeSize[type - ILI9341][1];
    ResetController();
    if (type == ILI9341) InitIli9341();
    else if (type == ILI9163) InitIli9163();
    else InitSt7735();
    // Has to follow the controller's init, since the reset clears the orientation and InitSt7735
    // writes its own.
    spi_write_cd(0x36, {Madctl[type - ILI9341][o - 1]});
    if (type == ILI9163) wait_ms(1);
    HRes = o & 1 ? DisplayHRes : DisplayVRes;
    VRes = o & 1 ? DisplayVRes : DisplayHRes;
    // Needs the new HRes and VRes for the font's console size, and may load the default background
    // colour that the clear then uses.
    ResetDisplay();
    ClearScreen(gui_bcolour);
}

void ResetDisplay() {
    if (!Option.LcdConsole) {
        // A font code is slot << 4 | scale, so 0x23 is slot 2 at scale 3. Code 1, the fallback, is
        // slot 0 at scale 1.
        int code = Option.DefaultFont;
        int slot = code >> 4;
        // a record that names an empty slot still gives a usable display
        if (code < 1 || slot >= FONT_SLOTS || !FontTable[slot] || (code & 15) == 0) code = 1;
        SetFont(code);
        gui_fcolour = Option.DefaultFC;
        gui_bcolour = Option.DefaultBC;
    }
    ResetGUI();
}

void cmd_backlight() {
    if (HRes != 0 && Option.DisplayType > 6) error("SSD1963 display only");
}
