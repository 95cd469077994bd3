// Timers.cpp - the millisecond tick: counters, pulse ends, counting inputs and the calendar.
#include "timing/Timers.h"

#include "board/board.h"
#include "io/Pins.h"

volatile uint64_t mSecTimer;
volatile int PauseTimer, IntPauseTimer, InkeyTimer;
volatile int TickTimer[4];
volatile int ds18b20Timer = -1;
volatile int CursorTimer;
volatile int TouchTimer;
volatile int processtick = 1;
volatile int CheckGuiFlag;

volatile int PulseActive;
volatile int PulseCnt[NBR_PULSE_SLOTS];
volatile int PulsePin[NBR_PULSE_SLOTS];

volatile int SecondsTimer, second, minute, hour, day = 1, month = 1, year = 2000;
const int DaysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

#define WEAK __attribute__((weak))
WEAK void audio_checks() {}
WEAK void TickIrService() {}
WEAK void TickTouchService() {}
WEAK void TickClickService() {}
WEAK void CheckGuiTimeouts() {}

int DaysIn(int mon, int yr) {
    if (mon < 1 || mon > 12) return 31;
    if (mon == 2 && ((yr % 4 == 0 && yr % 100 != 0) || yr % 400 == 0)) return 29;
    return DaysInMonth[mon];
}

void SetClock(int yr, int mon, int dy, int hr, int min, int sec) {
    mT4IntEnable(0);
    if (yr >= 0) year = yr;
    if (mon >= 0) month = mon;
    if (dy >= 0) day = dy;
    if (hr >= 0) {
        hour = hr;
        minute = min;
        second = sec;
        SecondsTimer = 0;
    }
    mT4IntEnable(1);
}

// The tick is masked at the interrupt controller, not skipped: a tick that falls due inside a
// critical section is delivered when it ends, so TIMER, PAUSE and the clock never drift.
void mT4IntEnable(int flag) {
    processtick = flag ? 1 : 0;
    board_tick_irq(flag != 0);
}

void initTimers() {}

extern "C" void SysTick_Handler() { Timer1msHandler(); }

static void ClockTick() {
    int ms = SecondsTimer + 1;
    if (ms < 1000) {
        SecondsTimer = ms;
        return;
    }
    SecondsTimer = ms - 1000;
    int s = second + 1, mi = minute, h = hour, d = day, mo = month, y = year;
    if (s > 59) s = 0, mi++;
    if (mi > 59) mi = 0, h++;
    if (h > 23) h = 0, d++;
    if (d > DaysIn(mo, y)) d = 1, mo++;
    if (mo > 12) mo = 1, y++;
    second = s;
    minute = mi;
    hour = h;
    day = d;
    month = mo;
    year = y;
}

void Timer1msHandler() {
    CountingTickPeriods(); // PIN mode channels count elapsed milliseconds
    mSecTimer = mSecTimer + 1;
    PauseTimer = PauseTimer + 1;
    IntPauseTimer = IntPauseTimer + 1;
    InkeyTimer = InkeyTimer + 1;
    if (InterruptUsed)
        for (volatile int &t : TickTimer) t = t + 1;
    ds18b20Timer = ds18b20Timer + 1;
    audio_checks();
    if (PulseActive) {
        PulseActive = 0;
        for (int i = 0; i < NBR_PULSE_SLOTS; i++) {
            if (PulseCnt[i] <= 0) continue;
            PulseCnt[i] = PulseCnt[i] - 1;
            if (PulseCnt[i] == 0) PinSetBit(PulsePin[i], LATINV);
            else PulseActive = 1;
        }
    }
    TickIrService();
    TouchTimer = TouchTimer + 1;
    if (CheckGuiFlag) CheckGuiTimeouts();
    TickTouchService();
    TickClickService();
    CursorTimer = CursorTimer + 1 > 1000 ? 0 : CursorTimer + 1;
    CountingTickGates(); // FIN mode channels latch at the end of their gate
    ClockTick();
}
