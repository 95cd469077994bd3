// Loops.cpp - FOR/NEXT, DO/LOOP, WHILE/WEND and EXIT FOR, EXIT DO, EXIT.
//
// A loop statement finds its partner by searching forward each time it is entered; open loops
// live on forstack and dostack. NEXT and LOOP run once per pass, so they are kept short: a NEXT
// that names the innermost loop's variable, or names none, never splits its text or searches the
// variable table.
#include "core/Ostrel.h"
#include "core/Sites.h"
#include "storage/Flash.h"

#include <cstddef>
#include <cstring>

// Command bytes, looked up once: the table never changes while the firmware runs.
static uint8_t fortoken, nexttoken, cmdDO, cmdWHILE, cmdLOOP, cmdWEND;

static void LoopTokens() {
    if (fortoken) return;
    nexttoken = (uint8_t)GetCommandValue("Next");
    cmdDO = (uint8_t)GetCommandValue("Do");
    cmdWHILE = (uint8_t)GetCommandValue("While");
    cmdLOOP = (uint8_t)GetCommandValue("Loop");
    cmdWEND = (uint8_t)GetCommandValue("WEnd");
    fortoken = (uint8_t)GetCommandValue("For");
}

// The command byte of the statement being executed (cmdline is its text, spaces skipped).
static inline unsigned char *ThisStatement() {
    unsigned char *p = cmdline - 1;
    while (*p == ' ') p--;
    return p;
}

// The zero byte that ends the statement at p: continuing there continues after it.
static inline unsigned char *StatementEnd(unsigned char *p) {
    while (*p) p++;
    return p;
}

static void RemoveFor(int i) {
    for (int j = i; j < forindex - 1; j++) forstack[j] = forstack[j + 1];
    forindex--;
}

static void RemoveDo(int i) {
    for (int j = i; j < doindex - 1; j++) dostack[j] = dostack[j + 1];
    doindex--;
}

// One step of a FOR loop; true when the loop goes on. An integer step that would pass the 64-bit
// range ends the loop and leaves the variable at its last value, rather than wrapping around to
// the far end of the range and running for ever.
static inline bool StepFor(s_forstack &e) {
    if (e.vartype & T_INT) {
        int64_t v;
        if (__builtin_add_overflow(*(int64_t *)e.var, e.stepvalue.i, &v)) return false;
        *(int64_t *)e.var = v;
        return e.stepvalue.i >= 0 ? v <= e.tovalue.i : v >= e.tovalue.i;
    }
    double v = *(double *)e.var + e.stepvalue.f;
    *(double *)e.var = v;
    return e.stepvalue.f >= 0 ? v <= e.tovalue.f : v >= e.tovalue.f;
}

// ---- FOR ----

// Whether the text of a NEXT statement names `name` as a whole word (a longer name that ends in
// it, such as XI for I, does not count). The comment of the statement is not looked at.
static bool NextNames(const unsigned char *p, const unsigned char *name, size_t len) {
    unsigned char prev = ' ';
    for (; *p && *p != '\''; prev = *p++) {
        if (isnamechar(prev)) continue;
        size_t k = 0;
        while (k < len && toupperc(p[k]) == toupperc(name[k])) k++;
        if (k == len && !isnamechar(p[k])) return true;
    }
    return false;
}

// The texts of a FOR statement: the loop variable, the start, the limit and the step (null when
// there is none), and `flags` for evaluate: the pieces of the split are checked for what follows
// them (0); text in program memory known to end at its separator is not (E_NOERROR).
struct ForParts {
    unsigned char *name, *start, *limit, *step;
    int flags;
};

