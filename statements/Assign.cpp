// Assign.cpp - assignment and declarations: LET, DIM, LOCAL, CONST, ERASE and the type words.
//
// Where a variable lives and how names are matched belongs to findvar; this module decides the
// statement syntax, the order of checks, the conversions and the messages.
#include "board/board.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "core/Sites.h"
#include "storage/Flash.h"

#include <cstring>

// The type word at p (INTEGER, STRING or FLOAT) with the type-given flag, or, when a default is
// allowed and there is none, DefaultType without it. Returns the text after the word.
unsigned char *CheckIfTypeSpecified(unsigned char *p, int *type, int AllowDefaultType) {
    static const struct {
        const char *word;
        int type;
    } words[] = {{"INTEGER", T_INT}, {"STRING", T_STR}, {"FLOAT", T_NBR}};
    for (const auto &w : words) {
        if (unsigned char *tp = checkstring(p, w.word)) {
            *type = w.type | T_IMPLIED;
            return tp;
        }
    }
    if (!AllowDefaultType) error("Variable type");
    *type = DefaultType;
    return p;
}

namespace {

// Evaluates one expression and stores it at v as type t. The string limit is passed in, not read
// from VarIndex afterwards: the expression may itself name variables and so move VarIndex.
// `strflags` is evaluate's flag for a string; numbers are always checked for what follows.
unsigned char *StoreValue(unsigned char *p, int t, void *v, int size, int strflags = E_NOERROR) {
    double f = 0;
    int64_t i = 0;
    unsigned char *s = nullptr;
    if (t & T_STR) {
        int rt = T_STR;
        p = evaluate(p, &f, &i, &s, &rt, strflags);
        if (*s > size) error("String too long");
        Mstrcpy((unsigned char *)v, s);
    } else if (t & T_NBR) {
        int rt = T_NBR;
        p = evaluate(p, &f, &i, &s, &rt, 0);
        *(double *)v = (rt & T_INT) ? (double)i : f;
    } else {
        int rt = T_INT;
        p = evaluate(p, &f, &i, &s, &rt, 0);
        *(int64_t *)v = (rt & T_NBR) ? FloatToInt64(f) : i;
    }
    return p;
}

// An entry's name as text (a 32-character name has no terminator in the table).
struct VarName {
    char s[MAXVARLEN + 1];
    explicit VarName(const s_vartbl &e) {
        memcpy(s, e.name, MAXVARLEN);
        s[MAXVARLEN] = 0;
    }
};

constexpr int TYPEMASK = T_NBR | T_INT | T_STR;

} // namespace

// Stores one expression into the variable findvar just gave (VarIndex names it).
unsigned char *SetValue(unsigned char *p, int t, void *v) {
    return StoreValue(p, t, v, vars()[VarIndex].size);
}

// The end of the variable reference at p, as skipvar finds it, spaces after it skipped. A plain
// scalar is measured here; anything else (brackets, a long name) is left to skipvar.
static inline unsigned char *AfterReference(unsigned char *p) {
    unsigned char *q = p;
    if (isnamestart(*q)) {
        while (isnamechar(*++q)) {}
        if (*q == '$' || *q == '%' || *q == '!') q++;
        unsigned char *r = q;
        while (*r == ' ') r++;
        if (*r != '(' && q - p <= MAXVARLEN) return r;
    }
    return skipspace(skipvar(p, 0));
}

// The '=' right after a plain scalar at p (the usual assignment), or null. Nothing before it can
// be an '=', so it is the one the general checks in cmd_let would find.
static inline unsigned char *ScalarEquals(unsigned char *p) {
    unsigned char *q = p;
    if (!isnamestart(*q)) return nullptr;
    while (isnamechar(*++q)) {}
    if (*q == '$' || *q == '%' || *q == '!') q++;
    unsigned char *r = q;
    while (*r == ' ') r++;
    return *r == tokenEQUAL && q - p <= MAXVARLEN ? r : nullptr;
}

