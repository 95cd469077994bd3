// Draw.cpp - the drawing primitives and their statements: PIXEL, LINE, BOX, RBOX, CIRCLE,
// TRIANGLE, CLS, COLOUR, RGB( ), PIXEL( ), VX.HRes and VX.VRes.
//
// Every shape is made of rectangles through the DrawRectangle hook, which clips; so shapes
// that leave the screen show their visible part.
#include "graphics/Graphics.h"

#include "core/Ostrel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

// Reduces lines, boxes, circles and triangles to filled rectangles and single pixels, and parses
// the BASIC statements that ask for them. A drawing statement splits its text with getargs, holds
// its coordinates within a fixed range, takes gui_fcolour where no colour was given and calls the
// matching Draw function. COLOUR sets the two default colours, and CLS puts CurrentX and CurrentY
// back to 0. RGB( ) and PIXEL( ) answer through iret and targ.
int gui_fcolour = 0xFFFFFF, gui_bcolour = 0;
int CurrentX, CurrentY;

// the GUI controls' layer, which a later subsystem fills in
__attribute__((weak)) void ResetGUI() {}
__attribute__((weak)) void HideAllControls() {}

void DrawPixel(int x, int y, int c) { DrawRectangle(x, y, x, y, c); }

void ClearScreen(int c) { DrawRectangle(0, 0, HRes - 1, VRes - 1, c); }

// Level and upright lines are w pixels thick, growing down or to the right from the first point; a
// sloping line is one pixel thick whatever w is. (0,0) to (3,1) starts with dx 3, dy -1 and err 2
// and plots (0,0), (1,0), (2,1), (3,1).
void DrawLine(int x1, int y1, int x2, int y2, int w, int c) {
    if (y1 == y2) {
        DrawRectangle(x1, y1, x2, y1 + w - 1, c);
        return;
    }
    if (x1 == x2) {
        DrawRectangle(x1, y1, x1 + w - 1, y2, c);
        return;
    }
    int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
    int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        DrawPixel(x1, y1, c);
        int e2 = 2 * err;
        if (e2 >= dy) {
            if (x1 == x2) break;
            err += dy;
            x1 += sx;
        }
        if (e2 <= dx) {
            if (y1 == y2) break;
            err += dx;
            y1 += sy;
        }
    }
}

void DrawBox(int x1, int y1, int x2, int y2, int w, int c, int fill) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // an outline never wider than half the box: beyond that it would fill it twice over
    w = std::min({w, (x2 - x1 + 2) / 2, (y2 - y1 + 2) / 2});
    if (w > 0) {
        DrawRectangle(x1, y1, x2, y1 + w - 1, c);
        DrawRectangle(x1, y2 - w + 1, x2, y2, c);
        DrawRectangle(x1, y1, x1 + w - 1, y2, c);
        DrawRectangle(x2 - w + 1, y1, x2, y2, c);
    }
    // The interior begins inside the outline, so no pixel is drawn in both colours. With w 0 the
    // fill covers the whole box; on a box 5 wide w is held to 3, and 3 <= 1 fails, so nothing is
    // left to fill.
    if (fill >= 0 && x1 + w <= x2 - w && y1 + w <= y2 - w)
        DrawRectangle(x1 + w, y1 + w, x2 - w, y2 - w, fill);
}

