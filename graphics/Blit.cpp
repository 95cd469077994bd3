// Blit.cpp - BLIT (screen copies and the eight saved areas) and GUI BITMAP.
#include "graphics/Graphics.h"

#include "core/Ostrel.h"

#include <algorithm>
#include <cstring>

BlitBuffer blitbuffptr[MAXBLITBUF];

// The heap is reset under them (RUN, NEW, CLEAR, ...): a buffer kept here would point into
// whatever the heap hands out next.
void ClearBlitBuffers() {
    for (BlitBuffer &b : blitbuffptr) b = {nullptr, 0, 0};
}

namespace {

int BufferNumber(unsigned char *p) {
    p = skipspace(p);
    if (*p == '#') p++;
    return getint(p, 1, MAXBLITBUF) - 1;
}

int Int(unsigned char *p) { return (int)std::clamp<int64_t>(getinteger(p), -(1 << 28), 1 << 28); }

// The part of the area on the screen; false when nothing of it is.
bool ClipArea(int &x, int &y, int &w, int &h) {
    if (w < 1 || h < 1) return false;
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    w = std::min(w, HRes - x);
    h = std::min(h, VRes - y);
    return w >= 1 && h >= 1;
}

void BlitCopy(int x1, int y1, int x2, int y2, int w, int h) {
    if (w < 1 || h < 1) return;
    if (x1 < 0) x2 -= x1, w += x1, x1 = 0;
    if (x2 < 0) x1 -= x2, w += x2, x2 = 0;
    if (y1 < 0) y2 -= y1, h += y1, y1 = 0;
    if (y2 < 0) y1 -= y2, h += y2, y2 = 0;
    w = std::min({w, HRes - x1, HRes - x2});
    h = std::min({h, VRes - y1, VRes - y2});
    if (w < 1 || h < 1) return;
    int64_t block = (int64_t)w * h * 3, free = FreeSpaceOnHeap();
    if (block < free - 255) {
        unsigned char *buf = (unsigned char *)GetMemory((int)block);
        ReadBuffer(x1, y1, x1 + w - 1, y1 + h - 1, buf);
        DrawBuffer(x2, y2, x2 + w - 1, y2 + h - 1, buf);
        FreeMemory(buf);
        return;
    }
    // strips of whole columns, in the order that leaves an overlapping source intact
    int k = (int)(((free - 256) / h) / 3);
    if (k < 1) error("Not enough memory");
    unsigned char *buf = (unsigned char *)GetMemory(h * k * 3);
    bool rightwards = x2 > x1;
    for (int done = 0; done < w;) {
        int n = std::min(k, w - done);
        int off = rightwards ? w - done - n : done;
        ReadBuffer(x1 + off, y1, x1 + off + n - 1, y1 + h - 1, buf);
        DrawBuffer(x2 + off, y2, x2 + off + n - 1, y2 + h - 1, buf);
        done += n;
    }
    FreeMemory(buf);
}

} // namespace

void cmd_blit() {
    if (!CanReadBack()) error("Invalid on this display");
    unsigned char *p;
    if ((p = checkstring(cmdline, "READ"))) {
        getargs(&p, 9, ",");
        if (argc != 9) error("Syntax");
        int b = BufferNumber(argv[0]);
        int x = Int(argv[2]), y = Int(argv[4]), w = Int(argv[6]), h = Int(argv[8]);
        if (!ClipArea(x, y, w, h)) return;
        if (blitbuffptr[b].p) error("Buffer in use");
        unsigned char *buf = (unsigned char *)GetMemory(w * h * 3);
        blitbuffptr[b] = {buf, w, h};
        ReadBuffer(x, y, x + w - 1, y + h - 1, buf);
        return;
    }
    if ((p = checkstring(cmdline, "WRITE"))) {
        getargs(&p, 9, ",");
        if (argc != 9) error("Syntax");
        int b = BufferNumber(argv[0]);
        int x = Int(argv[2]), y = Int(argv[4]), w = Int(argv[6]), h = Int(argv[8]);
        if (w < 1 || h < 1) return;
        const BlitBuffer &bb = blitbuffptr[b];
        if (!bb.p) error("Buffer not in use");
        // the stored picture keeps its own rows: never more than it holds, and the part
        // off the screen is cut away by the hook, not squeezed into the rest
        w = std::min(w, bb.w);
        h = std::min(h, bb.h);
        if (w == bb.w) {
            DrawBuffer(x, y, x + w - 1, y + h - 1, bb.p);
        } else {
            for (int r = 0; r < h; r++)
                DrawBuffer(x, y + r, x + w - 1, y + r, bb.p + (size_t)r * bb.w * 3);
        }
        return;
    }
    if ((p = checkstring(cmdline, "CLOSE"))) {
        getargs(&p, 1, ",");
        if (argc != 1) error("Syntax");
        int b = BufferNumber(argv[0]);
        if (!blitbuffptr[b].p) error("Buffer not in use");
        FreeMemory(blitbuffptr[b].p);
        blitbuffptr[b] = {nullptr, 0, 0};
        return;
    }
    getargs(&cmdline, 11, ",");
    if (argc != 11) error("Syntax");
    BlitCopy(Int(argv[0]), Int(argv[2]), Int(argv[4]), Int(argv[6]), Int(argv[8]), Int(argv[10]));
}

namespace {

void GuiBitmap(unsigned char *p) {
    if (HRes == 0) error("Display not configured");
    getargs(&p, 15, ",");
    if (argc < 5 || !(argc & 1)) error("Argument count");
    int x = Int(argv[0]), y = Int(argv[2]);
    double f;
    int64_t i;
    unsigned char *s = nullptr;
    int t = T_NOTYPE;
    evaluate(argv[4], &f, &i, &s, &t, 0);
    unsigned char bits[STRINGSIZE];
    int nbits;
    if (t == T_INT) {
        for (int k = 0; k < 8; k++) bits[k] = (unsigned char)((uint64_t)i >> (8 * k));
        nbits = 64;
    } else if (t == T_STR) {
        memcpy(bits, s + 1, *s);
        nbits = 8 * *s;
    } else {
        error("Invalid argument");
    }
    auto given = [&](int k) { return argc > k && *argv[k]; };
    int w = given(6) ? getint(argv[6], 1, HRes) : 8;
    int h = given(8) ? getint(argv[8], 1, VRes) : 8;
    int scale = given(10) ? getint(argv[10], 1, 15) : 1;
    int c = given(12) ? getint(argv[12], 0, 0xFFFFFF) : gui_fcolour;
    int bc = given(14) ? getint(argv[14], -1, 0xFFFFFF) : gui_bcolour;
    if (nbits < w * h) error("Not enough data");
    DrawBitmap(x, y, w, h, scale, c, bc, bits);
}

} // namespace

// GUI: the bitmap and the panel's re-initialisation here; the controls come with the GUI layer.
__attribute__((weak)) void GuiControlCommand() { error("Unknown command"); }

void cmd_gui() {
    unsigned char *p;
    if ((p = checkstring(cmdline, "BITMAP"))) {
        GuiBitmap(p);
        return;
    }
    if ((p = checkstring(cmdline, "RESET"))) {
        if ((p = checkstring(p, "LCDPANEL"))) {
            checkend(p);
            if (HRes == 0) error("LCD Panel not configured");
            InitDisplaySPI(1);
            return;
        }
    }
    GuiControlCommand();
}
