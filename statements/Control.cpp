// Control.cpp - decisions and jumps: IF, ELSEIF, ELSE, SELECT CASE, GOTO, GOSUB, RETURN, ON, END.
//
// Everything works by setting nextstmt. Block statements find their partners by walking the
// program forward with GetNextCommand each time they run; nothing is prepared in advance.
#include "board/board.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "core/Sites.h"
#include "storage/Flash.h"
#include "timing/Timers.h"

#include <climits>
#include <cstring>

namespace {

// The zero byte that ends the statement at p.
unsigned char *stmtend(unsigned char *p) {
    while (*p) p++;
    return p;
}

// p at an opening quote; returns the position past the closing one.
unsigned char *skipstring(unsigned char *p) {
    p++;
    while (*p && *p != '"') p++;
    return *p ? p + 1 : p;
}

// The line number of a jump target that is a plain number (up to 9 digits, which fit an int,
// then the target's end), or -1: the usual target, which needs no evaluation.
int plainnumber(const unsigned char *p) {
    while (*p == ' ') p++;
    const unsigned char *q = p;
    int line = 0;
    while (isdigitc(*q) && q - p < 9) line = line * 10 + (*q++ - '0');
    if (q == p || isdigitc(*q)) return -1;
    while (*q == ' ') q++;
    return *q == 0 || *q == ',' || *q == ')' || *q == '\'' ? line : -1;
}

// A jump target: a label, or an expression giving a line number.
unsigned char *jumptarget(unsigned char *p) {
    p = skipspace(p);
    if (isnamestart(*p)) return findlabel(p);
    int line = plainnumber(p);
    if (line >= 0) return findline(line, 1);
    int64_t n = getinteger(p);
    // numbers beyond int are no line either; findline reports them as such
    if (n < INT_MIN) n = INT_MIN;
    if (n > INT_MAX) n = INT_MAX;
    return findline((int)n, 1);
}

// ---- IF ----

constexpr int IFPIECES = 20;

struct IfParts {
    unsigned char buf[MAKEARGS_BUFSIZE(IFPIECES)];
    unsigned char *argv[IFPIECES + 1];
    int argc;
    bool gotoform;
    unsigned char *sep; // the THEN or GOTO byte in the text when the quick split knows it
};

inline bool issep(const IfParts &s, int i, uint8_t b) {
    return i < s.argc && s.argv[i][0] == b && s.argv[i][1] == 0;
}

// Past the bracket group, call or string at p in an IF's text, as the general split takes it.
// Null for a string without its closing quote, which the general split reports.
inline unsigned char *skipgroup(unsigned char *p) {
    if (*p == '"') {
        unsigned char *q = p + 1;
        while (*q && *q != '"') q++;
        return *q ? q + 1 : nullptr;
    }
    return getclosebracket(p) + 1;
}

// Copies text p..e without its trailing blanks as the next piece.
inline unsigned char *addpiece(IfParts &s, unsigned char *op, unsigned char *p, unsigned char *e) {
    while (e > p && e[-1] == ' ') e--;
    s.argv[s.argc++] = op;
    size_t n = (size_t)(e - p);
    memcpy(op, p, n);
    op[n] = 0;
    return op + n + 1;
}

inline unsigned char *addsep(IfParts &s, unsigned char *op, uint8_t b) {
    s.argv[s.argc++] = op;
    op[0] = b;
    op[1] = 0;
    return op + 2;
}

// The usual forms, `cond THEN rest` and `cond GOTO rest` with no ELSE and nothing unusual, split
// without the general machinery into the pieces it would give. Anything else - a second THEN or
// ELSE or GOTO, an empty condition, a string or bracket right after THEN, an unclosed string -
// returns false with nothing changed, and the general split decides, errors included. A bracket
// left open raises the error the general split would raise at the same point.
//
// What the scans found for an IF in program memory is kept by its position (program memory holds
// still until ForgetProgramPositions): the same text splits the same way.
struct QuickSplit {
    const unsigned char *text;
    unsigned char *cond, *sep, *rest, *end;
    bool bracket;
    bool sought;           // with brackets: findbyte's separator has been looked for
    unsigned char *target; // the line a plain line number after THEN or GOTO found, once found
    unsigned char *found;  // findbyte's separator (null: none), once sought
    const void *condexpr;  // the condition's decoded form (see EvaluateDecodedKept)
    uint8_t form;          // what follows the condition (IF_): the text decides it
    // a condition worked out by its types: the statement's own handler (IfTyped) uses it while
    // key holds; never: the condition has no types
    bool never;
    TypedKey key;
    TypedNumber typed;
};
// A kept IF's form: a block IF, a nested IF after THEN (the general path's), a jump (GOTO, or
// a line number after THEN), or a statement after THEN.
enum : uint8_t { IF_BLOCK, IF_NESTED, IF_JUMP, IF_STATEMENT };
constexpr int QUICKSPLITS = IF_SPLITS; // two ways to a slot: a program's IFs in a loop rarely share one
static_assert(sizeof(QuickSplit) <= IF_SPLIT_BYTES);
BOARD_DECODE_RAM QuickSplit quicksplits[QUICKSPLITS];
// Whether the IF splits, the jumps and the block ends hold anything since they were last cleared.
bool ifskept;
inline QuickSplit &quicksplitslot(const unsigned char *text) { return TwoWaySlot(quicksplits, text); }

inline void quickpieces(IfParts &s, const QuickSplit &q) {
    s.argc = 0;
    unsigned char *op = addpiece(s, s.buf, q.cond, q.sep);
    op = addsep(s, op, *q.sep);
    if (q.end > q.rest) addpiece(s, op, q.rest, q.end);
    s.gotoform = *q.sep == tokenGOTO;
    s.sep = q.bracket ? nullptr : q.sep;
}

bool quicksplit(unsigned char *text, IfParts &s) {
    bool keep = kCaches && InProgramMemory(text);
    QuickSplit *kept = keep ? &quicksplitslot(text) : nullptr;
    if (kept && kept->text == text) {
        quickpieces(s, *kept);
        return true;
    }
    unsigned char *p = text;
    while (*p == ' ') p++;
    unsigned char *cond = p, *sep = nullptr;
    bool bracket = false; // findbyte, which ignores brackets, would then need asking
    const uint8_t thentk = tokenTHEN, elsetk = tokenELSE, gototk = tokenGOTO;
    for (;;) {
        uint8_t c = *p;
        if (c < C_BASETOKEN) { // most bytes: names, digits, blanks
            if (c == 0 || c == '\'') return false;
            if (c == '"') {
                if (!(p = skipgroup(p))) return false;
            } else if (c == '(') {
                bracket = true;
                p = skipgroup(p);
            } else {
                p++;
            }
        } else if (c == thentk || c == gototk) {
            sep = p;
            break;
        } else if (c == elsetk) {
            return false;
        } else if (isfuntoken(c)) {
            bracket = true;
            p = skipgroup(p);
        } else {
            p++;
        }
    }
    if (sep == cond) return false;
    bool gotoform = *sep == tokenGOTO;
    p = sep + 1;
    while (*p == ' ') p++;
    unsigned char *rest = p;
    if (!gotoform && *p && *p != '\'') {
        // the statement keyword after THEN is a single byte of any value
        if (*p == '(' || *p == '"') return false;
        p++;
    }
    for (;;) {
        uint8_t c = *p;
        if (c < C_BASETOKEN) {
            if (c == 0 || c == '\'') break;
            if (c == '"' || c == '(') {
                if (!(p = skipgroup(p))) return false;
            } else {
                p++;
            }
        } else if (c == thentk || c == elsetk || (gotoform && c == gototk)) {
            return false;
        } else if (isfuntoken(c)) {
            p = skipgroup(p);
        } else {
            p++;
        }
    }
    if (p - text >= STRINGSIZE) return false; // within the buffer without counting
    uint8_t form = p <= rest ? IF_BLOCK
                 : gotoform || isdigitc(*rest) ? IF_JUMP
                 : *rest == cmdIF ? IF_NESTED : IF_STATEMENT;
    QuickSplit q = {text, cond, sep, rest, p, bracket, false, nullptr, nullptr, nullptr, form, false, {}, {}};
    quickpieces(s, q);
    if (kept) {
        *kept = q;
        ifskept = true;
    }
    return true;
}

} // namespace

