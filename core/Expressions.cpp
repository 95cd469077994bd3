// Expressions.cpp - the expression evaluator: operands, precedence climbing and type conversion.
//
// It computes while it reads the tokenised text; nothing is built. getvalue reads one operand and
// the operator after it, doexpr applies a pending operator to the next operand once that operand
// has absorbed every more tightly binding operator, and evaluate drives both. Intermediate values
// live in these frames only, so a user FUNCTION may run whole statements in the middle of an
// expression (and evaluate expressions of its own) without disturbing the outer one.
#include "board/board.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "storage/Flash.h"

#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <array>
#include <cstring>
#include <utility>

double farg1, farg2, fret;
int64_t iarg1, iarg2, iret;
unsigned char *sarg1, *sarg2, *sret;
unsigned char *ep;

namespace {

// keyword bytes of tokentbl rows 61 ("+"), 62 ("-") and 63 ("Not"); the row order is fixed by the
// stored program format
constexpr uint8_t tokPLUS = C_BASETOKEN + 61;
constexpr uint8_t tokMINUS = C_BASETOKEN + 62;
constexpr uint8_t tokNOT = C_BASETOKEN + 63;

constexpr int TYPES = T_NBR | T_STR | T_INT;
constexpr int MAXNUMLEN = 30; // the longest number literal taken

// One value of any type, as it travels between getvalue, doexpr and evaluate.
using Value = s_value;

inline bool istoken(uint8_t b) { return b >= C_BASETOKEN && b - C_BASETOKEN < TokenTableSize - 1; }

// The operator byte at p (after spaces) or 0; p is moved past an operator.
inline uint8_t nextoperator(unsigned char *&p) {
    while (*p == ' ') p++;
    uint8_t b = *p;
    if (istoken(b) && (tokrow(b).type & T_OPER)) {
        p++;
        return b;
    }
    return 0;
}

inline bool isnumchar(int c) {
    return isdigitc(c) || c == '.' || c == 'E' || c == 'e' || c == '+' || c == '-';
}

// Literals converted before, by text position. An entry keeps the literal's characters and the
// one that ended it, and is used only while the text there is still the same, so it needs no
// invalidation: a position in a typed line or a rewritten program simply stops matching.
struct LiteralEntry {
    const unsigned char *pos;
    union {
        double f;
        int64_t i;
    };
    uint8_t t, sign, len; // len characters taken
    unsigned char text[13]; // those characters and the one after them
};
constexpr int LITERALCACHE = 128;
LiteralEntry literalcache[LITERALCACHE];

inline LiteralEntry &literalslot(const unsigned char *p) {
    return literalcache[PositionSlot<LITERALCACHE>(p)];
}

unsigned char *convertliteral(unsigned char *p, int sign, int signlen, Value &v);

// A decimal literal: p at its first character; `sign` is a sign that came as a keyword ('+',
// '-' or 0) and `signlen` the room it takes of the 30 characters.
// Whether the text at p is still the entry's. The comparison stops at the first difference, so
// it never reads past the end of shorter text (every kept character but the last is non-zero).
inline bool sametext(const unsigned char *p, const LiteralEntry &c) {
    for (int k = 0; k <= c.len; k++)
        if (p[k] != c.text[k]) return false;
    return true;
}

inline unsigned char *numberliteral(unsigned char *p, int sign, int signlen, Value &v) {
    // a short plain integer (the usual literal) is cheaper to convert than to look up: at most
    // 18 digits cannot overflow nor reach the 30-character cut
    if (isdigitc(*p)) {
        uint64_t u = 0;
        unsigned char *q = p;
        do u = u * 10 + (unsigned)(*q++ - '0');
        while (isdigitc(*q) && q - p < 18);
        if (!isnumchar(*q)) {
            v.t = T_INT;
            v.i = (int64_t)(sign == '-' ? 0 - u : u);
            return q;
        }
    }
    LiteralEntry &c = literalslot(p);
    if (kCaches && c.pos == p && c.sign == sign && sametext(p, c)) {
        v.t = c.t;
        if (c.t == T_NBR) v.f = c.f;
        else v.i = c.i;
        return p + c.len;
    }
    unsigned char *end = convertliteral(p, sign, signlen, v);
    size_t len = (size_t)(end - p);
    // a literal cut off at 30 characters ended for its length, not at the character after it
    if (kCaches && len < sizeof c.text && (int)len + signlen < MAXNUMLEN) {
        c.pos = p;
        c.sign = (uint8_t)sign;
        c.len = (uint8_t)len;
        c.t = (uint8_t)v.t;
        if (v.t == T_NBR) c.f = v.f;
        else c.i = v.i;
        memcpy(c.text, p, len + 1);
    }
    return end;
}

// The conversion itself. The digits are converted in place; only an out-of-range float goes
// through a copy for strtod's exact overflow result.
unsigned char *convertliteral(unsigned char *p, int sign, int signlen, Value &v) {
    unsigned char *start = p;
    int n = signlen;
    bool isfloat = false;
    while (n < MAXNUMLEN && isnumchar(*p)) {
        if (*p == '.' || *p == 'E' || *p == 'e') isfloat = true;
        p++;
        n++;
    }
    // at most one sign, as the text-to-number conversion takes it
    const unsigned char *s = start;
    bool neg = sign == '-';
    if (!sign && (*s == '+' || *s == '-')) neg = *s++ == '-';
    if (isfloat) {
        v.t = T_NBR;
        v.f = 0;
        if (s < p && (isdigitc(*s) || *s == '.')) {
            double d = 0;
            auto r = std::from_chars((const char *)s, (const char *)p, d, std::chars_format::general);
            if (r.ec == std::errc::result_out_of_range) {
                char b[MAXNUMLEN + 1];
                size_t len = (size_t)(p - s);
                memcpy(b, s, len);
                b[len] = 0;
                d = strtod(b, nullptr); // infinity or the underflowed value
            } else if (r.ec != std::errc()) {
                d = 0;
            }
            v.f = neg ? -d : d;
        }
        return p;
    }
    // a decimal integer; beyond the 64-bit range it saturates
    uint64_t limit = neg ? (uint64_t)1 << 63 : ((uint64_t)1 << 63) - 1, u = 0;
    for (; s < p && isdigitc(*s); s++) {
        unsigned d = (unsigned)(*s - '0');
        if (u > (limit - d) / 10) {
            u = limit;
            while (s < p && isdigitc(*s)) s++;
            break;
        }
        u = u * 10 + d;
    }
    v.t = T_INT;
    v.i = (int64_t)(neg ? 0 - u : u);
    return p;
}

// &H, &O and &B literals: p just after the "&".
unsigned char *basedliteral(unsigned char *p, Value &v) {
    int shift, c = toupperc(*p);
    if (c == 'H') shift = 4;
    else if (c == 'O') shift = 3;
    else if (c == 'B') shift = 1;
    else error("Type prefix");
    p++;
    uint64_t u = 0;
    for (;; p++) {
        int d, ch = toupperc(*p);
        if (isdigitc(ch)) d = ch - '0';
        else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else break;
        if (d >= (1 << shift)) break;
        u = (u << shift) | (uint64_t)d; // excess high bits are lost
    }
    v.t = T_INT;
    v.i = (int64_t)u;
    return p;
}

unsigned char *getvalue(unsigned char *p, Value &v, uint8_t &op);

// NOT, unary minus and unary plus: the next operand only, so -2^2 is (-2)^2.
unsigned char *unaryoperand(unsigned char *p, Value &v, uint8_t &op) {
    p = getvalue(p, v, op);
    if (v.t == T_STR) error("Expected a number");
    return p;
}

// Copies of program text that handlers evaluate (a built-in's argument text, the pieces of an
// argument list), with where in program memory each was copied from. Only a hint: a copy is
// evaluated from the decoded program text only when its bytes are the program's (see
// DecodedCopy), so a hint that outlived its copy does no harm.
struct CopyHint {
    const unsigned char *copy, *from;
};
constexpr int HINTS = 64; // by the copy's address: one place to look
CopyHint hints[HINTS];

inline CopyHint &hintslot(const unsigned char *copy) {
    return hints[PositionSlot<HINTS>(copy)];
}

} // namespace

const unsigned char *HintedSource(const unsigned char *p) {
    if (!kCaches) return nullptr;
    if (InProgramMemory(p)) return p;
    const CopyHint &h = hintslot(p);
    return h.copy == p ? h.from : nullptr;
}

void HintCopy(const unsigned char *copy, const unsigned char *from) {
    if (kCaches && from) hintslot(copy) = {copy, from};
}

