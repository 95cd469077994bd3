// Graphics.h - the panel hooks, the drawing state, fonts and BLIT buffers.
//
// Everything that draws goes through the four hooks; only graphics/SpiLcd.cpp knows a
// controller. Colours are 0xRRGGBB; -1 is a transparent background where one is allowed.
#pragma once
#include <cstdint>

// ---- the panel hooks ----
// Rectangles are inclusive, corners in any order. Each hook clips to the screen: a rectangle
// that leaves it draws its visible part, nothing when none is. A pixel buffer holds 3 bytes a
// pixel (blue, green, red), left to right, rows top to bottom, for the whole rectangle given;
// the part outside the screen is skipped on writing and left as it is on reading.
extern void (*DrawRectangle)(int x1, int y1, int x2, int y2, int c);
extern void (*DrawBitmap)(int x1, int y1, int width, int height, int scale, int fc, int bc,
                          const unsigned char *bitmap);
extern void (*DrawBuffer)(int x1, int y1, int x2, int y2, const unsigned char *p);
extern void (*ReadBuffer)(int x1, int y1, int x2, int y2, unsigned char *p);
void DisplayNotSet();
// The hooks' placeholders, so that callers can ask whether a hook is installed.
void DisplayNotSetRect(int, int, int, int, int);
void DisplayNotSetBitmap(int, int, int, int, int, int, int, const unsigned char *);
void DisplayNotSetBuffer(int, int, int, int, const unsigned char *);
void DisplayNotSetRead(int, int, int, int, unsigned char *);
inline bool CanReadBack() { return ReadBuffer != DisplayNotSetRead; }

extern int HRes, VRes;               // the screen as programs see it; 0: no display
extern int DisplayHRes, DisplayVRes; // the panel's native size, long side first

// ---- the SPI panel driver ----
constexpr int LCD_SPI_BUS = 2;           // shared by the panel and the touch controller
constexpr int LCD_SPI_PINS[] = {34, 35, 36};
void InitDisplaySPI(int reinit);
void ResetDisplay();
void SPISpeedSet(int speed);
void SpiCsLow(int pin, int speed);       // another device on the panel's bus (touch)
void SpiCsHigh(int pin);
// The pin check of OPTION LCDPANEL: a pin that may be given to the panel (see SpiLcd.cpp).
void LcdCheckPin(int pin);
void LcdReservePin(int pin); // the pin now belongs to the panel
// For GUI RESET LCDPANEL and the GUI layer (graphics/Gui.cpp, later the GUI controls).
void ResetGUI();
void HideAllControls();

// ---- drawing ----
extern int gui_fcolour, gui_bcolour;
extern int CurrentX, CurrentY;
void DrawPixel(int x, int y, int c);
void ClearScreen(int c);
void DrawLine(int x1, int y1, int x2, int y2, int w, int c);
void DrawBox(int x1, int y1, int x2, int y2, int w, int c, int fill);
void DrawRBox(int x1, int y1, int x2, int y2, int radius, int c, int fill);
void DrawCircle(int x, int y, int radius, int w, double aspect, int c, int fill);
void DrawTriangle(int x0, int y0, int x1, int y1, int x2, int y2, int c, int fill);

// ---- fonts and text ----
constexpr int FONT_SLOTS = 16;
constexpr int FONT_BUILTIN = 6;
extern const unsigned char *FontTable[FONT_SLOTS];
extern const unsigned char *const BuiltinFonts[FONT_BUILTIN];
extern int gui_font, gui_font_width, gui_font_height;
// Bytes of one glyph: every glyph starts on a byte, whatever W x H is.
inline int GlyphBytes(int w, int h) { return (w * h + 7) / 8; }
void SetFont(int code);
int GetFontHeight(int code);
int GetFontWidth(int code);
bool GetJustification(const char *tp, int *jh, int *jv, int *jo);
void GUIPrintChar(int code, int fc, int bc, char c, int orientation);
void GUIPrintString(int x, int y, int code, int jh, int jv, int jo, int fc, int bc, const char *s);
// The fonts of the program's CFunction areas (at every program scan, built-ins restored first).
// Returns the slot a font entry would take, or -1 when the entry is not a usable font.
void InstallProgramFonts();
int CheckFontEntry(const unsigned char *entry, const unsigned char *limit);

// ---- BLIT ----
constexpr int MAXBLITBUF = 8;
struct BlitBuffer {
    unsigned char *p; // heap block of w x h pixels, 3 bytes each; null: free
    int w, h;
};
extern BlitBuffer blitbuffptr[MAXBLITBUF];
void ClearBlitBuffers(); // the heap is being reset: every buffer is gone

// ---- BMP images ----
// A byte source for the decoder: fills buf with up to n bytes, returns how many (0 at the end).
struct BmpReader {
    int (*read)(void *ctx, unsigned char *buf, int n);
    void *ctx;
};
// Draws a BMP file at (x, y). False (nothing drawn, no error) for a file the decoder does not
// take; errors only from the hooks and the heap.
bool BMP_bDecode(int x, int y, BmpReader &in);
// The 54-byte header of a 24-bit bottom-up file of w x h pixels (rows filled to 4 bytes).
void BmpHeader(unsigned char *h, int w, int h_);
// The screen as such a file, through write; "SAVE IMAGE not available on this display" without
// read-back. False when a write fails.
bool BmpSaveScreen(bool (*write)(void *ctx, const unsigned char *p, int n), void *ctx);
