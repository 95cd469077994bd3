// Console.h - the serial console: rings, key decoding, line input and the prompt.
#pragma once
#include "audio/Audio.h"
#include "board/board.h"
#include "core/Ostrel.h"
#include "timing/Timers.h" // mSecTimer, InkeyTimer

#include <cstdint>

constexpr int CONSOLE_RX_BUF_SIZE = 256;
constexpr int CONSOLE_TX_BUF_SIZE = 2048;

// key codes delivered by VXInkey for terminal escape sequences
enum : int {
    UP = 128, DOWN = 129, LEFT = 130, RIGHT = 131, INSERT = 132, DEL = 127, HOME = 134,
    END = 135, PUP = 136, PDOWN = 137, F1 = 145, F2 = 146, F3 = 147, F4 = 148, F5 = 149,
    F6 = 150, F7 = 151, F8 = 152, F9 = 153, F10 = 154, F11 = 155, F12 = 156, F13 = 179,
    SHIFT_F3 = F13,
};

extern volatile unsigned char ConsoleRxBuf[CONSOLE_RX_BUF_SIZE];
extern volatile int ConsoleRxBufHead, ConsoleRxBufTail;
extern volatile unsigned char ConsoleTxBuf[CONSOLE_TX_BUF_SIZE];
extern volatile int ConsoleTxBufHead, ConsoleTxBufTail;
extern volatile int VXAbort;
extern volatile unsigned char BreakKey;
extern int VXCharPos;
extern int ErrorInPrompt;
// the restart code lives in backup SRAM, which a system reset leaves alone
#define _excep_code (*(volatile int *)(uintptr_t)BOARD_BKP_SRAM_BASE)

int putConsole(int c);
int VXputchar(int c);
void VXPrintString(const char *s);
int getConsole();
int kbhitConsole();
// The foreground's turn for the sound, then the abort (Ctrl-C) check: after every statement
// and in every wait.
inline void CheckAbort() {
    if (AudioPollWanted()) audio_poll();
    if (VXAbort) throw UnwindToMark();
}
int VXInkey();
// 1 when the last code VXInkey returned was decoded from an escape sequence: the Delete key
// (ESC [ 3 ~) and a plain DEL byte, which most terminals send for Backspace, share code 127.
extern int VXKeyWasSequence;
// The terminal's size as its last cursor position report gave it, after AskTerminalSize moved the
// cursor as far down and right as it goes; TermReports counts the reports. The reply arrives as
// input and is taken by VXInkey, like a key that is never delivered.
extern int TermRows, TermCols, TermReports;
void AskTerminalSize();
bool WaitTerminalSize(int ms); // true when the reply came within ms milliseconds
void DiscardInput(); // every key already waiting is read and dropped, whole sequences included
int VXgetchar();
void VXgetline(int filenbr, char *p);
[[noreturn]] void SoftReset();
void uSec(unsigned int us);
void shortpause(unsigned int ticks);
void Init_Usart();
void USART_CharReception_Callback();
void USART_TXEmpty_Callback();
void Timer1msHandler();