namespace {

// Closing brackets of function calls in program memory, by position: a loop calls the same
// function from the same text again and again, and the scan over its arguments is the cost.
// Program memory holds still while a program runs; ForgetProgramPositions empties the cache.
struct BracketEntry {
    const unsigned char *pos;
    unsigned char *close;
};
constexpr int BRACKETCACHE = 64;
BracketEntry bracketcache[BRACKETCACHE];
bool bracketskept; // since the table was last cleared

inline unsigned char *closebracket(unsigned char *p) {
    if (!kCaches || !InProgramMemory(p)) return getclosebracket(p);
    uintptr_t a = (uintptr_t)p;
    BracketEntry &c = bracketcache[a & (BRACKETCACHE - 1)]; // nearby calls, different slots
    if (c.pos == p) return c.close;
    unsigned char *close = getclosebracket(p);
    c = {p, close};
    bracketskept = true;
    return close;
}

constexpr size_t FUNARG_LOCAL = 96; // bytes of argument text a call keeps on its own stack

// A built-in function: p at its keyword byte.
unsigned char *function(unsigned char *p, Value &v) {
    const s_tokentbl &row = tokrow(*p);
    int allowed = row.type & TYPES;
    unsigned char local[FUNARG_LOCAL]; // lives until the handler is done with it
    if (row.type & T_FUN) {
        unsigned char *close = closebracket(p);
        size_t len = (size_t)(close - p - 1);
        // a copy for the handler: its argument text, NUL-terminated; short text (nearly all of it)
        // goes on the stack, which spares a heap block and its release at the statement's end
        unsigned char *a = len < FUNARG_LOCAL      ? local
                           : len < STRINGSIZE ? GetTempStrMemory()
                                              : (unsigned char *)GetTempMemory((int)len + 1);
        memcpy(a, p + 1, len);
        a[len] = 0;
        HintCopy(a, HintedSource(p + 1));
        ep = a;
        p = close + 1;
    } else {
        p++;
    }
    targ = allowed;
    row.fptr();
    int t = targ;
    if ((t != T_NBR && t != T_STR && t != T_INT) || !(t & allowed)) error("Internal fault (sorry)");
    v.t = t;
    if (t == T_NBR) v.f = fret;
    else if (t == T_INT) v.i = iret;
    else v.s = sret;
    return p;
}

// The value of type t (the entry's type bits) at a, as a variable reference gives it: a string by
// its address.
inline void load(Value &v, int t, void *a) {
    v.t = t;
    if (t == T_NBR) v.f = *(double *)a;
    else if (t == T_INT) v.i = *(int64_t *)a;
    else v.s = (unsigned char *)a;
}

// A call of the user FUNCTION with table index i whose name is at p.
void callfunction(unsigned char *p, int i, Value &v) {
    unsigned char *line = CurrentLinePtr;
    double f = 0;
    int64_t n = 0;
    unsigned char *s = nullptr;
    int t = 0;
    DefinedSubFun(1, p, i, &f, &n, &s, &t);
    CurrentLinePtr = line;
    t &= TYPES;
    if (t != T_NBR && t != T_STR && t != T_INT) error("Internal fault (sorry)");
    v.t = t;
    v.f = f;
    v.i = n;
    v.s = s;
}

// A name: a user FUNCTION call, or a variable or array element.
unsigned char *named(unsigned char *p, Value &v) {
    int skip;
    if (void *a = FindVarSite(p, skip)) {
        load(v, vars()[VarIndex].type & TYPES, a);
        return p + skip;
    }
    unsigned char *q = p;
    while (isnamechar(*q)) q++;
    if (*q == '$' || *q == '%' || *q == '!') q++;
    if (*q == '(') {
        int i = FindSubFun(p, 1);
        if (i >= 0) {
            callfunction(p, i, v);
            return skipvar(p, 0);
        }
    }
    void *a = findvar(p, 0);
    load(v, vars()[VarIndex].type & TYPES, a);
    // a scalar ends at q, as skipvar would find it; brackets, a space or a long name go its way
    unsigned char *end = *q != '(' && *q != ' ' && q - p <= MAXVARLEN ? q : skipvar(p, 0);
    if (*q != '(') NoteSite(p, end); // brackets may yet be a FUNCTION's or an array's
    return end;
}

// One operand and the operator after it (0 at the end of the expression).
unsigned char *getvalue(unsigned char *p, Value &v, uint8_t &op) {
    while (*p == ' ') p++;
    uint8_t c = *p;
    if (c >= C_BASETOKEN) {
        if (c == tokNOT) {
            p = unaryoperand(p + 1, v, op);
            if (v.t == T_NBR) v.f = v.f == 0 ? 1 : 0;
            else v.i = v.i == 0 ? 1 : 0;
            return p;
        }
        if (c == tokMINUS) {
            unsigned char *q = p + 1;
            while (*q == ' ') q++;
            // a literal takes the sign itself, so that the most negative integer can be written
            if (isdigitc(*q) || *q == '.') {
                p = numberliteral(q, '-', 0, v);
                op = nextoperator(p);
                return p;
            }
            p = unaryoperand(q, v, op);
            if (v.t == T_NBR) v.f = -v.f;
            else v.i = (int64_t)(0 - (uint64_t)v.i); // wraps for the most negative integer
            return p;
        }
        if (c == tokPLUS) {
            if (isdigitc(p[1]) || p[1] == '.') {
                p = numberliteral(p + 1, '+', 1, v);
            } else {
                return unaryoperand(p + 1, v, op); // +B, +(x), +f(x): the plain value
            }
        } else if (istoken(c) && (tokrow(c).type & (T_FUN | T_FNA))) {
            p = function(p, v);
        } else {
            error("Syntax");
        }
    } else if (isdigitc(c) || c == '.' || c == '+' || c == '-') {
        p = numberliteral(p, 0, 0, v);
    } else if (isnamestart(c)) {
        p = named(p, v);
    } else if (c == '(') {
        int t = T_NOTYPE;
        p = evaluate(p + 1, &v.f, &v.i, &v.s, &t, E_NOERROR);
        v.t = t;
        while (*p == ' ') p++;
        if (*p != ')') error("No closing bracket");
        p++;
    } else if (c == '"') {
        unsigned char *q = ++p;
        while (*q && *q != '"') q++;
        size_t len = (size_t)(q - p);
        if (len > MAXSTRLEN) error("String too long");
        unsigned char *s = GetTempStrMemory();
        *s = (unsigned char)len;
        memcpy(s + 1, p, len);
        v.t = T_STR;
        v.s = s;
        p = *q ? q + 1 : q;
    } else if (c == '&') {
        p = basedliteral(p + 1, v);
    } else {
        error("Syntax");
    }
    op = nextoperator(p);
    return p;
}

// v = v op r: the operator's conversions, checks and handler. Inline in the text path's doexpr,
// where it is the work of every operator; the decoded walk calls it through ApplyOperator.
[[gnu::always_inline]] inline void applyoperator(Value &v, uint8_t op, Value r) {
    const s_tokentbl &row = tokrow(op);
    if ((v.t == T_STR) != (r.t == T_STR)) error("Incompatible types in expression");
    int accepts = row.type & TYPES, t = v.t;
    if (t != T_STR) {
        if (!(accepts & T_INT)) { // floats only
            if (v.t == T_INT) v.f = (double)v.i;
            if (r.t == T_INT) r.f = (double)r.i;
            t = T_NBR;
        } else if (!(accepts & T_NBR)) { // integers only
            if (v.t == T_NBR) v.i = FloatToInt64(v.f);
            if (r.t == T_NBR) r.i = FloatToInt64(r.f);
            t = T_INT;
        } else if (v.t != r.t) { // mixed: the integer becomes a float
            if (v.t == T_INT) v.f = (double)v.i;
            else r.f = (double)r.i;
            t = T_NBR;
        }
    }
    if (!(t & accepts)) error("Invalid operator");
    if (t == T_NBR) {
        farg1 = v.f;
        farg2 = r.f;
    } else if (t == T_INT) {
        iarg1 = v.i;
        iarg2 = r.i;
    } else {
        sarg1 = v.s;
        sarg2 = r.s;
    }
    targ = t;
    row.fptr();
    v.t = targ;
    if (v.t == T_NBR) v.f = fret;
    else if (v.t == T_INT) v.i = iret;
    else v.s = sret;
}

// Applies the pending operator `op` to the left value v and the operand at p, which first takes
// every operator that binds more tightly. On return op is the operator after what was consumed.
unsigned char *doexpr(unsigned char *p, Value &v, uint8_t &op) {
    Value r;
    uint8_t next;
    p = getvalue(p, r, next);
    while (next && tokrow(next).precedence < tokrow(op).precedence) p = doexpr(p, r, next);

    applyoperator(v, op, r);
    op = next;
    return p;
}


// ---- decoded expressions ----
//
// An expression in program memory is read the same way every time it is evaluated: its operands,
// operators and their grouping depend on the text alone (and on which names are FUNCTIONs, which
// cannot change while the program does). The first evaluation at a position decodes the text into
// a tree of nodes, kept by position; later evaluations walk the tree. The walk evaluates operands
// and applies operators in the order the text path does (a tree's post-order is precedence
// climbing's order), with the same routines for everything that can fail or has effects: findvar
// for variables, `function` for built-in functions, `named` for arrays and FUNCTION calls, the
// temporary memory for string literals, ApplyOperator for anything but plain arithmetic and
// comparisons of numbers. Text that the text path would report an error for while reading it is
// not decoded (it stays on the text path, which reports it at the same point); so is text with
// operands the decoder does not know.
//
// Nodes live in a pool outside the BASIC heap. Forgetting (program memory rewritten) drops every
// record at once; the pool itself is reused only when no decoded evaluation is under way, since
// a FUNCTION called from one may decode (and forget) while the outer walk still holds its nodes.

enum : uint8_t { N_INT, N_FLT, N_STR, N_VAR, N_FUNC, N_NAMED, N_CALL, N_MATH, N_NOT, N_NEG, N_POS, N_BIN, N_ELEM };
// the built-in functions of one argument that N_MATH works out itself, as their handlers do
enum : uint8_t { M_NONE, M_SIN, M_COS, M_TAN, M_ATN, M_EXP, M_SQR, M_LOG, M_INT, M_FIX, M_ABS, M_SGN,
                 M_LEN, M_ASC, M_CHR,
                 M_RND }; // an N_FUNC of RND, whose argument is not read: worked out by its type

uint8_t mathkind(void (*f)()) {
    return f == fun_sin ? M_SIN : f == fun_cos ? M_COS : f == fun_tan ? M_TAN : f == fun_atn ? M_ATN
         : f == fun_exp ? M_EXP : f == fun_sqr ? M_SQR : f == fun_log ? M_LOG : f == fun_int ? M_INT
         : f == fun_fix ? M_FIX : f == fun_abs ? M_ABS : f == fun_sgn ? M_SGN : f == fun_len ? M_LEN
         : f == fun_asc ? M_ASC : f == fun_chr ? M_CHR : M_NONE;
}
// what a binary node's operator is, for the arithmetic done in place
enum : uint8_t { F_OTHER, F_ADD, F_SUB, F_MUL, F_DIV, F_EXP, F_LT, F_GT, F_LE, F_GE, F_EQ, F_NE, F_AND, F_OR, F_XOR, F_MOD };

struct Node;
using Eval = void (*)(Node &, Value &); // how the node is evaluated, chosen once it is decoded

// Fields by kind; a site (N_VAR, N_ELEM) keeps level, index, deftype and epoch of its last
// resolution.
struct Node {
    Eval eval;
    uint8_t kind;
    uint8_t op;      // N_BIN: the operator byte; N_MATH: the built-in; N_VAR: the entry's type byte
                     // (see LocalSlot); N_ELEM: the array's dimensions
    uint8_t fast;    // N_BIN: the operator's kind (F_); N_ELEM: how many subscripts; N_VAR: its
                     // entry's place in the level's frame when it resolved, plus 1, or 0
    uint8_t level;   // a site: LocalIndex when it last resolved
    int16_t index;   // a site: the table entry it resolved to; N_CALL: the FUNCTION's index
    uint8_t deftype; // a site: DefaultType then
    uint8_t len;     // N_STR: the literal's length; N_VAR: the entry's type bits then
    uint32_t epoch;  // a site: VarEpoch then (0: not resolved)
    uint32_t a, b;   // operands (N_ELEM: the subscripts): nodes of the pool; N_VAR: the entry's
                     // LocalName, low half first
    union {
        double f;
        int64_t i;
        unsigned char *p; // the text the node stands for
    };
    void *value; // N_VAR: where the entry's value is (it stays there while the epoch holds);
                 // N_ELEM: the text after the reference
};

using Record = DecodedRecord;

constexpr int RECORDS = 2048;
// the pool fills what the records and the other kept tables leave (with room for their alignment)
constexpr uint32_t POOLNODES = (BOARD_DECODE_RAM_SIZE - KEPT_TABLES_RAM - 64 - RECORDS * sizeof(Record)) / sizeof(Node);
BOARD_DECODE_RAM Record records[RECORDS];
BOARD_DECODE_RAM Node pool[POOLNODES];
uint32_t poolused;
int DecodedActive; // decoded evaluations under way
bool poolstale;    // forgotten while one was: reuse the pool when none is

struct DecodeFailed {};

uint32_t newnode(uint8_t kind) {
    if (poolused >= POOLNODES) throw DecodeFailed();
    Node &n = pool[poolused];
    n = Node{};
    n.kind = kind;
    return poolused++;
}

uint8_t fastkind(uint8_t op) {
    void (*f)() = tokrow(op).fptr;
    return f == op_add ? F_ADD : f == op_subtract ? F_SUB : f == op_mul ? F_MUL : f == op_div ? F_DIV : f == op_exp ? F_EXP
         : f == op_lt ? F_LT : f == op_gt ? F_GT : f == op_lte ? F_LE : f == op_gte ? F_GE
         : f == op_equal ? F_EQ : f == op_ne ? F_NE : f == op_and ? F_AND : f == op_or ? F_OR
         : f == op_xor ? F_XOR : f == op_mod ? F_MOD : F_OTHER;
}

uint32_t constnode(const Value &v) {
    uint32_t n = newnode(v.t == T_NBR ? N_FLT : N_INT);
    if (v.t == T_NBR) pool[n].f = v.f;
    else pool[n].i = v.i;
    return n;
}

uint32_t decodeexpr(unsigned char *&p);

// An element of one or two subscripts that the look-up would evaluate in place (a plain list):
// the N_NAMED node n becomes an N_ELEM with the subscripts decoded, each of which must end where
// the look-up's scan found its comma or bracket. Anything else stays with named.
void decodeelement(uint32_t n, unsigned char *bracket, unsigned char *end) {
    int count;
    unsigned char *close = PlainSubscripts(bracket, count);
    if (!close || count > 2) return;
    uint32_t mark = poolused, kids[2] = {0, 0};
    unsigned char *a = bracket + 1;
    try {
        for (int k = 0; k < count; k++) {
            kids[k] = decodeexpr(a);
            while (*a == ' ') a++;
            if (k < count - 1 ? *a != ',' : a != close) throw DecodeFailed();
            a++;
        }
    } catch (DecodeFailed &) {
        poolused = mark;
        return;
    }
    Node &e = pool[n];
    e.kind = N_ELEM;
    e.fast = (uint8_t)count;
    e.a = kids[0];
    e.b = kids[1];
    e.value = end; // the text after the reference, for the look-up
}

// getvalue, reading instead of evaluating.
uint32_t decodeoperand(unsigned char *&p, uint8_t &op) {
    while (*p == ' ') p++;
    uint8_t c = *p;
    uint32_t n;
    Value v{}; // (set by numberliteral before use; initialised for the compiler)
    if (c >= C_BASETOKEN) {
        if (c == tokNOT || c == tokMINUS || (c == tokPLUS && !isdigitc(p[1]) && p[1] != '.')) {
            unsigned char *q = p + 1;
            if (c == tokMINUS) {
                while (*q == ' ') q++;
                if (isdigitc(*q) || *q == '.') {
                    p = numberliteral(q, '-', 0, v);
                    n = constnode(v);
                    op = nextoperator(p);
                    return n;
                }
            }
            p = q;
            uint32_t a = decodeoperand(p, op);
            n = newnode(c == tokNOT ? N_NOT : c == tokMINUS ? N_NEG : N_POS);
            pool[n].a = a;
            return n; // op is the one after the operand
        }
        if (c == tokPLUS) {
            p = numberliteral(p + 1, '+', 1, v);
            n = constnode(v);
        } else if (istoken(c) && (tokrow(c).type & (T_FUN | T_FNA))) {
            n = newnode(N_FUNC);
            pool[n].p = p;
            bool rnd = tokrow(c).fptr == fun_rnd;
            if (rnd && !(tokrow(c).type & T_FUN)) pool[n].op = M_RND;
            if (tokrow(c).type & T_FUN) {
                unsigned char *close = findclosebracket(p);
                if (!close) throw DecodeFailed();
                // (RND's argument text is copied, not read: one `function` copies on its stack)
                if (rnd && (size_t)(close - p - 1) < FUNARG_LOCAL) pool[n].op = M_RND;
                // SIN(x) and the like: the argument decoded too, when it is the whole text
                // between the brackets (so the handler would find nothing after it) and short
                // enough for `function` to copy it on the stack (a longer one takes a temporary)
                uint8_t m = (size_t)(close - p - 1) < FUNARG_LOCAL ? mathkind(tokrow(c).fptr) : (uint8_t)M_NONE;
                if (m) {
                    uint32_t mark = poolused;
                    unsigned char *q = p + 1;
                    try {
                        uint32_t a = decodeexpr(q);
                        while (*q == ' ') q++;
                        if (q == close) {
                            pool[n].kind = N_MATH;
                            pool[n].op = m;
                            pool[n].a = a;
                        } else {
                            poolused = mark;
                        }
                    } catch (DecodeFailed &) {
                        poolused = mark;
                    }
                }
                p = close + 1;
            } else {
                p++;
            }
        } else {
            throw DecodeFailed();
        }
    } else if (isdigitc(c) || c == '.' || c == '+' || c == '-') {
        p = numberliteral(p, 0, 0, v);
        n = constnode(v);
    } else if (isnamestart(c)) {
        unsigned char *q = p;
        while (isnamechar(*q)) q++;
        if (*q == '$' || *q == '%' || *q == '!') q++;
        if (q - p > MAXVARLEN) throw DecodeFailed();
        unsigned char *r = q;
        while (*r == ' ') r++;
        if (*r == '(') {
            // an array element or a FUNCTION call: the text path's own routine does it
            if (*q != '(') throw DecodeFailed(); // a space before the bracket: left as it is
            unsigned char *end = findvarend(p);
            if (!end) throw DecodeFailed();
            // A FUNCTION's call site is never a variable's (which names are FUNCTIONs holds
            // still with the program), so named's look at the variable sites always misses here.
            int f = FindSubFun(p, 1);
            n = newnode(f >= 0 ? N_CALL : N_NAMED);
            pool[n].p = p;
            pool[n].index = (int16_t)f;
            if (f < 0) decodeelement(n, q, end);
            p = end;
        } else {
            n = newnode(N_VAR);
            pool[n].p = p;
            p = q;
        }
    } else if (c == '(') {
        p++;
        n = decodeexpr(p);
        while (*p == ' ') p++;
        if (*p != ')') throw DecodeFailed();
        p++;
    } else if (c == '"') {
        unsigned char *q = ++p;
        while (*q && *q != '"') q++;
        size_t len = (size_t)(q - p);
        if (len > MAXSTRLEN) throw DecodeFailed();
        n = newnode(N_STR);
        pool[n].p = p;
        pool[n].len = (uint8_t)len;
        p = *q ? q + 1 : q;
    } else if (c == '&') {
        int b = toupperc(p[1]);
        if (b != 'H' && b != 'O' && b != 'B') throw DecodeFailed();
        p = basedliteral(p + 1, v);
        n = constnode(v);
    } else {
        throw DecodeFailed();
    }
    op = nextoperator(p);
    return n;
}

// doexpr, reading instead of evaluating.
uint32_t decodeoperation(unsigned char *&p, uint32_t left, uint8_t &op) {
    uint8_t next;
    uint32_t right = decodeoperand(p, next);
    while (next && tokrow(next).precedence < tokrow(op).precedence) right = decodeoperation(p, right, next);
    uint32_t n = newnode(N_BIN);
    pool[n].op = op;
    pool[n].fast = fastkind(op);
    pool[n].a = left;
    pool[n].b = right;
    op = next;
    return n;
}

uint32_t decodeexpr(unsigned char *&p) {
    uint8_t op;
    uint32_t n = decodeoperand(p, op);
    while (op) n = decodeoperation(p, n, op);
    return n;
}

inline int comparison(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; } // NaN: equal

// The operators worked out in place, for numbers; false leaves it to ApplyOperator (strings,
// the other operators, a division by zero and its message).
[[gnu::always_inline]] inline bool arithmetic(uint8_t f, Value &v, const Value &r) {
    if (v.t == T_INT && r.t == T_INT) {
        uint64_t a = (uint64_t)v.i, b = (uint64_t)r.i;
        switch (f) {
        case F_ADD: v.i = (int64_t)(a + b); return true;
        case F_SUB: v.i = (int64_t)(a - b); return true;
        case F_MUL: v.i = (int64_t)(a * b); return true;
        case F_DIV:
            if (r.i == 0) return false;
            v.t = T_NBR;
            v.f = (double)v.i / (double)r.i;
            return true;
        case F_LT: v.i = v.i < r.i; return true;
        case F_GT: v.i = v.i > r.i; return true;
        case F_LE: v.i = v.i <= r.i; return true;
        case F_GE: v.i = v.i >= r.i; return true;
        case F_EQ: v.i = v.i == r.i; return true;
        case F_NE: v.i = v.i != r.i; return true;
        case F_AND: v.i = (int64_t)(a & b); return true;
        case F_OR: v.i = (int64_t)(a | b); return true;
        case F_XOR: v.i = (int64_t)(a ^ b); return true;
        case F_MOD:
            if (r.i == 0) return false;
            v.i = r.i == -1 ? 0 : v.i % r.i; // as op_mod: x MOD -1 is 0
            return true;
        default: return false;
        }
    }
    if (v.t == T_STR || r.t == T_STR) return false;
    if (f == F_MOD) { // integers only: floats rounded as ApplyOperator rounds them, left first
        int64_t a = v.t == T_NBR ? FloatToInt64(v.f) : v.i, b = r.t == T_NBR ? FloatToInt64(r.f) : r.i;
        if (b == 0) return false;
        v.t = T_INT;
        v.i = b == -1 ? 0 : a % b;
        return true;
    }
    if (f >= F_AND) return false;
    double a = v.t == T_INT ? (double)v.i : v.f, b = r.t == T_INT ? (double)r.i : r.f;
    switch (f) {
    case F_ADD: v.f = a + b; break;
    case F_SUB: v.f = a - b; break;
    case F_MUL: v.f = a * b; break;
    case F_DIV:
        if (b == 0) return false;
        v.f = a / b;
        break;
    case F_EXP: v.f = FloatPower(a, b); break; // a float in it: the power of floats
    case F_LT: v.t = T_INT; v.i = comparison(a, b) < 0; return true;
    case F_GT: v.t = T_INT; v.i = comparison(a, b) > 0; return true;
    case F_LE: v.t = T_INT; v.i = comparison(a, b) <= 0; return true;
    case F_GE: v.t = T_INT; v.i = comparison(a, b) >= 0; return true;
    case F_EQ: v.t = T_INT; v.i = comparison(a, b) == 0; return true;
    case F_NE: v.t = T_INT; v.i = comparison(a, b) != 0; return true;
    default: return false;
    }
    v.t = T_NBR;
    return true;
}

// A variable site resolved again: a new call's local of the routine's level where LocalSlot finds
// it, else findvar; what the site keeps for the next time.
[[gnu::noinline]] void resolve(Node &n) {
    uint64_t name = (uint64_t)n.b << 32 | n.a;
    int local = n.deftype == DefaultType ? LocalSlot(n.index, n.op, name) : -1;
    if (local >= 0) {
        const s_vartbl &e = vars()[local];
        n.index = (int16_t)local;
        n.value = (e.type & (T_STR | T_PTR)) ? (void *)e.val.s : (void *)&e.val;
    } else {
        void *a = findvar(n.p, 0);
        const s_vartbl &e = vars()[VarIndex];
        n.index = (int16_t)VarIndex;
        n.len = e.type & TYPES;
        n.value = a;
        // a scalar of this level: what LocalSlot needs, else nothing it can match
        name = e.level != 0 && e.level == LocalIndex && e.dims[0] == 0 ? LocalName(e) : 0;
        n.a = (uint32_t)name;
        n.b = (uint32_t)(name >> 32);
        n.op = e.type;
    }
    n.epoch = VarEpoch;
    n.level = (uint8_t)LocalIndex;
    n.deftype = (uint8_t)DefaultType;
    n.fast = FramePlace(n.index); // for the same site in another call (see rebase)
}

// A variable's value, the site resolved again only when the table's layout, the level or the
// default type changed since it last was (the last moves the epoch too).
inline void variable(Node &n, Value &v) {
    if (n.epoch != VarEpoch || n.level != LocalIndex) resolve(n);
    VarIndex = n.index;
    load(v, n.len, n.value);
}

// The evaluation of each kind of node. A binary node's evaluation is made for the kinds of its
// operands, so that a constant or a variable operand is read in place.
inline void run(Node &n, Value &v) { n.eval(n, v); }

void evInt(Node &n, Value &v) {
    v.t = T_INT;
    v.i = n.i;
}

void evFlt(Node &n, Value &v) {
    v.t = T_NBR;
    v.f = n.f;
}

void evVar(Node &n, Value &v) { variable(n, v); }

enum { OP_ANY, OP_VAR, OP_INT, OP_FLT };

template <int K> inline void operand(Node &n, Value &v) {
    if constexpr (K == OP_VAR) {
        variable(n, v);
    } else if constexpr (K == OP_INT) {
        v.t = T_INT;
        v.i = n.i;
    } else if constexpr (K == OP_FLT) {
        v.t = T_NBR;
        v.f = n.f;
    } else {
        run(n, v);
    }
}

// F: one of the usual operators, worked out without a look at which, or F_NODE for the node's own.
constexpr int F_NODE = -1;
template <int L, int R, int F = F_NODE> void evBin(Node &n, Value &v) {
    operand<L>(pool[n.a], v);
    Value r;
    operand<R>(pool[n.b], r);
    if (!arithmetic(F == F_NODE ? n.fast : (uint8_t)F, v, r)) ApplyOperator(v, n.op, r);
}

void evStr(Node &n, Value &v) {
    unsigned char *s = GetTempStrMemory();
    *s = n.len;
    memcpy(s + 1, n.p, n.len);
    v.t = T_STR;
    v.s = s;
}

void evFunc(Node &n, Value &v) { function(n.p, v); }

void evNamed(Node &n, Value &v) { named(n.p, v); }

// The look-up of an element whose site is not resolved for the table as it is, and what the site
// keeps of it.
[[gnu::noinline]] void *findelement(Node &n, const int64_t *sub, int count, bool bad) {
    void *a = FindElement(n.p, sub, count, bad, (unsigned char *)n.value);
    const s_vartbl &e = vars()[VarIndex];
    if (e.dims[0] != 0) { // an array (brackets on a scalar are looked at each time)
        int ndims = 0;
        while (ndims < MAXDIM && e.dims[ndims] != 0) ndims++;
        n.op = (uint8_t)ndims;
        n.index = (int16_t)VarIndex;
        n.epoch = VarEpoch;
        n.level = (uint8_t)LocalIndex;
        n.deftype = (uint8_t)DefaultType;
    }
    return a;
}

// An element's address, as findvar finds it: the subscripts evaluated and checked as the look-up
// evaluates them, then the entry the site resolved to while the table's layout, the level and
// the default type hold, else the look-up itself.
// C: the number of subscripts when the caller knows it (0: n's own count, up to two).
template <int C> [[gnu::always_inline]] inline void *elementof(Node &n) {
    int64_t sub[2];
    bool bad = false;
    int count = C ? C : n.fast;
    for (int k = 0; k < count; k++) {
        Value r;
        run(pool[k == 0 ? n.a : n.b], r);
        int64_t x = 0;
        if (r.t == T_NBR) x = FloatToInt32(r.f);
        else if (r.t == T_INT) x = r.i;
        else bad = true;
        if (r.t != T_STR && x < OptionBase) error("Dimensions");
        sub[k] = x;
    }
    if (n.epoch == VarEpoch && n.level == LocalIndex) {
        const s_vartbl &e = vars()[n.index];
        VarIndex = n.index;
        if (bad || count != n.op) error("Array dimensions");
        int64_t at = 0, stride = 1;
        for (int k = 0; k < count; k++) {
            if (sub[k] < OptionBase || sub[k] > e.dims[k]) error("Index out of bounds");
            at += (sub[k] - OptionBase) * stride;
            stride *= e.dims[k] - OptionBase + 1;
        }
        return e.val.s + at * ((e.type & T_STR) ? e.size + 1 : 8);
    }
    return findelement(n, sub, count, bad);
}

void *element(Node &n) { return n.fast == 1 ? elementof<1>(n) : elementof<0>(n); } // one subscript: the usual

void evElem(Node &n, Value &v) { // as named reads it
    void *a = element(n);
    load(v, vars()[VarIndex].type & TYPES, a);
}

// What function and the handler do for SIN(x) and the like: the argument as the handler takes it
// (getnumber, GetNumeric, getstring or getint), the handler's checks, and the result where the
// handler leaves it.
[[gnu::always_inline]] inline void mathof(uint8_t op, Value &v) {
    switch (op) {
    case M_LEN:
    case M_ASC: // getstring
        if (v.t != T_STR) error("Expected a string");
        iret = op == M_LEN ? *v.s : *v.s ? v.s[1] : 0;
        targ = T_INT;
        v.t = T_INT;
        v.i = iret;
        return;
    case M_INT:
    case M_FIX: // GetNumeric
        if (v.t == T_STR) error("Expected a number");
        iret = v.t == T_INT ? v.i : FloatToInt64(op == M_INT ? std::floor(v.f) : std::trunc(v.f));
        targ = T_INT;
        v.t = T_INT;
        v.i = iret;
        return;
    case M_ABS:
        if (v.t == T_STR) error("Expected a number");
        if (v.t == T_INT) {
            if (v.i == INT64_MIN) error("Number too large"); // its magnitude is not a 64-bit integer
            iret = v.i < 0 ? -v.i : v.i;
            targ = T_INT;
            v.i = iret;
            return;
        }
        FloatToInt64(v.f); // the range check of an integer request
        fret = std::fabs(v.f);
        targ = T_NBR;
        v.f = fret;
        return;
    case M_CHR: { // getint(ep, 0, 255)
        if (v.t == T_STR) error("Expected a number");
        int64_t i = v.t == T_INT ? v.i : FloatToInt64(v.f);
        if (i < 0 || i > 255) error("% is invalid (valid is % to %)", i, 0, 255);
        unsigned char *s = GetTempStrMemory();
        s[0] = 1;
        s[1] = (unsigned char)i;
        sret = s;
        targ = T_STR;
        v.t = T_STR;
        v.s = s;
        return;
    }
    default:
        break;
    }
    if (v.t == T_STR) error("Expected a number");
    double f = v.t == T_INT ? (double)v.i : v.f;
    if (op == M_SGN) {
        iret = f > 0 ? 1 : f < 0 ? -1 : 0;
        targ = T_INT;
        v.t = T_INT;
        v.i = iret;
        return;
    }
    switch (op) {
    case M_SIN: f = std::sin(f); break;
    case M_COS: f = std::cos(f); break;
    case M_TAN: f = std::tan(f); break;
    case M_ATN: f = std::atan(f); break;
    case M_EXP: f = std::exp(f); break;
    case M_SQR:
        if (f < 0) error("Negative argument");
        f = std::sqrt(f);
        break;
    default:
        if (f == 0) error("Divide by zero");
        if (f < 0) error("Negative argument");
        f = std::log(f);
        break;
    }
    fret = f;
    targ = T_NBR;
    v.t = T_NBR;
    v.f = f;
}

template <int K> void evMath(Node &n, Value &v) {
    operand<K>(pool[n.a], v);
    mathof(n.op, v);
}

void evCall(Node &n, Value &v) { callfunction(n.p, n.index, v); } // as named calls a FUNCTION

void evNot(Node &n, Value &v) {
    run(pool[n.a], v);
    if (v.t == T_STR) error("Expected a number");
    if (v.t == T_NBR) v.f = v.f == 0 ? 1 : 0;
    else v.i = v.i == 0 ? 1 : 0;
}

void evNeg(Node &n, Value &v) {
    run(pool[n.a], v);
    if (v.t == T_STR) error("Expected a number");
    if (v.t == T_NBR) v.f = -v.f;
    else v.i = (int64_t)(0 - (uint64_t)v.i);
}

void evPos(Node &n, Value &v) {
    run(pool[n.a], v);
    if (v.t == T_STR) error("Expected a number");
}

// ---- numbers worked out by type ----
//
// An expression of numbers, variables and elements of numbers, the arithmetic operators and the
// numeric built-ins has, once its sites are resolved, a type for every node: the one the walk
// above would give it, which depends on nothing but the types of the variables. Its record's
// root keeps when that was found (the table's epoch, the level and the default type, as a site
// keeps them); while they hold, every site in it holds too (nothing in such an expression can
// make, clear or move a variable), and the expression is worked out by those types without a
// value's type being looked at: the same operations in the same order, VarIndex left as each
// variable leaves it, the same routines (element, the built-ins' own code, the conversions) and,
// for a division by zero, the operator's own error. A node's type is kept in len (a variable's
// is its entry's type there already).
//
// The root's index says what is known: nothing yet, that the types hold for its epoch, level and
// default type, or that the expression has none (a string, a call, a site that does not resolve
// to one entry). The types are worked out at an expression's second walk under one epoch, level
// and default type, and given up for one that meets a new one at every walk (a recursive
// FUNCTION's, whose every call is a new epoch).
// (TYPES_KEPT and TYPES_NEVER are no table index and no SUB or FUNCTION's, which the other kinds
// keep there.)
enum : int16_t { TYPES_KEPT = INT16_MIN, TYPES_NEVER = INT16_MIN + 1, TYPES_UNKNOWN = 0 };

inline bool sitecurrent(const Node &n) {
    return n.epoch == VarEpoch && n.level == (uint8_t)LocalIndex;
}

inline bool typedroot(const Node &n) {
    return n.kind == N_BIN || n.kind == N_MATH || n.kind == N_NEG || n.kind == N_NOT || n.kind == N_POS;
}

inline bool isrnd(const Node &n) { return n.kind == N_FUNC && n.op == M_RND; }

// A typed node's own evaluation, kept in its value field (unused by these kinds): NumF for a node
// of type T_NBR, NumI for one of T_INT.
using NumF = TypedF;
using NumI = TypedI;

// How an operand is read: a variable, a constant, a node with its own evaluation, an element.
enum { K_FV, K_IV, K_FC, K_IC, K_FN, K_IN, K_E, KINDS };

int operandkindof(const Node &c) {
    switch (c.kind) {
    case N_VAR: return c.len == T_NBR ? K_FV : K_IV;
    case N_FLT: return K_FC;
    case N_INT: return K_IC;
    case N_ELEM: return K_E;
    default: return c.len == T_NBR ? K_FN : K_IN;
    }
}

// A variable site's value, as its walk leaves VarIndex: where the entry it resolved to holds it;
// for an entry of the level's frame, in the entry at the same place of the frame as it is now,
// which is that entry while the site's key holds and, in another call whose frame has the shape
// the expression was typed for (see rebase), the one findvar finds there.
[[gnu::always_inline]] inline const void *sitevalue(const Node &c) {
    if (c.fast) {
        int i = FrameEntry(c.fast);
        VarIndex = i;
        return &vars()[i].val;
    }
    VarIndex = c.index;
    return c.value;
}

template <int K> [[gnu::always_inline]] inline double getF(const Node &c) {
    if constexpr (K == K_FV) {
        return *(const double *)sitevalue(c);
    } else if constexpr (K == K_IV) {
        return (double)*(const int64_t *)sitevalue(c);
    } else if constexpr (K == K_FC) {
        return c.f;
    } else if constexpr (K == K_IC) {
        return (double)c.i;
    } else if constexpr (K == K_FN) {
        return ((NumF)c.value)(&c);
    } else if constexpr (K == K_IN) {
        return (double)((NumI)c.value)(&c);
    } else {
        const void *a = element(const_cast<Node &>(c));
        return c.len == T_NBR ? *(const double *)a : (double)*(const int64_t *)a;
    }
}

// An operand of type T_INT (K_IV, K_IC, K_IN or K_E).
template <int K> [[gnu::always_inline]] inline int64_t getI(const Node &c) {
    if constexpr (K == K_IV) {
        return *(const int64_t *)sitevalue(c);
    } else if constexpr (K == K_IC) {
        return c.i;
    } else if constexpr (K == K_IN) {
        return ((NumI)c.value)(&c);
    } else {
        return *(const int64_t *)element(const_cast<Node &>(c));
    }
}

// An operand of either type, as a value (for the built-ins and the rarer operators).
void operandvalue(const Node &c, Value &v) {
    if (c.len == T_NBR) {
        v.t = T_NBR;
        switch (operandkindof(c)) {
        case K_FV: v.f = getF<K_FV>(c); break;
        case K_FC: v.f = getF<K_FC>(c); break;
        case K_FN: v.f = getF<K_FN>(c); break;
        default: v.f = getF<K_E>(c); break;
        }
    } else {
        v.t = T_INT;
        switch (operandkindof(c)) {
        case K_IV: v.i = getI<K_IV>(c); break;
        case K_IC: v.i = getI<K_IC>(c); break;
        case K_IN: v.i = getI<K_IN>(c); break;
        default: v.i = getI<K_E>(c); break;
        }
    }
}

[[gnu::noinline]] void mathcall(uint8_t op, Value &v) { mathof(op, v); }

// A division (or MOD) by zero: the operator's own report, from the operands' values.
inline Value number(uint8_t t, double f, int64_t i) {
    Value v{};
    v.t = t;
    if (t == T_NBR) v.f = f;
    else v.i = i;
    return v;
}
[[gnu::noinline, gnu::cold]] Value divisionbyzero(const Node &n, Value l, Value r) {
    applyoperator(l, n.op, r);
    return l;
}
[[gnu::noinline, gnu::cold]] double zerodivF(const Node &n, uint8_t lt, double a, uint8_t rt, double b) {
    Value q = divisionbyzero(n, number(lt, a, (int64_t)a), number(rt, b, (int64_t)b));
    return q.t == T_INT ? (double)q.i : q.f;
}
[[gnu::noinline, gnu::cold]] int64_t zerodivI(const Node &n, uint8_t lt, double fa, int64_t a, uint8_t rt, double fb,
                                             int64_t b) {
    Value q = divisionbyzero(n, number(lt, fa, a), number(rt, fb, b));
    return q.t == T_NBR ? FloatToInt64(q.f) : q.i;
}

// + - * of type T_NBR, the operator made with the function.
template <int L, int R, int F> double binF(const void *np) {
    const Node &n = *(const Node *)np;
    double a = getF<L>(pool[n.a]), b = getF<R>(pool[n.b]);
    if constexpr (F == F_ADD) return a + b;
    else if constexpr (F == F_SUB) return a - b;
    else return a * b;
}

// / and ^.
template <int L, int R> double divF(const void *np) {
    const Node &n = *(const Node *)np;
    const Node &l = pool[n.a], &r = pool[n.b];
    double a = getF<L>(l), b = getF<R>(r);
    if (n.fast == F_EXP) return FloatPower(a, b);
    if (b == 0) [[unlikely]]
        return zerodivF(n, l.len, a, r.len, b);
    return a / b;
}

// The arithmetic, logic and MOD of two integers (their comparisons: cmpI).
template <int L, int R> int64_t binI(const void *np) {
    const Node &n = *(const Node *)np;
    const Node &l = pool[n.a], &r = pool[n.b];
    int64_t x = getI<L>(l), y = getI<R>(r);
    uint64_t a = (uint64_t)x, b = (uint64_t)y;
    switch (n.fast) {
    case F_ADD: return (int64_t)(a + b);
    case F_SUB: return (int64_t)(a - b);
    case F_MUL: return (int64_t)(a * b);
    case F_AND: return (int64_t)(a & b);
    case F_OR: return (int64_t)(a | b);
    case F_XOR: return (int64_t)(a ^ b);
    default: // F_MOD
        if (y == 0) [[unlikely]]
            return zerodivI(n, T_INT, 0, x, T_INT, 0, y);
        return y == -1 ? 0 : x % y; // as op_mod: x MOD -1 is 0
    }
}

// A comparison's result for each order of its operands, without a branch on the operator: bit
// 0 of its row for equal (or unordered), bit 1 for less, bit 2 for greater.
constexpr uint8_t ORDERS[F_NE - F_LT + 1] = {
    0b010, // F_LT
    0b100, // F_GT
    0b011, // F_LE
    0b101, // F_GE
    0b001, // F_EQ
    0b110, // F_NE
};
[[gnu::always_inline]] inline int64_t ordered(uint8_t f, bool less, bool greater) {
    return ORDERS[f - F_LT] >> ((int)less | (int)greater << 1) & 1;
}

// A comparison with a float in it.
// (As comparison() orders them: NaN is equal to everything.)
template <int L, int R> int64_t cmpF(const void *np) {
    const Node &n = *(const Node *)np;
    double a = getF<L>(pool[n.a]), b = getF<R>(pool[n.b]);
    return ordered(n.fast, a < b, a > b);
}

// A comparison of two integers.
template <int L, int R> int64_t cmpI(const void *np) {
    const Node &n = *(const Node *)np;
    int64_t x = getI<L>(pool[n.a]), y = getI<R>(pool[n.b]);
    return ordered(n.fast, x < y, x > y);
}

// MOD with a float in it: both operands first, then each rounded, the left first.
template <int K> [[gnu::always_inline]] inline int64_t rounded(const Node &c, double f, int64_t i) {
    if constexpr (K == K_FV || K == K_FC || K == K_FN) return FloatToInt64(f);
    else if constexpr (K == K_E) return c.len == T_NBR ? FloatToInt64(f) : i;
    else return i;
}
template <int K> [[gnu::always_inline]] inline void either(const Node &c, double &f, int64_t &i) {
    if constexpr (K == K_FV || K == K_FC || K == K_FN) {
        f = getF<K>(c);
    } else if constexpr (K == K_E) {
        const void *a = element(const_cast<Node &>(c));
        if (c.len == T_NBR) f = *(const double *)a;
        else i = *(const int64_t *)a;
    } else {
        i = getI<K>(c);
    }
}
// Whether rounded<K> takes FloatToInt64's usual path (no range error to raise).
template <int K> [[gnu::always_inline]] inline bool roundsplainly(const Node &c, double f) {
    bool fl = K == K_FV || K == K_FC || K == K_FN || (K == K_E && c.len == T_NBR);
    return !fl || (f > -4611686018427387904.0 && f < 4611686018427387904.0);
}
// A MOD with an operand out of the integers' range or a zero divisor: the errors, in their order.
[[gnu::noinline]] int64_t modcareful(const Node &n, uint8_t lt, double fa, int64_t ia, uint8_t rt, double fb,
                                     int64_t ib) {
    int64_t x = lt == T_NBR ? FloatToInt64(fa) : ia, y = rt == T_NBR ? FloatToInt64(fb) : ib;
    if (y == 0) return zerodivI(n, lt, fa, ia, rt, fb, ib);
    return y == -1 ? 0 : x % y;
}
template <int L, int R> int64_t modF(const void *np) {
    const Node &n = *(const Node *)np;
    const Node &l = pool[n.a], &r = pool[n.b];
    double fa = 0, fb = 0;
    int64_t ia = 0, ib = 0;
    either<L>(l, fa, ia);
    either<R>(r, fb, ib);
    // the usual case in line, with nothing kept across a call; the rest out of line
    if (roundsplainly<L>(l, fa) && roundsplainly<R>(r, fb)) [[likely]] {
        int64_t x = rounded<L>(l, fa, ia), y = rounded<R>(r, fb, ib);
        if (y != 0) [[likely]]
            return y == -1 ? 0 : x % y;
    }
    return modcareful(n, l.len, fa, ia, r.len, fb, ib);
}

// A node of one operand (N_NEG, N_NOT, N_POS, N_MATH): its operand as a value, then what the node
// does with it, as evNeg, evNot, evPos and mathof do.
template <uint8_t K> inline void unaryof(const Node &n, Value &v) {
    operandvalue(pool[n.a], v);
    if constexpr (K == N_NEG) {
        if (v.t == T_NBR) v.f = -v.f;
        else v.i = (int64_t)(0 - (uint64_t)v.i);
    } else if constexpr (K == N_NOT) {
        if (v.t == T_NBR) v.f = v.f == 0 ? 1 : 0;
        else v.i = v.i == 0 ? 1 : 0;
    } else if constexpr (K == N_MATH) {
        mathcall(n.op, v);
    }
}
template <uint8_t K> double unaryF(const void *np) {
    Value v;
    unaryof<K>(*(const Node *)np, v);
    return v.f;
}
template <uint8_t K> int64_t unaryI(const void *np) {
    Value v;
    unaryof<K>(*(const Node *)np, v);
    return v.i;
}

// RND, as `function` calls its handler: the argument is not read.
double rndF(const void *) {
    fun_rnd();
    return fret;
}

// LEN and ASC of a string variable, as mathof works them out.
int64_t lenI(const void *np) {
    const Node &c = pool[((const Node *)np)->a];
    VarIndex = c.index;
    iret = *(const unsigned char *)c.value;
    targ = T_INT;
    return iret;
}
int64_t ascI(const void *np) {
    const Node &c = pool[((const Node *)np)->a];
    VarIndex = c.index;
    const unsigned char *s = (const unsigned char *)c.value;
    iret = *s ? s[1] : 0;
    targ = T_INT;
    return iret;
}

// SIN(x) and the like, and INT and FIX, as mathof works them out for a number.
template <int M, int K> double mathFn(const void *np) {
    const Node &n = *(const Node *)np;
    double f = getF<K>(pool[n.a]);
    if constexpr (M == M_SIN) f = std::sin(f);
    else if constexpr (M == M_COS) f = std::cos(f);
    else if constexpr (M == M_TAN) f = std::tan(f);
    else if constexpr (M == M_ATN) f = std::atan(f);
    else if constexpr (M == M_EXP) f = std::exp(f);
    else if constexpr (M == M_SQR) {
        if (f < 0) error("Negative argument");
        f = std::sqrt(f);
    } else {
        if (f == 0) error("Divide by zero");
        if (f < 0) error("Negative argument");
        f = std::log(f);
    }
    fret = f;
    targ = T_NBR;
    return f;
}
template <int M, int K> int64_t mathIn(const void *np) {
    const Node &n = *(const Node *)np;
    const Node &c = pool[n.a];
    int64_t i;
    if constexpr (K == K_IV || K == K_IC || K == K_IN) {
        i = getI<K>(c);
    } else if constexpr (K == K_E) {
        const void *a = element(const_cast<Node &>(c));
        i = c.len == T_INT ? *(const int64_t *)a : FloatToInt64(M == M_INT ? std::floor(*(const double *)a) : std::trunc(*(const double *)a));
    } else {
        double f = getF<K>(c);
        i = FloatToInt64(M == M_INT ? std::floor(f) : std::trunc(f));
    }
    iret = i;
    targ = T_INT;
    return i;
}
template <int M, int K> struct MakeMathF { static constexpr NumF fn = mathFn<M + M_SIN, K>; };
template <int M, int K> struct MakeMathI { static constexpr NumI fn = mathIn<M + M_INT, K>; };

template <class Fn, template <int, int> class Make, size_t... I>
constexpr std::array<Fn, sizeof...(I)> kindtable(std::index_sequence<I...>) {
    return {Make<(int)(I / KINDS), (int)(I % KINDS)>::fn...};
}
template <int L, int R> struct MakeAddF { static constexpr NumF fn = binF<L, R, F_ADD>; };
template <int L, int R> struct MakeSubF { static constexpr NumF fn = binF<L, R, F_SUB>; };
template <int L, int R> struct MakeMulF { static constexpr NumF fn = binF<L, R, F_MUL>; };
template <int L, int R> struct MakeDivF { static constexpr NumF fn = divF<L, R>; };
template <int L, int R> struct MakeCmpF { static constexpr NumI fn = cmpF<L, R>; };
template <int L, int R> struct MakeModF { static constexpr NumI fn = modF<L, R>; };
// binI for two operands of type T_INT (K_IV, K_IC, K_IN or K_E); null for any other pair,
// which is never chosen.
constexpr bool intoperand(int k) { return k == K_IV || k == K_IC || k == K_IN || k == K_E; }
template <int L, int R> struct MakeBinI {
    static constexpr NumI fn = intoperand(L) && intoperand(R) ? binI<intoperand(L) ? L : K_IC, intoperand(R) ? R : K_IC>
                                                              : nullptr;
};
template <int L, int R> struct MakeCmpI {
    static constexpr NumI fn = intoperand(L) && intoperand(R) ? cmpI<intoperand(L) ? L : K_IC, intoperand(R) ? R : K_IC>
                                                              : nullptr;
};
constexpr auto addFs = kindtable<NumF, MakeAddF>(std::make_index_sequence<KINDS * KINDS>{});
constexpr auto subFs = kindtable<NumF, MakeSubF>(std::make_index_sequence<KINDS * KINDS>{});
constexpr auto mulFs = kindtable<NumF, MakeMulF>(std::make_index_sequence<KINDS * KINDS>{});
constexpr auto divFs = kindtable<NumF, MakeDivF>(std::make_index_sequence<KINDS * KINDS>{});
constexpr auto cmpFs = kindtable<NumI, MakeCmpF>(std::make_index_sequence<KINDS * KINDS>{});
constexpr auto modFs = kindtable<NumI, MakeModF>(std::make_index_sequence<KINDS * KINDS>{});
constexpr auto mathFs = kindtable<NumF, MakeMathF>(std::make_index_sequence<(M_LOG - M_SIN + 1) * KINDS>{});
constexpr auto mathIs = kindtable<NumI, MakeMathI>(std::make_index_sequence<2 * KINDS>{});
constexpr auto binIs = kindtable<NumI, MakeBinI>(std::make_index_sequence<KINDS * KINDS>{});
constexpr auto cmpIs = kindtable<NumI, MakeCmpI>(std::make_index_sequence<KINDS * KINDS>{});

// The node's type (T_INT or T_NBR) noted in it and its operands, with each node's own evaluation
// chosen; 0 where there is none.
uint8_t settypes(Node &n) {
    uint8_t t;
    switch (n.kind) {
    case N_INT: t = T_INT; break;
    case N_FLT: t = T_NBR; break;
    case N_VAR: return sitecurrent(n) && (n.len == T_INT || n.len == T_NBR) ? n.len : 0;
    case N_ELEM: {
        if (!sitecurrent(n)) return 0;
        for (int k = 0; k < n.fast; k++)
            if (!settypes(pool[k == 0 ? n.a : n.b])) return 0;
        t = vars()[n.index].type & TYPES;
        if (t != T_INT && t != T_NBR) return 0;
        break;
    }
    case N_NEG:
    case N_NOT:
    case N_POS: {
        if (!(t = settypes(pool[n.a]))) return 0;
        bool f = t == T_NBR;
        n.value = n.kind == N_NEG ? (f ? (void *)unaryF<N_NEG> : (void *)unaryI<N_NEG>)
                : n.kind == N_NOT ? (f ? (void *)unaryF<N_NOT> : (void *)unaryI<N_NOT>)
                                  : (f ? (void *)unaryF<N_POS> : (void *)unaryI<N_POS>);
        break;
    }
    case N_FUNC: // RND, an operand (its text stays in p): the handler's own work, which takes
                 // nothing from its argument
        if (n.op != M_RND) return 0;
        t = T_NBR;
        n.value = (void *)rndF;
        break;
    case N_MATH: {
        const Node &c = pool[n.a];
        if ((n.op == M_LEN || n.op == M_ASC) && c.kind == N_VAR) { // of a string variable
            if (!sitecurrent(c) || c.len != T_STR) return 0;
            t = T_INT;
            n.value = n.op == M_LEN ? (void *)lenI : (void *)ascI;
            break;
        }
        uint8_t a = settypes(pool[n.a]);
        if (!a) return 0;
        switch (n.op) {
        case M_SIN: case M_COS: case M_TAN: case M_ATN: case M_EXP: case M_SQR: case M_LOG: t = T_NBR; break;
        case M_INT: case M_FIX: case M_SGN: t = T_INT; break;
        case M_ABS: t = a; break;
        default: return 0; // strings
        }
        int k = operandkindof(pool[n.a]);
        n.value = n.op >= M_SIN && n.op <= M_LOG ? (void *)mathFs[(n.op - M_SIN) * KINDS + k]
                : n.op == M_INT || n.op == M_FIX ? (void *)mathIs[(n.op - M_INT) * KINDS + k]
                : t == T_NBR                     ? (void *)unaryF<N_MATH> : (void *)unaryI<N_MATH>;
        break;
    }
    case N_BIN: {
        uint8_t l = settypes(pool[n.a]);
        if (!l) return 0;
        uint8_t r = settypes(pool[n.b]);
        if (!r) return 0;
        bool ints = l == T_INT && r == T_INT;
        int k = operandkindof(pool[n.a]) * KINDS + operandkindof(pool[n.b]);
        switch (n.fast) {
        case F_ADD: case F_SUB: case F_MUL:
            t = ints ? T_INT : T_NBR;
            n.value = ints ? (void *)binIs[k]
                    : (void *)(n.fast == F_ADD ? addFs[k] : n.fast == F_SUB ? subFs[k] : mulFs[k]);
            break;
        case F_DIV:
            t = T_NBR;
            n.value = (void *)divFs[k];
            break;
        case F_EXP: // of integers: an integer or, for a negative power, a fraction
            if (ints) return 0;
            t = T_NBR;
            n.value = (void *)divFs[k];
            break;
        case F_LT: case F_GT: case F_LE: case F_GE: case F_EQ: case F_NE:
            t = T_INT;
            n.value = ints ? (void *)cmpIs[k] : (void *)cmpFs[k];
            break;
        case F_MOD:
            t = T_INT;
            n.value = ints ? (void *)binIs[k] : (void *)modFs[k];
            break;
        case F_AND: case F_OR: case F_XOR:
            if (!ints) return 0;
            t = T_INT;
            n.value = (void *)binIs[k];
            break;
        default: return 0;
        }
        if (!n.value) return 0;
        break;
    }
    default: return 0;
    }
    n.len = t;
    return t;
}

int operandkind(const Node &n) {
    return n.kind == N_VAR ? OP_VAR : n.kind == N_INT ? OP_INT : n.kind == N_FLT ? OP_FLT : OP_ANY;
}

template <int L, int R> Eval opfor(uint8_t f) {
    switch (f) {
    case F_ADD: return evBin<L, R, F_ADD>;
    case F_SUB: return evBin<L, R, F_SUB>;
    case F_MUL: return evBin<L, R, F_MUL>;
    case F_DIV: return evBin<L, R, F_DIV>;
    case F_LT: return evBin<L, R, F_LT>;
    case F_GT: return evBin<L, R, F_GT>;
    case F_LE: return evBin<L, R, F_LE>;
    case F_GE: return evBin<L, R, F_GE>;
    case F_EQ: return evBin<L, R, F_EQ>;
    case F_NE: return evBin<L, R, F_NE>;
    case F_EXP: return evBin<L, R, F_EXP>;
    case F_MOD: return evBin<L, R, F_MOD>;
    case F_AND: return evBin<L, R, F_AND>;
    case F_OR: return evBin<L, R, F_OR>;
    default: return evBin<L, R>;
    }
}

// A binary node's evaluation: for a variable or any operand on the left, one made for its operator
// too; for a constant on the left (rarer), one for the operand kinds only.
template <int L> Eval binfor(int r, uint8_t f) {
    if constexpr (L == OP_VAR || L == OP_ANY) {
        switch (r) {
        case OP_VAR: return opfor<L, OP_VAR>(f);
        case OP_INT: return opfor<L, OP_INT>(f);
        case OP_FLT: return opfor<L, OP_FLT>(f);
        default: return opfor<L, OP_ANY>(f);
        }
    }
    switch (r) {
    case OP_VAR: return evBin<L, OP_VAR>;
    case OP_INT: return evBin<L, OP_INT>;
    case OP_FLT: return evBin<L, OP_FLT>;
    default: return evBin<L, OP_ANY>;
    }
}

Eval evalfor(const Node &n) {
    switch (n.kind) {
    case N_INT: return evInt;
    case N_FLT: return evFlt;
    case N_VAR: return evVar;
    case N_STR: return evStr;
    case N_FUNC: return evFunc;
    case N_NAMED: return evNamed;
    case N_CALL: return evCall;
    case N_ELEM: return evElem;
    case N_MATH: return pool[n.a].kind == N_VAR ? evMath<OP_VAR> : evMath<OP_ANY>;
    case N_NOT: return evNot;
    case N_NEG: return evNeg;
    case N_POS: return evPos;
    default: {
        int r = operandkind(pool[n.b]);
        switch (operandkind(pool[n.a])) {
        case OP_VAR: return binfor<OP_VAR>(r, n.fast);
        case OP_INT: return binfor<OP_INT>(r, n.fast);
        case OP_FLT: return binfor<OP_FLT>(r, n.fast);
        default: return binfor<OP_ANY>(r, n.fast);
        }
    }
    }
}

// The evaluations of the nodes decoded from mark on.
void choose(uint32_t mark) {
    for (uint32_t k = mark; k < poolused; k++) {
        pool[k].eval = evalfor(pool[k]);
        if (typedroot(pool[k])) pool[k].i = 0; // (a built-in's text is not needed any more)
    }
}

inline uint32_t recordslot(const unsigned char *p) {
    return PositionSlot<RECORDS>(p);
}

const Record *DecodeAt(unsigned char *p);

// Every record forgotten at once: a new generation (the records cleared when the count comes
// round), and a new epoch for the keys of what was found in them.
void newgeneration() {
    if (DecodeGen == 0 || ++DecodeGen == 0) {
        memset(records, 0, sizeof records);
        DecodeGen = 1;
    }
    TableChanged();
}

// The record of the expression at p, decoding it on first sight; null for text that stays on
// the text path (or when p is not in program memory).
inline const Record *DecodedAt(unsigned char *p) {
    if (!InProgramMemory(p)) return nullptr;
    const Record &r = records[recordslot(p)];
    if (r.pos == p && r.gen == DecodeGen) return r.root >= 0 ? &r : nullptr;
    return DecodeAt(p);
}

[[gnu::noinline]] const Record *DecodeAt(unsigned char *p) {
    if (DecodeGen == 0) return nullptr;
    uint32_t h = recordslot(p);
    for (int k = 0; k < 4; k++) {
        const Record &r = records[(h + k) & (RECORDS - 1)];
        if (r.pos == p && r.gen == DecodeGen) return r.root >= 0 ? &r : nullptr;
    }
    if (DecodedActive == 0 && (poolstale || poolused > POOLNODES - 256)) {
        // every record goes with its nodes
        poolused = 0;
        poolstale = false;
        newgeneration();
    }
    if (poolstale) return nullptr; // nodes of forgotten records are still in use
    Record *slot = &records[h];
    for (int k = 0; k < 4; k++) {
        Record &r = records[(h + k) & (RECORDS - 1)];
        if (r.gen != DecodeGen) {
            slot = &r;
            break;
        }
    }
    uint32_t mark = poolused;
    unsigned char *q = p;
    int32_t root;
    try {
        root = (int32_t)decodeexpr(q);
        choose(mark);
    } catch (DecodeFailed &) {
        poolused = mark;
        if (mark >= POOLNODES - 256) return nullptr; // no room: not a verdict on the text
        root = -1;
    }
    *slot = {p, q, skipspace(q), DecodeGen, root};
    return root >= 0 ? slot : nullptr;
}

// The record for an expression in a copy of program text, when a hint names the copy's origin
// and the copy holds the same bytes as far as the expression reads (its trailing blanks may have
// been cut), followed by something that is not an operator either; end is then where the
// expression ends in the copy.
[[gnu::noinline]] const Record *DecodedCopy(unsigned char *p, unsigned char *&end) {
    const CopyHint &h = hintslot(p);
    const unsigned char *from = h.from;
    if (h.copy != p || !InProgramMemory(from)) return nullptr;
    const Record *d = DecodedAt((unsigned char *)from);
    if (!d) return nullptr;
    const unsigned char *e = d->end;
    while (e > from && e[-1] == ' ') e--;
    size_t n = (size_t)(e - from), full = (size_t)(d->end - from);
    for (size_t k = 0; k < n; k++) // stops at the copy's end, which is no byte of the expression
        if (p[k] != from[k]) return nullptr;
    unsigned char *c = p + n;
    while (*c == ' ') c++;
    if (*c) {
        // not the copy's end: then the same bytes up to and with the one that ended the
        // expression in the program, which decides where its last operand ends
        for (size_t k = n; k <= full; k++)
            if (p[k] != from[k]) return nullptr;
        c = p + full;
    }
    end = c;
    return d;
}

struct ActiveWalk {
    ActiveWalk() { DecodedActive++; }
    ~ActiveWalk() { DecodedActive--; }
};

// A typed node's value, by its own evaluation.
[[gnu::always_inline]] inline void runtyped(const Node &n, Value &v) {
    if (n.len == T_NBR) {
        v.f = ((NumF)n.value)(&n);
        v.t = T_NBR;
    } else {
        v.i = ((NumI)n.value)(&n);
        v.t = T_INT;
    }
}

// The epoch, level and default type a node's types are found under.
inline void notekey(Node &n) {
    n.epoch = VarEpoch;
    n.level = (uint8_t)LocalIndex;
    n.deftype = (uint8_t)DefaultType;
}

// A typed root's i field (unused by these kinds otherwise): in its low half the walks counted
// under new keys (see notetypes), in its high half the shape of the frame all its sites were in
// when its types were found, or 0.
inline uint32_t roottries(const Node &r) { return (uint32_t)(uint64_t)r.i; }
inline uint32_t rootshape(const Node &r) { return (uint32_t)((uint64_t)r.i >> 32); }
inline void setroot(Node &r, uint32_t shape, uint32_t tries) { r.i = (int64_t)((uint64_t)shape << 32 | tries); }

// The shape of the level's frame when every site under n resolved now to an entry of it
// (numbers written out alone: UINT32_MAX), else 0.
uint32_t sitesframe(const Node &n) {
    switch (n.kind) {
    case N_INT:
    case N_FLT: return UINT32_MAX;
    case N_FUNC: return isrnd(n) ? UINT32_MAX : 0; // RND reads no variable
    case N_VAR: return n.fast && sitecurrent(n) ? FrameShape[LocalIndex] : 0;
    case N_NEG:
    case N_NOT:
    case N_POS:
    case N_MATH: return sitesframe(pool[n.a]);
    case N_BIN: {
        uint32_t a = sitesframe(pool[n.a]), b = a ? sitesframe(pool[n.b]) : 0;
        return a < b ? a : b; // 0 when either is; the frame's shape, unless both are numbers alone
    }
    default: return 0;
    }
}

inline uint32_t frameof(const Node &r) {
    uint32_t s = sitesframe(r);
    return s == UINT32_MAX ? 0 : s;
}

// A typed root met under a new epoch or level: when its types were found for a frame of the
// shape the level's frame has now, under the same default type, its sites are this frame's
// entries and its types hold. A routine's recursion meets its expressions at another depth at
// every call.
inline bool rebase(Node &r) {
    uint32_t shape = rootshape(r);
    if (!shape || shape != FrameShape[LocalIndex] || r.deftype != DefaultType) return false;
    notekey(r); // its sites read the frame's entries (see sitevalue)
    return true;
}

// Whether a typed root's types hold now: under the key they were found with, or rebased.
inline bool typesheld(Node &r) { return r.index == TYPES_KEPT && (sitecurrent(r) || rebase(r)); }

// A part of numbers in an expression that has no types as a whole (a string's, say CHR$(65 + I
// MOD 26)): the part's root is evaluated by its types while its epoch, level and default type
// hold; the first time they do not, it goes back to its own evaluation for good.
void evTyped(Node &n, Value &v) {
    if (typesheld(n)) [[likely]]
        return runtyped(n, v);
    n.index = TYPES_NEVER;
    n.eval = evalfor(n);
    n.eval(n, v);
}

// The largest parts of numbers under n (of an operator or more) made evaluated by their types.
void typeparts(Node &n) {
    uint32_t kids[2] = {n.a, n.b};
    int count = n.kind == N_BIN ? 2 : n.kind == N_ELEM ? n.fast
              : n.kind == N_MATH || n.kind == N_NOT || n.kind == N_NEG || n.kind == N_POS ? 1 : 0;
    for (int k = 0; k < count; k++) {
        Node &c = pool[kids[k]];
        if (typedroot(c) && settypes(c)) {
            notekey(c);
            c.index = TYPES_KEPT;
            setroot(c, frameof(c), 0);
            c.eval = evTyped;
        } else {
            typeparts(c);
        }
    }
}

// After an expression's walk by its nodes: its types worked out when this was its second walk
// under one epoch, level and default type, else the epoch, level and default type noted. One
// that meets a new one at every walk (as in a recursive FUNCTION) is given up after so many: its
// i field (unused by these kinds) counts them.
constexpr uint32_t TYPES_TRIES = 16;
[[gnu::noinline]] void notetypes(Node &r) {
    if (sitecurrent(r)) {
        r.index = settypes(r) ? TYPES_KEPT : TYPES_NEVER;
        setroot(r, r.index == TYPES_KEPT ? frameof(r) : 0, 0);
        if (r.index == TYPES_NEVER) typeparts(r);
        return;
    }
    uint32_t tries = roottries(r) + 1;
    if (tries > TYPES_TRIES) {
        r.index = TYPES_NEVER;
        return;
    }
    // Under another epoch or level than at its last walk, as a routine's new call meets it: when
    // all its sites are in the level's frame, its types found now hold in any call whose frame
    // has this one's shape (see rebase).
    uint32_t shape = frameof(r);
    bool typed = shape && settypes(r);
    notekey(r);
    r.index = typed ? TYPES_KEPT : TYPES_UNKNOWN;
    setroot(r, typed ? shape : 0, tries);
}

// The record's expression evaluated: by its types while they hold, else by its nodes' own
// evaluations (its nodes stay while it runs, whatever it decodes).
inline void walk(const Record *d, Value &v) {
    Node &r = pool[d->root];
    if (typesheld(r)) [[likely]]
        return runtyped(r, v);
    // its sites are resolved again (an error may stop that part way): its types are found again
    // after the walk, not taken from before it
    if (r.index == TYPES_KEPT) r.index = TYPES_UNKNOWN;
    {
        ActiveWalk active;
        run(pool[d->root], v);
    }
    Node &n = pool[d->root];
    if (n.index != TYPES_NEVER && typedroot(n)) notetypes(n);
}

} // namespace

