// SubFun.cpp - user SUBs and FUNCTIONs: the table of definitions, calls with their arguments, and
// the call frames they share with GOSUB.
//
// Definitions are found by position in program memory; the table never holds copies of text.
// A call binds variables by reference and expressions by value, creates the parameters as locals
// one level deeper, and for a FUNCTION runs the body with a nested ExecuteProgram.
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "statements/CFunction.h"
#include "storage/Flash.h"

#include <cstring>

unsigned char *subfun[MAXSUBFUN];   // the command byte of each SUB, FUNCTION, CSUB and CFUNCTION
unsigned char *CFunctionFlash;      // the CFunction area behind the program
unsigned char *CFunctionLibrary;    // and behind the library image, or null

namespace {

unsigned char *subfunline[MAXSUBFUN]; // the line marker of each definition, for error reports

constexpr int TYPES = T_NBR | T_STR | T_INT;
constexpr int MAXPIECES = 100; // of an argument list: at most 50 arguments and their commas

// The level each frame's routine runs at, beside the frame's own fields, so that a frame pushed
// without PushFrame is recognised and not trusted.
struct FrameRecord {
    unsigned char *ret, *line;
    int level;
};
FrameRecord frames[MAXGOSUB];

inline unsigned char *ProgramMemoryEnd() { return ProgFlash + PROGMEM_SIZE; }

inline bool issuffix(int c) { return c == '$' || c == '%' || c == '!'; }


unsigned char *skipname(unsigned char *p) {
    while (isnamechar(*p)) p++;
    return p;
}

// Two names compared as FindSubFun compares them: letters ignoring case, digits, "_" and "."; a
// suffix after either does not matter.
bool samename(const unsigned char *a, const unsigned char *b) {
    while (isnamechar(*a) && toupperc(*a) == toupperc(*b)) a++, b++;
    return !isnamechar(*a) && !isnamechar(*b);
}

// A call's lists, arguments and parameters are read with these; one temporary block, released
// before the body runs.
struct CallArg {
    union {
        double f;
        int64_t i;
        unsigned char *s;
        void *addr; // a reference: the variable's data
    } v;
    uint8_t type;  // 0 when there is no argument
    bool ref;      // a variable passed by reference
    bool whole;    // ... written with empty brackets, and an array
    int index;     // its table entry
};
struct CallWork {
    unsigned char callbuf[MAKEARGS_BUFSIZE(MAXPIECES)];
    unsigned char defbuf[MAKEARGS_BUFSIZE(MAXPIECES)];
    unsigned char *callargv[MAXPIECES + 1];
    unsigned char *defargv[MAXPIECES + 1];
    int callargc, defargc;
    CallArg arg[MAXPIECES / 2];
};

// Argument lists in program memory split before (a call's arguments, a definition's parameters),
// by where the list begins: makeargs gives the same pieces for the same text, so a call copies
// them instead of splitting again. Only splits that succeeded are kept, and only small ones.
struct KeptSplit {
    const unsigned char *text;
    uint16_t bytes; // of the buffer the pieces take
    uint8_t argc;
    uint8_t off[16];     // where each piece is in the buffer
    uint16_t from[16];   // and in the text (0xFFFF: not known)
    unsigned char buf[96];
};
constexpr int KEPTSPLITS = 32;
KeptSplit keptsplits[KEPTSPLITS];

inline KeptSplit &keptsplit(const unsigned char *text) {
    return keptsplits[PositionSlot<KEPTSPLITS>(text)];
}

// What a SUB's or FUNCTION's definition says before its parameters, by its index in the table,
// once read without error: the same text reads the same way until program memory changes.
struct KeptDefinition {
    unsigned char *def;                   // the definition it was read from (null: nothing kept)
    unsigned char *defname, *defparams;   // its name, and the text after the name and suffix
    unsigned char *body;                  // the end of the definition's statement
    int defsuffix, ftype;
    uint64_t framesig;   // the types of the last frame a call of it made
    uint32_t frameshape; // and that frame's shape (see FrameShape)
};
uint32_t ShapeCount; // shapes given so far: each is given once

// The shape of a frame of signature sig made by a call of definition kept: the same as the last
// one's when the types are the same, else a new one; 0 once all have been given.
uint32_t shapefor(KeptDefinition &kept, uint64_t sig) {
    if (kept.frameshape && kept.framesig == sig) return kept.frameshape;
    if (ShapeCount == UINT32_MAX) return 0;
    kept.framesig = sig;
    return kept.frameshape = ++ShapeCount;
}
KeptDefinition keptdefs[MAXSUBFUN];
bool splitskept; // the splits or the definitions hold something since they were last cleared

// A call site's plan: the pieces of its argument list and of the definition's parameter list,
// as the first call from that text to that definition split them, and the parameters' names
// read. Made only after a call's lists were split and checked and its parameters declared and
// bound without error: that reading of the text holds until program memory changes. What
// depends on what the program has done since (the arguments' values, a name declared meanwhile,
// OPTION DEFAULT, the memory) is done again at every call, in the same order with the same
// routines. A plan holds copies of the pieces (findvar and the error messages read them), so a
// plan that a call is reading from is never given to another site.
constexpr int PLANARGS = 6; // arguments, and parameters, a plan holds
struct PlanArg {
    uint8_t off;               // the piece in buf
    bool empty, ref;           // no argument written; a variable, passed by reference
    unsigned char *src, *stop; // the piece in program memory and where its expression ends there
    const void *kept;          // the expression's decoded form
};
struct PlanParam {
    uint8_t off;    // the piece, cut before any AS
    int action;     // the declaration's request to findvar
    PlainName name; // len 0: not a plain name, findvar reads the piece
};
struct CallPlan {
    const unsigned char *cmd, *def; // the call's name in program memory, and the definition
    uint32_t gen;                   // PlanGen when made
    int active;                     // calls reading it now
    uint8_t callargc, defargc, resultoff;
    PlanArg arg[PLANARGS];
    PlanParam param[PLANARGS];
    PlainName result; // a FUNCTION's result variable
    bool resultknown; // ... named like no parameter: its declaration after theirs cannot clash
    unsigned char buf[160];
};
constexpr int CALLPLANS = 16;
CallPlan plans[CALLPLANS];
uint32_t PlanGen = 1;

// The plan kept for call site cmd (each site has two slots: a pair of sites that share one, the
// way a recursive FUNCTION's two calls may, still both keep a plan), or null; and where this
// site may leave one: a slot holding none, else one whose plan is not in use, else null.
inline CallPlan *planfor(const unsigned char *cmd, const unsigned char *def, CallPlan *&free) {
    uint32_t i = PositionSlot<CALLPLANS>(cmd);
    CallPlan *pair[2] = {&plans[i], &plans[i ^ 1]};
    free = nullptr;
    for (CallPlan *pl : pair)
        if (pl->cmd == cmd && pl->def == def && pl->gen == PlanGen) return pl;
    for (CallPlan *pl : pair)
        if (pl->active == 0 && (!pl->cmd || pl->gen != PlanGen)) return free = pl, nullptr;
    for (CallPlan *pl : pair)
        if (pl->active == 0) return free = pl, nullptr;
    return nullptr;
}

struct PlanInUse {
    CallPlan *plan;
    explicit PlanInUse(CallPlan *p) : plan(p) {
        if (plan) plan->active++;
    }
    ~PlanInUse() {
        if (plan) plan->active--;
    }
    PlanInUse(const PlanInUse &) = delete;
    PlanInUse &operator=(const PlanInUse &) = delete;
};

} // namespace

