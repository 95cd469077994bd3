// Functions.cpp - the built-in functions: arithmetic, trigonometry, strings, number text, system values.
//
// Each handler follows the function contract: its argument text is in `ep`, it leaves the result
// in fret, iret or sret and the result's type in targ. `ep` is overwritten by any function call
// inside an argument, so a handler reads it once, before evaluating anything.
#include "board/board.h"
#include "console/Console.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double PI_VALUE = 3.141592653589793;
constexpr double DEGREES_PER_RADIAN = 57.29577951308232; // 180 / PI
constexpr double RND_SCALE = 2.3283064365386963e-10;     // 2^-32: a 32-bit word into [0, 1)
constexpr const char *VERSION_STRING = "5.04.07";

// Entry i of a split argument list, or an empty text past its end (the evaluator then reports
// the missing value as it reports any empty expression).
unsigned char *Arg(unsigned char *argv[], int argc, int i) {
    static unsigned char none[1] = {0};
    return i < argc ? argv[i] : none;
}

inline bool Given(unsigned char *argv[], int argc, int i) { return i < argc && *argv[i]; }

void ReturnFloat(double f) {
    fret = f;
    targ = T_NBR;
}

void ReturnInt(int64_t i) {
    iret = i;
    targ = T_INT;
}

// A new empty string result in a temporary block.
unsigned char *NewString() {
    unsigned char *s = GetTempStrMemory();
    *s = 0;
    sret = s;
    targ = T_STR;
    return s;
}

void ReturnChars(const unsigned char *p, int n) {
    unsigned char *s = NewString();
    memcpy(s + 1, p, (size_t)n);
    *s = (unsigned char)n;
}

void ReturnText(const char *t) {
    size_t n = strlen(t);
    if (n > MAXSTRLEN) error("String too long");
    ReturnChars((const unsigned char *)t, (int)n);
}

// Evaluates any numeric expression keeping its type: integers stay exact past 2^53.
int GetNumeric(unsigned char *p, double *f, int64_t *i) {
    unsigned char *s;
    int t = T_NOTYPE;
    evaluate(p, f, i, &s, &t, 0);
    if (t == T_STR) error("Expected a number");
    return t;
}

bool IsBlank(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// ---- shared by several functions ----

// HEX$, OCT$ and BIN$: the 64-bit value written as unsigned, padded with "0" to the digit count.
void DoHexOctBin(int base) {
    getargs(&ep, 3, ",");
    int64_t v = getinteger(Arg(argv, argc, 0));
    int digits = argc == 3 ? getint(argv[2], 0, 255) : 1;
    char buf[STRINGSIZE + 8];
    IntToStrPad(buf, v, '0', digits, base);
    ReturnText(buf);
}

void DoMaxMin(bool max) {
    getargs(&ep, 199, ",");
    if (argc == 0 || argc % 2 == 0) error("Syntax");
    double r = getnumber(argv[0]);
    for (int i = 2; i < argc; i += 2) {
        double f = getnumber(argv[i]);
        if (max ? f > r : f < r) r = f;
    }
    ReturnFloat(r);
}

// FIELD$: the position of the delimiter that ends the field starting at `pos` (1-based), or
// len + 1. A quoted stretch runs to the next of the same quote character or the end.
int FieldEnd(const unsigned char *s, int pos, const unsigned char *delims,
             const unsigned char *quotes) {
    int len = *s;
    for (int i = pos; i <= len; i++) {
        unsigned char c = s[i];
        if (memchr(delims + 1, c, *delims)) return i;
        if (memchr(quotes + 1, c, *quotes)) {
            int j = i + 1;
            while (j <= len && s[j] != c) j++;
            if (j > len) return len + 1;
            i = j;
        }
    }
    return len + 1;
}

// VAL's decimal number: the length of the text that a decimal float parse takes, 0 when none.
// Only decimal syntax counts, so "INF", "NAN" and "0x1A" are not floats here.
size_t DecimalFloatLength(const char *t) {
    const char *p = t;
    while (IsBlank((unsigned char)*p)) p++;
    if (*p == '+' || *p == '-') p++;
    int digits = 0;
    while (isdigitc((unsigned char)*p)) p++, digits++;
    if (*p == '.') {
        const char *q = p + 1;
        while (isdigitc((unsigned char)*q)) q++, digits++;
        if (digits) p = q;
    }
    if (!digits) return 0;
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        if (*q == '+' || *q == '-') q++;
        if (isdigitc((unsigned char)*q)) {
            while (isdigitc((unsigned char)*q)) q++;
            p = q;
        }
    }
    return (size_t)(p - t);
}