// FOR statements of program memory split and searched before, by position: where each of the
// texts begins in the program, and the NEXT the search found. The split and the search depend
// on the text alone; the expressions were decoded and end where the split ended them, so they
// are evaluated in place. Splits or searches that failed are never kept.
namespace {
struct KeptFor {
    const unsigned char *text;
    ForParts parts;
    unsigned char *next;
};
constexpr int KEPTFORS = 16;
KeptFor keptfors[KEPTFORS];
bool forskept; // the FOR or NEXT sites hold something since they were last cleared

inline KeptFor &keptfor(const unsigned char *p) {
    return keptfors[PositionSlot<KEPTFORS>(p)];
}

// The program text that piece (a copy made by the split) came from, when it holds the same
// bytes and its decoded expression ends at a byte `ends` accepts; null otherwise.
template <class Ends> unsigned char *PieceInProgram(unsigned char *piece, Ends ends) {
    unsigned char *from = (unsigned char *)HintedSource(piece);
    if (!from || !InProgramMemory(from)) return nullptr;
    const unsigned char *end = DecodedEnd(from);
    if (!end || !ends(*end)) return nullptr;
    const unsigned char *e = end;
    while (e > from && e[-1] == ' ') e--;
    size_t n = (size_t)(e - from);
    if (strlen((const char *)piece) != n || memcmp(piece, from, n) != 0) return nullptr;
    return from;
}

// The program text of the loop variable's piece, when it is a plain name there too.
unsigned char *NameInProgram(unsigned char *piece) {
    unsigned char *from = (unsigned char *)HintedSource(piece);
    if (!from || !InProgramMemory(from) || !isnamestart(*piece)) return nullptr;
    size_t n = 1;
    while (isnamechar(piece[n])) n++;
    if (piece[n] == '$' || piece[n] == '%' || piece[n] == '!') n++;
    if (piece[n] || memcmp(piece, from, n) != 0) return nullptr;
    unsigned char c = from[n];
    return c == ' ' || c == tokenEQUAL ? from : nullptr;
}
} // namespace

static void RunFor(const ForParts &f, unsigned char *next) {
    void *var = findvar(f.name, 0);
    uint8_t vtype = vars()[VarIndex].type;
    if (vtype & T_CONST) error("Cannot change a constant");
    if (vtype & T_STR) error("Invalid variable");

    // reached again (a GOTO back to the FOR): the new loop replaces the old one
    for (int i = 0; i < forindex; i++)
        if (forstack[i].var == var && forstack[i].level == LocalIndex) {
            RemoveFor(i);
            break;
        }
    if (forindex >= MAXFORLOOPS) error("Too many nested FOR loops");

    // Built here and pushed at the end: a user function in the limit or step may run loops of
    // its own on the stack meanwhile.
    s_forstack e{};
    e.var = var;
    e.vartype = vtype & (T_NBR | T_INT);
    e.level = (uint8_t)LocalIndex;
    bool runs;
    // the start value is stored first, so a limit or step that uses the variable sees it
    if (e.vartype & T_INT) {
        *(int64_t *)var = getinteger(f.start, f.flags);
        e.tovalue.i = getinteger(f.limit, f.flags);
        e.stepvalue.i = f.step ? getinteger(f.step, f.flags) : 1;
        int64_t v = *(int64_t *)var;
        runs = e.stepvalue.i >= 0 ? v <= e.tovalue.i : v >= e.tovalue.i;
    } else {
        *(double *)var = getnumber(f.start, f.flags);
        e.tovalue.f = getnumber(f.limit, f.flags);
        e.stepvalue.f = f.step ? getnumber(f.step, f.flags) : 1.0;
        double v = *(double *)var;
        runs = e.stepvalue.f >= 0 ? v <= e.tovalue.f : v >= e.tovalue.f;
    }

    e.forptr = nextstmt;
    unsigned char *p = next;
    if (!p) {
        const unsigned char *name = f.name;
        size_t len = strlen((const char *)name);
        p = nextstmt;
        for (int count = 1;;) {
            p = GetNextCommand(p, nullptr, "No matching NEXT");
            if (*p == fortoken) {
                count++;
            } else if (*p == nexttoken) {
                if (NextNames(p + 1, name, len) || --count == 0) break;
            }
        }
    }
    e.nextptr = p;

    if (!runs) {
        nextstmt = StatementEnd(p);
        return;
    }
    if (forindex >= MAXFORLOOPS) error("Too many nested FOR loops");
    forstack[forindex++] = e;
}