void ForgetCallSplits() {
    if (splitskept) {
        memset(keptsplits, 0, sizeof keptsplits);
        memset(keptdefs, 0, sizeof keptdefs);
        splitskept = false;
    }
    if (++PlanGen == 0) { // after 2^32 a generation could repeat: no plan is valid (their texts stay)
        for (CallPlan &p : plans) p.cmd = nullptr;
        PlanGen = 1;
    }
}

namespace {

// makeargs into buf, or the pieces of the same text split before.
void splitlist(unsigned char *text, const char *delim, unsigned char *buf, size_t size, unsigned char **argv,
               int *argc) {
    bool keep = kCaches && InProgramMemory(text);
    KeptSplit &k = keptsplit(text);
    if (keep && k.text == text) {
        memcpy(buf, k.buf, k.bytes);
        *argc = k.argc;
        for (int i = 0; i < k.argc; i++) {
            argv[i] = buf + k.off[i];
            if (k.from[i] != 0xFFFF) HintCopy(argv[i], text + k.from[i]);
        }
        return;
    }
    unsigned char *p = text;
    makeargs_sized(&p, MAXPIECES, buf, size, argv, argc, delim);
    if (!keep || *argc > 16) return;
    // the last piece, its zero, and the zero that ends the list after a trailing separator
    size_t bytes = *argc ? (size_t)(argv[*argc - 1] - buf) + strlen((char *)argv[*argc - 1]) + 2 : 1;
    if (bytes > sizeof k.buf) return;
    k.text = text;
    splitskept = true;
    k.bytes = (uint16_t)bytes;
    k.argc = (uint8_t)*argc;
    for (int i = 0; i < *argc; i++) {
        k.off[i] = (uint8_t)(argv[i] - buf);
        const unsigned char *src = HintedSource(argv[i]);
        k.from[i] = src && src >= text && src - text < 0xFFFF ? (uint16_t)(src - text) : 0xFFFF;
    }
    memcpy(k.buf, buf, bytes);
}

// Whether an argument is a plain variable reference (a, a$, a(3), a()) that is not a call of a
// FUNCTION of that name.
bool isreference(unsigned char *a) {
    if (!isnamestart(*a)) return false;
    if (*skipvar(a, 1) != 0) return false;
    unsigned char *e = skipname(a);
    if (issuffix(*e)) e++;
    return !(*e == '(' && FindSubFun(a, 1) >= 0);
}

// Whether a reference is written with empty brackets.
bool emptybrackets(unsigned char *a) {
    unsigned char *e = skipname(a);
    if (issuffix(*e)) e++;
    e = skipspace(e);
    return *e == '(' && *skipspace(e + 1) == ')';
}

// An argument passed by value: a string goes in a temporary block of the caller's level.
void takevalue(CallArg &arg, const s_value &v) {
    arg.type = (uint8_t)v.t;
    if (v.t == T_NBR) {
        arg.v.f = v.f;
    } else if (v.t == T_INT) {
        arg.v.i = v.i;
    } else {
        arg.v.s = GetTempStrMemory();
        Mstrcpy(arg.v.s, v.s);
    }
}

// Evaluates one argument in the caller's context.
void readargument(unsigned char *a, CallArg &arg) {
    if (isreference(a)) {
        void *addr = findvar(a, V_EMPTY_OK);
        const s_vartbl &e = vars()[VarIndex];
        if (!(e.type & T_CONST)) { // a constant goes by value
            arg.v.addr = addr;
            arg.type = e.type & TYPES;
            arg.ref = true;
            arg.whole = e.dims[0] != 0 && emptybrackets(a);
            arg.index = VarIndex;
            return;
        }
    }
    s_value v = {};
    v.t = T_NOTYPE;
    evaluate(a, &v.f, &v.i, &v.s, &v.t, 0);
    takevalue(arg, v);
}

// Binds one parameter (its entry just made by findvar) to its argument.
void bind(s_vartbl &pe, CallArg &arg, unsigned char *text) {
    int pt = pe.type & TYPES, at = arg.type;
    if (pe.dims[0] == -1) { // array parameter: the caller's array itself
        if (!arg.ref || !arg.whole) error("Expected an array");
        if (at != pt) error("Incompatible type: $", ShowText(text));
        const s_vartbl &ae = vars()[arg.index];
        memcpy(pe.dims, ae.dims, sizeof pe.dims);
        pe.size = ae.size;
        pe.val.s = (unsigned char *)arg.v.addr;
        pe.type |= T_PTR;
        return;
    }
    double f = 0;
    int64_t i = 0;
    if (arg.ref) {
        // an array parameter never given an array has no storage to refer to
        if (!arg.v.addr) error("Array dimensions");
        if (at == pt) {
            if (pt == T_STR) {
                FreeMemory(pe.val.s);
                pe.size = vars()[arg.index].size; // the caller's limit goes with it
            }
            pe.val.s = (unsigned char *)arg.v.addr;
            pe.type |= T_PTR;
            return;
        }
        if ((at == T_STR) != (pt == T_STR)) error("Incompatible type: $", ShowText(text));
        if (at == T_NBR) f = *(double *)arg.v.addr;
        else i = *(int64_t *)arg.v.addr;
    } else if (at == T_NBR) {
        f = arg.v.f;
    } else if (at == T_INT) {
        i = arg.v.i;
    }
    if (pt == T_STR) {
        if (at != T_STR) error("Incompatible type: $", ShowText(text));
        if (*arg.v.s > pe.size) error("String too long"); // a parameter declared with LENGTH
        Mstrcpy(pe.val.s, arg.v.s);
        ClearSpecificTempMemory(arg.v.s);
        return;
    }
    if (at == T_STR) error("Incompatible type: $", ShowText(text));
    if (pt == T_NBR) pe.val.f = at == T_INT ? (double)i : f;
    else pe.val.i = at == T_NBR ? FloatToInt64(f) : i;
}

// Creates and binds every parameter, at the new level. Errors in a parameter name the
// definition's line, errors in the binding the caller's.
// The types given with AS go to types (for the first PLANARGS parameters), for a call plan.
void bindparameters(CallWork &w, unsigned char *subline, unsigned char *callerline, int *types) {
    for (int k = 0; k < w.defargc; k += 2) {
        CurrentLinePtr = subline;
        unsigned char *d = w.defargv[k];
        int type = 0;
        if (unsigned char *as = (unsigned char *)memchr(d, tokenAS, strlen((char *)d))) {
            CheckIfTypeSpecified(as + 1, &type, 0);
            *as = 0; // findvar sees the name (and any LENGTH) only
        }
        if (k / 2 < PLANARGS) types[k / 2] = type;
        unsigned char *e = skipname(skipspace(d));
        if (issuffix(*e)) e++;
        e = skipspace(e);
        if (*e == '(' && *skipspace(e + 1) != ')') error("Argument list"); // bounds
        findvar(d, type | V_DIM_VAR | V_LOCAL | V_EMPTY_OK);
        s_vartbl &pe = vars()[VarIndex];
        CurrentLinePtr = callerline;
        if (k < w.callargc && w.arg[k / 2].type) bind(pe, w.arg[k / 2], w.callargv[k]);
        TableChanged(); // the binding may have made the entry an array or a reference
    }
}

// A call's lists, arguments and parameters read from the text: the two lists split and checked,
// the arguments read in the caller's context, then the parameters created and bound at the new
// level.
void textcall(CallWork &w, unsigned char *callargs, unsigned char *defparams, bool function, unsigned char *subline,
              unsigned char *callerline, int callerlevel, int *types) {
    CurrentLinePtr = callerline;
    unsigned char *ca = skipspace(callargs);
    bool bracketed = *ca == '(';
    splitlist(ca, bracketed ? "(," : ",", w.callbuf, sizeof w.callbuf, w.callargv, &w.callargc);
    // only the records of the arguments given are read
    memset(w.arg, 0, sizeof(CallArg) * (size_t)((w.callargc + 1) / 2));
    // nothing may follow the brackets of a SUB call: "show(1), 2" is not show 1, 2
    if (bracketed && !function) checkend(getclosebracket(ca) + 1);

    CurrentLinePtr = subline;
    unsigned char *da = skipspace(defparams);
    splitlist(da, *da == '(' ? "(," : ",", w.defbuf, sizeof w.defbuf, w.defargv, &w.defargc);
    if (w.defargc && !(w.defargc & 1)) error("Argument list");
    CurrentLinePtr = callerline;
    if (w.callargc > w.defargc || (w.callargc && !(w.callargc & 1))) error("Argument list");

    for (int k = 0; k < w.callargc; k += 2)
        if (*w.callargv[k]) readargument(w.callargv[k], w.arg[k / 2]);

    CurrentLinePtr = subline;
    // Whatever is still at the new level was left by a call that an error abandoned: no
    // routine at that level is running. Left there, its parameters would be "already declared".
    ClearVars(callerlevel + 1);
    LocalIndex++;
    bindparameters(w, subline, callerline, types);
}

// A FUNCTION's result variable: named like the function, suffix included.
void resultname(char *rname, unsigned char *defname, int defsuffix) {
    size_t len = (size_t)(skipname(defname) - defname);
    if (len > MAXVARLEN + 1) len = MAXVARLEN + 1; // findvar refuses the name as too long
    memcpy(rname, defname, len);
    if (defsuffix) rname[len++] = (char)defsuffix;
    rname[len] = 0;
}

// The plan of a call whose lists w holds, split, checked and bound (the parameters' pieces cut
// before AS, whose types are in types); rname: the result variable's name, or null for a SUB.
// Nothing is kept when a list or a piece does not fit.
void makeplan(CallPlan &pl, const unsigned char *cmd, const unsigned char *def, CallWork &w, const int *types,
              const char *rname) {
    if (w.callargc > 2 * PLANARGS - 1 || w.defargc > 2 * PLANARGS - 1) return;
    pl.cmd = nullptr;
    size_t used = 0;
    auto put = [&](const char *text, uint8_t &off) {
        size_t n = strlen(text) + 1;
        if (used + n > sizeof pl.buf) return false;
        memcpy(pl.buf + used, text, n);
        off = (uint8_t)used;
        used += n;
        return true;
    };
    for (int k = 0; k < w.callargc; k += 2) {
        PlanArg &a = pl.arg[k / 2];
        unsigned char *piece = w.callargv[k];
        if (!put((char *)piece, a.off)) return;
        a.empty = !*piece;
        a.ref = !a.empty && isreference(piece);
        a.src = a.stop = nullptr;
        a.kept = nullptr;
        // evaluated in program memory when the piece is the text there, its expression ending at
        // the separator after it (as evaluate would take the copy: nothing after the expression)
        unsigned char *src = (unsigned char *)HintedSource(piece);
        size_t n = strlen((char *)piece);
        if (!a.empty && !a.ref && src && InProgramMemory(src) && memcmp(src, piece, n) == 0) {
            unsigned char *stop = skipspace(src + n);
            if ((*stop == ',' || *stop == ')') && DecodedEnd(src) == stop) {
                a.src = src;
                a.stop = stop;
            }
        }
    }
    for (int k = 0; k < w.defargc; k += 2) {
        PlanParam &d = pl.param[k / 2];
        if (!put((char *)w.defargv[k], d.off)) return;
        d.action = types[k / 2] | V_DIM_VAR | V_LOCAL | V_EMPTY_OK;
        if (!ReadPlainName(w.defargv[k], d.name)) d.name.len = 0;
    }
    pl.result = {};
    pl.resultknown = false;
    if (rname) {
        if (!put(rname, pl.resultoff)) return;
        if (!ReadPlainName((const unsigned char *)rname, pl.result)) pl.result.len = 0;
        pl.resultknown = pl.result.len != 0;
        for (int k = 0; k < w.defargc; k += 2) {
            const PlainName &d = pl.param[k / 2].name;
            if (d.len == 0 || (d.len == pl.result.len && memcmp(d.name, pl.result.name, d.len) == 0))
                pl.resultknown = false;
        }
    }
    pl.def = def;
    pl.callargc = (uint8_t)w.callargc;
    pl.defargc = (uint8_t)w.defargc;
    pl.gen = PlanGen;
    pl.cmd = cmd;
}

// A frame's signature so far with the entry just made (the level empty before its first one):
// 0 when that is not a number appended to the table, or one was not.
inline uint64_t frameentry(uint64_t sig, int index) {
    const s_vartbl &e = vars()[index];
    uint8_t t = e.type;
    bool numeric = !(t & (T_STR | T_PTR)) && (t & (T_NBR | T_INT)) && e.dims[0] == 0;
    return sig && index == varcnt - 1 && numeric ? sig << 8 | t : 0;
}

// Whether a call by its plan takes nothing from the heap, makes no variable and changes nothing
// in the map from the moment its work area would be taken until it would be released: every
// argument a number worked out by its types (or none), every parameter a number (a declaration
// of a number takes no memory; only the table may grow, a page or two).
bool heaplesscall(const CallPlan &pl) {
    for (int k = 0; k < pl.callargc; k += 2) {
        const PlanArg &a = pl.arg[k / 2];
        if (a.empty) continue;
        if (a.ref || !a.src || !DecodedTypedNow(a.kept, a.src)) return false;
    }
    for (int k = 0; k < pl.defargc; k += 2) {
        const PlanParam &d = pl.param[k / 2];
        int t = d.name.len ? DeclaredType(d.name, d.action) : T_NOTYPE;
        if (t != T_NBR && t != T_INT) return false;
    }
    return true;
}

// A call's arguments and parameters from its plan: the arguments read in the caller's context,
// then the parameters created and bound at the new level.
// The signature of the frame it made (1, then each entry's type byte), or 0 when its entries
// are no frame.
uint64_t plannedcall(CallPlan &pl, unsigned char *subline, unsigned char *callerline, int callerlevel) {
    CallArg args[PLANARGS]; // only the records of the arguments given are read
    CurrentLinePtr = callerline;
    for (int k = 0; k < pl.callargc; k += 2) {
        PlanArg &a = pl.arg[k / 2];
        args[k / 2] = {};
        if (a.empty) continue;
        s_value v;
        if (a.src && EvaluateDecodedKept(a.src, a.stop, a.kept, v)) takevalue(args[k / 2], v);
        else readargument(pl.buf + a.off, args[k / 2]);
    }
    CurrentLinePtr = subline;
    ClearVars(callerlevel + 1);
    LocalIndex++;
    // the new level holds the parameters declared so far only, as when the plan was made
    uint64_t sig = 1;
    for (int k = 0; k < pl.defargc; k += 2) {
        CurrentLinePtr = subline;
        const PlanParam &d = pl.param[k / 2];
        DeclareLocal(d.name, pl.buf + d.off, d.action, true);
        s_vartbl &pe = vars()[VarIndex];
        CurrentLinePtr = callerline;
        if (k < pl.callargc && args[k / 2].type) bind(pe, args[k / 2], pl.buf + pl.arg[k / 2].off);
        TableChanged();
        sig = frameentry(sig, VarIndex);
    }
    return sig;
}

} // namespace