const unsigned char *DecodedEnd(unsigned char *p) {
    const Record *d = kCaches ? DecodedAt(p) : nullptr;
    return d ? d->stop : nullptr;
}

void *DecodedElement(unsigned char *p, const unsigned char *eq, int32_t &node, uint32_t &gen) {
    if (!kCaches || DecodeGen == 0) return nullptr;
    if (gen != DecodeGen) { // decoded once for each generation of the records, if it can be
        gen = DecodeGen;
        node = -1;
        if (poolstale || poolused > POOLNODES - 256 || !InProgramMemory(p)) return nullptr;
        uint32_t mark = poolused;
        unsigned char *q = p;
        try {
            uint8_t op;
            uint32_t n = decodeoperand(q, op);
            // an element, and then the '=' the assignment found (which the operand's reading passed)
            if (pool[n].kind != N_ELEM || op != tokenEQUAL || q != eq + 1) throw DecodeFailed();
            choose(mark);
            node = (int32_t)n;
        } catch (DecodeFailed &) {
            poolused = mark;
            return nullptr;
        }
    }
    if (node < 0) return nullptr;
    ActiveWalk active;
    return element(pool[node]);
}

namespace {
// The record for position p, kept from now on, when it ends as `ends` wants (the kept one is
// not p's any more, or there is none yet).
template <class Ends> inline const Record *findrecord(unsigned char *p, const void *&kept, Ends ends) {
    const Record *d = kCaches ? DecodedAt(p) : nullptr;
    if (!d || !ends(d->stop)) return nullptr;
    kept = d;
    return d;
}
} // namespace