void cmd_for() {
    LoopTokens();
    unsigned char *text = cmdline;
    bool inprogram = kCaches && InProgramMemory(text);
    KeptFor &k = keptfor(text);
    if (inprogram && k.text == text) {
        RunFor(k.parts, k.next);
        return;
    }
    const char seps[] = {(char)tokenEQUAL, (char)tokenTO, (char)tokenSTEP, 0};
    getargs(&cmdline, 7, seps);
    if ((argc != 5 && argc != 7) || *argv[1] != tokenEQUAL || *argv[3] != tokenTO)
        error("FOR with misplaced = or TO");
    if (argc == 7 && *argv[5] != tokenSTEP) error("Syntax");

    ForParts f = {argv[0], argv[2], argv[4], argc == 7 ? argv[6] : nullptr, 0};
    // the same texts in the program, when they read the same there (before anything runs)
    ForParts kept{};
    if (inprogram) {
        auto atend = [](unsigned char c) { return c == 0 || c == '\''; };
        kept.name = NameInProgram(f.name);
        kept.start = PieceInProgram(f.start, [](unsigned char c) { return c == tokenTO; });
        kept.limit = f.step ? PieceInProgram(f.limit, [](unsigned char c) { return c == tokenSTEP; })
                            : PieceInProgram(f.limit, atend);
        kept.step = f.step ? PieceInProgram(f.step, atend) : nullptr;
        kept.flags = E_NOERROR;
    }
    RunFor(f, nullptr);
    if (inprogram && kept.name && kept.start && kept.limit && (kept.step || !f.step)) {
        // the search's answer, whether the loop runs or not
        unsigned char *next = forindex > 0 && forstack[forindex - 1].forptr == nextstmt
                                  ? forstack[forindex - 1].nextptr
                                  : nullptr;
        if (next) {
            k = {text, kept, next};
            forskept = true;
        }
    }
}

// ---- NEXT ----

// Whether the text p is exactly the name of the loop variable of e (one plain name, an optional
// suffix, then the end), resolved as findvar would resolve it now. This lets the usual NEXT I
// skip splitting and the table search; anything less plain goes the long way.
[[gnu::noinline]] static bool NamesLoopVar(const unsigned char *p, const s_forstack &e) {
    const unsigned char *v = (const unsigned char *)e.var;
    if (v < vartbl) return false;
    size_t off = (size_t)(v - vartbl);
    if (off % sizeof(s_vartbl) != offsetof(s_vartbl, val) || off / sizeof(s_vartbl) >= (size_t)varcnt)
        return false;
    const s_vartbl &t = vars()[off / sizeof(s_vartbl)];
    if (!(t.type & (T_NBR | T_INT)) || (t.type & (T_STR | T_PTR)) || t.dims[0] != 0) return false;
    // a global seen from inside a subroutine might be hidden by a local of the same name
    if (t.level ? t.level != LocalIndex : LocalIndex != 0) return false;
    size_t k = 0;
    while (k < (size_t)MAXVARLEN && t.name[k]) {
        if (toupperc(p[k]) != (unsigned char)t.name[k]) return false;
        k++;
    }
    p += k;
    if (isnamechar(*p)) return false;
    if (*p == '%') {
        if (!(t.type & T_INT)) return false;
        p++;
    } else if (*p == '!') {
        if (!(t.type & T_NBR)) return false;
        p++;
    } else if (!((t.type & DefaultType) || (t.type & T_IMPLIED))) {
        return false;
    }
    p = skipspace((unsigned char *)p);
    return *p == 0 || *p == '\'';
}

// NEXTs in program memory that named the innermost loop's variable, by position: while the
// variable table keeps its layout (VarEpoch, which a change of the default type moves too) and
// the level, and the loop is the same, the text names it still.
namespace {
struct NextSite {
    const unsigned char *text;
    void *var;
    uint32_t epoch;
    uint8_t level;
};
constexpr int NEXTSITES = 64;
NextSite nextsites[NEXTSITES];
inline NextSite &nextsite(const unsigned char *p) { return nextsites[PositionSlot<NEXTSITES>(p)]; }
} // namespace