// EVAL borrows the tokeniser's buffers; they hold the line being executed at the prompt.
struct SavedTokeniserBuffers {
    unsigned char inp[INPBUF_SIZE];
    unsigned char tkn[TKNBUF_SIZE];
    SavedTokeniserBuffers() {
        memcpy(inp, inpbuf, sizeof(inp));
        memcpy(tkn, tknbuf, sizeof(tkn));
    }
    ~SavedTokeniserBuffers() {
        memcpy(inpbuf, inp, sizeof(inp));
        memcpy(tknbuf, tkn, sizeof(tkn));
    }
    SavedTokeniserBuffers(const SavedTokeniserBuffers &) = delete;
    SavedTokeniserBuffers &operator=(const SavedTokeniserBuffers &) = delete;
};

} // namespace

// ---- arithmetic ----

void fun_abs() {
    double f = 0;
    int64_t i = 0;
    if (GetNumeric(ep, &f, &i) == T_INT) {
        if (i == INT64_MIN) error("Number too large"); // its magnitude is not a 64-bit integer
        ReturnInt(i < 0 ? -i : i);
    } else {
        FloatToInt64(f); // the range check of an integer request
        ReturnFloat(std::fabs(f));
    }
}

void fun_sgn() {
    double f = getnumber(ep);
    ReturnInt(f > 0 ? 1 : f < 0 ? -1 : 0);
}

void fun_int() {
    double f = 0;
    int64_t i = 0;
    if (GetNumeric(ep, &f, &i) == T_INT) ReturnInt(i);
    else ReturnInt(FloatToInt64(std::floor(f)));
}

void fun_fix() {
    double f = 0;
    int64_t i = 0;
    if (GetNumeric(ep, &f, &i) == T_INT) ReturnInt(i);
    else ReturnInt(FloatToInt64(std::trunc(f)));
}

void fun_cint() { ReturnInt(getinteger(ep)); }

void fun_sqr() {
    double f = getnumber(ep);
    if (f < 0) error("Negative argument");
    ReturnFloat(std::sqrt(f));
}

void fun_log() {
    double f = getnumber(ep);
    if (f == 0) error("Divide by zero");
    if (f < 0) error("Negative argument");
    ReturnFloat(std::log(f));
}

void fun_exp() { ReturnFloat(std::exp(getnumber(ep))); }

void fun_max() { DoMaxMin(true); }
void fun_min() { DoMaxMin(false); }

void fun_rnd() {
    // the argument, if any, is not evaluated
    ReturnFloat((double)board_rng() * RND_SCALE);
}

// ---- trigonometry ----

void fun_sin() { ReturnFloat(std::sin(getnumber(ep))); }
void fun_cos() { ReturnFloat(std::cos(getnumber(ep))); }
void fun_tan() { ReturnFloat(std::tan(getnumber(ep))); }
void fun_atn() { ReturnFloat(std::atan(getnumber(ep))); }

void fun_atan2() {
    getargs(&ep, 3, ",");
    if (argc != 3) error("Syntax");
    double y = getnumber(argv[0]);
    double x = getnumber(argv[2]);
    ReturnFloat(std::atan2(y, x));
}

namespace {
double ArcSine(double x) {
    if (x < -1 || x > 1) error("Number out of bounds");
    if (x == 1) return 1.5707963267948966;
    if (x == -1) return -1.5707963267948966;
    return 2 * std::atan(x / (1 + std::sqrt(1 - x * x)));
}
} // namespace

void fun_asin() { ReturnFloat(ArcSine(getnumber(ep))); }

void fun_acos() {
    double x = getnumber(ep);
    if (x < -1 || x > 1) error("Number out of bounds");
    if (x == 1) ReturnFloat(0);
    else if (x == -1) ReturnFloat(PI_VALUE);
    else ReturnFloat(PI_VALUE / 2 - ArcSine(x));
}

void fun_deg() { ReturnFloat(getnumber(ep) * DEGREES_PER_RADIAN); }
void fun_rad() { ReturnFloat(getnumber(ep) / DEGREES_PER_RADIAN); }
void fun_pi() { ReturnFloat(PI_VALUE); }

// ---- strings ----

void fun_asc() {
    unsigned char *s = getstring(ep);
    ReturnInt(*s ? s[1] : 0);
}

void fun_len() { ReturnInt(*getstring(ep)); }

void fun_chr() {
    unsigned char c = (unsigned char)getint(ep, 0, 255);
    ReturnChars(&c, 1);
}

void fun_space() {
    int n = getint(ep, 0, 255);
    unsigned char *s = NewString();
    memset(s + 1, ' ', (size_t)n);
    *s = (unsigned char)n;
}