// 0 until the records are first cleared: their memory may hold anything before that
uint32_t DecodeGen;

void WalkDecoded(const DecodedRecord *d, s_value &v) { walk(d, v); }

namespace {
double constantF(const void *np) { return ((const Node *)np)->f; }
int64_t constantI(const void *np) { return ((const Node *)np)->i; }
double variableF(const void *np) { return getF<K_FV>(*(const Node *)np); }
int64_t variableI(const void *np) { return getI<K_IV>(*(const Node *)np); }
} // namespace

namespace {
// Whether a record's root r is worked out by its types now: 1 (a number written out, RND alone, a
// numeric variable alone whose site holds, a typed expression that holds), 0 not now, -1 never.
inline int typedstate(Node &r) {
    if (r.kind == N_INT || r.kind == N_FLT || isrnd(r)) return 1;
    if (r.kind == N_VAR) return !sitecurrent(r) ? 0 : r.len == T_NBR || r.len == T_INT ? 1 : -1;
    if (r.index == TYPES_NEVER || !typedroot(r)) return -1;
    return typesheld(r) ? 1 : 0;
}
} // namespace

int TypedNumberOf(const void *kept, const unsigned char *p, TypedNumber &t) {
    if (!KeptRecordHolds(kept, p)) return 0;
    Node &r = pool[((const Record *)kept)->root];
    if (int state = typedstate(r); state != 1) return state;
    t.node = &r;
    t.shape = 0;
    t.place = 0;
    if (r.kind == N_INT || r.kind == N_FLT) { // a number written out: its own value
        if (r.kind == N_FLT) t.f = constantF;
        else t.i = constantI;
        t.type = r.kind == N_FLT ? T_NBR : T_INT;
    } else if (isrnd(r)) { // RND alone: its handler
        t.f = rndF;
        t.type = T_NBR;
    } else if (r.kind == N_VAR) { // a variable alone: read where its site, resolved now, keeps it
        if (r.len == T_NBR) t.f = variableF;
        else t.i = variableI;
        t.type = r.len;
        t.shape = r.fast ? FrameShape[LocalIndex] : 0;
        t.place = r.fast;
    } else {
        if (r.len == T_NBR) t.f = (NumF)r.value;
        else t.i = (NumI)r.value;
        t.type = r.len;
        t.shape = rootshape(r);
    }
    return 1;
}

