// Interrupts.cpp - BASIC interrupts: the poll between statements, dispatch into a routine and
// the way back (IRETURN, or END SUB through rti), SETTICK, ON KEY and the program reset.
#include "timing/Timers.h"

#include "board/board.h"
#include "console/Console.h"
#include "core/Ostrel.h"
#include "files/FileIO.h"
#include "graphics/Touch.h"
#include "io/Pins.h"

#include <cstring>

int InterruptUsed;
unsigned char *InterruptReturn;
unsigned char *OnKeyGOSUB;
int TickPeriod[4];
unsigned char *TickInt[4];
int interrupted;
unsigned char *com1_interrupt, *com2_interrupt;
int com1_ilevel, com2_ilevel;
volatile int gui_int_down, gui_int_up;
unsigned char *GuiIntDownVector, *GuiIntUpVector;
volatile int IrGotMsg;
unsigned char *IrInterrupt;
unsigned char *KeypadInterrupt;
volatile int WAVcomplete;
unsigned char *WAVInterrupt;
int DelayedDrawKeyboard;
s_inttbl inttbl[NBRINTERRUPTS];

// A SUB routine returns here: END SUB pops its frame to this line, which runs IRETURN.
static unsigned char rti[4];

#define WEAK __attribute__((weak))
WEAK void CheckGui() {}
WEAK int SerialRxStatus(int) { return 0; }
WEAK int KeypadCheck() { return 0; }
WEAK void IrStoreResult() {}
WEAK void DrawDelayedKeyboard() {}

unsigned char *GetIntAddress(unsigned char *p) {
    p = skipspace(p);
    if (isnamestart(*p)) {
        int i = FindSubFun(p, 0);
        if (i >= 0 && *subfun[i] == cmdSUB) return subfun[i];
        return findlabel(p);
    }
    return findline(getinteger(p), 1);
}

void ClearInterrupts() {
    InterruptUsed = 0;
    InterruptReturn = nullptr;
    interrupted = 0;
    OnKeyGOSUB = nullptr;
    for (int i = 0; i < 4; i++) {
        TickInt[i] = nullptr;
        TickPeriod[i] = 0;
        TickTimer[i] = 0;
    }
    com1_interrupt = com2_interrupt = nullptr;
    com1_ilevel = com2_ilevel = 0;
    gui_int_down = 0;
    gui_int_up = 0;
    GuiIntDownVector = GuiIntUpVector = nullptr;
    IrGotMsg = 0;
    IrInterrupt = nullptr;
    KeypadInterrupt = nullptr;
    WAVcomplete = 0;
    WAVInterrupt = nullptr;
    DelayedDrawKeyboard = 0;
    for (s_inttbl &e : inttbl) e = {};
}

// Enters the routine at target; the statement that would have run next is the way back.
static void EnterRoutine(unsigned char *target) {
    InterruptReturn = nextstmt;
    LocalIndex++;
    if (*target == cmdSUB) {
        if (gosubindex >= MAXGOSUB) {
            InterruptReturn = nullptr;
            LocalIndex--;
            error("Too many SUBs for interrupt");
        }
        LocalIndex++;
        rti[0] = cmdIRET;
        PushFrame(rti, CurrentLinePtr, LocalIndex);
        while (*target) target++; // after the SUB line: its parameters are not evaluated
    }
    nextstmt = target;
}

