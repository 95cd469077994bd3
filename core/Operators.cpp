// Operators.cpp - the binary operators of expressions.
//
// The evaluator puts the operands in farg1/farg2, iarg1/iarg2 or sarg1/sarg2 and their common
// type in targ; a handler leaves its result in fret, iret or sret and changes targ only when the
// result has another type. Integer arithmetic wraps as 64-bit two's complement: it is done in
// uint64_t, where wrapping is defined, and converted back.
#include "core/Ostrel.h"

#include <cmath>
#include <cstring>

namespace {

inline uint64_t U1() { return (uint64_t)iarg1; }
inline uint64_t U2() { return (uint64_t)iarg2; }

// -1, 0 or 1; a comparison that involves a NaN counts as equal.
inline int Compare() {
    if (targ == T_NBR) return farg1 < farg2 ? -1 : farg1 > farg2 ? 1 : 0;
    if (targ == T_INT) return iarg1 < iarg2 ? -1 : iarg1 > iarg2 ? 1 : 0;
    return Mstrcmp(sarg1, sarg2);
}

inline void Truth(bool b) {
    iret = b ? 1 : 0;
    targ = T_INT;
}

} // namespace

// the separator words (THEN, TO, AS ...) are never operators
void op_invalid() { error("Syntax error"); }

double FloatPowerOf(double a, double b) { return std::pow(a, b); }

void op_exp() {
    if (targ == T_NBR) {
        fret = FloatPower(farg1, farg2);
        return;
    }
    if (iarg2 < 0) { // a negative power of an integer is a fraction
        fret = std::pow((double)iarg1, (double)iarg2);
        targ = T_NBR;
        return;
    }
    // repeated squaring: the same wrapped result as repeated multiplication, in 64 steps at most
    uint64_t base = U1(), e = U2(), r = 1;
    while (e) {
        if (e & 1) r *= base;
        base *= base;
        e >>= 1;
    }
    iret = (int64_t)r;
}

void op_mul() {
    if (targ == T_NBR) fret = farg1 * farg2;
    else iret = (int64_t)(U1() * U2());
}

void op_div() {
    if (farg2 == 0) error("Divide by zero");
    fret = farg1 / farg2;
}

void op_divint() {
    if (iarg2 == 0) error("Divide by zero");
    // the most negative number divided by -1 has no positive counterpart: it wraps to itself
    if (iarg2 == -1) iret = (int64_t)(0 - U1());
    else iret = iarg1 / iarg2;
}

void op_mod() {
    if (iarg2 == 0) error("Divide by zero");
    iret = iarg2 == -1 ? 0 : iarg1 % iarg2; // x MOD -1 is 0; the division itself could trap
}

void op_add() {
    if (targ == T_NBR) {
        fret = farg1 + farg2;
    } else if (targ == T_INT) {
        iret = (int64_t)(U1() + U2());
    } else {
        if (*sarg1 + *sarg2 > MAXSTRLEN) error("String too long");
        unsigned char *s = GetTempStrMemory();
        memcpy(s + 1, sarg1 + 1, *sarg1);
        memcpy(s + 1 + *sarg1, sarg2 + 1, *sarg2);
        *s = (unsigned char)(*sarg1 + *sarg2);
        sret = s;
    }
}

void op_subtract() {
    if (targ == T_NBR) fret = farg1 - farg2;
    else iret = (int64_t)(U1() - U2());
}

// NOT is unary; the evaluator handles it before an operand, so here it has two
void op_not() { error("Syntax error"); }

// Only the low 8 bits of the count are used; counts of 64 and more shift everything out.
void op_shiftleft() {
    unsigned n = (unsigned)(U2() & 0xFF);
    iret = n >= 64 ? 0 : (int64_t)(U1() << n);
}

void op_shiftright() {
    unsigned n = (unsigned)(U2() & 0xFF);
    iret = n >= 64 ? 0 : (int64_t)(U1() >> n); // logical: zeros enter at the top
}

void op_ne() { Truth(Compare() != 0); }
void op_gte() { Truth(Compare() >= 0); }
void op_lte() { Truth(Compare() <= 0); }
void op_lt() { Truth(Compare() < 0); }
void op_gt() { Truth(Compare() > 0); }
void op_equal() { Truth(Compare() == 0); }

void op_and() { iret = (int64_t)(U1() & U2()); }
void op_or() { iret = (int64_t)(U1() | U2()); }
void op_xor() { iret = (int64_t)(U1() ^ U2()); }
