// Gui.cpp - the GUI controls: the table of numbered controls, their creation and drawing, touch
// handling, pages, CTRLVAL, the on-screen keyboard and keypad, and MsgBox( ).
//
// The table and the controls' texts are heap blocks: a program reset (which resets the heap)
// forgets them, a display reset frees them.
#include "graphics/Touch.h"

#include "console/Console.h"
#include "core/Ostrel.h"
#include "graphics/Graphics.h"
#include "io/Pins.h"
#include "storage/Flash.h"
#include "timing/Timers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps a table of numbered controls, paints them from their records and turns touches into
// changes of their values. The GUI statements and CTRLVAL change a record and then redraw it,
// mostly through UpdateControl, which leaves out what is hidden or on another page. ProcessTouch
// picks up the TouchDown and TouchUp flags and hands them to the control under the finger, or to
// the keyboard while InvokingCtrl is set; fun_msgbox takes them itself while its box is up.
// CurrentRef is the control being touched and InvokingCtrl the box being edited, and both must be
// let go before their control is hidden or deleted.
int CurrentRef, LastRef, TouchLastX, TouchLastY;

namespace {

// The values index TypeWords, so both lists must keep the same order. They start at 1 because type
// 0 marks a free record.
enum : uint8_t {
    BUTTON = 1, SWITCH, RADIO, CHECKBOX, LED, SPINBOX, FRAME, NUMBERBOX, TEXTBOX, DISPLAYBOX,
    CAPTION, GRAPH, AREA,
};
const char *const TypeWords[] = {nullptr,   "BUTTON",  "SWITCH",    "RADIO",     "CHECKBOX",
                                 "LED",     "SPINBOX", "FRAME",     "NUMBERBOX", "TEXTBOX",
                                 "DISPLAYBOX", "CAPTION", "GRAPH", "AREA"};
// S_DISABLED and S_POPUP both dim a control and shut out touches; the first is set by the program,
// the second for as long as the keyboard or a MsgBox is up. S_HIDDEN is separate from the page, so
// a control can be on a shown page and still be hidden.
enum : uint8_t {
    S_DISABLED = 0x01, S_POPUP = 0x02, S_HIDDEN = 0x04, S_SPINUP = 0x10, S_SPINDOWN = 0x20,
    S_EDITING = 0x40,
};
// The starting minimum and maximum, wide enough to put no practical limit on a spin box.
constexpr double FLT_LIMIT = 3.4028234663852886e+38;
constexpr int COORD_LIMIT = 32767; // rectangles beyond this are off every panel anyway

// Some fields change meaning with the type. A RADIO or LED keeps its radius in max, a CHECKBOX the
// side of its square in inc, an LED the rest of its timed lighting in inc, and a CAPTION its
// packed justification in x2. Code that treats x1 to y2 as a rectangle must leave captions out.
struct s_ctrl {
    // Counted from 0: the bit number in CurrentPages.
    int8_t page;
    uint8_t type, state, font;
    int x1, y1, x2, y2;
    int fc, bc, fcc;
    double value, min, max, inc;
    char *s; // 256-byte heap block, a C string of up to 255 characters
};

// Record 0 is not given out: references start at 1, so a 0 in CurrentRef, LastRef or InvokingCtrl
// means none.
s_ctrl *Ctrl; // Option.MaxCtrls records from the heap; null until the first control
// One bit a page, bit 0 for page 1; the starting value shows page 1 alone.
uint32_t CurrentPages = 1;
// The page, counted from 0, that newly created controls are put on.
int SetupPage;
// What the last created control used; these stand in for arguments left out of the next one.
int last_x2 = 100, last_y2 = 100, last_fcolour, last_bcolour;
double last_inc = 1, last_min = -FLT_LIMIT, last_max = FLT_LIMIT;
// False after a program reset: the next control created then takes its defaults afresh, the
// colours from the current COLOUR pair.
bool last_colours_set;
int InvokingCtrl;
uint64_t SpinNext; // when a held spin-box arrow steps again
bool InMsgBox;
int MsgBoxesClosed; // tells a waiting MsgBox that a routine's own box was drawn over it
bool KbTouch; // the touch in progress began on the keyboard: its release is the keyboard's too

// the keyboard being shown
int KbSet, KbKeyHeld = -1;
char EditSave[STRINGSIZE]; // the text before editing, for Can and CTRLVAL meanwhile

// Keys are numbered from the left of the bottom row upwards, ten to a row. The four columns are
// the sets that KbSet picks: capitals, digits and signs, small letters, further signs. An empty
// caption is a dead key.
const char *const KeyboardCaption[30][4] = {
    {"&12", "ABC", "&12", "ABC"}, {"Z", "+", "z", "["}, {"X", "-", "x", "]"},
    {"C", "=", "c", "{"},         {"V", "?", "v", "}"}, {"B", ",", "b", "|"},
    {"N", ".", "n", "\\"},        {"M", "Del", "m", "Del"}, {"[ ]", "Can", "[ ]", "Can"},
    {"Ent", "Ent", "Ent", "Ent"}, {"A", "!", "a", "_"}, {"S", "@", "s", "/"},
    {"D", "#", "d", "<"},         {"F", "$", "f", ">"}, {"G", "%", "g", ":"},
    {"H", "&", "h", ";"},         {"J", "*", "j", "^"}, {"K", "(", "k", "'"},
    {"L", ")", "l", "\""},        {"", "", "", ""},     {"Q", "1", "q", "1"},
    {"W", "2", "w", "2"},         {"E", "3", "e", "3"}, {"R", "4", "r", "4"},
    {"T", "5", "t", "5"},         {"Y", "6", "y", "6"}, {"U", "7", "u", "7"},
    {"I", "8", "i", "8"},         {"O", "9", "o", "9"}, {"P", "0", "p", "0"},
};
// The same numbering with three keys to a row, and two sets instead of four.
const char *const KeypadCaption[12][2] = {
    {"Alt", "123"}, {"0", "Can"}, {"Ent", "Ent"}, {"1", "."}, {"2", ""},  {"3", ""},
    {"4", "+"},     {"5", "-"},   {"6", "E"},     {"7", "Del"}, {"8", "CE"}, {"9", ""},
};

int MaxRef() { return Option.MaxCtrls - 1; }
s_ctrl &C(int r) { return Ctrl[r]; }
// Also false while there is no table, so callers need not test Ctrl first.
bool Exists(int r) { return Ctrl && r >= 1 && r <= MaxRef() && Ctrl[r].type; }
bool PageShown(const s_ctrl &c) { return (CurrentPages >> c.page) & 1; }
bool Shown(const s_ctrl &c) { return c.type && PageShown(c) && !(c.state & S_HIDDEN); }

void NeedDisplay() {
    if (HRes == 0) error("LCD Panel not configured");
}

void EnsureTable() {
    if (Ctrl) return;
    // With fewer than 2 records there is no usable reference, since record 0 is kept out of use.
    if (Option.MaxCtrls < 2) error("GUI reference number #% is invalid", 1);
    size_t n = (size_t)Option.MaxCtrls * sizeof(s_ctrl);
    Ctrl = (s_ctrl *)GetMemory((int)n);
    // Zeroed records read as free and without a text; Exists and the freeing loop in ResetGUI rely
    // on that.
    memset(Ctrl, 0, n);
}

void StickyReset() {
    last_x2 = last_y2 = 100;
    last_fcolour = gui_fcolour;
    last_bcolour = gui_bcolour;
    last_inc = 1;
    last_min = -FLT_LIMIT;
    last_max = FLT_LIMIT;
    last_colours_set = true;
}

// ---- drawing through the control's state ----

int Dim(int c) {
    int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    // Takes 55 per cent off: 255 loses 140 and becomes 115, so white turns into 0x737373.
    auto d = [](int v) { return std::clamp(v - v * 55 / 100, 0, 255); };
    return d(r) << 16 | d(g) << 8 | d(b);
}
// The colour a control is really painted in, given its state bits.
int GC(int st, int c) {
    // This test comes first so that a transparent part stays transparent when a control is being
    // erased.
    if (c < 0) return c;
    // Hiding works by painting the same shapes in the screen's background colour.
    if (st & S_HIDDEN) return gui_bcolour;
    // The background colour is left undimmed, so that parts meant to blend with the screen still
    // do.
    if ((st & (S_DISABLED | S_POPUP)) && c > 0 && c != gui_bcolour) return Dim(c);
    return c;
}
void gBox(int st, int x1, int y1, int x2, int y2, int w, int c, int fill) {
    DrawBox(x1, y1, x2, y2, w, GC(st, c), GC(st, fill));
}
void gRBox(int st, int x1, int y1, int x2, int y2, int r, int c, int fill) {
    DrawRBox(x1, y1, x2, y2, r, GC(st, c), GC(st, fill));
}
void gCircle(int st, int x, int y, int r, int w, int c, int fill) {
    DrawCircle(x, y, r, w, 1, GC(st, c), GC(st, fill));
}
void gTriangle(int st, int x0, int y0, int x1, int y1, int x2, int y2, int c, int fill) {
    DrawTriangle(x0, y0, x1, y1, x2, y2, GC(st, c), GC(st, fill));
}
// Uses the current font, so the caller selects the control's font beforehand.
void gText(int st, int x, int y, int jh, int jv, int jo, int fc, int bc, const char *s) {
    GUIPrintString(x, y, gui_font, jh, jv, jo, GC(st, fc), GC(st, bc), s);
}

// The caption a button shows: "up|down" holds one for each position.
void ButtonText(const s_ctrl &c, bool down, char *out) {
    // The first bar splits the text: "Run|Stop" gives Run when up and Stop when down. Without a
    // bar both positions show the whole text. out must have room for a full string.
    const char *s = c.s ? c.s : "";
    const char *bar = strchr(s, '|');
    if (!bar) {
        strcpy(out, s);
    } else if (down) {
        strcpy(out, bar + 1);
    } else {
        memcpy(out, s, (size_t)(bar - s));
        out[bar - s] = 0;
    }
}

// What a box shows: its text, or the hint after "##" dimmed, or the entry while editing.
void DrawBoxText(const s_ctrl &c, int st, int jh) {
    const char *s = c.s ? c.s : "";
    int fc = c.fc;
    if (s[0] == '#' && s[1] == '#') s += 2, fc = Dim(fc);
    int x = jh == 1 ? (c.x1 + c.x2) / 2 : c.x1 + 4;
    gText(st, x, (c.y1 + c.y2) / 2, jh, 1, 0, fc, c.bc, s);
}

// Paints one control from its record, whether or not it ought to be visible; the callers decide
// that. erase adds S_HIDDEN to a local copy of the state, which paints the control away and leaves
// the record as it was. The program's font is put back at the end.
void DrawControl(int r, bool erase = false) {
    s_ctrl &c = C(r);
    int st = c.state | (erase ? S_HIDDEN : 0);
    int saved = gui_font;
    SetFont(c.font);
    int W = gui_font_width, H = gui_font_height;
    char t[STRINGSIZE];
    switch (c.type) {
    case BUTTON:
    case SWITCH: {
        bool down = c.value != 0;
        int rad = std::min(10, (c.y2 - c.y1) / 4);
        ButtonText(c, down, t);
        if (down) {
            gRBox(st, c.x1, c.y1, c.x2, c.y2, rad, c.fc, c.fc);
            gText(st, (c.x1 + c.x2) / 2, (c.y1 + c.y2) / 2, 1, 1, 0, c.bc, c.fc, t);
        } else {
            gRBox(st, c.x1, c.y1, c.x2, c.y2, rad, c.fc, c.bc);
            gText(st, (c.x1 + c.x2) / 2, (c.y1 + c.y2) / 2, 1, 1, 0, c.fc, c.bc, t);
        }
        break;
    }
    case RADIO:
    case LED: {
        // x1 and y1 were stored as the centre less the radius, so adding the radius gives back the
        // point the program named.
        int rad = (int)c.max, cx = c.x1 + rad, cy = c.y1 + rad;
        if (c.type == RADIO) {
            gCircle(st, cx, cy, rad, 2, c.fc, c.bc);
            if (rad / 2 > 0) gCircle(st, cx, cy, rad / 2, 0, c.fc, c.value != 0 ? c.fc : c.bc);
        } else {
            // The mask drops the bits that the shift moves into the next channel: 0xFF0000 becomes
            // 0x3FC000 and then 0x3F0000.
            int off = (c.fc >> 2) & 0x3F3F3F; // an unlit lamp: the colour at a quarter
            gCircle(st, cx, cy, rad, 1, 0x808080, c.value != 0 ? c.fc : off);
        }
        gText(st, cx + rad + W, cy, 0, 1, 0, c.fc, gui_bcolour, c.s ? c.s : "");
        break;
    }
    case CHECKBOX: {
        int s = (int)c.inc;
        gBox(st, c.x1, c.y1, c.x1 + s, c.y1 + s, 2, c.fc, c.bc);
        // Drawn with line width 0, so just the fill appears; inset by 4 on both sides, it needs a
        // square larger than 8.
        if (s > 8) gBox(st, c.x1 + 4, c.y1 + 4, c.x1 + s - 4, c.y1 + s - 4, 0, c.fc,
                        c.value != 0 ? c.fc : c.bc);
        gText(st, c.x1 + s + W, c.y1 + s / 2, 0, 1, 0, c.fc, gui_bcolour, c.s ? c.s : "");
        break;
    }
    case FRAME:
        // The top edge runs half a text line below y1, so the caption sits on it. The fill is -1
        // because other controls may stand inside the frame.
        gRBox(st, c.x1, c.y1 + H / 2, c.x2, c.y2, 10, c.fc, -1);
        if (c.s && *c.s) gText(st, c.x1 + 10, c.y1, 0, 0, 0, c.fc, gui_bcolour, c.s);
        break;
    case SPINBOX: {
        // The arrows take a square of side h at either end, the same areas that TouchDownEvent
        // tests. With h 40 the margin m is 10 and the triangle spans 10 to 30.
        int h = c.y2 - c.y1, m = h / 4;
        gBox(st, c.x1, c.y1, c.x2, c.y2, 1, c.fc, c.bc);
        int dn = st & S_SPINDOWN, up = st & S_SPINUP;
        gBox(st, c.x1, c.y1, c.x1 + h, c.y2, 1, c.fc, dn ? c.fc : c.bc);
        gTriangle(st, c.x1 + m, (c.y1 + c.y2) / 2, c.x1 + h - m, c.y1 + m, c.x1 + h - m, c.y2 - m,
                  dn ? c.bc : c.fc, dn ? c.bc : c.fc);
        gBox(st, c.x2 - h, c.y1, c.x2, c.y2, 1, c.fc, up ? c.fc : c.bc);
        gTriangle(st, c.x2 - m, (c.y1 + c.y2) / 2, c.x2 - h + m, c.y1 + m, c.x2 - h + m, c.y2 - m,
                  up ? c.bc : c.fc, up ? c.bc : c.fc);
        gText(st, (c.x1 + c.x2) / 2, (c.y1 + c.y2) / 2, 1, 1, 0, c.fc, c.bc, c.s ? c.s : "");
        break;
    }
    case NUMBERBOX:
    case TEXTBOX:
    case DISPLAYBOX:
        gBox(st, c.x1, c.y1, c.x2, c.y2, (st & S_EDITING) ? 3 : 1, c.fc, c.bc);
        DrawBoxText(c, st, c.type == TEXTBOX ? 0 : 1);
        break;
    case CAPTION: {
        // Unpacks what CaptionJustify packed: two bits across, two bits down, the orientation
        // above them.
        int j = c.x2;
        gText(st, c.x1, c.y1, j & 3, (j >> 2) & 3, j >> 4, c.fc, c.bc < 0 ? -1 : c.bc,
              c.s ? c.s : "");
        break;
    }
    default: break; // graphs and areas are not drawn
    }
    SetFont(saved);
}

void UpdateControl(int r) {
    if (Exists(r) && Shown(C(r))) DrawControl(r);
}

// Goes in the order of the numbers, so where controls overlap the higher number ends up on top.
void RedrawAll() {
    if (!Ctrl) return;
    for (int r = 1; r <= MaxRef(); r++) UpdateControl(r);
}

// Number and spin boxes paint the text, not the value, so this must follow a change of value.
void SetNumberText(s_ctrl &c) {
    if (c.s) FloatToStr(c.s, c.value, 0, 999, ' ');
}

// ---- the keyboard and keypad ----

bool Keypad() { return InvokingCtrl && C(InvokingCtrl).type == NUMBERBOX; }
// The layout depends on the type of the control being edited, so these sizes hold good just while
// InvokingCtrl is set.
int KeyCols() { return Keypad() ? 3 : 10; }
int KeyRows() { return Keypad() ? 4 : 3; }
int KeyH() { return std::max(VRes / 7, 8); }
int KeyTop() { return VRes - KeyRows() * KeyH(); }
// The entry line takes one more key height above the keys. On a screen 240 high a key is 34, the
// keypad starts at 104 and its entry line at 70.
int EntryTop() { return KeyTop() - KeyH(); }
// key k's cell: row 0 is the bottom row
void KeyRect(int k, int *x1, int *y1, int *x2, int *y2) {
    // Both edges come from the same division, so neighbouring keys meet without a gap: at 320
    // pixels the keypad's columns are 0 to 105, 106 to 212 and 213 to 319.
    int cols = KeyCols(), row = k / cols, col = k % cols, kh = KeyH();
    *x1 = col * HRes / cols;
    *x2 = (col + 1) * HRes / cols - 1;
    *y2 = VRes - 1 - row * kh;
    *y1 = *y2 - kh + 1;
}
const char *KeyCaption(int k) { return Keypad() ? KeypadCaption[k][KbSet & 1] : KeyboardCaption[k][KbSet & 3]; }

void DrawKey(int k, bool held) {
    int x1, y1, x2, y2;
    KeyRect(k, &x1, &y1, &x2, &y2);
    int fc = held ? 0 : 0xFFFFFF, bc = held ? 0xFFFFFF : 0x404040;
    DrawRBox(x1 + 1, y1 + 1, x2 - 1, y2 - 1, 4, 0xFFFFFF, bc);
    GUIPrintString((x1 + x2) / 2, (y1 + y2) / 2, gui_font, 1, 1, 0, fc, bc, KeyCaption(k));
}

void DrawEntry() {
    s_ctrl &c = C(InvokingCtrl);
    int y1 = EntryTop(), y2 = KeyTop() - 1;
    DrawBox(0, y1, HRes - 1, y2, 1, 0xFFFFFF, 0);
    GUIPrintString(4, (y1 + y2) / 2, gui_font, 0, 1, 0, 0xFFFFFF, 0, c.s ? c.s : "");
}

void DrawKeyboardAll() {
    if (!InvokingCtrl || HRes == 0) return;
    int saved = gui_font;
    SetFont(C(InvokingCtrl).font);
    DrawEntry();
    for (int k = 0; k < KeyCols() * KeyRows(); k++) DrawKey(k, k == KbKeyHeld);
    SetFont(saved);
}

// Ends the editing: accept keeps the entry, otherwise the text saved by OpenKeyboard comes back.
// Does nothing when no keyboard is open.
void CloseKeyboard(bool accept) {
    int r = InvokingCtrl;
    if (!r) return;
    s_ctrl &c = C(r);
    if (c.s) {
        if (!accept) {
            strcpy(c.s, EditSave);
        } else if (c.type == NUMBERBOX) {
            // atof reads as far as the text makes a number and gives 0 for an empty entry; the
            // text is then written anew from the value.
            c.value = atof(c.s);
            SetNumberText(c);
        }
    }
    // Worked out before InvokingCtrl is cleared, because the number of key rows depends on it.
    int top = EntryTop();
    InvokingCtrl = 0;
    KbKeyHeld = -1;
    DelayedDrawKeyboard = 0;
    c.state &= (uint8_t)~S_EDITING;
    if (HRes) DrawRectangle(0, top, HRes - 1, VRes - 1, gui_bcolour);
    // Lifts the bit that OpenKeyboard put on the other controls, before the redraw, so that they
    // come back undimmed.
    for (int i = 1; i <= MaxRef(); i++) C(i).state &= (uint8_t)~S_POPUP;
    RedrawAll();
}

// The entry starts empty, with the old text kept in EditSave. It is reached with no other keyboard
// open, since touches go to KeyDown while there is one.
void OpenKeyboard(int r) {
    s_ctrl &c = C(r);
    if (!c.s) return;
    strcpy(EditSave, c.s);
    c.s[0] = 0;
    c.state |= S_EDITING;
    for (int i = 1; i <= MaxRef(); i++)
        if (i != r && C(i).type) C(i).state |= S_POPUP;
    // Set before drawing, as the keys' layout and captions are taken from this control.
    InvokingCtrl = r;
    KbSet = 0;
    KbKeyHeld = -1;
    RedrawAll();
    DrawKeyboardAll();
    DelayedDrawKeyboard = 1; // an interrupt routine that draws over it gets it back at IRETURN
}

// The program's VX.KEYPRESS SUB, if it has one, with the reference and the key's text.
void CallKeypress(int ref, const char *key) {
    if (FindSubFun((unsigned char *)"VX.KEYPRESS", 0) < 0) return;
    // Builds a short program line and runs it: key Q on control 3 becomes VX.KEYPRESS 3,"Q".
    unsigned char buf[64];
    int n = snprintf((char *)buf, sizeof buf - 8, "VX.KEYPRESS %d,", ref);
    if (strchr(key, '"')) { // a quote cannot stand in a literal: CHR$(34)
        buf[n++] = (unsigned char)GetTokenValue("Chr$(");
        n += snprintf((char *)buf + n, 8, "34)");
    } else {
        n += snprintf((char *)buf + n, sizeof buf - n - 2, "\"%s\"", key);
    }
    // The size given to snprintf keeps these two bytes free.
    buf[n] = buf[n + 1] = 0;
    // Running the line moves the interpreter's own position, so it is saved here and put back
    // after; otherwise the program would not go on from where it was.
    unsigned char *ns = nextstmt, *cl = cmdline, *line = CurrentLinePtr;
    unsigned char tok = cmdtoken;
    ExecuteProgram(buf);
    nextstmt = ns;
    cmdline = cl;
    CurrentLinePtr = line;
    cmdtoken = tok;
}

void KeyDown(int x, int y) {
    // Touches on the entry line or higher do nothing.
    if (y < KeyTop()) return;
    // The reverse of KeyRect, counting rows from the bottom.
    int cols = KeyCols(), row = (VRes - 1 - y) / KeyH(), col = x * cols / HRes;
    int k = row * cols + col;
    if (row >= KeyRows() || col >= cols) return;
    // Kept because CloseKeyboard clears InvokingCtrl, and VX.KEYPRESS still needs the number at
    // the end.
    int ref = InvokingCtrl;
    s_ctrl &c = C(ref);
    char key[8];
    strcpy(key, KeyCaption(k));
    if (!*key) return;
    int saved = gui_font;
    SetFont(c.font);
    KbKeyHeld = k;
    DrawKey(k, true);
    ClickTimer = 3;
    size_t len = strlen(c.s);
    bool done = false, accept = false;
    if (!strcmp(key, "Ent")) {
        done = accept = true;
    } else if (!strcmp(key, "Can")) {
        done = true;
    } else if (!strcmp(key, "Del")) {
        if (len) c.s[len - 1] = 0;
    } else if (!strcmp(key, "CE")) {
        c.s[0] = 0;
    } else if (!strcmp(key, "&12") || !strcmp(key, "ABC") || !strcmp(key, "Alt") ||
               !strcmp(key, "123")) {
        // The keypad switches between its two sets; the keyboard goes round 0, 1, 2, 3 and back to
        // 0.
        KbSet = Keypad() ? KbSet ^ 1 : (KbSet + 1) & 3;
        // The whole keyboard is about to be drawn in the new set, so no key is left to be painted
        // up on release.
        KbKeyHeld = -1;
        DrawKeyboardAll();
    } else {
        char ch = !strcmp(key, "[ ]") ? ' ' : key[0];
        // A number takes one point and one E; a second is ignored. Signs are not checked here.
        bool refused = Keypad() && ((ch == '.' && strchr(c.s, '.')) ||
                                    (ch == 'E' && strchr(c.s, 'E')));
        if (!refused && len < STRINGSIZE - 1) { // a box holds at most 255 characters
            c.s[len] = ch;
            c.s[len + 1] = 0;
        }
    }
    SetFont(saved);
    if (done) CloseKeyboard(accept);
    else DrawEntry();
    // Called last, when the entry is stored and the font put back, so the routine finds the result
    // of the key in place.
    CallKeypress(ref, key);
}

void KeyUp() {
    if (KbKeyHeld < 0) return;
    int saved = gui_font;
    SetFont(C(InvokingCtrl).font);
    DrawKey(KbKeyHeld, false);
    SetFont(saved);
    KbKeyHeld = -1;
}

// ---- touch ----

void CancelTouch(int r) {
    // Ends a touch without a release: a button or area springs back, a spin box stops repeating,
    // and touch interrupts still waiting are dropped. Redrawing is left to the caller.
    s_ctrl &c = C(r);
    if (c.type == BUTTON || c.type == AREA) c.value = 0;
    c.state &= (uint8_t)~(S_SPINUP | S_SPINDOWN);
    CurrentRef = LastRef = 0;
    gui_int_down = 0;
    gui_int_up = 0;
}

void SpinStep(s_ctrl &c, bool up) {
    double v = up ? c.value + c.inc : c.value - c.inc;
    // A step past the limit is refused, not shortened: from 9 with step 2 and maximum 10 the value
    // stays 9.
    if (up ? v > c.max : v < c.min) return;
    // 0.3 less 0.1 three times leaves about -2.8e-17, which is below 1e-10 here and becomes 0.
    if (std::fabs(v) < std::fabs(c.inc) * 1e-9) v = 0; // rounding left by repeated steps
    c.value = v;
    SetNumberText(c);
}

void TouchDownEvent() {
    // between statements nothing may fail: an uncalibrated panel's touches are not seen
    if (!Option.TouchCS || Option.TouchXZero == TOUCH_NOT_CALIBRATED) return;
    int x = GetTouch(0), y = GetTouch(1);
    if (x < 0 || y < 0) return;
    TouchLastX = x;
    TouchLastY = y;
    if (InvokingCtrl) {
        // The key may close the keyboard at once, and this flag then still marks the coming
        // release as the keyboard's.
        KbTouch = true;
        KeyDown(x, y);
        return;
    }
    // Raised wherever the screen is touched, on a control or not; keyboard touches return above
    // and do not raise it.
    gui_int_down = 1;
    if (!Ctrl) return;
    int r = 1;
    // The first match wins, so where controls overlap the lowest number gets the touch. Frames are
    // passed over because they surround others, captions because their x2 is no coordinate.
    for (; r <= MaxRef(); r++) {
        s_ctrl &c = C(r);
        if (!c.type || c.type == FRAME || c.type == CAPTION || !PageShown(c)) continue;
        if (c.state & (S_DISABLED | S_POPUP | S_HIDDEN)) continue;
        if (x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2) break;
    }
    if (r > MaxRef()) return;
    s_ctrl &c = C(r);
    CurrentRef = LastRef = r;
    WantPoll();
    switch (c.type) {
    case BUTTON:
    case AREA:
    case RADIO: c.value = 1; break;
    case SWITCH:
    case CHECKBOX:
    case GRAPH: c.value = c.value != 0 ? 0 : 1; break;
    case SPINBOX: {
        int h = c.y2 - c.y1;
        if (x < c.x1 + h) {
            SpinStep(c, false);
            c.state |= S_SPINDOWN;
        } else if (x > c.x2 - h) {
            SpinStep(c, true);
            c.state |= S_SPINUP;
        }
        // A held arrow waits 500 before its first repeat; ProcessTouchEvents then uses 100.
        SpinNext = mSecTimer + 500;
        break;
    }
    case NUMBERBOX:
    case TEXTBOX:
        OpenKeyboard(r);
        ClickTimer = 3;
        // OpenKeyboard has already redrawn the controls.
        return;
    default: break;
    }
    UpdateControl(r);
    ClickTimer = 3;
}

void TouchUpEvent() {
    // Either test alone would miss a case: Ent closes the keyboard before the finger lifts, and a
    // keyboard can be open from a touch that began on its box.
    if (InvokingCtrl || KbTouch) {
        KbTouch = false;
        if (InvokingCtrl) KeyUp();
        return;
    }
    int r = CurrentRef;
    // The control may have been deleted, hidden or disabled since the touch began.
    if (Exists(r) && Shown(C(r)) && !(C(r).state & (S_DISABLED | S_POPUP))) {
        s_ctrl &c = C(r);
        if (c.type == SPINBOX) c.state &= (uint8_t)~(S_SPINUP | S_SPINDOWN);
        if (c.type == BUTTON || c.type == AREA) c.value = 0;
        UpdateControl(r);
    }
    // LastRef is kept, so the last control touched can still be asked for after the release.
    CurrentRef = 0;
    gui_int_up = 1;
}

// ---- parsing ----

int GetRef(unsigned char *p) {
    p = skipspace(p);
    if (*p == '#') p++;
    // Checks the range alone; whether the control exists is for the caller to test. The lower
    // bound of 1 on the maximum keeps the range valid with no controls configured.
    return getint(p, 1, std::max(MaxRef(), 1));
}

int Clamp(int64_t v) { return (int)std::clamp<int64_t>(v, -COORD_LIMIT, COORD_LIMIT); }

// The text after the reference list of a management statement: every control, or those listed.
template <typename F> void ForList(unsigned char *p, F fn) {
    if (unsigned char *q = checkstring(p, "ALL")) {
        checkend(q);
        if (!Ctrl) return;
        for (int r = 1; r <= MaxRef(); r++)
            if (C(r).type) fn(r);
        return;
    }
    // 99 entries hold 50 references with their commas. They are handled one by one, so an error at
    // the third leaves the first two changed.
    getargs(&p, 99, ",");
    if (argc == 0) error("Argument count");
    for (int i = 0; i < argc; i += 2) {
        int r = GetRef(argv[i]);
        if (!Exists(r)) error("Control #% does not exist", r);
        fn(r);
    }
}

void SetCtrlState(int r, int bits, bool must) {
    if (!Exists(r)) {
        if (must) error("Control #% does not exist", r);
        return;
    }
    // The touch and the keyboard are released before the new state is set, while the control can
    // still be drawn as it was.
    if (r == CurrentRef) CancelTouch(r);
    if (r == InvokingCtrl && (bits & (S_HIDDEN | S_DISABLED))) CloseKeyboard(false);
    s_ctrl &c = C(r);
    c.state |= (uint8_t)bits;
    // UpdateControl passes over hidden controls, so the painting away is done directly, and just
    // on a shown page: elsewhere it would blot out what is on the screen now.
    if (c.state & S_HIDDEN) {
        if (PageShown(c)) DrawControl(r);
    } else {
        UpdateControl(r);
    }
}

void ClearState(int r, int bits) {
    C(r).state &= (uint8_t)~bits;
    UpdateControl(r);
}

void DeleteControl(int r) {
    if (r == InvokingCtrl) CloseKeyboard(false); // the keyboard writes into this text
    if (r == CurrentRef) CancelTouch(r);
    s_ctrl &c = C(r);
    // Painted away while the text is still there, since its extent is needed to cover it.
    if (Shown(c)) DrawControl(r, true);
    if (c.s) FreeMemory(c.s);
    // Type 0 frees the number for a new control.
    c = {};
    if (LastRef == r) LastRef = 0;
}

// The justification letters of a caption, bare or as a string expression.
int CaptionJustify(unsigned char *a) {
    int jh = 0, jv = 0, jo = 0;
    // The letters are tried as they stand; if that fails, the argument is evaluated and must give
    // a string holding such letters.
    if (!GetJustification((char *)a, &jh, &jv, &jo)) {
        jh = jv = jo = 0;
        double f;
        int64_t i;
        unsigned char *js = nullptr;
        int t = T_NOTYPE;
        evaluate(a, &f, &i, &js, &t, 0);
        if (t != T_STR) error("Justification");
        char j[STRINGSIZE];
        memcpy(j, js + 1, *js);
        j[*js] = 0;
        if (!GetJustification(j, &jh, &jv, &jo)) error("Justification");
    }
    // Centred both ways is 1 and 1, which packs to 5 when the orientation is 0.
    return jo * 16 + jv * 4 + jh;
}

// Fills a local record and copies it to the table after the arguments have been checked, so an
// error in one leaves the number free.
void CreateControl(int type, unsigned char *p) {
    NeedDisplay();
    getargs(&p, 25, ",");
    if (argc < 5 || !(argc & 1)) error("Argument count");
    EnsureTable();
    if (!last_colours_set) StickyReset();
    int r = GetRef(argv[0]);
    if (C(r).type) error("GUI reference number #% is in use", r);
    bool caption = type == BUTTON || type == SWITCH || type == RADIO || type == CHECKBOX ||
                   type == LED || type == FRAME || type == CAPTION;
    // Types with a caption have it as their second argument, which moves x and all that follows
    // along by one.
    int a = caption ? 2 : 1; // argument number of x
    if (argc < (a + 2) * 2 - 1) error("Argument count");
    // Argument i stands at argv[2 * i], with the commas between.
    auto given = [&](int i) { return argc > i * 2 && *argv[i * 2]; };
    auto arg = [&](int i) { return argv[i * 2]; };
    char text[STRINGSIZE] = "";
    if (caption) {
        unsigned char *s = getstring(arg(1));
        memcpy(text, s + 1, *s);
        text[*s] = 0;
    }
    s_ctrl c = {};
    c.type = (uint8_t)type;
    c.font = (uint8_t)gui_font;
    int x = getint(arg(a), 0, HRes), y = getint(arg(a + 1), 0, VRes);
    int64_t L = (int64_t)strlen(text), W = gui_font_width;
    int n = a + 2; // the next argument
    int fc = last_fcolour, bc = last_bcolour;
    double inc = last_inc, mn = last_min, mx = last_max;
    int just = 0;
    if (type == CAPTION) {
        if (given(n)) just = CaptionJustify(arg(n));
        // n moves on even when the argument was left out, because the optional arguments go by
        // position.
        n++;
        if (given(n)) fc = getint(arg(n), 0, 0xFFFFFF);
        n++;
        if (given(n)) bc = getint(arg(n), -1, 0xFFFFFF);
        n++;
        // n is now the number of arguments this type takes, which make at most 2n - 1 entries.
        if (argc > n * 2) error("Argument count");
        c.x1 = x;
        c.y1 = y;
        c.x2 = just;
        c.y2 = y;
    } else {
        if (type == RADIO || type == LED || type == CHECKBOX) {
            int dflt = type == CHECKBOX ? gui_font_height : gui_font_height / 2 + 1;
            int s = given(n) ? getint(arg(n), 4, HRes) : std::max(dflt, 4);
            n++;
            if (type == CHECKBOX) {
                c.x1 = x;
                c.y1 = y;
                // The touch area takes in the label: x 10, side 20, three letters 8 wide and one
                // letter's gap give 10 + 20 + 32 = 62.
                c.x2 = Clamp(x + s + (L + 1) * W);
                c.y2 = Clamp((int64_t)y + s);
            } else {
                c.x1 = Clamp((int64_t)x - s);
                c.y1 = Clamp((int64_t)y - s);
                c.x2 = Clamp(x + s + (L + 1) * W);
                c.y2 = Clamp((int64_t)y + s);
            }
            c.inc = s; // held until inc/min/max are read below
            if (given(n)) fc = getint(arg(n), 0, 0xFFFFFF);
            n++;
        } else {
            int w = given(n) ? getint(arg(n), 4, HRes) : last_x2;
            n++;
            int h = given(n) ? getint(arg(n), 4, VRes) : last_y2;
            n++;
            // Stored at once, so the size carries over even if a later argument fails.
            last_x2 = w;
            last_y2 = h;
            c.x1 = x;
            c.y1 = y;
            c.x2 = Clamp((int64_t)x + w);
            c.y2 = Clamp((int64_t)y + h);
            if (type != AREA) {
                if (given(n)) fc = getint(arg(n), 0, 0xFFFFFF);
                n++;
                if (given(n)) bc = getint(arg(n), 0, 0xFFFFFF);
                n++;
            }
        }
        // Taken out before inc is overwritten with the step below.
        int size = (int)c.inc;
        if (type != AREA) {
            if (given(n)) inc = getnumber(arg(n));
            n++;
            if (given(n)) mn = getnumber(arg(n));
            n++;
            if (given(n)) mx = getnumber(arg(n));
            n++;
        }
        if (argc > n * 2) error("Argument count");
        c.inc = inc;
        c.min = mn;
        c.max = mx;
        // The size moves to max, and inc becomes 0 because a positive inc on an LED means a timed
        // lighting is running.
        if (type == RADIO || type == LED) c.max = size, c.inc = 0;
        if (type == CHECKBOX) c.inc = size;
    }
    last_fcolour = fc;
    // A transparent background is not carried over to the next control.
    last_bcolour = bc < 0 ? last_bcolour : bc;
    last_inc = inc;
    last_min = mn;
    last_max = mx;
    c.fc = fc;
    c.bc = bc;
    c.fcc = gui_fcolour;
    c.page = (int8_t)SetupPage;
    // Allocated after the last argument check, so an argument error leaves no block behind.
    c.s = (char *)GetMemory(STRINGSIZE);
    strcpy(c.s, text);
    if (type == NUMBERBOX) strcpy(c.s, "0");
    C(r) = c;
    if (type == SPINBOX) {
        // Starts at 0 or at the limit nearest to it: 5 to 10 starts at 5. Taking the smaller and
        // larger of the two keeps clamp valid when they were given the wrong way round.
        C(r).value = std::clamp(0.0, std::min(c.min, c.max), std::max(c.min, c.max));
        SetNumberText(C(r));
    }
    // With no bits to set, this just draws the new control if its page is shown.
    SetCtrlState(r, 0, false);
}

int ColourArg(unsigned char *p, bool caption_bc) { return getint(p, caption_bc ? -1 : 0, 0xFFFFFF); }

void SetColour(unsigned char *p, bool fore) {
    NeedDisplay();
    getargs(&p, 99, ",");
    if (argc < 3) error("Argument count");
    int64_t v = getinteger(argv[0]);
    if (v < -1 || v > 0xFFFFFF) error("% is invalid (valid is % to %)", (int)v, 0, 0xFFFFFF);
    for (int i = 2; i < argc; i += 2) {
        int r = GetRef(argv[i]);
        if (!Exists(r)) error("Control #% does not exist", r);
        // -1 passes for the background of a caption; for anything else this call raises the range
        // error.
        if (v < 0 && !(!fore && C(r).type == CAPTION)) ColourArg(argv[0], false);
        if (fore) C(r).fc = (int)v;
        else C(r).bc = (int)v;
        UpdateControl(r);
    }
}

void GuiInterrupt(unsigned char *p) {
    if (!Option.TouchCS) error("Touch option not set");
    if (Option.TouchXZero == TOUCH_NOT_CALIBRATED) error("Touch not calibrated");
    InitTouch();
    getargs(&p, 3, ",");
    if (argc != 1 && argc != 3) error("Argument count");
    unsigned char *a = skipspace(argv[0]);
    // A bare 0 switches the routine off; the look at the next character tells it from a longer
    // name.
    if (a[0] == '0' && !isnamechar(a[1])) {
        GuiIntDownVector = nullptr;
        if (argc == 1) GuiIntUpVector = nullptr;
    } else {
        GuiIntDownVector = GetIntAddress(argv[0]);
        // A new down routine also removes the old up routine, unless a second argument names one
        // below.
        GuiIntUpVector = nullptr;
    }
    if (argc == 3) {
        unsigned char *b = skipspace(argv[2]);
        GuiIntUpVector = b[0] == '0' && !isnamechar(b[1]) ? nullptr : GetIntAddress(argv[2]);
    }
    InterruptUsed = 1;
    WantPoll();
    // A touch from before the statement must not set off the new routine.
    gui_int_down = 0;
    gui_int_up = 0;
}

void GuiTestLcdPanel(unsigned char *p) {
    checkend(p);
    int mx = std::max(HRes, VRes);
    for (;;) {
        CheckAbort();
        if (kbhitConsole() && getConsole() > 12) break;
        int x = (int)(board_rng() % (uint32_t)HRes), y = (int)(board_rng() % (uint32_t)VRes);
        // On a panel 480 long the radius runs from 13 to 80.
        int rad = mx / 35 + (int)(board_rng() % (uint32_t)(mx / 7));
        int r = board_rng() % 8, g = board_rng() % 8, b = board_rng() % 8;
        DrawCircle(x, y, rad, 1, 1, 1, r * 0x200000 + g * 0x2000 + b * 0x20);
    }
    ClearScreen(gui_bcolour);
}

unsigned char *SplitAssign(unsigned char *args, unsigned char **value) {
    // Begins at 1 because the opening bracket is already behind args. A function token carries its
    // own bracket and counts as one more, so a closing bracket inside the reference does not end
    // it early.
    int level = 1;
    bool instr = false;
    unsigned char *p = args;
    for (;; p++) {
        if (*p == 0) error("Invalid syntax");
        if (*p == '"') instr = !instr;
        if (instr) continue;
        if (*p == '(' || isfuntoken(*p)) level++;
        else if (*p == ')' && --level == 0) break;
    }
    size_t n = (size_t)(p - args);
    // Copied so that the reference can be ended with a zero without writing into the program line.
    unsigned char *copy = (unsigned char *)GetTempMemory((int)n + 1);
    memcpy(copy, args, n);
    copy[n] = 0;
    p = skipspace(p + 1);
    if (*p != tokenEQUAL || !*skipspace(p + 1)) error("Invalid syntax");
    *value = p + 1;
    return copy;
}

} // namespace