int check_interrupt_due() {
    if (TouchDown || TouchUp || CurrentRef) ProcessTouch(); // else it has nothing to do
    CheckSDCard();
    if (CheckGuiFlag) CheckGui();
    if (!InterruptUsed || InterruptReturn || !CurrentLinePtr) return 0;
    unsigned char *target = nullptr;
    if (OnKeyGOSUB && kbhitConsole()) target = OnKeyGOSUB;
    else if (com1_interrupt && SerialRxStatus(1) >= com1_ilevel) target = com1_interrupt;
    else if (com2_interrupt && SerialRxStatus(2) >= com2_ilevel) target = com2_interrupt;
    else if (gui_int_down && GuiIntDownVector) gui_int_down = 0, target = GuiIntDownVector;
    else if (gui_int_up && GuiIntUpVector) gui_int_up = 0, target = GuiIntUpVector;
    else if (IrGotMsg && IrInterrupt) IrGotMsg = 0, IrStoreResult(), target = IrInterrupt;
    else if (KeypadInterrupt && KeypadCheck()) target = KeypadInterrupt;
    if (!target) {
        // the first entry that fires is taken; those after it keep their last level, so an
        // edge they saw meanwhile is still taken at the next poll
        for (s_inttbl &e : inttbl) {
            if (!e.pin) continue;
            int v = (int)ExtInp(e.pin);
            bool fire = (e.lohi == 1 && v > e.last) || (e.lohi == 2 && v < e.last) ||
                        (e.lohi == 3 && v != e.last);
            e.last = v;
            if (fire) {
                target = e.intp;
                break;
            }
        }
    }
    if (!target) {
        for (int i = 0; i < 4; i++) {
            if (!TickInt[i] || TickTimer[i] <= TickPeriod[i]) continue;
            // missed periods are dropped, not queued
            mT4IntEnable(0);
            TickTimer[i] = (TickTimer[i] - 1) % TickPeriod[i] + 1; // now 1..period
            mT4IntEnable(1);
            target = TickInt[i];
            break;
        }
    }
    // the end of a sound playback
    if (!target && WAVInterrupt && WAVcomplete) WAVcomplete = 0, target = WAVInterrupt;
    if (!target) return 0;
    EnterRoutine(target);
    return 1;
}

void check_interrupt() { check_interrupt_due(); }

// A wait inside an expression (MsgBox) cannot give the routine the engine's next statement: the
// routine runs nested, to its IRETURN, and the wait goes on. It runs a level above the waiting
// statement, so that its statements (IRETURN's too) free only their own temporary memory and
// never the strings of the expression that is still being evaluated.
bool RunDueInterrupt() {
    static unsigned char wayback[2] = {0, 0}; // IRETURN comes here: the nested run ends
    unsigned char *savednext = nextstmt, *savedcmdline = cmdline, *savedline = CurrentLinePtr;
    int savedtoken = cmdtoken, savedlocal = LocalIndex, savedframes = gosubindex;
    nextstmt = wayback;
    LocalIndex++;
    try {
        if (!check_interrupt_due()) {
            nextstmt = savednext;
            LocalIndex = savedlocal;
            return false;
        }
        ExecuteProgram(nextstmt);
        if (InterruptReturn == wayback) throw UnwindToMark(); // it ran off the program's end
    } catch (...) {
        // stopped inside the routine: CONTINUE finishes it, and its IRETURN then goes on after
        // the statement that was waiting
        if (InterruptReturn == wayback) InterruptReturn = savednext;
        if (LocalIndex > savedlocal) LocalIndex = savedlocal;
        if (nextstmt == wayback) nextstmt = savednext;
        throw;
    }
    ClearTempMemory();
    ClearVars(savedlocal + 1);
    LocalIndex = savedlocal;
    gosubindex = savedframes; // a GOSUB the routine never returned from
    nextstmt = savednext;
    cmdline = savedcmdline;
    cmdtoken = savedtoken;
    CurrentLinePtr = savedline;
    return true;
}

void cmd_ireturn() {
    if (!InterruptReturn) error("Not in interrupt");
    checkend(cmdline);
    nextstmt = InterruptReturn;
    InterruptReturn = nullptr;
    if (LocalIndex) {
        ClearVars(LocalIndex);
        LocalIndex--;
    }
    if (DelayedDrawKeyboard) {
        DelayedDrawKeyboard = 0;
        DrawDelayedKeyboard();
    }
}

void cmd_settick() {
    getargs(&cmdline, 5, ",");
    if (!(argc == 3 || argc == 5)) error("Argument count");
    int period = getint(argv[0], 0, 0x7FFFFFFF);
    int n = argc == 5 ? getint(argv[4], 1, 4) - 1 : 0;
    if (period == 0) {
        TickInt[n] = nullptr;
        return;
    }
    unsigned char *target = GetIntAddress(argv[2]);
    TickPeriod[n] = period;
    TickInt[n] = target;
    TickTimer[n] = 0;
    InterruptUsed = 1;
    WantPoll();
}

void OnKeyStatement(unsigned char *p) {
    p = skipspace(p);
    if (p[0] == '0' && !isdigitc(p[1])) {
        OnKeyGOSUB = nullptr;
        return;
    }
    OnKeyGOSUB = GetIntAddress(p);
    InterruptUsed = 1;
    WantPoll();
}
