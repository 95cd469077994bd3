// Strings.cpp - counted strings, text helpers, number formatting and makeargs.
//
// A BASIC string is a length byte and up to 255 characters, no terminator. Everything here works
// in place or in the caller's buffer and takes nothing from the heap.
#include "core/Ostrel.h"

#include <climits>
#include <cmath>
#include <cstring>

// ---- counted strings ----

void Mstrcpy(unsigned char *dest, const unsigned char *src) { memmove(dest, src, (size_t)*src + 1); }

void Mstrcat(unsigned char *dest, const unsigned char *src) {
    size_t dl = *dest, sl = *src; // read both first: src may be dest
    // The string operators check the sum before calling; a caller that does not must not get a
    // write past the 256-byte block.
    if (dl + sl > MAXSTRLEN) error("String too long");
    memmove(dest + dl + 1, src + 1, sl);
    *dest = (unsigned char)(dl + sl);
}

int Mstrcmp(const unsigned char *s1, const unsigned char *s2) {
    int l1 = *s1++, l2 = *s2++;
    for (int i = 0, n = l1 < l2 ? l1 : l2; i < n; i++) {
        if (s1[i] > s2[i]) return 1;
        if (s1[i] < s2[i]) return -1;
    }
    if (l1 > l2) return 1;
    if (l1 < l2) return -1;
    return 0;
}

unsigned char *MtoC(unsigned char *p) {
    size_t len = *p;
    memmove(p, p + 1, len);
    p[len] = 0;
    return p;
}

unsigned char *CtoM(unsigned char *p) {
    size_t len = strlen((const char *)p);
    if (len > MAXSTRLEN) error("String too long");
    memmove(p + 1, p, len);
    *p = (unsigned char)len;
    return p;
}

// ---- text helpers ----

int str_equal(const unsigned char *s1, const unsigned char *s2) {
    for (;; s1++, s2++) {
        if (toupperc(*s1) != toupperc(*s2)) return 0;
        if (*s1 == 0) return 1;
    }
}

void makeupper(unsigned char *p) {
    for (; *p; p++) *p = (unsigned char)toupperc(*p);
}

unsigned char *checkstring(unsigned char *p, const char *tkn) {
    while (*p == ' ') p++;
    const unsigned char *k = (const unsigned char *)tkn;
    while (*k && toupperc(*k) == toupperc(*p)) k++, p++;
    if (*k == 0 && (*p == ' ' || *p == ',' || *p == '\'' || *p == 0)) return p;
    return nullptr;
}

unsigned char *findclosebracket(unsigned char *p) {
    int level = 0;
    bool instr = false;
    for (;; p++) {
        if (*p == 0) return nullptr;
        if (*p == '"') instr = !instr;
        if (instr) continue;
        if (*p == '(' || isfuntoken(*p)) level++;
        else if (*p == ')' && --level == 0) return p;
    }
}

unsigned char *getclosebracket(unsigned char *p) {
    unsigned char *close = findclosebracket(p);
    if (!close) error("Expected closing bracket");
    return close;
}

// ---- numbers to text ----

void IntToStr(char *strr, int64_t nbr, unsigned int base) {
    if (base < 2 || base > 36) base = 10; // a divisor of 0 or a digit past "Z" has no meaning
    uint64_t u = (uint64_t)nbr;           // two's complement for every base but 10
    char *p = strr;
    if (base == 10 && nbr < 0) {
        *p++ = '-';
        u = 0 - u; // the magnitude, also of the most negative number
    }
    char digits[64];
    int n = 0;
    do {
        unsigned d = (unsigned)(u % base);
        digits[n++] = (char)(d < 10 ? '0' + d : 'A' + d - 10);
        u /= base;
    } while (u);
    while (n) *p++ = digits[--n];
    *p = 0;
}

namespace {
// Writes `text` right-aligned in `width` characters, padding on the left with `padch`.
void PadText(char *p, const char *text, char padch, int width) {
    int len = (int)strlen(text);
    for (int j = width - len; j > 0; j--) *p++ = padch;
    strcpy(p, text);
}

inline int Magnitude(int w) { return w == INT_MIN ? INT_MAX : (w < 0 ? -w : w); }
} // namespace