void DrawRBox(int x1, int y1, int x2, int y2, int r, int c, int fill) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // corners fit inside the box; without a radius it is a plain box
    r = std::min({r, (x2 - x1 + 1) / 2, (y2 - y1 + 1) / 2});
    if (r <= 0) {
        DrawBox(x1, y1, x2, y2, 1, c, fill);
        return;
    }
    // Walks one eighth of a circle and mirrors it into the four corners, whose centres lie r
    // inside the box; f tells when to step py inward. For r 3 the offsets plotted are (1,3) and
    // then (2,2), each also with its two parts swapped.
    int f = 1 - r, ddy = -2 * r, px = 0, py = r;
    while (px < py) {
        if (f >= 0) {
            py--;
            ddy += 2;
            f += ddy;
        }
        px++;
        f += 2 * px + 1;
        DrawPixel(x2 - r + px, y2 - r + py, c);
        DrawPixel(x2 - r + py, y2 - r + px, c);
        DrawPixel(x1 + r - px, y2 - r + py, c);
        DrawPixel(x1 + r - py, y2 - r + px, c);
        DrawPixel(x2 - r + px, y1 + r - py, c);
        DrawPixel(x2 - r + py, y1 + r - px, c);
        DrawPixel(x1 + r - px, y1 + r - py, c);
        DrawPixel(x1 + r - py, y1 + r - px, c);
        if (fill >= 0) {
            DrawLine(x2 - r + px - 1, y2 - r + py, x1 + r - px + 1, y2 - r + py, 1, fill);
            DrawLine(x2 - r + py - 1, y2 - r + px, x1 + r - py + 1, y2 - r + px, 1, fill);
            DrawLine(x2 - r + px - 1, y1 + r - py, x1 + r - px + 1, y1 + r - py, 1, fill);
            DrawLine(x2 - r + py - 1, y1 + r - px, x1 + r - py + 1, y1 + r - px, 1, fill);
        }
    }
    if (fill >= 0) DrawRectangle(x1 + 1, y1 + r, x2 - 1, y2 - r, fill);
    DrawRectangle(x1 + r - 1, y1, x2 - r + 1, y1, c);
    DrawRectangle(x1 + r - 1, y2, x2 - r + 1, y2, c);
    DrawRectangle(x1, y1 + r, x1, y2 - r, c);
    DrawRectangle(x2, y1 + r, x2, y2 - r, c);
}

void DrawCircle(int x, int y, int radius, int w, double aspect, int c, int fill) {
    if (w < 0 || radius <= 0) return;
    double a = aspect * 1024;
    // Written as a negated comparison so that a NaN aspect is refused too; the conversion to
    // int64_t needs a finite value in range.
    if (!(std::fabs(a) <= (double)INT32_MAX)) error("Number too large");
    int64_t A = (int64_t)a;
    // A is the aspect in 1024ths and stretches x alone: 1.5 becomes 1536, and an offset of 10
    // becomes 15. The clamp to half the int range leaves room to add the centre.
    auto clampi = [](int64_t v) { return (int)std::clamp<int64_t>(v, INT_MIN / 2, INT_MAX / 2); };
    // One ring is drawn per radius, from the outside in, while left counts down from w; at left 0
    // the next radius is filled and the loop ends. Radius 10 with w 1 gives an outline at 10 and a
    // fill of radius 9.
    for (int R = radius, left = w; left >= 0 && R > 0; R--, left--) {
        int px = 0, py = R, d = 1 - R;
        while (px <= py) {
            int hx = clampi(((int64_t)px * A) >> 10), hy = clampi(((int64_t)py * A) >> 10);
            if (left > 0) {
                DrawPixel(x + hx, y + py, c);
                DrawPixel(x - hx, y + py, c);
                DrawPixel(x + hx, y - py, c);
                DrawPixel(x - hx, y - py, c);
                DrawPixel(x + hy, y + px, c);
                DrawPixel(x - hy, y + px, c);
                DrawPixel(x + hy, y - px, c);
                DrawPixel(x - hy, y - px, c);
            } else if (fill >= 0) {
                DrawRectangle(x - hx, y + py, x + hx, y + py, fill);
                DrawRectangle(x - hx, y - py, x + hx, y - py, fill);
                DrawRectangle(x - hy, y + px, x + hy, y + px, fill);
                DrawRectangle(x - hy, y - px, x + hy, y - px, fill);
            }
            if (d < 0) {
                d += 2 * px + 3;
            } else {
                d += 2 * (px - py) + 5;
                py--;
            }
            px++;
        }
    }
}