void fun_string() {
    getargs(&ep, 3, ",");
    if (argc != 3) error("Syntax");
    int n = getint(argv[0], 0, 255);
    unsigned char c;
    if (isdigitc(*argv[2])) {
        c = (unsigned char)getint(argv[2], 0, 255);
    } else {
        unsigned char *t = getstring(argv[2]);
        if (*t == 0) error("Zero length argument");
        c = t[1];
    }
    unsigned char *s = NewString();
    memset(s + 1, c, (size_t)n);
    *s = (unsigned char)n;
}

void fun_lcase() {
    unsigned char *t = getstring(ep);
    unsigned char *s = NewString();
    Mstrcpy(s, t);
    for (int i = 1; i <= *s; i++)
        if (s[i] >= 'A' && s[i] <= 'Z') s[i] += 'a' - 'A';
}

void fun_ucase() {
    unsigned char *t = getstring(ep);
    unsigned char *s = NewString();
    Mstrcpy(s, t);
    for (int i = 1; i <= *s; i++)
        if (s[i] >= 'a' && s[i] <= 'z') s[i] -= 'a' - 'A';
}

void fun_left() {
    getargs(&ep, 3, ",");
    if (argc != 3) error("Argument count");
    unsigned char *t = getstring(argv[0]);
    int n = getint(argv[2], 0, 255);
    ReturnChars(t + 1, n < *t ? n : *t);
}

void fun_right() {
    getargs(&ep, 3, ",");
    if (argc != 3) error("Argument count");
    unsigned char *t = getstring(argv[0]);
    int n = getint(argv[2], 0, 255);
    if (n > *t) n = *t;
    ReturnChars(t + 1 + *t - n, n);
}

void fun_mid() {
    getargs(&ep, 5, ",");
    if (argc != 3 && argc != 5) error("Argument count");
    unsigned char *t = getstring(argv[0]);
    int start = getint(argv[2], 1, 255);
    int n = argc == 5 ? getint(argv[4], 0, 255) : 255;
    if (start > *t || n == 0) {
        NewString();
        return;
    }
    int rest = *t - start + 1;
    ReturnChars(t + start, n < rest ? n : rest);
}

void fun_instr() {
    getargs(&ep, 5, ",");
    if (argc != 3 && argc != 5) error("Argument count");
    int start = 1;
    unsigned char *s, *pat;
    if (argc == 5) {
        start = getint(argv[0], 1, 256);
        s = getstring(argv[2]);
        pat = getstring(argv[4]);
    } else {
        s = getstring(argv[0]);
        pat = getstring(argv[2]);
    }
    int last = *s - *pat + 1; // the last position where the pattern fits
    if (*pat == 0 || start > last) {
        ReturnInt(0);
        return;
    }
    for (int i = start; i <= last; i++)
        if (memcmp(s + i, pat + 1, *pat) == 0) {
            ReturnInt(i);
            return;
        }
    ReturnInt(0);
}

void fun_field() {
    getargs(&ep, 7, ",");
    if (argc != 3 && argc != 5 && argc != 7) error("Syntax");
    unsigned char *s = getstring(argv[0]);
    int n = getint(argv[2], 1, 255);
    static const unsigned char comma[2] = {1, ','};
    static const unsigned char none[1] = {0};
    const unsigned char *delims = comma, *quotes = none;
    if (Given(argv, argc, 4)) {
        unsigned char *d = getstring(argv[4]);
        if (*d) delims = d;
    }
    if (Given(argv, argc, 6)) quotes = getstring(argv[6]);

    int len = *s, pos = 1;
    for (int k = 1; k < n; k++) {
        int e = FieldEnd(s, pos, delims, quotes);
        if (e > len) {
            NewString();
            return;
        }
        pos = e + 1;
    }
    while (pos <= len && s[pos] == ' ') pos++;
    int end = FieldEnd(s, pos, delims, quotes);
    while (end > pos && s[end - 1] == ' ') end--;
    ReturnChars(s + pos, end - pos);
}

// ---- numbers and text ----

void fun_hex() { DoHexOctBin(16); }
void fun_oct() { DoHexOctBin(8); }
void fun_bin() { DoHexOctBin(2); }