// ---- what other parts call ----

void ClearGuiControls() {
    // For use once the heap has been reset, or after ResetGUI has freed the blocks: it forgets the
    // table and frees nothing.
    CheckGuiFlag = 0;
    Ctrl = nullptr; // the heap that held the table and the texts has been reset
    CurrentPages = 1;
    SetupPage = 0;
    CurrentRef = LastRef = InvokingCtrl = 0;
    KbKeyHeld = -1;
    InMsgBox = false;
    KbTouch = false;
    last_colours_set = false;
    gui_int_down = 0;
    gui_int_up = 0;
    GuiIntDownVector = GuiIntUpVector = nullptr;
    DelayedDrawKeyboard = 0;
}

void ResetGUI() {
    if (Option.TouchCS) { // a re-initialised panel: the controller's pen interrupt armed again
        InitTouch();
        GetTouchValue(0x90);
        GetTouchAxis(0x90);
    }
    if (Ctrl) {
        // The texts go before the table, which holds the pointers to them.
        for (int r = 1; r <= MaxRef(); r++)
            if (Ctrl[r].s) FreeMemory(Ctrl[r].s);
        FreeMemory(Ctrl);
    }
    ClearGuiControls();
    ClickTimer = 0;
    StickyReset();
}

// Marks the controls on the shown pages as hidden without painting them away; the caller clears
// the screen afterwards, as CLS does.
void HideAllControls() {
    if (!Ctrl) return;
    for (int r = 1; r <= MaxRef(); r++) {
        s_ctrl &c = C(r);
        if (!c.type || !PageShown(c) || (c.state & S_HIDDEN)) continue;
        if (r == InvokingCtrl) CloseKeyboard(false);
        if (r == CurrentRef) CancelTouch(r);
        c.state |= S_HIDDEN;
    }
}