namespace {

// Assignments to a scalar in program memory, by position: the '=' found, and the table entry the
// name resolved to, valid while the table's layout (VarEpoch), the level and the default type
// are what they were, as findvar's own answer would be; or, for a local of the routine's level,
// while LocalSlot finds it.
struct LetSite {
    const unsigned char *text;
    unsigned char *eq;
    uint32_t epoch;
    int16_t index;
    uint8_t level, deftype;
    uint8_t type;  // the entry's type byte
    uint64_t name; // its LocalName, or 0
    int32_t node;  // an element's decoded form (see DecodedElement)
    uint32_t gen;
    const void *expr; // the decoded expression after the '=' (see EvaluateToEndKept), or null
    // a scalar of numbers whose expression is worked out by its types: the statement's own
    // handler (LetTyped) stores it while key holds; never: the expression has no types
    TypedKey key;
    TypedNumber typed;
    bool never;
    uint8_t off;    // the entry's place in the level's frame, plus 1, or 0 (see FrameShape)
    uint32_t shape; // and that frame's shape
};
constexpr int LETSITES = LET_SITES;
static_assert(sizeof(LetSite) <= LET_SITE_BYTES);
BOARD_DECODE_RAM LetSite letsites[LETSITES];
bool letskept; // since the table was last cleared

inline LetSite &letsite(const unsigned char *p) {
    return TwoWaySlot(letsites, p);
}

// Where the site's entry is in the level's frame, for the same statement in another call.
inline void noteframe(LetSite &c) {
    c.off = FramePlace(c.index);
    c.shape = c.off ? FrameShape[LocalIndex] : 0;
}

// The expression read from its text, and a string stored: out of line, so that the usual number
// stored from a decoded expression keeps a small frame.
[[gnu::noinline]] void assigntext(int t, void *v, int size, unsigned char *eq) {
    checkend(StoreValue(eq + 1, t, v, size, 0));
}

[[gnu::noinline]] void assignstring(void *v, int size, const s_value &r) {
    if (r.t != T_STR) error("Expected a string");
    if (*r.s > size) error("String too long");
    Mstrcpy((unsigned char *)v, r.s);
}

// Stores the expression after the '=' at eq, which ends the statement, in the variable v of
// entry e: as StoreValue and checkend would, with the expression's decoded form (kept in expr)
// when it has one.
[[gnu::always_inline]] inline void assign(const s_vartbl &e, void *v, unsigned char *eq, const void *&expr) {
    int t = e.type & TYPEMASK, size = e.size; // the expression may name (and make) variables
    s_value r;
    if (!EvaluateToEndKept(eq + 1, expr, r)) return assigntext(t, v, size, eq);
    if (t & T_STR) return assignstring(v, size, r);
    if (r.t == T_STR) error("Expected a number");
    if (t & T_NBR) *(double *)v = r.t == T_INT ? (double)r.i : r.f;
    else *(int64_t *)v = r.t == T_NBR ? FloatToInt64(r.f) : r.i;
}

} // namespace

void ForgetLetSites() {
    if (!letskept) return;
    memset(letsites, 0, sizeof letsites);
    letskept = false;
}

// LET from its text: a scalar's site met for the first time (then kept), and everything else.
[[gnu::noinline]] static void LetInFull() {
    unsigned char *text = cmdline;
    bool inprogram = kCaches && InProgramMemory(text);
    if (inprogram) {
        if (unsigned char *eq = ScalarEquals(text)) {
            void *v = findvar(text, 0);
            int index = VarIndex;
            const s_vartbl &e = vars()[index];
            bool local = e.level != 0 && e.level == LocalIndex && e.dims[0] == 0;
            LetSite &c = letsite(text);
            letskept = true;
            c = {text, eq, VarEpoch, (int16_t)index, (uint8_t)LocalIndex, (uint8_t)DefaultType, e.type,
                 local ? LocalName(e) : 0, -1, 0, nullptr, {}, {}, false, 0, 0};
            noteframe(c);
            if (e.type & T_CONST) error("Cannot change a constant");
            assign(e, v, eq, c.expr);
            return;
        }
    }
    unsigned char *eq = ScalarEquals(cmdline);
    if (!eq) {
        eq = cmdline;
        while (*eq && *eq != tokenEQUAL) eq++;
        if (*eq != tokenEQUAL) error("Unknown command");
        if (AfterReference(cmdline) != eq) error("Syntax");
        // the text decides where the '=' is and that a reference ends there: kept (epoch 0)
        if (inprogram) {
            letsite(text) = {text, eq, 0, 0, 0, 0, 0, 0, -1, 0, nullptr, {}, {}, false, 0, 0};
            letskept = true;
        }
    }

    void *v = findvar(cmdline, 0);
    const s_vartbl &e = vars()[VarIndex];
    if (e.type & T_CONST) error("Cannot change a constant");
    checkend(StoreValue(eq + 1, e.type & TYPEMASK, v, e.size, 0));
}