bool DecodedTypedNow(const void *kept, const unsigned char *p) {
    return KeptRecordHolds(kept, p) && typedstate(pool[((const Record *)kept)->root]) == 1;
}

bool TypedNumberHolds(const TypedNumber &t) {
    Node &n = *(Node *)const_cast<void *>(t.node);
    if (isrnd(n)) return true;
    switch (n.kind) {
    case N_INT:
    case N_FLT: return true;
    case N_VAR: // a variable alone: the same place in a frame of the same shape (see sitevalue)
        return t.shape && t.shape == FrameShape[LocalIndex] && n.fast && n.fast == t.place &&
               n.deftype == DefaultType;
    default: // the root, still typed as t says (its types are found again when its key changes)
        return n.len == t.type && n.value == (t.type == T_NBR ? (void *)t.f : (void *)t.i) && typesheld(n);
    }
}


bool EvaluateToEndFind(unsigned char *p, const void *&kept, s_value &v) {
    const Record *d = findrecord(p, kept, [](const unsigned char *e) { return !*e || *e == '\''; });
    if (!d) return false;
    walk(d, v);
    return true;
}

bool EvaluateDecodedFind(unsigned char *p, const unsigned char *stop, const void *&kept, s_value &v) {
    const Record *d = findrecord(p, kept, [stop](const unsigned char *e) { return e == stop; });
    if (!d) return false;
    walk(d, v);
    return true;
}