void fun_str() {
    getargs(&ep, 7, ",");
    if (argc % 2 == 0) error("Syntax");
    double f = 0;
    int64_t i = 0;
    int t = GetNumeric(argv[0], &f, &i);
    int m = 0, n = 999;
    unsigned char pad = ' ';
    bool ngiven = false;
    if (Given(argv, argc, 2)) m = getint(argv[2], -128, 128);
    if (Given(argv, argc, 4)) {
        n = getint(argv[4], -20, 20);
        ngiven = true;
    }
    if (Given(argv, argc, 6)) {
        unsigned char *p = getstring(argv[6]);
        if (*p == 0) error("Zero length argument");
        pad = p[1] & 0x7F;
    }
    char buf[2 * STRINGSIZE];
    if (t == T_NBR) {
        FloatToStr(buf, f, m, n, pad);
    } else if (n < 0) {
        FloatToStr(buf, (double)i, m, n, pad);
    } else {
        IntToStrPad(buf, i, (signed char)pad, m, 10);
        if (ngiven && n > 0) {
            char *p = buf + strlen(buf);
            *p++ = '.';
            memset(p, '0', (size_t)n);
            p[n] = 0;
        }
    }
    ReturnText(buf);
}

void fun_val() {
    const char *t = getCstring(ep);
    if (*t == '&') {
        int bits;
        switch (toupperc((unsigned char)t[1])) {
        case 'H': bits = 4; break;
        case 'O': bits = 3; break;
        case 'B': bits = 1; break;
        default: ReturnInt(0); return;
        }
        uint64_t v = 0;
        for (const char *p = t + 2;; p++) {
            int c = toupperc((unsigned char)*p), d;
            if (isdigitc(c)) d = c - '0';
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else break;
            if (d >> bits) break; // not a digit of this base
            v = (v << bits) | (uint64_t)d;
        }
        ReturnInt((int64_t)v);
        return;
    }
    size_t flen = DecimalFloatLength(t);
    char *iend;
    long long iv = strtoll(t, &iend, 10); // saturates beyond the 64-bit range
    if (flen > (size_t)(iend - t)) {
        char num[STRINGSIZE];
        memcpy(num, t, flen);
        num[flen] = 0;
        ReturnFloat(strtod(num, nullptr));
    } else {
        ReturnInt(iv);
    }
}

void fun_eval() {
    TestStackOverflow();
    unsigned char *s = getstring(ep);
    // Blanks at either end mean nothing to the expression; dropping them leaves room for the
    // "r=" that makes the tokeniser read the text as the right-hand side of an assignment.
    const unsigned char *text = s + 1;
    int len = *s;
    while (len && *text == ' ') text++, len--;
    while (len && text[len - 1] == ' ') len--;
    if (len + 2 > INPBUF_SIZE - 1) error("String too long");

    unsigned char *expr = (unsigned char *)GetTempMemory(TKNBUF_SIZE);
    {
        SavedTokeniserBuffers saved;
        inpbuf[0] = 'r';
        inpbuf[1] = '=';
        memcpy(inpbuf + 2, text, (size_t)len);
        inpbuf[len + 2] = 0;
        tokenise(1);
        // after the LET byte, "r" and the "=" byte; copied out so that the running line is back
        // in place before the expression runs, even when it raises a skipped error
        memcpy(expr, tknbuf + 3, TKNBUF_SIZE - 3);
    }

    double f = 0;
    int64_t i = 0;
    unsigned char *r = nullptr;
    int t = T_NOTYPE;
    evaluate(expr, &f, &i, &r, &t, 0);
    if (t == T_NBR) ReturnFloat(f);
    else if (t == T_INT) ReturnInt(i);
    else Mstrcpy(NewString(), r);
}

// ---- console ----

void fun_inkey() {
    int c = getConsole();
    if (c < 0) {
        NewString();
        return;
    }
    unsigned char b = (unsigned char)c;
    ReturnChars(&b, 1);
}

void fun_pos() { ReturnInt(VXCharPos); }

void fun_tab() {
    int n = getint(ep, 1, 255);
    int c = VXCharPos;
    unsigned char *s = NewString();
    if (n >= c) {
        memset(s + 1, ' ', (size_t)(n - c));
        *s = (unsigned char)(n - c);
        return;
    }
    // CR, LF and n - 1 spaces: column 255 on a new line would take 256 characters
    if (n + 1 > MAXSTRLEN) error("String too long");
    s[1] = '\r';
    s[2] = '\n';
    memset(s + 3, ' ', (size_t)(n - 1));
    *s = (unsigned char)(n + 1);
}

// ---- system values ----

void fun_errno() { ReturnInt(VXerrno); }

void fun_errmsg() {
    const char *m = VXErrMsg ? VXErrMsg : "";
    size_t n = strlen(m);
    ReturnChars((const unsigned char *)m, (int)(n > MAXSTRLEN ? MAXSTRLEN : n));
}

void fun_version() {
    char *p;
    long major = strtol(VERSION_STRING, &p, 10);
    long minor = strtol(p + 1, &p, 10);
    long patch = strtol(p + 1, &p, 10);
    ReturnFloat((double)major + (double)minor / 100 + (double)patch / 10000);
}