void DrawTriangle(int x0, int y0, int x1, int y1, int x2, int y2, int c, int fill) {
    if (fill < 0) {
        DrawLine(x0, y0, x1, y1, 1, c);
        DrawLine(x1, y1, x2, y2, 1, c);
        DrawLine(x2, y2, x0, y0, 1, c);
        return;
    }
    // Three swaps sort the corners by row, so that the edge from corner 0 to corner 2 spans the
    // full height and the other two meet at y1.
    if (y0 > y1) std::swap(y0, y1), std::swap(x0, x1);
    if (y1 > y2) std::swap(y2, y1), std::swap(x2, x1);
    if (y0 > y1) std::swap(y0, y1), std::swap(x0, x1);
    if (y0 == y2) {
        DrawRectangle(std::min({x0, x1, x2}), y0, std::max({x0, x1, x2}), y0, fill);
        return;
    }
    int64_t dx01 = x1 - x0, dy01 = y1 - y0, dx02 = x2 - x0, dy02 = y2 - y0, dx12 = x2 - x1,
            dy12 = y2 - y1, sa = 0, sb = 0;
    // Row y1 goes to whichever loop can divide by its edge's height. Rows 0, 4, 4 give last 4, and
    // the first loop does it all; rows 0, 0, 4 give last -1, and the second does.
    int last = y1 == y2 ? y1 : y1 - 1, y;
    for (y = y0; y <= last; y++) {
        int a = (int)(x0 + sa / dy01), b = (int)(x0 + sb / dy02);
        sa += dx01;
        sb += dx02;
        DrawRectangle(std::min(a, b), y, std::max(a, b), y, fill);
    }
    sa = dx12 * (y - y1);
    sb = dx02 * (y - y0);
    for (; y <= y2; y++) {
        int a = (int)(x1 + sa / dy12), b = (int)(x0 + sb / dy02);
        sa += dx12;
        sb += dx02;
        DrawRectangle(std::min(a, b), y, std::max(a, b), y, fill);
    }
    DrawLine(x0, y0, x1, y1, 1, c);
    DrawLine(x1, y1, x2, y2, 1, c);
    DrawLine(x2, y2, x0, y0, 1, c);
}

// ---- statements ----

namespace {

// Coordinates and sizes. Far beyond any screen every value draws the same (nothing, or to the
// edge), so they are held where the shapes' arithmetic cannot overflow.
int Coord(unsigned char *p) {
    // Clamped in 64 bits before narrowing. With both parts held to 2^28, a corner plus a size is
    // at most 2^29, well inside an int.
    return (int)std::clamp<int64_t>(getinteger(p), -(1 << 28), 1 << 28);
}
// i is an index into argv, where arguments stand at the even places and their commas between them;
// an argument left empty between commas counts as not given.
bool Given(int argc, unsigned char *argv[], int i) { return argc > i && *argv[i]; }
int Colour(int argc, unsigned char *argv[], int i, int dflt) {
    return Given(argc, argv, i) ? getint(argv[i], 0, 0xFFFFFF) : dflt;
}
int Fill(int argc, unsigned char *argv[], int i) {
    return Given(argc, argv, i) ? getint(argv[i], -1, 0xFFFFFF) : -1;
}
// lo and hi count arguments, while argc counts the commas as well: n arguments make 2n - 1
// entries, so 4 to 6 arguments are 7 to 11, and an even argc is refused.
void Need(int argc, int lo, int hi) {
    if (argc < 2 * lo - 1 || argc > 2 * hi - 1 || !(argc & 1)) error("Argument count");
}

} // namespace

void cmd_pixel() {
    getargs(&cmdline, 5, ",");
    Need(argc, 2, 3);
    int x = Coord(argv[0]), y = Coord(argv[2]);
    DrawPixel(x, y, Colour(argc, argv, 4, gui_fcolour));
}

void cmd_line() {
    getargs(&cmdline, 11, ",");
    Need(argc, 4, 6);
    int x1 = Coord(argv[0]), y1 = Coord(argv[2]), x2 = Coord(argv[4]), y2 = Coord(argv[6]);
    int w = Given(argc, argv, 8) ? getint(argv[8], 1, 100) : 1;
    DrawLine(x1, y1, x2, y2, w, Colour(argc, argv, 10, gui_fcolour));
}

void cmd_box() {
    getargs(&cmdline, 13, ",");
    Need(argc, 4, 7);
    int x = Coord(argv[0]), y = Coord(argv[2]), w = Coord(argv[4]), h = Coord(argv[6]);
    int lw = Given(argc, argv, 8) ? getint(argv[8], 0, 100) : 1;
    int c = Colour(argc, argv, 10, gui_fcolour), fill = Fill(argc, argv, 12);
    // Tested after the whole line has been parsed, so a bad colour is an error even for an empty
    // box.
    if (w < 1 || h < 1) return;
    DrawBox(x, y, x + w - 1, y + h - 1, lw, c, fill);
}