// ---- call frames ----

void PushFrame(unsigned char *ret, unsigned char *line, int level) {
    errorstack[gosubindex] = line;
    gosubstack[gosubindex] = ret;
    frames[gosubindex] = {ret, line, level};
    gosubindex++;
}

void RetargetFrames(const unsigned char *from, const unsigned char *to, unsigned char *ret) {
    for (int i = 0; i < gosubindex; i++)
        if (gosubstack[i] >= from && gosubstack[i] < to) {
            if (frames[i].ret == gosubstack[i]) frames[i].ret = ret;
            gosubstack[i] = ret;
        }
}

void DropFramesBelow(int base) {
    if (base <= 0 || base > gosubindex) return;
    int n = gosubindex - base;
    memmove(gosubstack, gosubstack + base, n * sizeof *gosubstack);
    memmove(errorstack, errorstack + base, n * sizeof *errorstack);
    memmove(frames, frames + base, n * sizeof *frames);
    gosubindex = n;
}

// The level the routine of frame i runs at. A frame pushed elsewhere has no record: then the
// current level, or with none (the prompt resets it) the number of frames, never 0.
int FrameLevel(int i) {
    const FrameRecord &f = frames[i];
    if (f.level > 0 && f.ret == gosubstack[i] && f.line == errorstack[i]) return f.level;
    return LocalIndex > 0 ? LocalIndex : i + 1;
}

