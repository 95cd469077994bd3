// Text.cpp - fonts and text: the font table, FONT, TEXT, characters in five orientations,
// justification, VX.FontWidth, VX.FontHeight, VX.HPos and VX.VPos.
#include "graphics/Graphics.h"

#include "core/Ostrel.h"
#include "storage/Flash.h"

#include <algorithm>
#include <cstring>

// Text is drawn from a table of font pointers, each font being four bytes (width, height, first
// character, count) followed by packed glyphs. A font code carries the slot in its upper bits and
// the scale in the low four. TEXT parses its arguments, GUIPrintString turns position and
// justification into a starting cursor, and GUIPrintChar draws each cell through the display hooks
// and moves CurrentX or CurrentY on. InstallProgramFonts rebuilds the table from the built-in
// fonts and those stored in flash, so its pointers are valid only for the program they were read
// from.
const unsigned char *FontTable[FONT_SLOTS] = {BuiltinFonts[0], BuiltinFonts[1], BuiltinFonts[2],
                                              BuiltinFonts[3], BuiltinFonts[4], BuiltinFonts[5]};
// Width and height are already multiplied by the scale, and must be recomputed whenever the code
// or the font in its slot changes.
int gui_font = 1, gui_font_width = 8, gui_font_height = 13;

namespace {
// A rotated glyph: at most 255 x 255 bits.
unsigned char RotBuf[(255 * 255 + 7) / 8];

inline bool Bit(const unsigned char *b, int n, int i) { return (b[i / 8] >> ((n - 1 - i) % 8)) & 1; }
// Only sets bits, so the target has to be zeroed first.
inline void SetBit(unsigned char *b, int n, int i) { b[i / 8] |= (unsigned char)(1 << ((n - 1 - i) % 8)); }

// The mask drops bits above the slot, so 0x101 yields slot 0; SetFont therefore tests the unmasked
// number too. An empty slot gives null.
const unsigned char *Slot(int code) {
    int slot = (code >> 4) & 15;
    return FontTable[slot];
}
} // namespace

void SetFont(int code) {
    const unsigned char *f = Slot(code);
    if (!f || (code >> 4) >= FONT_SLOTS) error("Invalid font number #%", (code >> 4) + 1);
    int s = code & 15;
    gui_font_width = f[0] * s;
    gui_font_height = f[1] * s;
    gui_font = code;
    if (Option.LcdConsole) {
        // The console size in characters: 240 lines with a font 13 high give 18 rows, and 320
        // pixels at width 8 give 40 columns.
        Option.Height = (uint8_t)(gui_font_height ? VRes / gui_font_height : 0);
        Option.Width = (uint8_t)(gui_font_width ? HRes / gui_font_width : 0);
    }
}

int GetFontHeight(int code) { return Slot(code) ? Slot(code)[1] * (code & 15) : 0; }
int GetFontWidth(int code) { return Slot(code) ? Slot(code)[0] * (code & 15) : 0; }

// Reads up to three optional letters: horizontal, vertical, orientation. "RBU" gives 2, 2 and 3,
// and a missing letter leaves its output alone. On false some outputs may already have changed.
bool GetJustification(const char *tp, int *jh, int *jv, int *jo) {
    auto at = [&](const char *letters) -> int {
        const char *l = strchr(letters, toupperc((unsigned char)*tp));
        // strchr also finds the terminating zero, so the end of the text has to be ruled out
        // separately.
        return *tp && l ? (int)(l - letters) : -1;
    };
    int v;
    if ((v = at("LCR")) >= 0) *jh = v, tp++;
    while (*tp == ' ') tp++;
    if (!*tp) return true;
    if ((v = at("TMB")) >= 0) *jv = v, tp++;
    while (*tp == ' ') tp++;
    if (!*tp) return true;
    if ((v = at("NVIUD")) < 0) return false;
    *jo = v;
    // The orientation letter must be the last character; anything after it makes the text invalid.
    return !tp[1];
}

