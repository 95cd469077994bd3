// Editor.cpp - the full-screen program editor (EDIT): the stored program as text in one buffer,
// edited on a VT100 terminal with cursor and function keys or their control-key alternatives,
// and written back to program memory as a whole.
#include "board/board.h"
#include "console/Console.h"
#include "core/Ostrel.h"
#include "statements/Program.h"
#include "storage/Flash.h"
#include "storage/Program.h"

#include <cstring>
#include <initializer_list>

// The text colour of a graphics console follows the editor's colouring. The graphics subsystem
// owns the variable; until it is linked this one stands in.
__attribute__((weak)) int gui_fcolour;

namespace {

constexpr int EDIT_BUFFERSIZE = 0x20000;
constexpr int EDIT_FULL = 0x1FFF6; // an insert is refused once the text reaches this length
constexpr int CLIPBOARD_SIZE = 256;
// A paste queues the whole clipboard; a key adds at most a TAB's worth of codes to it.
constexpr int KEYQUEUE_SIZE = 2 * CLIPBOARD_SIZE;
constexpr int STATUS_POLLS = 5000;
constexpr int MAXLINECHARS = 254; // the longest source line program memory takes
// How long EDIT waits for the terminal to report its size; a terminal that does not answer gets
// the size of OPTION DISPLAY.
constexpr int SIZE_WAIT_MS = 150;
// The tokenised lines must end this far inside program memory for the image to close there.
constexpr uint32_t SAVE_LIMIT = PROGMEM_SIZE - 8;

constexpr int ESC = 27, ENTER = 13, BKSP = 8;

unsigned char *EdBuff; // the program as text: lines separated by LF, the whole ended by 0
unsigned char *txtp;   // the character under the cursor
int curx, cury;        // the cursor on the screen
int edy;               // the buffer line on the top row
int tempx;             // the column vertical movement tries to keep
int nbrlines;
int VHeight, VWidth;
bool SizeAnswered; // the terminal reports its size: asked again at each full redraw
int SizeSeen;      // the last of the terminal's size reports that was acted on
int insert;
int TextChanged;
int drawstatusline; // a message covers the key help
int HelpMode;       // the key help on show: 1 editing, 2 mark mode
unsigned char clipboard[CLIPBOARD_SIZE];

// Marked text, shown in reverse video while mark mode runs.
bool Marking;
unsigned char *MarkStart, *MarkEnd;

int KeyQueue[KEYQUEUE_SIZE];
int QHead, QCount;

// ---- the text ----

unsigned char *LineStart(unsigned char *p) {
    while (p > EdBuff && p[-1] != '\n') p--;
    return p;
}

unsigned char *LineEnd(unsigned char *p) {
    while (*p && *p != '\n') p++;
    return p;
}

int LineLen(unsigned char *s) { return (int)(LineEnd(s) - s); }

// The start of buffer line n, or null past the last line.
unsigned char *LineAddr(int n) {
    if (n < 0 || n >= nbrlines) return nullptr;
    unsigned char *p = EdBuff;
    for (; n > 0; n--) p = LineEnd(p) + 1;
    return p;
}

int LineIndex(const unsigned char *p) {
    int n = 0;
    for (const unsigned char *q = EdBuff; q < p; q++)
        if (*q == '\n') n++;
    return n;
}

int TextLen() { return (int)strlen((char *)EdBuff); }

// The last column the cursor may take in a line of len characters. Text is shown up to column
// VWidth - 2, so that the last column only ever holds the cursor at the end of a full line; in a
// longer line the cursor stays on the characters that are shown.
int MaxCol(int len) { return len <= VWidth - 1 ? len : VWidth - 2; }

// ---- the key queue ----

void QueueKey(int c) {
    if (QCount < KEYQUEUE_SIZE) KeyQueue[(QHead + QCount++) % KEYQUEUE_SIZE] = c;
}

// The codes a key expands into come before anything still queued.
void QueueFirst(std::initializer_list<int> codes) {
    for (const int *c = codes.end(); c != codes.begin();) {
        if (QCount == KEYQUEUE_SIZE) return;
        QHead = (QHead + KEYQUEUE_SIZE - 1) % KEYQUEUE_SIZE;
        KeyQueue[QHead] = *--c;
        QCount++;
    }
}

int NextKey() {
    int c = KeyQueue[QHead];
    QHead = (QHead + 1) % KEYQUEUE_SIZE;
    QCount--;
    return c;
}

// Keys that arrived while the screen was redrawn are dropped, so auto-repeat does not pile up;
// a sequence is dropped whole, so no tail of it is typed.
void DiscardKeys() { DiscardInput(); }

// The screen size from the terminal's rows and columns, kept to what the layout needs.
void SizeFrom(int rows, int cols) {
    VHeight = rows > 3 ? rows - 2 : 1;
    VWidth = cols > 26 ? cols : 26;
}

// A report of a size no terminal has (one that moved the cursor without limit) is not one.
bool SizeReported() { return TermRows < 999 && TermCols < 999; }

// The control-key alternatives as the keys they stand for; LF is Enter.
int NormaliseKey(int c) {
    switch (c) {
    case 5: return UP;
    case 24: return DOWN;
    case 19: return LEFT;
    case 4: return RIGHT;
    case 21: return HOME;
    case 11: return END;
    case 16: return PUP;
    case 12: return PDOWN;
    case 14: return INSERT;
    case 29: return DEL;
    case 17: return F1;
    case 23: return F2;
    case 18: return F3;
    case 7: return SHIFT_F3;
    case 20: return F4;
    case 25: return F5;
    case 10: return ENTER;
    }
    return c;
}

// ---- colour coding ----

struct Kind {
    const char *seq;
    int rgb;
};
constexpr Kind NORMAL{"\033[30m", 0xFFFFFF}, COMMENT{"\033[33m", 0xC0C000},
    STRING{"\033[32m", 0x00C800}, KEYWORD{"\033[36m", 0x00FFFF}, NUMBER{"\033[31m", 0xFF8080};

bool InName, InComment, InKeyword, InString, InNumber;
bool TwoKeyword;                     // just after OPTION or GUI: a sub-keyword may follow
const char *ColourSeq = NORMAL.seq;  // in force, to restore after reverse video

void UseColour(const Kind &k, int out) {
    if (out) VXPrintString(k.seq);
    gui_fcolour = k.rgb;
    ColourSeq = k.seq;
}

// Length of the keyword kw if the text at p is that keyword, else 0.
int EditCompStr(const unsigned char *p, const char *kw) {
    int i = 0;
    for (; kw[i]; i++)
        if (toupperc(p[i]) != toupperc((unsigned char)kw[i])) return 0;
    if (i == 0) return 0;
    if (kw[i - 1] == '(') return i;
    return isnamechar(p[i]) ? 0 : i;
}

enum { NOT_KEYWORD, PLAIN_KEYWORD, REM_KEYWORD, OPTION_KEYWORD };

int KeywordAt(const unsigned char *p, bool sub) {
    if (EditCompStr(p, "REM")) return REM_KEYWORD;
    if (EditCompStr(p, "OPTION") || EditCompStr(p, "GUI")) return OPTION_KEYWORD;
    for (int i = 0; i < CommandTableSize - 1; i++)
        if (EditCompStr(p, commandtbl[i].name)) return PLAIN_KEYWORD;
    for (int i = 0; i < TokenTableSize - 1; i++)
        if (EditCompStr(p, tokentbl[i].name)) return PLAIN_KEYWORD;
    static const char *const anywhere[] = {"SELECT", "INTEGER", "FLOAT", "STRING", "DISPLAY",
                                           "SDCARD", "OUTPUT", "APPEND", "WRITE", "SLAVE"};
    for (const char *k : anywhere)
        if (EditCompStr(p, k)) return PLAIN_KEYWORD;
    static const char *const options[] = {"BASE", "EXPLICIT", "DEFAULT", "BREAK",
                                          "AUTORUN", "BAUDRATE", "DISPLAY"};
    if (sub)
        for (const char *k : options)
            if (EditCompStr(p, k)) return PLAIN_KEYWORD;
    return NOT_KEYWORD;
}

bool IsHex(int c) { return isdigitc(c) || (toupperc(c) >= 'A' && toupperc(c) <= 'F'); }

// Eight hexadecimal digits standing alone: a data word of an embedded routine.
bool HexWord(const unsigned char *p) {
    for (int i = 0; i < 8; i++)
        if (!IsHex(p[i])) return false;
    return p[8] == ' ' || p[8] == '\'' || p[8] == '\n' || p[8] == 0;
}

// Decides the kind of the character at p (called for each character of a line in turn) and
// prints the colour sequence when out is set and the kind changes; null ends the line.
void SetColour(const unsigned char *p, int out) {
    if (!p) {
        InName = InComment = InKeyword = InString = InNumber = TwoKeyword = false;
        UseColour(NORMAL, out);
        return;
    }
    unsigned char c = *p;
    if (c == '\'' && !InString) {
        if (!InComment) {
            InComment = true;
            InName = InKeyword = InNumber = false;
            UseColour(COMMENT, out);
        }
        return;
    }
    if (InComment) return;
    if (c == '"') {
        if (InString) {
            InString = false; // the closing quote is still the string's
        } else {
            InString = true;
            InName = InKeyword = InNumber = false;
            UseColour(STRING, out);
        }
        return;
    }
    if (InString) return;
    if (InKeyword) {
        if (isnamechar(c) || c == '$') return;
        InKeyword = false;
        if (c != ' ') TwoKeyword = false;
        UseColour(NORMAL, out);
        return;
    }
    if (InNumber) {
        int u = toupperc(c);
        if (isdigitc(c) || (u >= 'A' && u <= 'F') || u == 'O' || u == 'H' || c == '.') return;
        InNumber = false;
        UseColour(NORMAL, out);
        return;
    }
    if (InName) {
        if (isnamechar(c)) return;
        InName = false;
    }
    bool sub = TwoKeyword;
    if (c != ' ') TwoKeyword = false;
    if (isdigitc(c) || c == '&' || ((c == '.' || c == '-' || c == '+') && isdigitc(p[1])) ||
        (IsHex(c) && HexWord(p))) {
        InNumber = true;
        UseColour(NUMBER, out);
        return;
    }
    if (isnamestart(c)) {
        switch (KeywordAt(p, sub)) {
        case REM_KEYWORD:
            InComment = true;
            UseColour(COMMENT, out);
            return;
        case OPTION_KEYWORD: TwoKeyword = true; [[fallthrough]];
        case PLAIN_KEYWORD:
            InKeyword = true;
            UseColour(KEYWORD, out);
            return;
        }
        InName = true; // a name keeps the colour in force
        return;
    }
    UseColour(NORMAL, out);
}

// ---- the screen ----

void PutNumber(int n) {
    char b[16];
    IntToStr(b, n, 10);
    VXPrintString(b);
}

void SCursor(int x, int y) {
    VXPrintString("\033[");
    PutNumber(y + 1);
    VXputchar(';');
    PutNumber(x + 1);
    VXputchar('H');
    curx = x;
    cury = y;
}

// Puts the screen cursor on buffer position p when its line is on the screen.
void PositionCursor(unsigned char *p) {
    int line = LineIndex(p);
    if (line >= edy && line < edy + VHeight) SCursor((int)(p - LineStart(p)), line - edy);
}

// Prints buffer line ln on the cursor's row: with colour coding the whole line, otherwise from
// the cursor's column; marked text in reverse video. Leaves the cursor undefined (curx at the
// right edge), so callers place it again.
void printLine(int ln) {
    bool colour = Option.ColourCode != 0;
    int from = colour ? 0 : curx;
    if (colour) VXputchar('\r');
    if (unsigned char *s = LineAddr(ln)) {
        unsigned char *e = LineEnd(s);
        bool rev = false;
        for (int i = 0; s + i < e && i < VWidth - 1; i++) {
            unsigned char *q = s + i;
            if (i < from) continue;
            if (colour) SetColour(q, 1);
            bool m = Marking && q >= MarkStart && q < MarkEnd;
            if (m != rev) {
                VXPrintString(m ? "\033[7m" : "\033[0m");
                if (!m && colour) VXPrintString(ColourSeq);
                rev = m;
            }
            VXputchar(*q);
        }
        if (rev) VXPrintString("\033[0m");
    }
    VXPrintString("\033[K");
    if (colour) SetColour(nullptr, 1);
    curx = VWidth - 1;
}

// The whole view; the terminal's cursor is left below it, so callers place it again (curx and
// cury keep the position they are to take).
bool KeepTypedAhead; // input was waiting when EDIT began: the first screen does not drop it

void printScreen() {
    int x = curx, y = cury;
    SCursor(0, 0);
    for (int i = 0; i < VHeight; i++) {
        curx = 0;
        printLine(edy + i);
        VXPrintString("\r\n");
    }
    curx = x;
    cury = y;
    // Keys pressed while the screen was drawn are dropped (a held key would run away), but not
    // what was typed ahead of EDIT itself: the first screen keeps it.
    if (KeepTypedAhead) KeepTypedAhead = false;
    else DiscardKeys();
    if (SizeAnswered) AskTerminalSize(); // the window may have changed; the reply comes as input
}

// Rows from `row` to the bottom, after lines were added or removed there.
void RedrawFrom(int row) {
    for (int r = row; r < VHeight; r++) {
        SCursor(0, r);
        printLine(edy + r);
    }
}

void PrintFunctKeys(int mode) {
    int x = curx, y = cury;
    HelpMode = mode;
    SCursor(0, VHeight);
    if (Option.ColourCode) VXPrintString("\033[37m");
    VXPrintString("\033[4m");
    for (int i = 0; i < VWidth; i++) VXputchar(' ');
    VXPrintString("\033[0m\r\n");
    if (Option.ColourCode) VXPrintString("\033[30m");
    if (mode == 2) VXPrintString(VWidth > 48 ? "MARK MODE   ESC=Exit  DEL:Delete  F4:Cut  F5:Copy" : "MARK MODE");
    else if (VWidth >= 78) VXPrintString("ESC:Exit  F1:Save  F2:Run  F3:Find  F4:Mark  F5:Paste");
    else if (VWidth >= 62) VXPrintString("F1:Save F2:Run F3:Find F4:Mark F5:Paste");
    else VXPrintString("EDIT MODE");
    VXPrintString("\033[K");
    SCursor(x, y);
}

// The view moves down one line: the terminal scrolls the whole screen up.
void Scroll() {
    int x = curx, y = cury;
    edy++;
    SCursor(0, VHeight);
    VXPrintString("\033[J\033[99B\n");
    PrintFunctKeys(HelpMode);
    SCursor(0, VHeight - 1);
    printLine(edy + VHeight - 1);
    SCursor(x, y);
    DiscardKeys();
}

// The view moves up one line: a reverse index at the top pushes the screen down.
void ScrollDown() {
    int x = curx, y = cury;
    SCursor(0, VHeight);
    VXPrintString("\033[J");
    edy--;
    SCursor(0, 0);
    VXPrintString("\033M");
    printLine(edy);
    PrintFunctKeys(HelpMode);
    SCursor(x, y);
    DiscardKeys();
}

void PrintStatus() {
    char s[48];
    int n = 0;
    auto add = [&](const char *t) {
        while (*t && n < 40) s[n++] = *t++;
    };
    char b[16];
    add("Ln: ");
    IntToStr(b, edy + cury + 1, 10);
    add(b);
    add("  Col: ");
    IntToStr(b, curx + 1, 10);
    add(b);
    while (n < 19) s[n++] = ' ';
    n = 19; // the mode always stands at the same place
    add(insert ? "INS" : "OVR");
    s[n] = 0;
    int x = curx, y = cury;
    SCursor(VWidth - 25, VHeight + 1);
    VXPrintString(s);
    SCursor(x, y);
}

void editDisplayMsg(const char *msg) {
    int x = curx, y = cury;
    SCursor(0, VHeight + 1);
    if (Option.ColourCode) VXPrintString("\033[31m");
    VXPrintString("\033[7m");
    VXPrintString(msg);
    if (Option.ColourCode) VXPrintString("\033[30m");
    VXPrintString("\033[0m\033[K");
    SCursor(x, y);
    drawstatusline = 1;
}

// Reads a reply on the last row into inpbuf. CR ends it; F3, SHIFT-F3 and ESC end it too and are
// kept as its last character. The reply is bounded by the row, so its echo never wraps.
void GetInputString(const char *prompt) {
    int x = curx, y = cury;
    int plen = (int)strlen(prompt);
    SCursor(0, VHeight + 1);
    VXPrintString(prompt);
    for (int i = plen; i < VWidth; i++) VXputchar(' ');
    SCursor(plen, VHeight + 1);
    int maxn = VWidth - plen - 1;
    if (maxn > INPBUF_SIZE - 2) maxn = INPBUF_SIZE - 2;
    if (maxn < 1) maxn = 1;
    int n = 0;
    for (;;) {
        int c = VXgetchar();
        if (c == '\r') break;
        if (c == F3 || c == SHIFT_F3 || c == ESC) {
            inpbuf[n++] = (unsigned char)c;
            break;
        }
        if (c == BKSP || c == 127) { // a terminal's Backspace key often sends DEL
            if (n > 0) {
                n--;
                VXPrintString("\b \b");
            }
            continue;
        }
        if (c >= 0x20 && c <= 0x7E && n < maxn) {
            inpbuf[n++] = (unsigned char)c;
            VXputchar(c);
        }
    }
    inpbuf[n] = 0;
    PrintFunctKeys(HelpMode);
    SCursor(x, y);
}

// ---- changing the text ----

bool editInsertChar(unsigned char c) {
    int len = TextLen();
    if (len >= EDIT_FULL) {
        editDisplayMsg(" OUT OF MEMORY ");
        return false;
    }
    memmove(txtp + 1, txtp, (size_t)(EdBuff + len - txtp) + 1);
    *txtp = c;
    TextChanged = 1;
    return true;
}

void DeleteText(unsigned char *p, int n) {
    for (int i = 0; i < n; i++)
        if (p[i] == '\n') nbrlines--;
    memmove(p, p + n, strlen((char *)p + n) + 1);
    TextChanged = 1;
}

// Makes buffer line `line` the cursor's, at column col, scrolling the view to show it (centred
// when it was off the screen).
void GoTo(int line, int col) {
    txtp = LineAddr(line) + col;
    if (line < edy || line >= edy + VHeight) {
        edy = line - VHeight / 2;
        if (edy < 0) edy = 0;
        cury = line - edy;
        printScreen();
    }
    SCursor(col, line - edy);
}

void Find(bool again) {
    char *text = (char *)tknbuf; // the search text lives as long as the EDIT statement
    if (!again || !*text) {
        GetInputString("Find (Use SHIFT-F3 to repeat): ");
        int n = (int)strlen((char *)inpbuf);
        if (n == 0 || inpbuf[n - 1] == ESC) return;
        if (inpbuf[n - 1] == F3 || inpbuf[n - 1] == SHIFT_F3) inpbuf[--n] = 0;
        if (n > 0) strcpy(text, (char *)inpbuf);
        if (!*text) return;
    }
    int n = (int)strlen(text);
    unsigned char *end = EdBuff + TextLen();
    auto matches = [&](const unsigned char *p) {
        for (int i = 0; i < n; i++)
            if (toupperc(p[i]) != toupperc((unsigned char)text[i])) return false;
        return true;
    };
    bool hidden = false; // a match past what the screen shows of a long line
    unsigned char *from = *txtp ? txtp + 1 : end;
    for (int pass = 0; pass < 2; pass++) {
        unsigned char *p = pass == 0 ? from : EdBuff, *to = pass == 0 ? end : txtp + 1;
        for (; p < to && p < end; p++) {
            if (!matches(p)) continue;
            unsigned char *s = LineStart(p);
            int col = (int)(p - s);
            if (col > MaxCol(LineLen(s))) {
                hidden = true;
                continue;
            }
            int line = LineIndex(p);
            txtp = p;
            edy = line - VHeight / 2;
            if (edy < 0) edy = 0;
            cury = line - edy;
            printScreen();
            SCursor(col, cury);
            return;
        }
    }
    editDisplayMsg(hidden ? " LINE IS TOO LONG " : " NOT FOUND ");
}

// Moves the free end of the marked text with the movement keys until F4 (cut), F5 (copy),
// Delete or ESC ends mark mode.
void MarkMode() {
    unsigned char *anchor = txtp, *fe = txtp;
    int markx = curx;
    Marking = true;
    MarkStart = MarkEnd = txtp;
    PrintFunctKeys(2);
    int c;
    for (;;) {
        while ((c = VXInkey()) == -1) board_wait_console();
        if (drawstatusline) {
            drawstatusline = 0;
            PrintFunctKeys(2);
        }
        if (c == ESC) break;
        c = NormaliseKey(c);
        if (c == F4 || c == F5 || c == DEL) {
            unsigned char *s = anchor < fe ? anchor : fe;
            int n = (int)((anchor < fe ? fe : anchor) - s);
            if (c != DEL && n >= CLIPBOARD_SIZE) {
                editDisplayMsg(" MARKED TEXT EXCEEDS 255 CHARACTERS ");
                continue;
            }
            if (c != DEL) {
                memcpy(clipboard, s, (size_t)n);
                clipboard[n] = 0;
            }
            if (c != F5) {
                if (n > 0) DeleteText(s, n);
                fe = s;
            }
            break;
        }
        unsigned char *s = LineStart(fe), *nfe = fe;
        int col = (int)(fe - s), len = LineLen(s), line = LineIndex(fe);
        bool vertical = false, toolong = false;
        switch (c) {
        case RIGHT:
            if (*fe == '\n') nfe = fe + 1;
            else if (*fe && col + 1 > MaxCol(len)) toolong = true;
            else if (*fe) nfe = fe + 1;
            break;
        case LEFT:
            if (fe == EdBuff) break;
            if (fe[-1] != '\n') nfe = fe - 1;
            else if (LineLen(LineStart(fe - 1)) > VWidth - 1) toolong = true;
            else nfe = fe - 1;
            break;
        case UP:
        case DOWN: {
            vertical = true;
            unsigned char *t = LineAddr(c == UP ? line - 1 : line + 1);
            if (!t) break;
            int tl = LineLen(t);
            nfe = t + (markx < MaxCol(tl) ? markx : MaxCol(tl));
            break;
        }
        case HOME: nfe = s; break;
        case END:
            if (len > VWidth - 1) toolong = true;
            else nfe = s + len;
            break;
        default: continue;
        }
        if (toolong) editDisplayMsg(" LINE IS TOO LONG ");
        if (nfe != fe) {
            int oldline = line;
            fe = nfe;
            MarkStart = anchor < fe ? anchor : fe;
            MarkEnd = anchor < fe ? fe : anchor;
            line = LineIndex(fe);
            int x = (int)(fe - LineStart(fe));
            if (line < edy || line >= edy + VHeight) {
                edy = line < edy ? line : line - VHeight + 1;
                printScreen();
            } else {
                int a = oldline < line ? oldline : line, b = oldline < line ? line : oldline;
                for (int l = a; l <= b; l++)
                    if (l >= edy && l < edy + VHeight) {
                        SCursor(0, l - edy);
                        printLine(l);
                    }
            }
            SCursor(x, line - edy);
        }
        if (!vertical) markx = curx;
    }
    Marking = false;
    txtp = fe;
    PrintFunctKeys(1);
    int line = LineIndex(txtp), x = (int)(txtp - LineStart(txtp));
    if (line < edy || line >= edy + VHeight) {
        edy = line - VHeight / 2;
        if (edy < 0) edy = 0;
    }
    cury = line - edy;
    printScreen();
    SCursor(x, cury);
}

// The terminal reported its size; when it differs from the screen's, the screen is laid out
// anew with the cursor's line still on it. Returns true when it redrew.
bool FollowTerminalSize() {
    if (TermReports == SizeSeen) return false;
    SizeSeen = TermReports;
    if (!SizeReported()) return false;
    SizeAnswered = true;
    int h = VHeight, w = VWidth;
    SizeFrom(TermRows, TermCols);
    if (h == VHeight && w == VWidth) return false;
    unsigned char *s = LineStart(txtp);
    int line = LineIndex(txtp), col = (int)(txtp - s);
    if (col > MaxCol(LineLen(s))) col = MaxCol(LineLen(s));
    txtp = s + col;
    if (line - edy >= VHeight) edy = line - VHeight + 1;
    cury = line - edy;
    curx = col;
    VXPrintString("\033[2J");
    PrintFunctKeys(HelpMode);
    printScreen();
    SCursor(col, cury);
    return true;
}

// Saving replaces the whole program, erasing the old one first, so the text is tried here
// before anything is erased: a line too long or a program too large keeps the user editing.
bool SaveFits() {
    if (!TextChanged) return true;
    unsigned char keep[TKNBUF_SIZE];
    memcpy(keep, tknbuf, sizeof keep);
    const char *msg = nullptr;
    uint32_t size = 0;
    int line = 0;
    for (unsigned char *p = EdBuff;; line++) {
        unsigned char *e = LineEnd(p);
        int n = (int)(e - p);
        if (n > MAXLINECHARS) {
            msg = " LINE IS TOO LONG TO SAVE ";
            break;
        }
        memcpy(inpbuf, p, (size_t)n);
        inpbuf[n] = 0;
        tokenise(0);
        int len = 3;
        while (!(tknbuf[len] == 0 && tknbuf[len + 1] == 0)) len++;
        size += (uint32_t)len + 1;
        if (size > SAVE_LIMIT) {
            msg = " PROGRAM IS TOO LARGE TO SAVE ";
            break;
        }
        if (!*e) break;
        p = e + 1;
    }
    memcpy(tknbuf, keep, sizeof keep);
    if (!msg) return true;
    GoTo(line, 0);
    editDisplayMsg(msg);
    return false;
}

// The key loop; returns the key that ended it: ESC, F1 or F2.
int FullScreenEditor(int brk) {
    BreakKey = 0; // the break key edits, it does not abort
    TextChanged = 0;
    insert = 1;
    int prev = 0;
    for (;;) {
        int c, polls = 0;
        while ((c = VXInkey()) == -1) {
            if (FollowTerminalSize()) polls = 0; // the status is drawn again when keys pause
            if (++polls == STATUS_POLLS) PrintStatus();
            if (polls >= STATUS_POLLS) board_wait_console();
        }
        if (c == DEL && !VXKeyWasSequence) c = BKSP; // the Backspace key of most terminals
        if (drawstatusline) {
            drawstatusline = 0;
            PrintFunctKeys(1);
        }
        if (c == '\t') {
            int tab = Option.Tab > 0 ? Option.Tab : 2;
            for (int n = tab - curx % tab; n > 0; n--) QueueKey(' ');
        } else {
            QueueKey(c);
        }
        while (QCount) {
            int k = NextKey();
            if (k == ESC || (brk && k == brk)) {
                if (!TextChanged) return ESC;
                GetInputString("Exit and discard all changes (Y/N): ");
                if (toupperc(inpbuf[0]) == 'Y') return ESC;
                tempx = curx;
                prev = k;
                continue;
            }
            k = NormaliseKey(k);
            int line = edy + cury;
            unsigned char *s = LineStart(txtp);
            int len = LineLen(s);
            switch (k) {
            case F1:
            case F2:
                if (SaveFits()) return k;
                break;
            case F3: Find(false); break;
            case SHIFT_F3: Find(true); break;
            case F4: MarkMode(); break;
            case F5:
                if (!clipboard[0]) editDisplayMsg(" CLIPBOARD IS EMPTY ");
                else
                    for (unsigned char *p = clipboard; *p; p++) QueueKey(*p);
                break;
            case UP:
            case DOWN: {
                unsigned char *t = LineAddr(k == UP ? line - 1 : line + 1);
                if (!t) break;
                int tl = LineLen(t), x = tempx < MaxCol(tl) ? tempx : MaxCol(tl);
                txtp = t + x;
                if (k == UP && cury == 0) ScrollDown();
                else if (k == DOWN && cury == VHeight - 1) Scroll();
                else cury += k == UP ? -1 : 1;
                SCursor(x, cury);
                break;
            }
            case LEFT:
                if (txtp == EdBuff) break;
                if (curx == 0) {
                    QueueFirst({UP, END});
                    break;
                }
                txtp--;
                SCursor(curx - 1, cury);
                break;
            case RIGHT:
                if (*txtp == 0) break;
                if (*txtp == '\n') {
                    QueueFirst({HOME, DOWN});
                    break;
                }
                if (curx + 1 > MaxCol(len)) {
                    editDisplayMsg(" LINE IS TOO LONG ");
                    break;
                }
                txtp++;
                SCursor(curx + 1, cury);
                break;
            case HOME:
                if (prev == HOME) {
                    txtp = EdBuff;
                    edy = 0;
                    printScreen();
                    SCursor(0, 0);
                } else {
                    txtp = s;
                    SCursor(0, cury);
                }
                break;
            case END:
                if (prev == END) {
                    int last = nbrlines - 1;
                    int ll = LineLen(LineAddr(last));
                    if (ll > VWidth - 1) {
                        editDisplayMsg(" LINE IS TOO LONG ");
                        QCount = 0;
                        break;
                    }
                    txtp = EdBuff + TextLen();
                    if (last >= edy + VHeight) {
                        edy = last - VHeight + 1;
                        printScreen();
                    }
                    SCursor(ll, last - edy);
                } else {
                    // a failed move must not let the Delete queued behind it (Backspace at
                    // the start of a line) remove the wrong character
                    if (len > VWidth - 1) {
                        editDisplayMsg(" LINE IS TOO LONG ");
                        QCount = 0;
                        break;
                    }
                    txtp = s + len;
                    SCursor(len, cury);
                }
                break;
            case PUP:
            case PDOWN: {
                int nl;
                if (k == PUP) {
                    if (edy == 0) {
                        QueueFirst({HOME, HOME});
                        break;
                    }
                    int d = edy < VHeight ? edy : VHeight;
                    edy -= d;
                    nl = line - d;
                } else {
                    if (edy + VHeight + 1 >= nbrlines) {
                        QueueFirst({END, END});
                        break;
                    }
                    int d = nbrlines - edy - VHeight < VHeight ? nbrlines - VHeight - edy : VHeight;
                    edy += d;
                    nl = line + d;
                }
                unsigned char *t = LineAddr(nl);
                int tl = LineLen(t), x = curx < MaxCol(tl) ? curx : MaxCol(tl);
                txtp = t + x;
                cury = nl - edy;
                printScreen();
                SCursor(x, cury);
                break;
            }
            case INSERT: insert = !insert; break;
            case DEL: {
                if (*txtp == 0) break;
                bool join = *txtp == '\n';
                int x = curx, y = cury;
                DeleteText(txtp, 1);
                if (join) {
                    RedrawFrom(y);
                } else {
                    SCursor(x, y);
                    printLine(line);
                }
                SCursor(x, y);
                break;
            }
            case BKSP: {
                if (txtp == EdBuff) break;
                if (curx == 0) {
                    QueueFirst({UP, END, DEL});
                    break;
                }
                int n = 1;
                bool lead = true;
                for (unsigned char *q = s; q < txtp; q++)
                    if (*q != ' ') lead = false;
                if (lead) { // inside the indentation: back to the previous tab stop
                    int tab = Option.Tab > 0 ? Option.Tab : 2;
                    n = curx % tab ? curx % tab : tab;
                }
                txtp -= n;
                int x = curx - n;
                DeleteText(txtp, n);
                SCursor(x, cury);
                printLine(line);
                SCursor(x, cury);
                break;
            }
            case ENTER: {
                int indent = 0;
                if ((*txtp == '\n' || *txtp == 0) && QCount == 0)
                    while (s[indent] == ' ') indent++;
                if (!editInsertChar('\n')) break;
                txtp++;
                nbrlines++;
                int x = 0;
                for (; x < indent && editInsertChar(' '); x++) txtp++;
                int row = cury;
                if (cury == VHeight - 1) {
                    Scroll();
                    row--;
                } else {
                    cury++;
                }
                RedrawFrom(row);
                SCursor(x, row + 1);
                break;
            }
            default:
                if (k < 0x20 || k > 0x7E) break; // F6 to F12 and every other code
                if (curx >= VWidth - 1) {
                    editDisplayMsg(" LINE IS TOO LONG ");
                    break;
                }
                if (insert || *txtp == '\n' || *txtp == 0) {
                    if (!editInsertChar((unsigned char)k)) break;
                } else {
                    *txtp = (unsigned char)k;
                    TextChanged = 1;
                }
                int x = curx;
                SCursor(x, cury);
                printLine(line);
                txtp++;
                SCursor(x + 1, cury);
                break;
            }
            if (k != UP && k != DOWN) tempx = curx;
            prev = k;
        }
    }
}

void SaveToProgMemory() {
    int line = edy + cury, col = curx;
    for (unsigned char *q = txtp; col > 0 && q[-1] == ' '; q--) col--;
    // This releases the heap as well; nothing is allocated before the buffer has been written.
    ClearProgram();
    StartEditPoint = (unsigned char *)(uintptr_t)line; // a line index: it lies below ProgFlash
    StartEditChar = col;
    SaveProgramToFlash(EdBuff, 1);
}

} // namespace