namespace {
void ForgetBlockEnds();
}

// GOTO's and GOSUB's targets, by the position of the text naming them: a label or a plain line
// number in program memory names the same line while program memory and the search's start are
// what they were. Failed searches are never kept (their errors repeat).
struct JumpSite {
    const unsigned char *text;
    const unsigned char *start; // SearchStart() then
    unsigned char *target;
};
constexpr int JUMPSITES = 64;
JumpSite jumpsites[JUMPSITES];

void ForgetIfPositions() { // and the jumps'
    if (!ifskept) return;
    memset(quicksplits, 0, sizeof quicksplits);
    memset(jumpsites, 0, sizeof jumpsites);
    ForgetBlockEnds();
    ifskept = false;
}

namespace {

// Splits an IF or ELSEIF at THEN and ELSE, or failing that at GOTO and ELSE.
void splitif(unsigned char *text, IfParts &s) {
    if (quicksplit(text, s)) return;
    s.sep = nullptr;
    const char thenelse[] = {(char)tokenTHEN, (char)tokenELSE, 0};
    makeargs_sized(&text, IFPIECES, s.buf, sizeof s.buf, s.argv, &s.argc, thenelse);
    s.gotoform = false;
    if (issep(s, 1, tokenTHEN)) return;
    const char gotoelse[] = {(char)tokenGOTO, (char)tokenELSE, 0};
    makeargs_sized(&text, IFPIECES, s.buf, sizeof s.buf, s.argv, &s.argc, gotoelse);
    if (!issep(s, 1, tokenGOTO)) error("IF without THEN");
    s.gotoform = true;
}

// The first byte b of the statement text p outside string literals, or null.
unsigned char *findbyte(unsigned char *p, uint8_t b) {
    while (*p) {
        if (*p == '"') p = skipstring(p);
        else if (*p == b) return p;
        else p++;
    }
    return nullptr;
}

// Whether the IF statement at p opens a block: a THEN followed only by blanks or a comment. The
// byte after each THEN is a statement keyword and may have the THEN byte's value, so it is passed.
bool opensblock(unsigned char *p) {
    p++;
    while ((p = findbyte(p, tokenTHEN))) {
        unsigned char *q = skipspace(p + 1);
        if (*q == 0 || *q == '\'') return true;
        p = q + 1;
    }
    return false;
}

// Block searches that ended without evaluating anything (no ELSEIF met on the way), by where
// they began in program memory: the same text ends them at the same place. Failed searches are
// not kept, so their errors come again.
struct BlockEnd {
    const unsigned char *from;
    unsigned char *to;
    bool toendif; // which of the two searches
};
constexpr int BLOCKENDS = 64;
BlockEnd blockends[BLOCKENDS];

void ForgetBlockEnds() { memset(blockends, 0, sizeof blockends); }

inline BlockEnd &blockend(const unsigned char *p) {
    return blockends[PositionSlot<BLOCKENDS>(p)];
}

inline bool keptblockend(unsigned char *p, bool toendif) {
    if (!kCaches) return false;
    const BlockEnd &b = blockend(p);
    if (b.from != p || b.toendif != toendif) return false;
    nextstmt = b.to;
    return true;
}

inline void keepblockend(unsigned char *from, bool toendif) {
    if (kCaches && InProgramMemory(from)) {
        blockend(from) = {from, nextstmt, toendif};
        ifskept = true;
    }
}

// The search of a true block that met its ELSE or ELSEIF: on to the matching ENDIF.
void toendif(unsigned char *p) {
    if (keptblockend(p, true)) return;
    unsigned char *from = p;
    int count = 1;
    for (;;) {
        p = GetNextCommand(p, nullptr, "No matching ENDIF");
        if (*p == cmdIF) {
            if (opensblock(p)) count++;
        } else if (*p == cmdENDIF || *p == cmdEND_IF) {
            if (--count == 0) {
                nextstmt = stmtend(p);
                keepblockend(from, true);
                return;
            }
        }
    }
}

// The search of a false block IF: to its ELSE, to an ELSEIF whose condition holds, or to ENDIF.
void falseblock(unsigned char *p) {
    if (keptblockend(p, false)) return;
    unsigned char *from = p;
    bool evaluated = false; // an ELSEIF's condition was: the search is not kept
    unsigned char *ifline = CurrentLinePtr, *line = CurrentLinePtr;
    int count = 1;
    for (;;) {
        p = GetNextCommand(p, &line, "No matching ENDIF");
        uint8_t c = *p;
        if (c == cmdIF) {
            if (opensblock(p)) count++;
        } else if (c == cmdENDIF || c == cmdEND_IF) {
            if (--count == 0) break;
        } else if (count == 1 && c == cmdELSE) {
            break;
        } else if (count == 1 && (c == cmdELSEIF || c == cmdELSE_IF)) {
            CurrentLinePtr = line; // the clause's errors name its own line
            evaluated = true;
            unsigned char *q = skipspace(p + 1);
            if (*q == 0) error("Syntax");
            IfParts s;
            splitif(q, s);
            if (s.argc > 2) error("Unexpected text");
            if (getnumber(s.argv[0]) != 0) break;
            CurrentLinePtr = ifline; // the search's own errors name the IF
        }
    }
    nextstmt = stmtend(p);
    if (!evaluated) keepblockend(from, false);
}

// ---- SELECT CASE ----

using Value = s_value;

inline bool isoperator(uint8_t b) {
    return b >= C_BASETOKEN && b - C_BASETOKEN < TokenTableSize - 1 && (tokrow(b).type & T_OPER);
}

// The operators that also stand in front of a value: a CASE item starting with one is a value.
inline bool isunary(uint8_t b) {
    static const uint8_t minus = (uint8_t)GetTokenValue("-"), plus = (uint8_t)GetTokenValue("+"),
                         notop = (uint8_t)GetTokenValue("Not");
    return b == minus || b == plus || b == notop;
}


// The end of the right operand of an operator of precedence prec at p: the first operator outside
// brackets that binds as loosely or looser (not one in front of a value), a comma, or the end.
unsigned char *operandend(unsigned char *p, int prec) {
    bool expectvalue = true;
    for (;;) {
        uint8_t c = *p;
        if (c == 0 || c == '\'' || c == ',' || c == ')') return p;
        if (c == ' ') {
            p++;
        } else if (c == '"') {
            p = skipstring(p);
            expectvalue = false;
        } else if (c == '(' || isfuntoken(c)) {
            p = getclosebracket(p) + 1;
            expectvalue = false;
        } else if (isoperator(c)) {
            if (!expectvalue && tokrow(c).precedence >= prec) return p;
            p++;
            expectvalue = true;
        } else {
            p++;
            expectvalue = false;
        }
    }
}

// CASE IS: selector op expression, evaluated with the usual precedence, the selector standing
// as the left operand. Returns the text after the comparison through p.
bool istest(const Value &sel, uint8_t op, unsigned char *&p) {
    Value v = sel;
    for (;;) {
        unsigned char *end = operandend(p, tokrow(op).precedence);
        unsigned char piece[STRINGSIZE * 2];
        size_t len = (size_t)(end - p);
        if (len >= sizeof piece) error("Syntax");
        memcpy(piece, p, len);
        piece[len] = 0;
        Value r{};
        r.t = T_NOTYPE;
        unsigned char *q = evaluate(piece, &r.f, &r.i, &r.s, &r.t, E_NOERROR);
        ApplyOperator(v, op, r);
        q = skipspace(q);
        if (*q) { // the operand stopped short (at TO, for example): the caller judges the rest
            p += q - piece;
            break;
        }
        p = end;
        if (!isoperator(*p)) break;
        op = *p++;
    }
    if (v.t != T_INT) error("Syntax 1");
    return v.i != 0;
}

// One CASE list against the selector.
bool casematches(const Value &sel, unsigned char *p) {
    for (;;) {
        p = skipspace(p);
        bool match;
        uint8_t op = 0;
        if (toupperc(p[0]) == 'I' && toupperc(p[1]) == 'S' && !isnamechar(p[2])) {
            p = skipspace(p + 2);
            if (!isoperator(*p)) error("Syntax");
            op = *p++;
        } else if (isoperator(*p) && !isunary(*p)) {
            op = *p++;
        }
        if (op) {
            match = istest(sel, op, p);
        } else {
            Value lo{}, hi{};
            lo.t = sel.t;
            p = skipspace(evaluate(p, &lo.f, &lo.i, &lo.s, &lo.t, E_NOERROR));
            bool range = *p == tokenTO;
            if (range) {
                hi.t = sel.t;
                p = skipspace(evaluate(p + 1, &hi.f, &hi.i, &hi.s, &hi.t, E_NOERROR));
            }
            if (sel.t == T_STR) {
                match = range ? Mstrcmp(lo.s, sel.s) <= 0 && Mstrcmp(sel.s, hi.s) <= 0
                              : Mstrcmp(lo.s, sel.s) == 0;
            } else if (sel.t == T_INT) {
                match = range ? lo.i <= sel.i && sel.i <= hi.i : lo.i == sel.i;
            } else {
                match = range ? lo.f <= sel.f && sel.f <= hi.f : lo.f == sel.f;
            }
        }
        if (match) return true;
        p = skipspace(p);
        if (*p != ',') {
            checkend(p);
            return false;
        }
        p++;
    }
}

// From a CASE body on to the END SELECT of its SELECT.
void toendselect(unsigned char *p) {
    int count = 1;
    for (;;) {
        p = GetNextCommand(p, nullptr, "No matching END SELECT");
        if (*p == cmdSELECT_CASE) {
            count++;
        } else if (*p == cmdEND_SELECT && --count == 0) {
            nextstmt = stmtend(p);
            return;
        }
    }
}

// ---- ON ----

void onerror(unsigned char *p) {
    unsigned char *q;
    if ((q = checkstring(p, "ABORT"))) {
        checkend(q);
        OptionErrorAbort = 0;
        return;
    }
    VXerrno = 0;
    VXErrMsg = "";
    if ((q = checkstring(p, "CLEAR"))) {
        checkend(q);
    } else if ((q = checkstring(p, "IGNORE"))) {
        checkend(q);
        OptionErrorAbort = -1;
    } else if ((q = checkstring(p, "SKIP"))) {
        q = skipspace(q);
        // the engine counts this statement too, hence the one more
        OptionErrorAbort = (*q == 0 || *q == '\'') ? 2 : getint(q, 1, 10000) + 1;
    } else {
        error("Syntax");
    }
}

// jumptarget for a GOTO's or GOSUB's text, from the jump's site noted in the engine's way (slot)
// when it names a label or a plain line number: looking those up evaluates nothing.
unsigned char *keptjump(unsigned char *text, void **slot) {
    if (!slot) return jumptarget(text);
    unsigned char *start = SearchStart();
    JumpSite *k = (JumpSite *)*slot;
    if (k && k->text == text && k->start == start) return k->target;
    unsigned char *p = skipspace(text);
    if (!isnamestart(*p) && plainnumber(p) < 0) return jumptarget(text);
    unsigned char *target = jumptarget(text);
    JumpSite &j = jumpsites[PositionSlot<JUMPSITES>(text)];
    j = {text, start, target};
    ifskept = true;
    *slot = &j;
    return target;
}

// A GOSUB's frame, to a target found.
void entergosub(unsigned char *target) {
    PushFrame(nextstmt, CurrentLinePtr, LocalIndex + 1);
    // locals still at the routine's level were left by one that an error abandoned
    ClearVars(LocalIndex + 1);
    LocalIndex++;
    nextstmt = target;
}

// GOSUB to a target: the target is found first, so a missing one leaves no frame behind.
void gosub(unsigned char *targettext, void **slot = nullptr) {
    if (gosubindex >= MAXGOSUB) error("Too many nested GOSUB");
    entergosub(keptjump(targettext, slot));
}

} // namespace