// The work of ProcessTouch, out of the path that runs between every two statements.
__attribute__((noinline)) static void ProcessTouchEvents() {
    // Down is handled before up, so a quick tap that set both is taken in the right order. The
    // flags are cleared first, so that a touch arriving during the handling is kept.
    if (TouchDown) {
        TouchDown = 0;
        TouchDownEvent();
    }
    if (TouchUp) {
        TouchUp = 0;
        TouchUpEvent();
    }
    // a held spin-box arrow repeats
    if (Exists(CurrentRef) && (C(CurrentRef).state & (S_SPINUP | S_SPINDOWN)) &&
        mSecTimer >= SpinNext) {
        s_ctrl &c = C(CurrentRef);
        // A repeat needs the finger still on the panel, even if its release has not been handled
        // yet.
        if (TouchPressed()) {
            SpinStep(c, c.state & S_SPINUP);
            SpinNext = mSecTimer + 100;
            UpdateControl(CurrentRef);
        }
    }
}

void ProcessTouch() {
    if (InMsgBox) return; // MsgBox takes the touches itself
    // CurrentRef is tested too, because a held spin box has to repeat without a new event.
    if (TouchDown || TouchUp || CurrentRef) ProcessTouchEvents(); // else nothing to do
}

// Counts timed LEDs down by one a call and stops at 1 or just below: 3 becomes 2, then 1. It does
// not draw; CheckGui puts the lamp out.
void CheckGuiTimeouts() {
    if (!Ctrl) return;
    for (int r = 1; r <= MaxRef(); r++)
        if (Ctrl[r].type == LED && Ctrl[r].inc > 1.0) Ctrl[r].inc -= 1.0;
}