void IntToStrPad(char *p, int64_t nbr, signed char padch, int maxch, int radix) {
    char buf[72]; // a sign and up to 64 binary digits
    char sign = 0;
    if (maxch < 0) { // a negative width asks for a plus sign
        maxch = Magnitude(maxch);
        if (nbr >= 0 && padch >= 0) sign = '+';
    }
    if (padch < 0 && nbr == 0) { // a negative pad character asks for a negative zero
        sign = '-';
        padch = (signed char)-padch;
    }
    IntToStr(buf + 1, nbr, (unsigned)radix);
    char *t = buf + 1;
    if (sign) *--t = sign;
    PadText(p, t, (char)padch, maxch);
}

namespace {
constexpr double TWO63 = 9223372036854775808.0;

// f / 10^e; below 1e-300 in two steps, since 10^e alone would be 0 or lose its precision.
double Scale10(double f, int e) {
    if (e < -300) return (f * 1e300) / std::pow(10.0, (double)(e + 300));
    return f / std::pow(10.0, (double)e);
}

// What step 5 adds to a value written with n decimals.
double RoundingIncrement(int n) { return n == 0 ? 0.5 : 0.5 / std::pow(10.0, (double)n); }

void FixedForm(char *p, double f, int e, int m, int n, char ch, bool automatic);

// The exponent form: the mantissa with n decimals, "e", the sign and at least two digits.
void ExpForm(char *p, double f, int e, int m, int n, char ch) {
    double mant = Scale10(f, e);
    // A mantissa that rounds up to 10 (9999999.5 in automatic form) is written as 1 with the
    // exponent raised by one, rather than as "10.00000e+06".
    if (std::fabs(mant) + RoundingIncrement(n) >= 10.0) mant = Scale10(f, ++e);
    FixedForm(p, mant, 0, m, n, ch, false);
    p += strlen(p);
    *p++ = 'e';
    *p++ = e < 0 ? '-' : '+';
    int a = e < 0 ? -e : e;
    if (a < 10) *p++ = '0';
    IntToStr(p, a, 10);
}

void FixedForm(char *p, double f, int e, int m, int n, char ch, bool automatic) {
    if (automatic) {
        n = 5 - e; // six significant digits
        if (n < 0) n = 0;
    }
    double r = RoundingIncrement(n);
    // An integer part past the 64-bit range has no exact digits to give here; the value is
    // written in exponent form with the same decimals instead.
    if (std::fabs(f) + r >= TWO63) {
        ExpForm(p, f, (int)std::floor(std::log10(std::fabs(f))), m, n, ch);
        return;
    }
    if (f > 0) f += r;
    else if (f < 0) f -= r;
    if (f > -1 && f < 0) PadText(p, "-0", ch, Magnitude(m)); // IntToStrPad's negative zero
    else IntToStrPad(p, (int64_t)f, (signed char)ch, m, 10);
    if (n == 0) return;
    p += strlen(p);
    char *point = p;
    *p++ = '.';
    double a = std::fabs(f);
    double frac = a - std::floor(a);
    for (int i = 0; i < n; i++) {
        frac *= 10;
        int d = (int)frac;
        if (d > 9) d = 9;
        *p++ = (char)('0' + d);
        frac -= d;
    }
    *p = 0;
    if (automatic) {
        while (p > point + 1 && p[-1] == '0') *--p = 0;
        if (p == point + 1) *point = 0;
    }
}
} // namespace

void FloatToStr(char *p, double f, int m, int n, unsigned char ch) {
    char pad = (char)(ch & 0x7F);
    if (!std::isfinite(f)) {
        const char *t = std::isnan(f) ? "nan" : f < 0 ? "-inf" : m < 0 ? "+inf" : "inf";
        PadText(p, t, pad, Magnitude(m));
        return;
    }
    double a = std::fabs(f);
    int e = f == 0 ? 0 : (int)std::floor(std::log10(a));
    if (n == 999 && f != 0 && (a < 0.0001 || a >= 1000000)) ExpForm(p, f, e, m, 5, pad);
    else if (n < 0) ExpForm(p, f, e, m, n == INT_MIN ? INT_MAX : -n, pad);
    else FixedForm(p, f, e, m, n, pad, n == 999);
}