[[gnu::noinline]] static bool NamesLoopVarNoted(unsigned char *p, const s_forstack &e, NextSite &k) {
    if (!NamesLoopVar(p, e)) return false;
    k = {p, e.var, VarEpoch, (uint8_t)LocalIndex};
    forskept = true;
    return true;
}

static inline bool NamesLoopVarKept(unsigned char *p, const s_forstack &e, void **slot) {
    NextSite *k = NotedSite<NextSite, nextsite>(slot, p);
    if (!k) return NamesLoopVar(p, e);
    if (k->text == p && k->var == e.var && k->epoch == VarEpoch && k->level == LocalIndex)
        return true;
    return NamesLoopVarNoted(p, e, *k);
}

// NEXT in full: without a name, or with names that are not the innermost loop's kept one.
[[gnu::noinline]] static void NextInFull() {
    if (*cmdline == 0 || *cmdline == '\'') {
        unsigned char *stmt = ThisStatement();
        // no names: the loop that recorded this NEXT as its own
        for (int i = 0; i < forindex; i++)
            if (forstack[i].nextptr == stmt) {
                if (StepFor(forstack[i])) nextstmt = forstack[i].forptr;
                else RemoveFor(i);
                return;
            }
        error("Cannot find a matching FOR");
    }

    getargs(&cmdline, 20, ",");
    for (int i = 1; i < argc; i += 2)
        if (*argv[i] != ',') error("Syntax");
    void *names[MAXFORLOOPS];
    int n = 0;
    for (int i = 0; i < argc; i += 2) {
        names[n++] = findvar(argv[i], V_NOFIND_ERR);
        // findvar reads one name and stops: NEXT I J would otherwise pass as NEXT I
        if (*skipspace(skipvar(argv[i], 1))) error("Syntax");
    }

    // the topmost loop of any of the names first; when it ends, the next of the rest
    while (n > 0) {
        int found = -1, which = 0;
        for (int i = forindex - 1; i >= 0 && found < 0; i--)
            for (int j = 0; j < n; j++)
                if (forstack[i].var == names[j]) {
                    found = i;
                    which = j;
                    break;
                }
        if (found < 0) error("Cannot find a matching FOR");
        if (StepFor(forstack[found])) {
            nextstmt = forstack[found].forptr;
            return;
        }
        RemoveFor(found);
        names[which] = names[--n];
    }
}

// The usual NEXT: the name of the innermost loop's variable, kept for this text.
static void NextKept();

[[gnu::noinline]] void cmd_next() { // (not in line in NextKept, whose frame it would grow)
    void **slot = StatementSite;
    if (*cmdline != 0 && *cmdline != '\'' && forindex > 0 && NamesLoopVarKept(cmdline, forstack[forindex - 1], slot)) {
        if (StepFor(forstack[forindex - 1])) nextstmt = forstack[forindex - 1].forptr;
        else forindex--;
        if (slot && *slot) KeepStatementHandler(slot, NextKept);
        return;
    }
    NextInFull();
}

// The engine's handler for a NEXT whose site it noted: the usual NEXT's kept case, checked and
// run in one place; anything else the usual way.
static void NextKept() {
    const NextSite *k = (const NextSite *)*StatementSite;
    if (k && k->text == cmdline && forindex > 0) {
        s_forstack &e = forstack[forindex - 1];
        if (k->var == e.var && k->epoch == VarEpoch && k->level == LocalIndex) [[likely]] {
            if (StepFor(e)) nextstmt = e.forptr;
            else forindex--;
            return;
        }
    }
    cmd_next();
}

// ---- EXIT FOR ----

void cmd_exitfor() {
    if (forindex == 0) error("No FOR loop is in effect");
    unsigned char *next = forstack[--forindex].nextptr;
    checkend(cmdline);
    nextstmt = StatementEnd(next);
}