void GUIPrintChar(int code, int fc, int bc, char ch, int jo) {
    int slot = (code >> 4) & 15, s = code & 15;
    unsigned char c = (unsigned char)ch;
    // Slot 5 borrows these three signs from slot 0 at four times the scale, and the cursor then
    // advances by the borrowed cell's width.
    if (slot == 5 && (c == '-' || c == '+' || c == '=')) {
        slot = 0;
        s *= 4;
    }
    const unsigned char *f = FontTable[slot];
    if (!f) return;
    int W = f[0], H = f[1], first = f[2], count = f[3];
    int Ws = W * s, Hs = H * s;
    // dx and dy lead from the cursor to the cell's top left corner, dw and dh are its size on
    // screen. Upside down, the cursor is the bottom right pixel: a cell 8 wide at x = 100 covers
    // 93 to 100. Quarter turns swap width and height.
    int dx = 0, dy = 0, dw = Ws, dh = Hs;
    if (jo == 2) dx = 1 - Ws, dy = 1 - Hs;
    if (jo == 3) dy = -Ws, dw = Hs, dh = Ws;
    if (jo == 4) dx = 1 - Hs, dw = Hs, dh = Ws;
    int x = CurrentX + dx, y = CurrentY + dy;
    if (c >= first && c < first + count) {
        const unsigned char *g = f + 4 + (size_t)(c - first) * GlyphBytes(W, H);
        if (jo <= 1) {
            DrawBitmap(x, y, W, H, s, fc, bc, g);
        } else {
            int n = W * H;
            memset(RotBuf, 0, (size_t)GlyphBytes(W, H));
            for (int r = 0; r < H; r++)
                for (int col = 0; col < W; col++) {
                    int i = r * W + col;
                    if (!Bit(g, n, i)) continue;
                    // Where a bit lands after the turn. In an 8 x 13 glyph the top left bit 0 goes
                    // to 103 (last) for orientation 2, to 7 * 13 = 91 (bottom left) for 3 and to
                    // 12 (top right) for 4.
                    int to = jo == 2 ? n - 1 - i : jo == 3 ? (W - 1 - col) * H + r : col * H + (H - 1 - r);
                    SetBit(RotBuf, n, to);
                }
            if (jo == 2) DrawBitmap(x, y, W, H, s, fc, bc, RotBuf);
            else DrawBitmap(x, y, H, W, s, fc, bc, RotBuf);
        }
    } else if (bc >= 0) {
        // a character the font lacks: a blank cell (a transparent one leaves the screen alone)
        DrawRectangle(x, y, x + dw - 1, y + dh - 1, bc);
    }
    // In slot 5 these two characters also get a circle: a filled dot near the foot of the cell, or
    // a ring near its head. The cases turn that position with the cell.
    if (slot == 5 && (c == '.' || c == '`')) {
        bool dot = c == '.';
        int cx, cy;
        switch (jo) {
        case 2:
            cx = x + Ws / 2, cy = y + (dot ? 7 * s : Hs - 9 * s);
            break;
        case 3:
            cx = x + (dot ? Hs - 7 * s : 9 * s), cy = y + Ws / 2;
            break;
        case 4:
            cx = x + (dot ? 7 * s : Hs - 9 * s), cy = y + Ws / 2;
            break;
        default:
            cx = x + Ws / 2, cy = y + (dot ? Hs - 7 * s : 9 * s);
        }
        if (dot) DrawCircle(cx, cy, 4 * s, 0, 1.0, fc, fc);
        else DrawCircle(cx, cy, 6 * s, 2 * s, 1.0, fc, -1);
    }
    // The cursor moves along the reading direction by the cell's width, except in orientation 1,
    // which stacks upright characters and moves by the height. A character the font lacks advances
    // it as well.
    switch (jo) {
    case 0: CurrentX += Ws; break;
    case 1: CurrentY += Hs; break;
    case 2: CurrentX -= Ws; break;
    case 3: CurrentY -= Ws; break;
    default: CurrentY += Ws; break;
    }
}