namespace {

// A single-line IF whose condition failed: what follows THEN on the line is passed over.
void SkipRestOfLine() {
    unsigned char *p = nextstmt;
    while (!(p[0] == 0 && (p[1] == 0 || p[1] == T_NEWLINE))) p++;
    nextstmt = p;
}

// An IF in program memory that the quick split has taken before, run from what it kept, without
// copying its pieces: the condition from its decoded form, a jump from the text after THEN (the
// same text as the piece, but for trailing blanks, which nothing reads). False, with nothing
// done, where the general path has to decide: a nested IF, a condition that is not decoded.
void IfTyped();

// After a kept IF by the general path: when the statement is the engine's (its slot, as the
// statement began, holds this split), its form is one IfTyped knows (a jump's line known, and
// with brackets for findbyte its separator found) and its condition is now worked out by its
// types, the engine calls IfTyped for it from now on.
inline void KeepTyped(QuickSplit &kept, const unsigned char *text, void **slot) {
    if (kept.never || !slot || *slot != &kept || kept.text != text) return;
    // with brackets: the separator findbyte found once (a block's is not needed)
    if (kept.bracket && kept.form != IF_BLOCK && (!kept.sought || !kept.found)) return;
    if (kept.form == IF_JUMP && !kept.target) return;
    int kind = TypedNumberOf(kept.condexpr, kept.cond, kept.typed);
    if (kind < 0) kept.never = true;
    if (kind <= 0) return;
    kept.key.note();
    KeepStatementHandler(slot, IfTyped);
}

bool KeptIf() {
    unsigned char *text = cmdline;
    void **slot = StatementSite;
    QuickSplit *k = NotedSite<QuickSplit, quicksplitslot>(slot, text);
    if (!k || k->text != text) [[unlikely]]
        return false;
    QuickSplit &kept = *k;
    // what is read after the condition, read before it: a FUNCTION in it may split other IFs
    // into this slot
    uint8_t form = kept.form;
    if (form == IF_NESTED) return false;
    unsigned char *sep = kept.sep, *rest = kept.rest, *target = kept.target;
    bool bracket = kept.bracket;
    s_value v;
    if (!EvaluateDecodedKept(kept.cond, sep, kept.condexpr, v)) return false;
    if (v.t == T_STR) error("Expected a number");
    bool cond = v.t == T_NBR ? v.f != 0 : v.i != 0;
    if (form == IF_BLOCK) {
        if (!cond) falseblock(nextstmt);
        KeepTyped(kept, text, slot);
        return true;
    }
    bool gotoform = *sep == tokenGOTO;
    if (bracket) [[unlikely]] { // the text holds still: what findbyte finds in it once, it finds every time
        if (kept.text == text && kept.sought) {
            sep = kept.found;
        } else {
            sep = findbyte(cmdline, gotoform ? tokenGOTO : tokenTHEN);
            if (kept.text == text) {
                kept.found = sep;
                kept.sought = true;
            }
        }
        if (!sep) error("IF without THEN");
    }
    if (cond) {
        if (form == IF_JUMP) {
            if (target && kept.text == text && kept.target == target) {
                nextstmt = target;
            } else {
                nextstmt = jumptarget(rest);
                // a plain number names the same line every time (program memory holds still)
                if (kept.text == text && plainnumber(rest) >= 0) kept.target = nextstmt;
            }
        } else {
            nextstmt = sep + 1;
        }
    } else {
        SkipRestOfLine();
    }
    KeepTyped(kept, text, slot);
    return true;
}

// The engine's handler for a kept IF whose condition is worked out by its types: what KeptIf
// does for it, while the split's key holds; else the usual way.
void IfTyped() {
    QuickSplit *k = (QuickSplit *)*StatementSite;
    if (k && k->text == cmdline && (k->key.holds() || k->key.rekey(k->typed))) [[likely]] {
        const TypedNumber &t = k->typed;
        bool cond = t.type == T_NBR ? t.f(t.node) != 0 : t.i(t.node) != 0;
        switch (k->form) {
        case IF_BLOCK:
            if (!cond) falseblock(nextstmt);
            return;
        case IF_JUMP:
            if (cond) nextstmt = k->target;
            else SkipRestOfLine();
            return;
        default:
            if (cond) nextstmt = (k->bracket ? k->found : k->sep) + 1;
            else SkipRestOfLine();
            return;
        }
    }
    cmd_if();
}

// IF split from its text: the first time at a position, and whatever KeptIf leaves.
[[gnu::noinline]] void SplitIf() {
    IfParts s;
    splitif(cmdline, s);
    unsigned char **argv = s.argv;
    int argc = s.argc;
    bool block = argc == 2, haselse = false;
    bool nested = !block && !s.gotoform && argv[2][0] == cmdIF; // a nested IF owns the ELSE
    if (!block && !nested) {
        if (argc == 4) error("Syntax");
        if (argc == 5) {
            if (!issep(s, 3, tokenELSE)) error("Syntax");
            haselse = true;
        } else if (argc > 5) {
            haselse = issep(s, 3, tokenELSE) && argv[4][0] == cmdIF;
        }
    }

    bool cond = getnumber(argv[0]) != 0;
    if (block) {
        if (!cond) falseblock(nextstmt);
        return;
    }
    // the THEN or GOTO byte in the statement itself, where execution may continue
    unsigned char *sep = s.sep ? s.sep : findbyte(cmdline, s.gotoform ? tokenGOTO : tokenTHEN);
    if (!sep) error("IF without THEN");
    if (cond) {
        if (s.gotoform || isdigitc(argv[2][0])) nextstmt = jumptarget(argv[2]);
        else if (haselse) execute_one_command(argv[2]);
        else nextstmt = sep + 1;
        return;
    }
    if (haselse) {
        if (isdigitc(argv[4][0])) {
            nextstmt = jumptarget(argv[4]);
            return;
        }
        // past the statement keyword after THEN, which may have the ELSE byte's value
        unsigned char *e = skipspace(sep + 1);
        e = *e ? findbyte(e + 1, tokenELSE) : nullptr;
        if (e) {
            nextstmt = e + 1;
            return;
        }
    }
    SkipRestOfLine();
}

} // namespace

