// CFunction.h - embedded machine-code routines: calls of CSUB and CFUNCTION blocks, and the
// lookup of their entries in the CFunction areas behind the program and the library.
#pragma once
#include <cstdint>

constexpr int MAXCFUNARGS = 10;

// Calls the routine whose CFUNCTION or CSUB command byte is at CmdPtr. ArgList is the call's
// text after the name, DefP the definition's text after its name. Called with the definition's
// line current (errors in its parameter types name it); argument errors name CallersLinePtr.
// Returns r1:r0 of the routine.
int64_t CallCFunction(unsigned char *CmdPtr, unsigned char *ArgList, unsigned char *DefP,
                      unsigned char *CallersLinePtr);

// What a CFUNCTION declared with result type `type` (T_INT, T_NBR or T_STR) delivers from the
// routine's r1:r0: the integer, the 64 bits as a float, or a copy of the counted string r0
// points at.
void CFunctionResult(int64_t r, int type, double *fa, int64_t *ia, unsigned char **sa, int *typ);

// The entry of the routine identified by the address of its command byte, in either area, or
// null.
unsigned char *FindCFunction(uint32_t id);
// The address of the routine's entry point (bit 0 clear); an offset word that points outside
// the routine's code raises an error.
uint32_t CFunctionEntry(const unsigned char *entry);