void CheckGui() {
    if (!Ctrl) {
        CheckGuiFlag = 0;
        return;
    }
    bool counting = false;
    for (int r = 1; r <= MaxRef(); r++) {
        s_ctrl &c = C(r);
        if (c.type != LED || c.inc <= 0) continue;
        // The countdown has ended, so the lamp goes dark and inc returns to 0, which marks it as
        // untimed.
        if (c.inc <= 1.0) {
            c.inc = 0;
            c.value = 0;
            UpdateControl(r);
        } else {
            counting = true;
        }
    }
    // The flag stays up while some lamp is still counting and spares the scan otherwise.
    if (!counting) CheckGuiFlag = 0;
}

void DrawDelayedKeyboard() { DrawKeyboardAll(); }

void GuiControlCommand() {
    unsigned char *p;
    if ((p = checkstring(cmdline, "CALIBRATE"))) return GuiCalibrate(p);
    if ((p = checkstring(cmdline, "TEST"))) {
        unsigned char *q;
        if ((q = checkstring(p, "TOUCH"))) return GuiTestTouch(q);
        if ((q = checkstring(p, "LCDPANEL"))) {
            NeedDisplay();
            return GuiTestLcdPanel(q);
        }
        error("Unknown command");
    }
    // Calibrating and testing the touch come before this check and do not ask for a display here.
    NeedDisplay();
    for (int t = BUTTON; t <= AREA; t++) {
        if (!(p = checkstring(cmdline, TypeWords[t]))) continue;
        if (t == NUMBERBOX || t == TEXTBOX) {
            if (unsigned char *q = checkstring(p, "CANCEL")) {
                checkend(q);
                if (InvokingCtrl) CloseKeyboard(false);
                return;
            }
        }
        CreateControl(t, p);
        return;
    }
    if ((p = checkstring(cmdline, "DELETE"))) return ForList(p, DeleteControl);
    if ((p = checkstring(cmdline, "DISABLE")))
        return ForList(p, [](int r) { SetCtrlState(r, S_DISABLED, true); });
    if ((p = checkstring(cmdline, "HIDE")))
        return ForList(p, [](int r) { SetCtrlState(r, S_HIDDEN, true); });
    if ((p = checkstring(cmdline, "ENABLE")))
        return ForList(p, [](int r) { ClearState(r, S_DISABLED | S_POPUP); });
    if ((p = checkstring(cmdline, "SHOW")))
        return ForList(p, [](int r) { ClearState(r, S_HIDDEN); });
    if ((p = checkstring(cmdline, "RESTORE")))
        return ForList(p, [](int r) { ClearState(r, S_DISABLED | S_POPUP | S_HIDDEN); });
    if ((p = checkstring(cmdline, "REDRAW"))) return ForList(p, UpdateControl);
    if ((p = checkstring(cmdline, "FCOLOUR")) || (p = checkstring(cmdline, "FCOLOR")))
        return SetColour(p, true);
    if ((p = checkstring(cmdline, "BCOLOUR")) || (p = checkstring(cmdline, "BCOLOR")))
        return SetColour(p, false);
    if ((p = checkstring(cmdline, "BEEP"))) {
        if (!Option.TouchClick) error("Click option not set");
        int ms = getint(p, 0, 1000000);
        InitTouch();
        // One more than asked for, so that BEEP 0 still sets the timer to 1.
        ClickTimer = ms + 1;
        return;
    }
    if ((p = checkstring(cmdline, "INTERRUPT"))) return GuiInterrupt(p);
    if ((p = checkstring(cmdline, "SETUP"))) {
        SetupPage = getint(p, 1, 32) - 1;
        return;
    }
    error("Unknown command");
}