// The usual IF (kept) without the general path's frame.
void cmd_if() {
    if (!KeptIf()) SplitIf();
}

// ELSE, ELSEIF and ELSE IF reached at the end of a block whose condition held.
void cmd_else() {
    if (cmdtoken == cmdELSE) checkend(cmdline);
    toendif(nextstmt);
}

void cmd_select() {
    Value sel{};
    sel.t = T_NOTYPE;
    void *v = DoExpression(cmdline, &sel.t);
    unsigned char selstr[STRINGSIZE];
    if (sel.t == T_STR) {
        Mstrcpy(selstr, (unsigned char *)v);
        sel.s = selstr;
    } else if (sel.t == T_INT) {
        sel.i = *(int64_t *)v;
    } else {
        sel.f = *(double *)v;
    }
    unsigned char *selline = CurrentLinePtr, *line = CurrentLinePtr, *p = nextstmt;
    int count = 1;
    for (;;) {
        p = GetNextCommand(p, &line, "No matching END SELECT");
        uint8_t c = *p;
        if (c == cmdSELECT_CASE) {
            count++;
        } else if (c == cmdEND_SELECT) {
            if (--count == 0) break;
        } else if (count == 1 && c == cmdCASE) {
            CurrentLinePtr = line;
            if (casematches(sel, p + 1)) break;
            CurrentLinePtr = selline;
        } else if (count == 1 && c == cmdCASE_ELSE) {
            CurrentLinePtr = line;
            checkend(p + 1);
            break;
        }
    }
    nextstmt = stmtend(p);
    CurrentLinePtr = selline;
}