static void LetTyped();
static void LetElementTyped();

// After an assignment of a number by the general path: when the statement is the engine's (its
// slot, as the statement began, holds this site) and its expression is now worked out by its
// types, the engine calls handler (LetTyped for a scalar, LetElementTyped for an element) for it
// from now on.
[[gnu::noinline]] static void KeepTyped(LetSite &c, void **slot, void (*handler)()) {
    int kind = TypedNumberOf(c.expr, c.eq + 1, c.typed);
    if (kind < 0) c.never = true;
    if (kind <= 0) return;
    c.key.note();
    KeepStatementHandler(slot, handler);
}

// A typed number stored in the numeric variable or element v of entry e, as assign stores it.
[[gnu::always_inline]] static inline void StoreTyped(const s_vartbl &e, void *v, const TypedNumber &t) {
    if (t.type == T_NBR) {
        double r = t.f(t.node);
        if (e.type & T_NBR) *(double *)v = r;
        else *(int64_t *)v = FloatToInt64(r);
    } else {
        int64_t r = t.i(t.node);
        if (e.type & T_NBR) *(double *)v = (double)r;
        else *(int64_t *)v = r;
    }
}

// The assignment to the scalar entry a kept site holds for the table as it is.
[[gnu::always_inline]] static inline void LetScalar(LetSite &c, void **slot) {
    VarIndex = c.index;
    s_vartbl &e = vars()[c.index];
    if (e.type & T_CONST) error("Cannot change a constant");
    void *v = (e.type & (T_STR | T_PTR)) ? (void *)e.val.s : (void *)&e.val;
    assign(e, v, c.eq, c.expr);
    if (!c.never && slot && *slot == &c && !(e.type & T_STR)) KeepTyped(c, slot, LetTyped);
}

// A kept site that is not the usual case: an element (its '=' kept, the text being no scalar's),
// or a scalar whose table entry is to be found again (a new call's local).
[[gnu::noinline]] static void LetKept(LetSite &c, void **slot) {
    unsigned char *text = cmdline;
    if (c.epoch == 0) { // an element: its decoded form, or findvar
        // (its subscripts may call a FUNCTION whose statements take this site's slot: what the
        // assignment needs of the site is read first)
        unsigned char *eq = c.eq;
        void *v = DecodedElement(text, eq, c.node, c.gen);
        bool decoded = v != nullptr;
        if (!v) v = findvar(text, 0);
        const s_vartbl &e = vars()[VarIndex];
        if (e.type & T_CONST) error("Cannot change a constant");
        if (c.text != text) {
            const void *expr = nullptr;
            return assign(e, v, eq, expr);
        }
        assign(e, v, eq, c.expr);
        if (decoded && !c.never && slot && *slot == &c && !(e.type & T_STR)) KeepTyped(c, slot, LetElementTyped);
        return;
    }
    if (c.deftype == DefaultType) {
        // an entry of the level's frame: the one at the same place in this frame of its shape
        bool framed = c.shape && c.shape == FrameShape[LocalIndex];
        int local = framed ? FrameEntry(c.off) : LocalSlot(c.index, c.type, c.name);
        if (local >= 0) {
            c.index = (int16_t)local;
            c.epoch = VarEpoch;
            c.level = (uint8_t)LocalIndex;
            if (!framed) noteframe(c);
            return LetScalar(c, slot);
        }
    }
    LetInFull();
}

// LetTyped's site met in another call of its routine: when its entry and its expression's
// variables were all in the level's frame and the frame now has the same shape, they are this
// frame's, and the typed number holds.
[[gnu::noinline]] static bool RekeyLet(LetSite &c) {
    if (!c.shape || c.shape != FrameShape[LocalIndex] || !c.key.rekey(c.typed)) return false;
    c.index = (int16_t)FrameEntry(c.off);
    c.epoch = VarEpoch;
    c.level = (uint8_t)LocalIndex;
    return true;
}