void cmd_page() {
    NeedDisplay();
    getargs(&cmdline, 63, ",");
    if (argc == 0 || !(argc & 1)) error("Argument count");
    uint32_t pages = 0;
    // PAGE 1,3 gives the bits 101, that is 5.
    for (int i = 0; i < argc; i += 2) pages |= 1u << (getint(argv[i], 1, 32) - 1);
    // Controls leaving the screen are painted away first and those arriving are drawn in a second
    // pass, so erasing cannot wipe a new one. Controls on both the old and new pages are not
    // touched.
    uint32_t old = CurrentPages;
    if (Ctrl) {
        for (int r = 1; r <= MaxRef(); r++) {
            s_ctrl &c = C(r);
            if (!c.type || (c.state & S_HIDDEN)) continue;
            bool was = (old >> c.page) & 1, now = (pages >> c.page) & 1;
            if (!was || now) continue;
            if (r == InvokingCtrl) CloseKeyboard(false);
            if (r == CurrentRef) CancelTouch(r);
            // A button held down as its page goes away comes back up.
            if (c.type == BUTTON) c.value = 0;
            DrawControl(r, true);
        }
    }
    CurrentPages = pages;
    if (Ctrl) {
        for (int r = 1; r <= MaxRef(); r++) {
            s_ctrl &c = C(r);
            if (!c.type || (c.state & S_HIDDEN)) continue;
            if (!((old >> c.page) & 1) && ((pages >> c.page) & 1)) DrawControl(r);
        }
    }
}