void ForgetDecoded() {
    newgeneration();
    if (DecodedActive == 0) poolused = 0;
    else poolstale = true;
}

void ApplyOperator(Value &v, uint8_t op, Value r) { applyoperator(v, op, r); }

unsigned char *evaluate(unsigned char *p, double *fa, int64_t *ia, unsigned char **sa, int *ta, int flags) {
    Value v;
    unsigned char *copyend = nullptr;
    const Record *d = kCaches ? DecodedAt(p) : nullptr;
    if (kCaches && !d && !InProgramMemory(p) && hintslot(p).copy == p)
        d = DecodedCopy(p, copyend); // a copy of program text
    if (d) {
        p = copyend ? copyend : d->end; // the record may be replaced meanwhile, its nodes are not
        walk(d, v);
    } else {
        uint8_t op;
        p = getvalue(p, v, op);
        while (op) p = doexpr(p, v, op);
    }

    int want = *ta;
    if ((want & (T_NBR | T_INT)) && v.t == T_STR) error("Expected a number");
    if ((want & T_STR) && v.t != T_STR) error("Expected a string");
    // the result's own output, and the requested one converted
    if (v.t == T_NBR) {
        if (fa) *fa = v.f;
        if ((want & T_INT) && ia) *ia = FloatToInt64(v.f);
    } else if (v.t == T_INT) {
        if (ia) *ia = v.i;
        if ((want & T_NBR) && fa) *fa = (double)v.i;
    } else if (sa) {
        *sa = v.s;
    }
    *ta = v.t;
    if (!(flags & E_NOERROR)) {
        while (*p == ' ') p++;
        if (*p && *p != ',' && *p != ')' && *p != '\'') error("Expression syntax");
    }
    return p;
}