// ---- DO, WHILE ----

// The value of a loop's condition. For a DO the stored text starts with its WHILE or UNTIL
// byte; for WHILE ... WEND it is the bare condition. True means the loop goes on.
static bool LoopGoesOn(const unsigned char *cond, bool isdo) {
    if (!isdo) return getnumber((unsigned char *)cond) != 0;
    bool v = getnumber((unsigned char *)cond + 1) != 0;
    return *cond == tokenUNTIL ? !v : v;
}

void cmd_do() {
    LoopTokens();
    bool isdo = cmdtoken == cmdDO;
    uint8_t closing = isdo ? cmdLOOP : cmdWEND;
    unsigned char *cond = nullptr;
    if (isdo) {
        // DO WHILE and DO UNTIL test at the top; any other text after DO is not examined
        for (unsigned char *p = cmdline; *p; p++)
            if (*p == tokenWHILE || *p == tokenUNTIL) {
                cond = p;
                break;
            }
    } else {
        cond = cmdline;
    }

    for (int i = 0; i < doindex; i++)
        if (dostack[i].doptr == nextstmt) {
            RemoveDo(i);
            break;
        }
    if (doindex >= MAXDOLOOPS) error("Too many nested DO or WHILE loops");

    s_dostack e{};
    e.evalptr = cond;
    e.doptr = nextstmt;
    e.level = (uint8_t)LocalIndex;
    unsigned char *p = nextstmt;
    for (int count = 1;;) {
        p = GetNextCommand(p, nullptr, "No matching LOOP");
        if (*p == cmdtoken) count++;
        else if (*p == closing && --count == 0) break;
    }
    e.loopptr = p;

    if (isdo && cond) {
        unsigned char *t = skipspace(p + 1);
        if (*t == tokenWHILE) error("LOOP has a WHILE test");
        if (*t == tokenUNTIL) error("LOOP has an UNTIL test");
    }
    // a loop that is not to run at all is left at once, its LOOP or WEND not executed
    if (cond && !LoopGoesOn(cond, isdo)) {
        nextstmt = StatementEnd(p);
        return;
    }
    if (doindex >= MAXDOLOOPS) error("Too many nested DO or WHILE loops");
    dostack[doindex++] = e;
}

// ---- LOOP, WEND ----

static int FindDo(unsigned char *stmt) {
    for (int i = 0; i < doindex; i++)
        if (dostack[i].loopptr == stmt) return i;
    error("LOOP without a matching DO");
}

void cmd_loop() {
    LoopTokens();
    unsigned char *stmt = ThisStatement();
    if (doindex == 0) error("LOOP without a matching DO");
    int i = FindDo(stmt);
    bool goes;
    if (dostack[i].evalptr) {
        goes = LoopGoesOn(dostack[i].evalptr, cmdtoken == cmdLOOP);
        checkend(cmdline);
    } else if (*cmdline == tokenWHILE) {
        goes = getnumber(cmdline + 1) != 0;
    } else if (*cmdline == tokenUNTIL) {
        goes = getnumber(cmdline + 1) == 0;
    } else if (*cmdline >= C_BASETOKEN) {
        error("Syntax");
    } else {
        checkend(cmdline);
        goes = true;
    }
    // a user function in the condition may have run loops of its own meanwhile
    if (i >= doindex || dostack[i].loopptr != stmt) i = FindDo(stmt);
    if (goes) nextstmt = dostack[i].doptr;
    else doindex = i;
}

// ---- EXIT DO, EXIT ----

void cmd_exit() {
    if (doindex == 0) error("No DO loop is in effect");
    unsigned char *loop = dostack[--doindex].loopptr;
    checkend(cmdline);
    nextstmt = StatementEnd(loop);
}

// Program memory rewritten: what FOR and NEXT kept of its text goes.
void ForgetForPositions() {
    if (!forskept) return;
    memset(keptfors, 0, sizeof keptfors);
    memset(nextsites, 0, sizeof nextsites);
    forskept = false;
}