void fun_ctrlval() {
    NeedDisplay();
    int r = GetRef(ep);
    if (!Exists(r)) error("Control #% does not exist", r);
    s_ctrl &c = C(r);
    const char *text = nullptr;
    // While a box is being edited the program sees its contents from before, not the half-typed
    // entry.
    if (c.state & S_EDITING) {
        if (c.type == NUMBERBOX) {
            fret = atof(EditSave);
            targ = T_NBR;
            return;
        }
        text = EditSave;
    } else {
        switch (c.type) {
        // The hint after "##" is a prompt and reads as an empty text.
        case TEXTBOX: text = c.s[0] == '#' && c.s[1] == '#' ? "" : c.s; break;
        case DISPLAYBOX:
        case CAPTION: text = c.s; break;
        case BUTTON: case SWITCH: case RADIO: case CHECKBOX: case LED: case SPINBOX:
        case FRAME: case NUMBERBOX: case GRAPH: case AREA:
            fret = c.value;
            targ = T_NBR;
            return;
        default: error("Internal fault (sorry)");
        }
    }
    sret = GetTempStrMemory();
    size_t n = std::min(strlen(text), (size_t)255);
    // BASIC strings carry their length in the first byte, hence the limit of 255.
    sret[0] = (unsigned char)n;
    memcpy(sret + 1, text, n);
    targ = T_STR;
}