void GUIPrintString(int x, int y, int code, int jh, int jv, int jo, int fc, int bc, const char *str) {
    const unsigned char *f = Slot(code);
    if (!f) return;
    // 64-bit sums keep a long string at a large scale from overflowing before the shift is
    // applied.
    int64_t s = code & 15, W = f[0], H = f[1], L = (int64_t)strlen(str);
    int64_t X = x, Y = y;
    int64_t lw = L * s * W, lh = L * s * H, cw = s * W, ch = s * H;
    switch (jo) {
    case 0:
        // lw is the length of the whole string, ch the height of one cell. Five characters 8 wide
        // at scale 2 are 80 pixels, so centring on x = 160 starts at 120.
        X -= jh == 1 ? lw >> 1 : jh == 2 ? lw : 0;
        Y -= jv == 1 ? ch >> 1 : jv == 2 ? ch : 0;
        break;
    case 1:
        X -= jh == 1 ? cw >> 1 : jh == 2 ? cw : 0;
        Y -= jv == 1 ? lh >> 1 : jv == 2 ? lh : 0;
        break;
    case 2:
        // Upside-down text runs left and up from its start, so the shifts are added.
        X += jh == 1 ? lw >> 1 : jh == 2 ? lw : 0;
        Y += jv == 1 ? ch >> 1 : jv == 2 ? ch : 0;
        break;
    case 3:
        // In the quarter turns the string runs vertically: the horizontal letter shifts by the
        // cell height and the vertical one by the string length.
        X -= jh == 1 ? ch >> 1 : jh == 2 ? ch : 0;
        Y += jv == 1 ? lw >> 1 : jv == 2 ? lw : 0;
        break;
    default:
        X += jh == 1 ? ch >> 1 : jh == 2 ? ch : 0;
        Y -= jv == 1 ? lw >> 1 : jv == 2 ? lw : 0;
        break;
    }
    CurrentX = (int)X;
    CurrentY = (int)Y;
    while (*str) GUIPrintChar(code, fc, bc, *str++, jo);
}

// ---- fonts carried by the program ----

int CheckFontEntry(const unsigned char *e, const unsigned char *limit) {
    uint32_t id, size;
    // Eight bytes of id and size plus the four-byte font header must be present before anything is
    // read.
    if (limit - e < 12) return -1;
    memcpy(&id, e, 4);
    memcpy(&size, e + 4, 4);
    if (id >= FONT_SLOTS || size < 4 || size > (uint64_t)(limit - e - 8)) return -1;
    const unsigned char *f = e + 8;
    int W = f[0], H = f[1], first = f[2], count = f[3];
    // Character codes are one byte, so first + count may reach 256 but not pass it: 32 + 224 is
    // accepted.
    if (!W || !H || !count || first + count > 256) return -1;
    // The glyphs promised by the header must fit in the entry, so drawing cannot read past it.
    if (4 + (uint64_t)count * GlyphBytes(W, H) > size) return -1;
    return (int)id;
}

void InstallProgramFonts() {
    // Starting again from the built-in fonts drops whatever an earlier program had installed.
    for (int i = 0; i < FONT_SLOTS; i++) FontTable[i] = i < FONT_BUILTIN ? BuiltinFonts[i] : nullptr;
    const unsigned char *end = ProgFlash + PROGMEM_SIZE;
    // the library's fonts first, so that the program's own replace them
    for (const unsigned char *area : {(const unsigned char *)CFunctionLibrary, (const unsigned char *)CFunctionFlash}) {
        if (!area) continue;
        for (const unsigned char *e = area; e >= ProgFlash && end - e >= 8;) {
            uint32_t id, size;
            memcpy(&id, e, 4);
            memcpy(&size, e + 4, 4);
            // Erased flash reads as all ones and marks the end of the entries.
            if (id == 0xFFFFFFFF) break;
            int slot = CheckFontEntry(e, end);
            // An entry that is not a valid font is stepped over without ending the walk.
            if (slot >= 0) FontTable[slot] = e + 8;
            // Computed in 64 bits so a huge size cannot wrap; the step is at least 8, so the loop
            // always ends.
            uint64_t next = 8 + (uint64_t)(size & ~3u);
            if (next > (uint64_t)(end - e)) break;
            e += next;
        }
    }
    // the current font may have gone with the old program
    if (!Slot(gui_font)) gui_font = 1;
    // Needed even when the slot is still filled, as it may now hold a font of another size.
    const unsigned char *f = Slot(gui_font);
    gui_font_width = f[0] * (gui_font & 15);
    gui_font_height = f[1] * (gui_font & 15);
}