// The usual LET: a site of program memory kept before, its entry still the one findvar would
// give (VarEpoch never is 0, so an element's site goes on to LetKept).
void cmd_let() {
    unsigned char *text = cmdline;
    void **slot = StatementSite;
    LetSite *c = NotedSite<LetSite, letsite>(slot, text);
    if (!c || c->text != text) [[unlikely]]
        return LetInFull();
    if (c->epoch == VarEpoch && c->level == LocalIndex) [[likely]]
        return LetScalar(*c, slot);
    LetKept(*c, slot);
}

// The engine's handler for a LET whose number is worked out by its types: what LetScalar and
// assign do, while the site's key holds; else the usual way.
static void LetTyped() {
    LetSite *c = (LetSite *)*StatementSite;
    if (c && c->text == cmdline && (c->key.holds() || RekeyLet(*c))) [[likely]] {
        VarIndex = c->index;
        s_vartbl &e = vars()[c->index];
        void *v = (e.type & T_PTR) ? (void *)e.val.s : (void *)&e.val;
        StoreTyped(e, v, c->typed);
        return;
    }
    cmd_let();
}

// The engine's handler for an element's assignment of a typed number: what LetKept and assign do
// for it, while the site's key holds (the element's own site is checked by its decoded form);
// else the usual way.
static void LetElementTyped() {
    LetSite *c = (LetSite *)*StatementSite;
    unsigned char *text = cmdline;
    if (c && c->text == text && c->epoch == 0 && c->key.holds() && c->gen == DecodeGen && c->node >= 0)
        [[likely]] {
        unsigned char *eq = c->eq;
        TypedNumber t = c->typed;
        void *v = DecodedElement(text, eq, c->node, c->gen);
        const s_vartbl &e = vars()[VarIndex];
        if (e.type & T_CONST) error("Cannot change a constant");
        if (!c->key.holds() || c->text != text) [[unlikely]] { // the subscripts called a FUNCTION
            const void *expr = nullptr;
            return assign(e, v, eq, expr);
        }
        StoreTyped(e, v, t);
        return;
    }
    cmd_let();
}

void cmd_dim() {
    static const int cmdLOCAL = GetCommandValue("Local");
    bool local = cmdtoken == cmdLOCAL;
    unsigned char *p = cmdline;
    if (*p == tokenAS) p++;
    int stmttype;
    p = CheckIfTypeSpecified(p, &stmttype, 1);

    getargs(&p, 199, ",");
    if ((argc & 1) == 0) error("Syntax");

    for (int a = 0; a < argc; a += 2) {
        unsigned char *item = argv[a];
        int type = stmttype;

        // findvar must see only the name, its bounds and its LENGTH clause
        unsigned char *q = skipvar(item, 0);
        while (*q && *q != tokenAS && *q != '\'' && *q != tokenEQUAL) q++;
        unsigned char stop = *q;
        *q = 0;
        unsigned char *rest = q;
        if (stop == tokenAS) {
            if (stmttype & T_IMPLIED) error("Type specified twice");
            rest = CheckIfTypeSpecified(q + 1, &type, 0);
        }

        int request = type;
        if (local) {
            if (LocalIndex == 0) error("LOCAL invalid here");
            request |= V_LOCAL;
        }
        // asked as a declaration, so an existing array is not indexed with the new bounds
        if (findvar(item, request | V_DIM_VAR | V_FIND))
            error("$ already declared", VarName(vars()[VarIndex]).s);
        void *v = findvar(item, request | V_DIM_VAR);
        int vi = VarIndex;
        *q = stop;
        const s_vartbl &e = vars()[vi];
        int vtype = e.type & TYPEMASK;
        if (e.dims[0] == -1) error("Array dimensions");
        bool array = e.dims[0] > 0;
        if (array) DimUsed = 1;

        while (*rest && *rest != tokenEQUAL && *rest != '\'') rest++;
        if (*rest != tokenEQUAL) continue;
        p = skipspace(rest + 1);

        if (*p == '(' && array) {
            int64_t count = 1;
            for (int d = 0; d < MAXDIM && e.dims[d] != 0; d++) count *= e.dims[d] - OptionBase + 1;
            int elemsize = vtype == T_STR ? e.size + 1 : 8;
            unsigned char *dest = (unsigned char *)v;
            for (int64_t n = 0;;) {
                p = StoreValue(p + 1, vtype, dest, e.size);
                dest += elemsize;
                p = skipspace(p);
                if (++n == count) {
                    if (*p != ')') error("Too many initialising values");
                    break;
                }
                if (*p == ')') error("Not enough initialising values");
                if (*p != ',') error("Too many initialising values");
            }
        } else {
            StoreValue(p, vtype, v, e.size);
        }
    }
}

