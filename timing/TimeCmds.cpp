// TimeCmds.cpp - PAUSE, TIMER, DATE$, TIME$ and the device's identity.
#include "timing/Timers.h"

#include "board/board.h"
#include "console/Console.h"
#include "core/Ostrel.h"
#include "statements/Program.h"

#include <climits>
#include <cstring>

namespace {

// The PAUSE statement an interrupt routine cut short: only that statement resumes its count.
unsigned char *PausePtr;
int PauseMs; // and the time it was given

// The command byte of the statement being executed (cmdline starts after it and its blanks).
unsigned char *ThisCommand() {
    unsigned char *q = cmdline - 1;
    while (*q == ' ') q--;
    return q;
}

// The value after the "=" byte of an assignment statement (TIMER =, DATE$ =, TIME$ =).
unsigned char *AfterEquals(unsigned char *p) {
    while (*p && *p != tokenEQUAL) p++;
    if (!*p) error("Syntax");
    return p + 1;
}

// Leading digits as a number, like atoi, but saturating instead of overflowing.
int SatAtoi(const char *s) {
    while (*s == ' ' || *s == '\t') s++;
    bool neg = *s == '-';
    if (*s == '-' || *s == '+') s++;
    long long v = 0;
    while (isdigitc(*s)) {
        v = v * 10 + (*s++ - '0');
        if (v > INT_MAX) v = (long long)INT_MAX + 1;
    }
    if (neg) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

// Splits s at any of the separators; at most n parts, returns how many there were.
int SplitParts(char *s, const char *seps, char *part[], int n) {
    int k = 0;
    part[k++] = s;
    for (; *s; s++) {
        if (!strchr(seps, *s)) continue;
        if (k == n) return n + 1;
        *s = 0;
        part[k++] = s + 1;
    }
    return k;
}

void Two(char *p, int v) {
    p[0] = (char)('0' + v / 10 % 10);
    p[1] = (char)('0' + v % 10);
}

void ReturnText(const char *t) {
    unsigned char *s = GetTempStrMemory();
    size_t n = strlen(t);
    memcpy(s + 1, t, n);
    s[0] = (unsigned char)n;
    sret = s;
    targ = T_STR;
}

} // namespace

void cmd_pause() {
    // The PAUSE that an interrupt routine cut short runs again when the routine returns: it
    // waits for what is left of the time it was first given, without evaluating its argument
    // again (PAUSE 13000 - TIMER would otherwise end early, and a function in it run twice).
    unsigned char *self = InterruptReturn ? nullptr : ThisCommand();
    bool resume = self && interrupted && PausePtr == self;
    int ms;
    if (resume) {
        ms = PauseMs;
    } else {
        double f = getnumber(cmdline);
        if (f < 0) error("Number out of bounds");
        if (f < 0.05) return;
        if (f < 1) {
            uSec((unsigned)(f * 1000));
            return;
        }
        ms = FloatToInt32(f);
    }
    if (InterruptReturn) {
        IntPauseTimer = 0;
        while (IntPauseTimer < ms) {
            CheckAbort();
            board_wait_event();
        }
        return;
    }
    // Resume only the PAUSE that was cut short; any other PAUSE starts its own count, so a
    // routine that ended with END or an error leaves nothing behind.
    if (!resume) PauseTimer = 0;
    interrupted = 0;
    while (PauseTimer < ms) {
        CheckAbort();
        if (check_interrupt_due()) {
            // after the routine the PAUSE runs again and waits for what is left
            InterruptReturn = self;
            PausePtr = self;
            PauseMs = ms;
            interrupted = 1;
            return;
        }
        if (PauseTimer >= ms) break;
        board_wait_event();
    }
}

void fun_timer() {
    iret = (int64_t)mSecTimer;
    targ = T_INT;
}

void cmd_timer() {
    int64_t v = getinteger(AfterEquals(cmdline));
    mT4IntEnable(0);
    mSecTimer = (uint64_t)v;
    mT4IntEnable(1);
}

void fun_date() {
    mT4IntEnable(0);
    int d = day, m = month, y = year;
    mT4IntEnable(1);
    char b[16] = "00-00-";
    Two(b, d);
    Two(b + 3, m);
    IntToStr(b + 6, y, 10);
    ReturnText(b);
}

void fun_time() {
    mT4IntEnable(0);
    int h = hour, m = minute, s = second;
    mT4IntEnable(1);
    char b[9] = "00:00:00";
    Two(b, h);
    Two(b + 3, m);
    Two(b + 6, s);
    ReturnText(b);
}

void cmd_date() {
    char *s = getCstring(AfterEquals(cmdline));
    char *part[3];
    if (SplitParts(s, "-/", part, 3) != 3) error("Syntax");
    int d = SatAtoi(part[0]), m = SatAtoi(part[1]), y = SatAtoi(part[2]);
    if (y >= 0 && y <= 99) y += 2000;
    if (d < 1 || d > 31 || m < 1 || m > 12 || y < 2000 || y > 2999 || d > DaysIn(m, y))
        error("Invalid date");
    SetClock(y, m, d, -1, 0, 0);
}

void cmd_time() {
    char *s = getCstring(AfterEquals(cmdline));
    char *part[3];
    int n = SplitParts(s, ":", part, 3);
    if (n > 3) error("Syntax");
    int h = SatAtoi(part[0]), m = n > 1 ? SatAtoi(part[1]) : 0, sec = n > 2 ? SatAtoi(part[2]) : 0;
    if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59) error("Invalid time");
    SetClock(-1, -1, -1, h, m, sec);
}

void fun_device() { ReturnText("Korvane"); }

void fun_restart() {
    iret = WatchdogSet;
    targ = T_INT;
}