// ---- the table of definitions ----

namespace {
// Names of up to eight letters (in capitals, the rest zeros) that are no SUB's and no FUNCTION's:
// a declaration asks about every parameter it makes, and only PrepareProgram changes the answer.
constexpr int NOTSUBFUN = 32;
uint64_t notsubfun[NOTSUBFUN];
inline uint64_t &notsubfunslot(uint64_t key) { return notsubfun[(key * 0x9E3779B97F4A7C15u) >> 59]; }
} // namespace

int PrepareProgramExt(unsigned char *p, int i, unsigned char **CFunPtr, int ErrAbort) {
    if (*p != 0xFF) {
        for (;;) {
            p = GetNextCommand(p, &CurrentLinePtr, nullptr);
            if (*p == 0) break; // the second zero of the end
            uint8_t c = *p;
            if (c != cmdSUB && c != cmdFUN && c != cmdCSUB && c != cmdCFUN) continue;
            if (i >= MAXSUBFUN) {
                if (ErrAbort) error("Too many subroutines and functions");
                continue;
            }
            subfun[i] = p;
            subfunline[i] = CurrentLinePtr;
            if (!isnamestart(*skipspace(p + 1))) {
                if (ErrAbort) error("Invalid identifier");
                continue; // not counted: the next definition takes the entry
            }
            i++;
        }
    }
    unsigned char *end = ProgramMemoryEnd();
    while (p < end && *p == 0) p++;
    *CFunPtr = (unsigned char *)(((uintptr_t)p + 4) & ~(uintptr_t)3);
    if (i < MAXSUBFUN) subfun[i] = nullptr;
    CurrentLinePtr = nullptr;
    return i;
}