void *DoExpression(unsigned char *p, int *t) {
    // the documented exception to re-entrancy: the result lives here until the next call
    static double f;
    static int64_t i;
    static unsigned char *s;
    double rf = 0;
    int64_t ri = 0;
    unsigned char *rs = nullptr;
    evaluate(p, &rf, &ri, &rs, t, 0);
    if (*t & T_NBR) {
        f = rf;
        return &f;
    }
    if (*t & T_INT) {
        i = ri;
        return &i;
    }
    if (*t & T_STR) {
        s = rs;
        return s;
    }
    error("Internal fault (sorry)");
}

namespace {
// A number from a decoded expression of program memory that ends where evaluate's check would let
// it end: false (nothing evaluated) for anything else, which evaluate then does.
inline bool decodednumber(unsigned char *p, int flags, Value &v) {
    const Record *d = kCaches ? DecodedAt(p) : nullptr;
    if (!d) return false;
    uint8_t c = *d->stop;
    if (!(flags & E_NOERROR) && c && c != ',' && c != ')' && c != '\'') return false;
    walk(d, v);
    if (v.t == T_STR) error("Expected a number");
    return true;
}
} // namespace

double getnumber(unsigned char *p, int flags) {
    Value v;
    if (decodednumber(p, flags, v)) return v.t == T_NBR ? v.f : (double)v.i;
    double f = 0;
    int64_t i = 0;
    int t = T_NBR;
    evaluate(p, &f, &i, nullptr, &t, flags);
    return f;
}

int64_t getinteger(unsigned char *p, int flags) {
    Value v;
    if (decodednumber(p, flags, v)) return v.t == T_NBR ? FloatToInt64(v.f) : v.i;
    double f = 0;
    int64_t i = 0;
    int t = T_INT;
    evaluate(p, &f, &i, nullptr, &t, flags);
    return i;
}

int getint(unsigned char *p, int min, int max) {
    int64_t i = getinteger(p);
    if (i < min || i > max) error("% is invalid (valid is % to %)", i, min, max);
    return (int)i;
}

unsigned char *getstring(unsigned char *p) {
    unsigned char *s = nullptr;
    int t = T_STR;
    evaluate(p, nullptr, nullptr, &s, &t, 0);
    return s;
}

char *getCstring(unsigned char *p) {
    unsigned char *s = getstring(p);
    char *c = (char *)GetTempStrMemory();
    memcpy(c, s + 1, *s);
    c[*s] = 0;
    return c;
}

void ForgetBracketPositions() {
    if (!bracketskept) return;
    memset(bracketcache, 0, sizeof bracketcache);
    bracketskept = false;
}
