// Program.h - storing a program text as the tokenised image in program memory.
#pragma once

// Converts a whole NUL-terminated program text into the stored image (lines, end marker and the
// table of embedded routines); with `msg` non-zero prints "Saved n bytes". Keeps tknbuf.
void SaveProgramToFlash(unsigned char *pm, int msg);