void PrepareProgram(int ErrAbort) {
    memset(notsubfun, 0, sizeof notsubfun); // the table of definitions is made again
    CFunctionLibrary = CFunctionFlash = nullptr;
    int i = 0;
    if (Option.ProgFlashSize > 0 && Option.ProgFlashSize < (int32_t)PROGMEM_SIZE)
        i = PrepareProgramExt(ProgFlash + Option.ProgFlashSize, 0, &CFunctionLibrary, ErrAbort);
    int n = PrepareProgramExt(ProgFlash, i, &CFunctionFlash, ErrAbort);
    InstallProgramFonts();
    if (!ErrAbort) return;
    for (int a = 0; a < n; a++) {
        for (int b = a + 1; b < n; b++) {
            if (samename(skipspace(subfun[a] + 1), skipspace(subfun[b] + 1))) {
                CurrentLinePtr = subfunline[a];
                error("Duplicate name");
            }
        }
    }
}


bool SubFunNamed(unsigned char *p, const char *name, int len) {
    uint64_t key = 0;
    if (kCaches && len <= 8) {
        memcpy(&key, name, (size_t)len);
        if (notsubfunslot(key) == key) return false;
    }
    if (FindSubFun(p, 0) >= 0 || FindSubFun(p, 1) >= 0) return true;
    if (key) notsubfunslot(key) = key;
    return false;
}