void cmd_ctrlval() {
    NeedDisplay();
    unsigned char *value;
    unsigned char *ref = SplitAssign(cmdline, &value);
    int r = GetRef(ref);
    if (!Exists(r)) error("Control #% does not exist", r);
    s_ctrl &c = C(r);
    auto text_of = [&](char *out) {
        unsigned char *s = getstring(value);
        memcpy(out, s + 1, *s);
        out[*s] = 0;
    };
    char t[STRINGSIZE];
    switch (c.type) {
    case BUTTON: case SWITCH: case RADIO: case CHECKBOX: case GRAPH: case AREA: {
        double v = getnumber(value) != 0 ? 1 : 0;
        if (v == c.value) return;
        c.value = v;
        break;
    }
    case LED: {
        double v = getnumber(value);
        if (v > 1) {
            // The timer's countdown changes inc as well, so its interrupt is held off while inc,
            // value and the flag are set together.
            mT4IntEnable(0);
            c.inc = v;
            c.value = 1;
            CheckGuiFlag = 1;
            WantPoll();
            mT4IntEnable(1);
        } else {
            mT4IntEnable(0);
            // A value of 1 or less ends a countdown in progress, even if the lamp itself does not
            // change.
            c.inc = 0;
            mT4IntEnable(1);
            if (v == c.value) return;
            c.value = v;
        }
        break;
    }
    case SPINBOX: {
        double v = std::clamp(getnumber(value), std::min(c.min, c.max), std::max(c.min, c.max));
        if (v == c.value) return;
        c.value = v;
        SetNumberText(c);
        break;
    }
    case FRAME:
    case CAPTION:
        text_of(t);
        if (!strcmp(t, c.s)) return;
        // The old text is painted away before it is replaced, since the new one may be shorter.
        if (Shown(c)) DrawControl(r, true);
        strcpy(c.s, t);
        break;
    case NUMBERBOX: {
        unsigned char *v = skipspace(value);
        int type = T_NOTYPE;
        double f;
        int64_t i;
        unsigned char *s = nullptr;
        evaluate(v, &f, &i, &s, &type, 0);
        if (type == T_STR) {
            memcpy(t, s + 1, *s);
            t[*s] = 0;
            // The one kind of string a number box takes is a hint.
            if (t[0] != '#' || t[1] != '#') error("Expected a number");
            if (r == InvokingCtrl) CloseKeyboard(false);
            c.value = 0;
            strcpy(c.s, t);
        } else {
            double nv = type == T_INT ? (double)i : f;
            // The keyboard goes first: closing it writes the saved text and would undo the new
            // value.
            if (r == InvokingCtrl) CloseKeyboard(false);
            c.value = nv;
            SetNumberText(c);
        }
        break;
    }
    case TEXTBOX:
    case DISPLAYBOX:
        text_of(t);
        // Closed before the comparison, which must see the restored text and not the unfinished
        // entry.
        if (r == InvokingCtrl) CloseKeyboard(false);
        if (!strcmp(t, c.s)) return;
        strcpy(c.s, t);
        break;
    default: error("Internal fault (sorry)");
    }
    UpdateControl(r);
}