void cmd_const() {
    getargs(&cmdline, 199, ",");
    if ((argc & 1) == 0) error("Syntax");
    for (int a = 0; a < argc; a += 2) {
        unsigned char *p = skipspace(skipvar(argv[a], 0));
        if (*p != tokenEQUAL) error("Syntax");

        // Copied out at once: DoExpression's result lives in static storage that evaluating the
        // name's text in findvar could reuse.
        int t = T_NOTYPE;
        void *r = DoExpression(p + 1, &t);
        double f = 0;
        int64_t i = 0;
        unsigned char s[STRINGSIZE];
        if (t & T_NBR) f = *(double *)r;
        else if (t & T_INT) i = *(int64_t *)r;
        else Mstrcpy(s, (unsigned char *)r);

        int request = t | V_DIM_VAR | T_IMPLIED | T_CONST;
        if (LocalIndex) request |= V_LOCAL;
        void *v = findvar(argv[a], request);
        const s_vartbl &e = vars()[VarIndex];
        if (e.dims[0] != 0 || (e.type & TYPEMASK) != t) error("Invalid constant");
        if (t & T_NBR) *(double *)v = f;
        else if (t & T_INT) *(int64_t *)v = i;
        else Mstrcpy((unsigned char *)v, s);
    }
}

void cmd_erase() {
    getargs(&cmdline, 199, ",");
    if ((argc & 1) == 0) error("Argument count");
    for (int a = 0; a < argc; a += 2) {
        char name[STRINGSIZE];
        strncpy(name, (const char *)argv[a], sizeof(name) - 1);
        name[sizeof(name) - 1] = 0;
        size_t len = strlen(name);
        while (len && !isnamechar((unsigned char)name[len - 1])) name[--len] = 0;
        makeupper((unsigned char *)name);

        // The same scope as findvar: a local of this level first, else a global. A first match
        // by name alone could free a hidden global, or another call's variable, that a local
        // reference of this call still points at.
        int found = -1;
        if (len <= (size_t)MAXVARLEN) {
            for (int k = 0; k < varcnt; k++) {
                const s_vartbl &e = vars()[k];
                if (e.type == 0 || strncmp(e.name, name, MAXVARLEN) != 0) continue;
                if (e.level != 0) {
                    if (e.level != LocalIndex) continue;
                    found = k;
                    break;
                }
                if (found < 0) found = k;
                if (LocalIndex == 0) break;
            }
        }
        if (found < 0) error("Cannot find $", name);

        s_vartbl &e = vars()[found];
        bool owns = ((e.type & T_STR) || e.dims[0] > 0) && !(e.type & T_PTR);
        // A parameter passed by reference still points at the storage (or, for a number, at the
        // entry): freed, its next write would land in whatever takes the place next.
        for (int k = 0; k < varcnt; k++) {
            const s_vartbl &r = vars()[k];
            if (k == found || !(r.type & T_PTR) || !r.val.s) continue;
            bool into = owns ? InHeapBlock(e.val.s, r.val.s)
                             : r.val.s >= (unsigned char *)&e.val && r.val.s < (unsigned char *)(&e.val + 1);
            if (into) error("$ is passed by reference to a subroutine", name);
        }
        if (owns && e.val.s) FreeMemory(e.val.s);
        int level = e.level;
        memset(&e, 0, sizeof(e));
        EntryErased(found, level);
        TableChanged();
    }
}