// ---- floats to integers ----

int32_t FloatToInt32Edge(double d) {
    if (std::isnan(d) || d < -2147483648.5 || d > 2147483647.5) error("Number too large");
    double r = std::trunc(d >= 0 ? d + 0.5 : d - 0.5);
    if (r > 2147483647.0) return INT32_MAX;
    if (r < -2147483648.0) return INT32_MIN;
    return (int32_t)r;
}

int64_t FloatToInt64Edge(double d) {
    if (std::isnan(d) || d < -TWO63 || d > TWO63) error("Number too large");
    double r = std::trunc(d >= 0 ? d + 0.5 : d - 0.5);
    if (r >= TWO63) return INT64_MAX; // 2^63 itself has no 64-bit representation
    if (r < -TWO63) return INT64_MIN;
    return (int64_t)r;
}

// ---- argument lists ----

// Splits the text at *p into arguments and separators. Every write into `buf` is
// checked against `bufsize`: a split that would not fit raises "Syntax", like a list with too
// many entries.
void makeargs_sized(unsigned char **p, int maxargs, unsigned char *buf, size_t bufsize,
                    unsigned char *argv[], int *argc, const char *delim) {
    TestStackOverflow();
    unsigned char *tp = *p;
    unsigned char *op = buf;
    unsigned char *const end = buf + bufsize;
    auto room = [&](size_t k) {
        if ((size_t)(end - op) < k) error("Syntax");
    };
    auto newentry = [&] {
        if (*argc >= maxargs) error("Syntax");
        argv[(*argc)++] = op;
    };
    auto isdelim = [&](unsigned char c) {
        for (const char *d = delim; *d; d++)
            if ((unsigned char)*d == c) return true;
        return false;
    };
    auto trim = [&] { // trailing spaces of the argument in progress
        while (op > argv[*argc - 1] && op[-1] == ' ') op--;
    };

    *argc = 0;
    // the arguments are copies of the text: where each came from, for the decoded expressions
    const unsigned char *start = tp, *source = HintedSource(tp);
    while (*tp == ' ') tp++;
    bool expect_bracket = false;
    if (*delim == '(') {
        if (*tp != '(') error("Syntax");
        expect_bracket = true;
        delim++;
        tp++;
    }

    bool inarg = false, afterthen = false;
    for (;;) {
        unsigned char c = *tp;
        if (c == 0 || c == '\'') {
            if (expect_bracket) error("Syntax");
            break;
        }
        if (c == ')' && expect_bracket) break;
        if (isdelim(c) && !afterthen) {
            if (inarg) {
                trim();
                room(1);
                *op++ = 0;
            } else if (*argc) {
                newentry(); // an empty argument between two separators
                room(1);
                *op++ = 0;
            }
            newentry();
            room(2);
            *op++ = c;
            *op++ = 0;
            tp++;
            afterthen = c == tokenTHEN || c == tokenELSE;
            inarg = false;
            continue;
        }
        if (c == tokenTHEN || c == tokenELSE) afterthen = true;
        if (!inarg) {
            if (c == ' ') {
                tp++;
                continue;
            }
            newentry();
            if (source) HintCopy(op, source + (tp - start));
        }
        inarg = true;
        size_t x;
        if (c == '(' || (isfuntoken(c) && !afterthen)) {
            // a bracketed group or a function call stays whole, separators inside it included
            x = (size_t)(getclosebracket(tp) - tp) + 1;
        } else if (c == '"') {
            unsigned char *q = tp + 1;
            while (*q && *q != '"') q++;
            if (*q == 0) error("Syntax");
            x = (size_t)(q - tp) + 1;
        } else {
            x = 1;
            afterthen = false;
        }
        room(x);
        memcpy(op, tp, x);
        op += x;
        tp += x;
    }
    if (inarg) trim();
    room(1);
    *op = 0;
}