// Shows a box over the controls, waits for a touch on one of up to four buttons and returns that
// button's number, counted from 1. Other interrupt routines go on running meanwhile.
void fun_msgbox() {
    NeedDisplay();
    getargs(&ep, 9, ",");
    if (argc < 3) error("Argument count");
    if (!Option.TouchCS) error("Touch option not set");
    if (Option.TouchXZero == TOUCH_NOT_CALIBRATED) error("Touch not calibrated");
    InitTouch();
    char msg[STRINGSIZE], btn[4][STRINGSIZE];
    int nb = 0;
    {
        unsigned char *s = getstring(argv[0]);
        memcpy(msg, s + 1, *s);
        msg[*s] = 0;
    }
    for (int i = 2; i < argc && nb < 4; i += 2, nb++) {
        unsigned char *s = getstring(argv[i]);
        memcpy(btn[nb], s + 1, *s);
        btn[nb][*s] = 0;
    }
    // the message's lines
    char *lines[16];
    int nl = 0;
    // Cuts the message into lines in place at each tilde; text beyond the sixteenth line is left
    // out.
    for (char *q = msg; nl < 16;) {
        lines[nl++] = q;
        char *t = strchr(q, '~');
        if (!t) break;
        *t = 0;
        q = t + 1;
    }
    int H = gui_font_height, W = gui_font_width;
    int bw = HRes - 2 * std::max(HRes / 20, 4);
    int bh = std::min(VRes - 8, (nl + 4) * H + 30);
    int x1 = (HRes - bw) / 2, y1 = (VRes - bh) / 2, x2 = x1 + bw - 1, y2 = y1 + bh - 1;
    // A routine that an enclosing MsgBox's wait runs may ask again: this box then goes over that
    // one, leaves the controls disabled and has the enclosing box drawn again when it ends.
    bool enclosed = InMsgBox;
    // Dims the controls and closes them to touches until release.
    if (Ctrl)
        for (int r = 1; r <= MaxRef(); r++)
            if (C(r).type) C(r).state |= S_POPUP;
    RedrawAll();
    int fc = gui_fcolour, bc = gui_bcolour;
    int gap = std::max(W, 4), by2 = y2 - 10, by1 = by2 - 2 * H;
    // The buttons share the width inside a margin of 10: a box of 432 with two buttons and a gap
    // of 8 gives 202 each.
    int each = (bw - 20 - (nb - 1) * gap) / nb;
    auto button = [&](int i, bool down) {
        int bx1 = x1 + 10 + i * (each + gap), bx2 = bx1 + each;
        DrawRBox(bx1, by1, bx2, by2, 8, fc, down ? fc : bc);
        GUIPrintString((bx1 + bx2) / 2, (by1 + by2) / 2, gui_font, 1, 1, 0, down ? bc : fc,
                       down ? fc : bc, btn[i]);
    };
    auto hit = [&](int x, int y) {
        for (int i = 0; i < nb; i++) {
            int bx1 = x1 + 10 + i * (each + gap);
            if (x >= bx1 && x <= bx1 + each && y >= by1 && y <= by2) return i;
        }
        return -1;
    };
    auto drawbox = [&]() {
        DrawRBox(x1, y1, x2, y2, 25, fc, bc);
        for (int i = 0; i < nl; i++)
            GUIPrintString(HRes / 2, y1 + H + i * H, gui_font, 1, 0, 0, fc, bc, lines[i]);
        for (int i = 0; i < nb; i++) button(i, false);
    };
    auto release = [&]() {
        InMsgBox = enclosed;
        // With an enclosing box still up, the controls stay disabled and that box lifts the bit
        // when it ends.
        if (Ctrl && !enclosed)
            for (int r = 1; r <= MaxRef(); r++) C(r).state &= (uint8_t)~S_POPUP;
    };
    drawbox();
    InMsgBox = true;
    int pressed = -1, result = 0;
    try {
        // A touch made before the box appeared must not press a button.
        TouchDown = 0;
        TouchUp = 0;
        while (!result) {
            CheckAbort();
            if (CheckGuiFlag) CheckGui();
            int closed = MsgBoxesClosed;
            bool ran = RunDueInterrupt(); // the routines run meanwhile, each to its IRETURN
            if (ran && closed != MsgBoxesClosed) { // one of them asked in a box of its own
                drawbox();
                // A press begun before the other box came up is forgotten, so that no stale
                // release answers this one.
                pressed = -1;
            }
            if (TouchDown) {
                TouchDown = 0;
                int x = GetTouch(0), y = GetTouch(1);
                pressed = x >= 0 && y >= 0 ? hit(x, y) : -1;
                if (pressed >= 0) {
                    button(pressed, true);
                    ClickTimer = 3;
                }
            }
            if (TouchUp) {
                TouchUp = 0;
                // The release counts for the button first pressed, wherever the finger has moved
                // since.
                if (pressed >= 0) result = pressed + 1;
            }
            // Sleeps just when nothing happened, so a routine that ran is followed by another look
            // at once.
            if (!result && !ran) board_wait_event();
        }
    } catch (...) { // the break key or an error in a routine: the controls are usable again
        release();
        throw;
    }
    DrawRectangle(x1, y1, x2, y2, gui_bcolour);
    // Before the redraw, so that the controls are painted undimmed.
    release();
    RedrawAll();
    MsgBoxesClosed++;
    iret = result;
    targ = T_INT;
}