int FindSubFun(unsigned char *p, int type) {
    p = skipspace(p);
    for (int i = 0; i < MAXSUBFUN && subfun[i]; i++) {
        uint8_t c = *subfun[i];
        if (type == 0 ? (c != cmdSUB && c != cmdCSUB) : (c != cmdFUN && c != cmdCFUN)) continue;
        if (samename(skipspace(subfun[i] + 1), p)) return i;
    }
    return -1;
}

// ---- calls ----

void DefinedSubFun(int, unsigned char *cmd, int index, double *fa, int64_t *i64a,
                   unsigned char **sa, int *typ) {
    unsigned char *CallersLinePtr = CurrentLinePtr, *SubLinePtr = subfunline[index];
    unsigned char *def = subfun[index];
    uint8_t kind = *def;
    bool function = kind == cmdFUN || kind == cmdCFUN;

    KeptDefinition &kept = keptdefs[index];
    bool known = kCaches && kept.def == def;

    // the definition's name
    CurrentLinePtr = SubLinePtr;
    unsigned char *defname, *defparams, *p;
    int defsuffix;
    if (known) {
        defname = kept.defname;
        defparams = kept.defparams;
        defsuffix = kept.defsuffix;
    } else {
        defname = skipspace(def + 1);
        p = skipname(defname);
        defsuffix = issuffix(*p) ? *p++ : 0;
        if (defsuffix && !function) error("Type specification is invalid: @", defsuffix);
        defparams = p;
        if (kind == cmdFUN && *skipspace(p) != '(') error("Function definition");
    }

    // A plan of this call site, or the slot where this call may leave one. A call with a plan
    // has had its name and its lists read as the plan did.
    CallPlan *plan = nullptr, *planned = nullptr;
    if (known && InProgramMemory(cmd)) plan = planfor(cmd, def, planned);

    // the call's name
    CurrentLinePtr = CallersLinePtr;
    unsigned char *callargs = nullptr;
    if (!plan) {
        p = skipname(skipspace(cmd));
        int callsuffix = issuffix(*p) ? *p++ : 0;
        if (callsuffix && !function) error("Type specification");
        if (callsuffix != defsuffix) error("Inconsistent type suffix");
        callargs = p;
    }

    int ftype = 0;
    if (kind == cmdFUN) {
        CurrentLinePtr = SubLinePtr;
        if (known) {
            ftype = kept.ftype;
        } else {
            p = skipspace(skipvar(defname, 0));
            if (*p == tokenAS) CheckIfTypeSpecified(p + 1, &ftype, 0);
        }
    }
    if (kCaches && !known && (kind == cmdFUN || kind == cmdSUB)) {
        unsigned char *body = def;
        while (*body) body++;
        kept = {def, defname, defparams, body, defsuffix, ftype, 0, 0};
        splitskept = true;
    }

    if (kind == cmdCFUN || kind == cmdCSUB) {
        CurrentLinePtr = SubLinePtr;
        p = skipspace(defparams);
        int rtype = T_INT;
        if (kind == cmdCFUN && *p == '(') {
            while (*p && *p != ')') p++;
            if (*p != ')') error("Syntax");
            CheckIfTypeSpecified(p + 1, &rtype, 0);
        }
        int64_t r = CallCFunction(def, callargs, defparams, CallersLinePtr);
        CurrentLinePtr = CallersLinePtr;
        if (function) CFunctionResult(r, rtype, fa, i64a, sa, typ);
        return;
    }

    if (gosubindex >= MAXGOSUB) error("Too many SUB and FUN");
    int callerlevel = LocalIndex, frame = gosubindex;
    PushFrame(function ? nullptr : nextstmt, CallersLinePtr, callerlevel + 1);

    int rindex = -1, rtype = 0;
    unsigned char *rstr = nullptr;
    uint64_t sig = 0; // of a planned call's frame
    try {
        PlanInUse use(plan); // its pieces are read until the result is declared
        // 3.9 KB, of which a call uses its argument texts and the records of its arguments. A
        // planned call that takes no memory while it would hold the area, which would be the
        // heap's top pages, does without: nothing could tell the difference (the area is taken
        // and given back without a look at it, and nothing else is placed meanwhile).
        bool needless = plan && TempWouldBeTop((int)sizeof(CallWork)) && heaplesscall(*plan);
        CallWork *w = needless ? nullptr : (CallWork *)GetTempMemoryUncleared((int)sizeof(CallWork), !kCaches);

        char rname[MAXVARLEN + 3];
        if (plan) {
            sig = plannedcall(*plan, SubLinePtr, CallersLinePtr, callerlevel);
        } else {
            int types[PLANARGS];
            textcall(*w, callargs, defparams, function, SubLinePtr, CallersLinePtr, callerlevel, types);
            if (function) resultname(rname, defname, defsuffix);
            if (planned && planned->active == 0) makeplan(*planned, cmd, def, *w, types, function ? rname : nullptr);
        }
        if (w) ClearSpecificTempMemory(w);

        if (function) {
            CurrentLinePtr = SubLinePtr;
            int action = ftype | V_DIM_VAR | V_LOCAL | V_NOSUBFUN_CHK;
            if (plan) DeclareLocal(plan->result, plan->buf + plan->resultoff, action, plan->resultknown);
            else findvar((unsigned char *)rname, action);
            rindex = VarIndex;
            sig = frameentry(sig, rindex);
            s_vartbl &r = vars()[rindex];
            rtype = r.type & TYPES;
            if (rtype == T_STR) {
                // a block of the caller's level, so the result outlives the function's locals
                LocalIndex--;
                rstr = GetTempStrMemory();
                LocalIndex++;
                FreeMemory(r.val.s);
                r.val.s = rstr;
                r.type |= T_PTR;
            }
        }
        // a planned call's entries, when they are a frame (numbers only): its shape noted
        if (sig > 1 && sig < (uint64_t)1 << 57) NoteFrame((int)((63 - __builtin_clzll(sig)) / 8), shapefor(kept, sig));
    } catch (...) {
        // The call never began: a skipped error goes on with the caller's next statement, and
        // CONTINUE after a reported one resumes after the calling statement. Either way nothing
        // can use the frame or the parameters made so far.
        ClearVars(callerlevel + 1);
        LocalIndex = callerlevel;
        gosubindex = frame;
        CurrentLinePtr = CallersLinePtr;
        throw;
    }

    CurrentLinePtr = SubLinePtr;
    // the end of the definition's statement, where the body begins
    unsigned char *body = kCaches && kept.def == def ? kept.body : def;
    while (*body) body++;
    if (!function) {
        nextstmt = body; // the engine goes on with the body
        return;
    }

    unsigned char *savedcmdline = cmdline, *savednextstmt = nextstmt;
    int savedcmdtoken = cmdtoken;
    ExecuteProgram(body);
    CurrentLinePtr = CallersLinePtr;
    cmdline = savedcmdline;
    cmdtoken = savedcmdtoken;
    nextstmt = savednextstmt;

    const s_vartbl &r = vars()[rindex];
    if (typ) *typ = rtype;
    if (rtype == T_NBR && fa) *fa = r.val.f;
    else if (rtype == T_INT && i64a) *i64a = r.val.i;
    else if (rtype == T_STR && sa) *sa = rstr;
    LocalIndex = callerlevel;
    ClearVars(callerlevel + 1);
    gosubindex = frame;
}

// A SUB or FUNCTION statement met in the flow of the program: the definition is passed over.
void cmd_subfun() {
    static const uint8_t endsub = (uint8_t)GetCommandValue("End Sub"),
                         endfun = (uint8_t)GetCommandValue("End Function");
    bool sub = cmdtoken == cmdSUB;
    uint8_t want = sub ? endsub : endfun, other = sub ? endfun : endsub;
    unsigned char *p = nextstmt;
    for (;;) {
        p = GetNextCommand(p, nullptr, "No matching END declaration");
        if (*p == want) break;
        if (*p == cmdSUB || *p == cmdFUN || *p == other) error("No matching END declaration");
    }
    while (*p) p++;
    nextstmt = p;
}

// END FUNCTION and EXIT FUNCTION: ends the ExecuteProgram that runs the body.
void cmd_endfun() {
    checkend(cmdline);
    if (gosubindex == 0 || gosubstack[gosubindex - 1] != nullptr) error("Nothing to return to");
    static unsigned char endofbody[2] = {0, 0};
    nextstmt = endofbody;
}