// ---- statements ----

void cmd_font() {
    getargs(&cmdline, 3, ",");
    if (argc < 1 || !(argc & 1)) error("Argument count");
    unsigned char *p = skipspace(argv[0]);
    if (*p == '#') p++;
    int n = getint(p, 1, FONT_SLOTS);
    int s = argc == 3 ? getint(argv[2], 1, 15) : 1;
    // FONT 2, 3 becomes 1 << 4 | 3 = 19. argc counts the commas too, so two arguments make 3.
    SetFont((n - 1) << 4 | s);
}

void cmd_text() {
    getargs(&cmdline, 15, ",");
    if (argc < 5 || !(argc & 1)) error("Argument count");
    // far off the screen every position draws the same: nothing
    auto coord = [](unsigned char *q) { return (int)std::clamp<int64_t>(getinteger(q), -(1 << 28), 1 << 28); };
    int x = coord(argv[0]), y = coord(argv[2]);
    char text[STRINGSIZE];
    unsigned char *s = getstring(argv[4]);
    memcpy(text, s + 1, *s);
    text[*s] = 0;
    int jh = 0, jv = 0, jo = 0;
    if (argc > 6 && *argv[6]) {
        // The letters are tried as written first; only if that fails is the argument evaluated as
        // a string expression.
        if (!GetJustification((char *)argv[6], &jh, &jv, &jo)) {
            // The failed attempt may have set some of these: an argument starting CX sets jh to 1
            // before X is refused.
            jh = jv = jo = 0;
            double f;
            int64_t i;
            unsigned char *js = nullptr;
            int t = T_NOTYPE;
            evaluate(argv[6], &f, &i, &js, &t, 0);
            if (t != T_STR) error("Justification");
            char j[STRINGSIZE];
            memcpy(j, js + 1, *js);
            j[*js] = 0;
            if (!GetJustification(j, &jh, &jv, &jo)) error("Justification");
        }
    }
    // A font given without a scale keeps the current scale, and a scale given alone keeps the
    // current font.
    int font = (gui_font >> 4) + 1, scale = gui_font & 15;
    if (argc > 8 && *argv[8]) {
        font = getint(argv[8], 1, FONT_SLOTS);
        if (!FontTable[font - 1]) error("Invalid font #%", font);
    }
    if (argc > 10 && *argv[10]) scale = getint(argv[10], 1, 15);
    int fc = argc > 12 && *argv[12] ? getint(argv[12], 0, 0xFFFFFF) : gui_fcolour;
    // -1 asks for a transparent background, in which only the set bits are drawn.
    int bc = argc > 14 && *argv[14] ? getint(argv[14], -1, 0xFFFFFF) : gui_bcolour;
    GUIPrintString(x, y, (font - 1) << 4 | scale, jh, jv, jo, fc, bc, text);
}

void fun_vxcharwidth() {
    if (HRes == 0) error("Display not configured");
    iret = gui_font_width;
    targ = T_INT;
}

void fun_vxcharheight() {
    if (HRes == 0) error("Display not configured");
    iret = gui_font_height;
    targ = T_INT;
}

// Returns the cursor, which GUIPrintString leaves just past the last cell it drew.
void fun_vxhpos() {
    if (HRes == 0) error("LCD Panel not configured");
    iret = CurrentX;
    targ = T_INT;
}

void fun_vxvpos() {
    if (HRes == 0) error("LCD Panel not configured");
    iret = CurrentY;
    targ = T_INT;
}