void cmd_rbox() {
    getargs(&cmdline, 13, ",");
    Need(argc, 4, 7);
    int x = Coord(argv[0]), y = Coord(argv[2]), w = Coord(argv[4]), h = Coord(argv[6]);
    int r = Given(argc, argv, 8) ? getint(argv[8], 0, 100) : 10;
    int c = Colour(argc, argv, 10, gui_fcolour), fill = Fill(argc, argv, 12);
    if (w < 1 || h < 1) return;
    DrawRBox(x, y, x + w - 1, y + h - 1, r, c, fill);
}

void cmd_circle() {
    getargs(&cmdline, 13, ",");
    Need(argc, 3, 7);
    int x = Coord(argv[0]), y = Coord(argv[2]), r = Coord(argv[4]);
    int lw = Given(argc, argv, 6) ? getint(argv[6], 0, 100) : 1;
    double a = Given(argc, argv, 8) ? getnumber(argv[8]) : 1.0;
    int c = Colour(argc, argv, 10, gui_fcolour), fill = Fill(argc, argv, 12);
    DrawCircle(x, y, r, lw, a, c, fill);
}

void cmd_triangle() {
    getargs(&cmdline, 15, ",");
    Need(argc, 6, 8);
    int v[6];
    for (int i = 0; i < 6; i++) v[i] = Coord(argv[2 * i]);
    int c = Colour(argc, argv, 12, gui_fcolour), fill = Fill(argc, argv, 14);
    DrawTriangle(v[0], v[1], v[2], v[3], v[4], v[5], c, fill);
}

void cmd_cls() {
    unsigned char *p = skipspace(cmdline);
    // An apostrophe begins a comment in BASIC, so it counts as no argument.
    int c = (*p && *p != '\'') ? getint(p, 0, 0xFFFFFF) : gui_bcolour;
    // Hiding may close the keyboard, which paints the controls again; the clear has to come after
    // it.
    HideAllControls();
    ClearScreen(c);
    CurrentX = CurrentY = 0;
}

void cmd_colour() {
    getargs(&cmdline, 3, ",");
    Need(argc, 1, 2);
    // Both colours are read before either is stored, so an error in the second leaves the pair as
    // it was.
    int fc = getint(argv[0], 0, 0xFFFFFF);
    int bc = Given(argc, argv, 2) ? getint(argv[2], 0, 0xFFFFFF) : gui_bcolour;
    gui_fcolour = fc;
    gui_bcolour = bc;
}

void fun_rgb() {
    static const struct {
        const char *name;
        int value;
    } names[] = {{"WHITE", 0xFFFFFF}, {"BLACK", 0x000000}, {"BLUE", 0x0000FF},
                 {"GREEN", 0x00FF00}, {"CYAN", 0x00FFFF},  {"RED", 0xFF0000},
                 {"MAGENTA", 0xFF00FF}, {"YELLOW", 0xFFFF00}, {"BROWN", 0xFF8000},
                 {"GRAY", 0x808080}};
    getargs(&ep, 5, ",");
    if (argc == 5) {
        int r = getint(argv[0], 0, 255), g = getint(argv[2], 0, 255), b = getint(argv[4], 0, 255);
        iret = (int64_t)(r << 16 | g << 8 | b);
        targ = T_INT;
        return;
    }
    if (argc != 1) error("Syntax");
    for (auto &n : names) {
        unsigned char *e = checkstring(argv[0], n.name);
        if (e && !*skipspace(e)) {
            iret = n.value;
            targ = T_INT;
            return;
        }
    }
    error("Invalid colour: $", argv[0]);
}

void fun_pixel() {
    if (!CanReadBack()) error("Invalid on this display");
    getargs(&ep, 3, ",");
    if (argc != 3) error("Argument count");
    // The range check matters because ReadBuffer leaves the bytes of an off-screen pixel
    // unwritten, and p starts out unset.
    int x = getint(argv[0], 0, HRes - 1), y = getint(argv[2], 0, VRes - 1);
    unsigned char p[3];
    ReadBuffer(x, y, x, y, p);
    iret = p[2] << 16 | p[1] << 8 | p[0];
    targ = T_INT;
}

void fun_vxhres() {
    iret = HRes;
    targ = T_INT;
}

void fun_vxvres() {
    iret = VRes;
    targ = T_INT;
}
