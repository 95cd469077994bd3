// Timers.h - the millisecond tick, the calendar clock and BASIC interrupts.
//
// The tick (Timer1msHandler, every millisecond from SysTick) owns the counters below; the
// foreground reads them and, for several words at once, writes them with the tick masked
// (mT4IntEnable). BASIC interrupt routines run in the foreground: check_interrupt polls the
// sources between statements and diverts execution when one is due.
#pragma once
#include <cstdint>

// ---- the tick ----
extern volatile uint64_t mSecTimer;    // milliseconds since start (TIMER)
extern volatile int PauseTimer;        // PAUSE in the main program
extern volatile int IntPauseTimer;     // PAUSE inside an interrupt routine
extern volatile int InkeyTimer;        // the console key reader's time-outs
extern volatile int TickTimer[4];      // SETTICK counts, advanced while InterruptUsed is set
extern volatile int ds18b20Timer;      // 1-Wire temperature conversion wait, starts at -1
extern volatile int CursorTimer;       // 0..1000, the editor's cursor blink
extern volatile int TouchTimer;        // ms counter for the touch code
extern volatile int processtick;       // 1 while the tick is unmasked (see mT4IntEnable)

// PULSE outputs: the tick ends them. Write PulsePin/PulseCnt with the tick masked, then set
// PulseActive; a slot whose count reaches 0 toggles its pin back.
constexpr int NBR_PULSE_SLOTS = 5;
extern volatile int PulseActive;
extern volatile int PulseCnt[NBR_PULSE_SLOTS];
extern volatile int PulsePin[NBR_PULSE_SLOTS];

// Calendar clock, 01-01-2000 00:00:00 at power-up. Set it with SetClock (tick masked).
extern volatile int SecondsTimer, second, minute, hour, day, month, year;
extern const int DaysInMonth[13];
int DaysIn(int month, int year); // Gregorian: 2100 is not a leap year
// Sets the clock fields together, so a tick never carries between two writes. A field < 0 is
// left alone; setting the time restarts the current second.
void SetClock(int yr, int mon, int dy, int hr, int min, int sec);

extern "C" void SysTick_Handler();
void Timer1msHandler();
// Masks (0) or unmasks (1) the tick around multi-word updates of tick-owned data. A tick that
// falls due while masked runs late, at the unmask; it is never lost.
void mT4IntEnable(int flag);
void initTimers();

// Work of later subsystems that the tick calls, in its order. Each has a do-nothing default
// here; the subsystem defines the real one.
void audio_checks();      // audio service (sound playback)
void TickIrService();     // infrared: message completion, auto-repeat, IrTick
void TickTouchService();  // touch-down / touch-up edges
void TickClickService();  // the touch click output (ClickTimer)
void CheckGuiTimeouts();  // GUI controls with running timers, while CheckGuiFlag is set
extern volatile int CheckGuiFlag;

// ---- BASIC interrupts ----
extern int InterruptUsed;                // some source is armed
extern unsigned char *InterruptReturn;   // where the running interrupt routine returns; null: none
extern unsigned char *OnKeyGOSUB;        // ON KEY target
extern int TickPeriod[4];                // SETTICK periods (ms)
extern unsigned char *TickInt[4];        // SETTICK targets; null is off
extern int interrupted;                  // a main-program PAUSE was cut short by a routine
bool RunDueInterrupt();                  // for a wait inside an expression: a due routine, nested

// Sources that other subsystems arm and raise. Each sets its target (GetIntAddress) and
// InterruptUsed; the flags are raised by the driver and cleared by check_interrupt.
extern unsigned char *com1_interrupt, *com2_interrupt; // serial receive targets
extern int com1_ilevel, com2_ilevel;                   // ... and their character counts
extern volatile int gui_int_down, gui_int_up;          // GUI touch down / up pending
extern unsigned char *GuiIntDownVector, *GuiIntUpVector;
extern volatile int IrGotMsg;                          // an infrared message was delivered
extern unsigned char *IrInterrupt;
extern unsigned char *KeypadInterrupt;                 // the keypad counts as open while set
extern volatile int WAVcomplete;                       // sound playback ended
extern unsigned char *WAVInterrupt;
extern int DelayedDrawKeyboard;                        // redraw the on-screen keyboard at IRETURN

// Pin interrupts: 10 entries; pin 0 is a free entry. Edge 1 rising, 2 falling, 3 both.
constexpr int NBRINTERRUPTS = 10;
struct s_inttbl {
    int pin;
    int last;
    unsigned char *intp;
    int lohi;
};
extern s_inttbl inttbl[NBRINTERRUPTS];

// Hooks the interrupt poll calls; do-nothing defaults here, real ones in their subsystems.
void ProcessTouch();               // pending touch events of GUI controls
void CheckGui();                   // GUI control service, while CheckGuiFlag is set
int SerialRxStatus(int com);       // characters waiting on COM1/COM2
int KeypadCheck();                 // 1 when a new key has been stored
void IrStoreResult();              // the delivered infrared codes into the program's variables
void DrawDelayedKeyboard();        // draws the on-screen keyboard whose drawing a routine deferred

// Between statements (and while PAUSE waits): diverts to a due interrupt routine. 1 if it did.
int check_interrupt_due();
// The program position of an interrupt target: a SUB name, a label or a line number.
unsigned char *GetIntAddress(unsigned char *p);
// ON KEY target / ON KEY 0 (p: the text after KEY).
void OnKeyStatement(unsigned char *p);
// A program reset (RUN, NEW, CLEAR, LOAD, ...): every source disarmed, every flag cleared.
void ClearInterrupts();