void cmd_edit() {
    if (ProgramRunning()) error("Invalid in a program");
    checkend(cmdline);
    ClearRuntime();
    EdBuff = (unsigned char *)GetTempMemory(EDIT_BUFFERSIZE);
    // OPTION DISPLAY keeps these in range; a damaged options record must still give a screen
    // with room for the status and columns the cursor arithmetic can use
    SizeFrom(Option.Height, Option.Width);
    curx = cury = edy = tempx = 0;
    memset(tknbuf, 0, TKNBUF_SIZE);
    clipboard[0] = 0;
    QHead = QCount = 0;
    Marking = false;
    drawstatusline = 0;
    SetColour(nullptr, 0);

    // The program as text. A listing that would not fit the buffer is refused before the screen
    // is touched.
    bool byindex = (uintptr_t)StartEditPoint < (uintptr_t)ProgFlash;
    int startline = 0, startchar = 0;
    unsigned char *t = EdBuff;
    nbrlines = 0;
    for (unsigned char *p = ProgFlash; p < ProgFlash + PROGMEM_SIZE && *p == T_NEWLINE;) {
        if (byindex ? (uintptr_t)nbrlines == (uintptr_t)StartEditPoint : p == StartEditPoint) {
            startline = nbrlines;
            startchar = StartEditChar;
        }
        unsigned char b[STRINGSIZE];
        p = ListLine(b, p);
        size_t n = strlen((char *)b);
        if ((size_t)(t - EdBuff) + n + 2 > (size_t)EDIT_BUFFERSIZE) error("Not enough memory");
        memcpy(t, b, n);
        t += n;
        *t++ = '\n';
        nbrlines++;
    }
    if (t > EdBuff) t--; // no LF after the last line
    *t = 0;
    if (nbrlines == 0) nbrlines = 1;

    // The screen as big as the terminal, when it tells its size (the cursor sent as far as it
    // goes, then its position asked for); the terminal's cursor is saved before, for the exit.
    VXPrintString("\033" "7");
    SizeSeen = TermReports;
    AskTerminalSize();
    SizeAnswered = WaitTerminalSize(SIZE_WAIT_MS) && SizeReported();
    SizeSeen = TermReports;
    KeepTypedAhead = kbhitConsole();
    if (SizeAnswered) SizeFrom(TermRows, TermCols);

    unsigned char *s = LineAddr(startline);
    int len = LineLen(s);
    if (startchar > MaxCol(len)) startchar = MaxCol(len);
    if (startchar < 0) startchar = 0;
    txtp = s + startchar;
    VXPrintString("\033[2J\033[H");
    SCursor(0, 0);
    PrintFunctKeys(1);
    if (nbrlines > VHeight) {
        edy = startline - VHeight / 2;
        if (edy < 0) edy = 0;
    }
    printScreen();
    PositionCursor(txtp);

    int brk = BreakKey;
    int key = FullScreenEditor(brk);

    VXPrintString("\033" "8\033[2J\033[H");
    BreakKey = (unsigned char)brk;
    VXCharPos = 1; // the screen was just cleared: the cursor is at the start of a line
    if (key != ESC) {
        if (TextChanged) SaveToProgMemory();
        if (key == F2) { // as RUN does: the engine running EDIT carries on in the program
            ClearRuntime();
            WatchdogSet = 0;
            PrepareProgram(1);
            if (Option.ProgFlashSize != (int32_t)PROGMEM_SIZE) ExecuteProgram(ProgFlash + Option.ProgFlashSize);
            if (*ProgFlash == T_NEWLINE) nextstmt = ProgFlash;
        }
    }
    memset(tknbuf, 0, TKNBUF_SIZE);
    VXCharPos = 1;
}