// CASE and CASE ELSE reached at the end of the body of the CASE that matched.
void cmd_case() { toendselect(nextstmt); }

void cmd_goto() { nextstmt = keptjump(cmdline, StatementSite); }

namespace {
// The engine's handler for a GOSUB whose jump its slot notes: gosub, with the target kept (the
// nesting checked first, as there).
void GosubKept() {
    const JumpSite *k = (const JumpSite *)*StatementSite;
    if (k && k->text == cmdline && k->start == SearchStart()) [[likely]] {
        if (gosubindex >= MAXGOSUB) error("Too many nested GOSUB");
        return entergosub(k->target);
    }
    cmd_gosub();
}

// RETURN's work once its text was found to end there; the engine's handler from then on for a
// RETURN (END SUB, EXIT SUB) in program memory, whose text holds still while the way is kept.
void ReturnChecked();
} // namespace

void cmd_gosub() {
    void **slot = StatementSite;
    gosub(cmdline, slot);
    if (slot && *slot) KeepStatementHandler(slot, GosubKept);
}

// RETURN, and END SUB and EXIT SUB.
void cmd_return() {
    checkend(cmdline);
    if (StatementSite) KeepStatementHandler(StatementSite, ReturnChecked);
    ReturnChecked();
}

namespace {
void ReturnChecked() {
    if (gosubindex == 0 || gosubstack[gosubindex - 1] == nullptr) error("Nothing to return to");
    int top = gosubindex - 1;
    // The level the frame was entered at, not LocalIndex: after CONTINUE the prompt has set that
    // to 0, and clearing level 0 would clear every variable.
    int level = FrameLevel(top);
    LocalIndex = level - 1;
    ClearVars(level);
    gosubindex = top;
    nextstmt = gosubstack[top];
    CurrentLinePtr = errorstack[top];
}
} // namespace

void cmd_on() {
    if (unsigned char *p = checkstring(cmdline, "KEY")) {
        OnKeyStatement(p);
        return;
    }
    if (unsigned char *p = checkstring(cmdline, "ERROR")) {
        onerror(p);
        return;
    }
    const char delim[] = {(char)tokenGOTO, (char)tokenGOSUB, ',', 0};
    getargs(&cmdline, 199, delim);
    if (argc < 3 || (argv[1][0] != tokenGOTO && argv[1][0] != tokenGOSUB) || argc % 2 == 0)
        error("Syntax");
    int r = getint(argv[0], 0, 255);
    if (r == 0 || r > argc / 2) return;
    if (argv[1][0] == tokenGOSUB) gosub(argv[2 * r]);
    else nextstmt = jumptarget(argv[2 * r]);
}

void cmd_end() {
    checkend(cmdline);
    throw UnwindToMark(); // to the prompt, without a message; CONTINUE resumes after the END
}
