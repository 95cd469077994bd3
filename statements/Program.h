// Program.h - the program commands: listing stored lines, and the flags RUN and NEW reset.
#pragma once
#include <cstdint>

extern uint8_t WatchdogSet; // read by VX.Watchdog; RUN and NEW clear it, nothing sets it

// One stored line back into text (at most 255 characters and a NUL, so `b` holds 256 bytes);
// returns the address after the line's terminating 0. llist is this without the result.
unsigned char *ListLine(unsigned char *b, unsigned char *p);
void ListProgram(unsigned char *p, int all);
void ListNewLine(int *ListCnt, int all);
void strCopyWithCase(char *d, const char *s);
