// Variables.cpp - the variable table: finding, creating and clearing variables; run-time reset.
//
// The table is an array of 64-byte entries at the bottom of the heap region. It grows in place
// one entry at a time and never moves, so an address findvar returns stays valid until the
// variable is cleared. Lookup is a linear scan that compares the first character before the rest,
// behind a cache of the entries that names at given text positions resolved to (see VarCache).
#include "board/board.h"
#include "core/Ostrel.h"
#include "storage/Flash.h"

void CloseAllFiles(); // files/: open channels hold heap blocks
void ClearDevices();  // io/: drivers that hold the program's variables or pins

#include <cstring>

int LocalIndex;
int DefaultType = T_NBR;
int varcnt;
int VarIndex;
int OptionBase;
int OptionExplicit;
int DimUsed;

s_forstack forstack[MAXFORLOOPS + 1];
int forindex;
s_dostack dostack[MAXDOLOOPS];
int doindex;
unsigned char *gosubstack[MAXGOSUB];
unsigned char *errorstack[MAXGOSUB];
int gosubindex;
int PromptFrames;
int ProgramResumed;

unsigned char *NextDataLine;
int NextData;

namespace {

constexpr int TYPES = T_NBR | T_STR | T_INT;
constexpr int MAXSUBSCRIPTS = MAXDIM - 1; // the eighth dimension field only ends the list

// The subscripts of a reference: values, and whether one of them was a string.
struct Subscripts {
    int64_t v[MAXDIM];
    int n = 0;
    bool bad = false;
};

// Evaluates one subscript; returns the text after it (and after any spaces).
unsigned char *subscript(unsigned char *text, Subscripts &s) {
    double f = 0;
    int64_t i = 0;
    unsigned char *str = nullptr;
    int t = T_NOTYPE;
    text = evaluate(text, &f, &i, &str, &t, 0);
    int64_t v = 0;
    if (t == T_NBR) v = FloatToInt32(f);
    else if (t == T_INT) v = i;
    else s.bad = true;
    if (t != T_STR && v < OptionBase) error("Dimensions");
    s.v[s.n++] = v;
    return text;
}

} // namespace

unsigned char *PlainSubscripts(unsigned char *p, int &count) {
    unsigned char *q = p + 1;
    int depth = 0, commas = 0;
    bool plain = true, empty = true;
    for (;; q++) {
        uint8_t c = *q;
        if (c == 0 || c == '\'' || c == '"' || c == tokenTHEN || c == tokenELSE) {
            plain = false;
            break;
        }
        if (c == '(' || isfuntoken(c)) {
            depth++;
        } else if (c == ')') {
            if (depth == 0) break;
            depth--;
        } else if (c == ',' && depth == 0) {
            if (empty) plain = false;
            commas++;
            empty = true;
            continue;
        }
        if (c != ' ') empty = false;
    }
    count = commas + 1;
    return plain && !empty ? q : nullptr;
}

namespace {

// Reads the bracketed subscript list at p (at the "("); returns the text after the ")".
//
// The list is split as makeargs splits it (at most 16 entries). A list of plain expressions
// (no strings, comments, THEN/ELSE bytes or empty entries) splits the same way wherever the
// top-level commas are, so it is evaluated in place; anything else goes through makeargs.
unsigned char *readsubscripts(unsigned char *p, Subscripts &s) {
    int n;
    if (unsigned char *q = PlainSubscripts(p, n)) {
        if (2 * n - 1 > 16) error("Syntax");
        if (n > MAXSUBSCRIPTS) error("Dimensions");
        unsigned char *a = p + 1;
        // each expression ends at one of the top-level commas or the ")" that the scan found
        for (int k = 0; k < n; k++) a = subscript(a, s) + 1;
        return q + 1;
    }
    unsigned char *end = p;
    getargs(&end, 16, "(,");
    if ((argc & 1) == 0 || (argc + 1) / 2 > MAXSUBSCRIPTS) error("Dimensions");
    for (int k = 0; k < argc; k += 2) subscript(argv[k], s);
    return getclosebracket(p) + 1;
}

inline bool namematches(const s_vartbl &e, const char *name, int len) {
    return e.name[0] == name[0] && memcmp(e.name, name, (size_t)len) == 0 &&
           (len == MAXVARLEN || e.name[len] == 0);
}

// What may follow a declared string's name when no LENGTH is given.
inline bool declarationend(uint8_t c) {
    if (c == 0 || c == ',' || c == '=' || c == '\'') return true;
    return c >= C_BASETOKEN && c - C_BASETOKEN < TokenTableSize - 1 &&
           (c == tokenEQUAL || tokrow(c).type == T_NOTYPE);
}

// ---- the resolution cache ----
//
// A loop names the same variables from the same text again and again; the cache remembers, by
// text position, which entry the name there resolved to. A hit must give the entry the scan
// would give, and the scan's answer for a name at a level depends only on the live entries of
// that name:
// - the text may have changed (a typed line, a stored program rewritten): the entry's name is
//   compared with the text, which also reads the name;
// - the entry may have been cleared (ClearVars, ERASE, RUN): it is then free or past varcnt;
// - an entry of that name may have been created since: creations bump a counter per group of
//   names (NameGen), and the cache holds the count of its group. Clearing other entries never
//   changes which entry the scan finds. Entries are created only by findvar.
// The level is part of the key: a subroutine level sees its locals before the globals.
//
// A site in program memory (whose text holds still until ForgetProgramPositions) that resolved
// without error to a scalar also keeps VarEpoch, bumped by every change to the table's layout
// (a creation, a clear, ERASE, a parameter binding, a new run) and by a change of the default
// type: while the epoch, the level and the request are the same, the answer is the same and no
// name is read.
struct VarCacheEntry {
    const unsigned char *pos; // the name's first character
    uint32_t gen;             // NameGen of the name's group when the entry was found
    int16_t index;            // into the table
    uint8_t level;            // LocalIndex then
    uint8_t len;              // of the name, without suffix
    uint32_t epoch;           // VarEpoch when the site resolved to a scalar, or 0
    uint16_t action;          // the request it resolved for
    uint8_t skip;             // the text an operand takes there (see NoteSite), or 0
    uint8_t bracket;          // an array element: the offset of its "(" from pos, or 0
};
constexpr int VARCACHE = 128;
constexpr int NAMEGROUPS = 64;
VarCacheEntry VarCache[VARCACHE];
uint32_t NameGen[NAMEGROUPS];

// By position and level: a site inside a recursive subroutine keeps one entry for each depth.
inline VarCacheEntry &cacheslot(const unsigned char *p) {
    uintptr_t a = (uintptr_t)p;
    return VarCache[(a ^ (a >> 7) ^ ((uintptr_t)LocalIndex * 37)) & (VARCACHE - 1)];
}

inline int namegroup(char first, int len) { return (first * 7 + len) & (NAMEGROUPS - 1); }

void namecreated(const char *name, int len) {
    if (++NameGen[namegroup(name[0], len)] == 0) // after 2^32 creations a count could repeat
        memset(VarCache, 0, sizeof VarCache);
}

// The length of the name at p when it is the name of table entry e (p may be in lower case),
// or 0.
inline int samename(const unsigned char *p, const s_vartbl &e, int len) {
    for (int k = 0; k < len; k++)
        if (toupperc(p[k]) != (unsigned char)e.name[k]) return 0;
    if (isnamechar(p[len]) || (len < MAXVARLEN && e.name[len] != 0)) return 0;
    return len;
}

// How many entries each level has, and how many free entries lie below varcnt: a declaration
// inside a subroutine, which looks only at its own level's entries and the first free slot from
// the top, stops its scan once it has met all of them; a return's clearing stops once it has
// cleared its levels' entries. Kept by every creation, clearing and shrinking of the table.
uint16_t LevelEntries[256];
int FreeEntries;

} // namespace

uint32_t FrameShape[256];
int16_t FrameBase[256];
uint8_t FrameCount[256];

namespace {

// Any change to a level's entries ends what its frame's shape says of them.
void entrymade(int level, bool appended) {
    LevelEntries[level]++;
    FrameShape[level] = 0;
    if (level > TopLevel) TopLevel = level;
    if (!appended) FreeEntries--;
}

void entrycleared(int level) {
    LevelEntries[level]--;
    FrameShape[level] = 0;
    FreeEntries++;
}

void entriesreset() {
    memset(LevelEntries, 0, sizeof LevelEntries);
    memset(FrameShape, 0, sizeof FrameShape);
    FreeEntries = 0;
    TopLevel = 0;
}

int highestfree() {
    for (int i = varcnt - 1; i >= 0; i--)
        if (vars()[i].type == 0) return i;
    return -1;
}

} // namespace

namespace {

// A suffix that contradicts a type given with AS, and a declaration without a type under
// OPTION DEFAULT NONE: findvar's first checks of a name.
inline void checktype(int suffix, int action) {
    if (suffix && (action & T_IMPLIED) && suffix != (action & TYPES)) error("Conflicting variable type");
    if (!suffix && (action & V_DIM_VAR) && DefaultType == T_NOTYPE && !(action & T_IMPLIED))
        error("Variable type not specified");
}

// The type a new variable takes: its suffix's, else one given with AS, else the default.
inline int newtype(int suffix, int action) {
    return suffix ? suffix : ((action & T_IMPLIED) && (action & TYPES)) ? action & TYPES : DefaultType;
}

// A new entry (name: capitals, no suffix) in the free slot given, or appended when there is none.
// The entry stays free until its storage (bytes of it, or none) exists, so a failed allocation
// leaves no half variable.
s_vartbl &makeentry(const char *name, int len, int type, int action, int size, const int16_t *dims, uint64_t bytes,
                    int freeslot, bool local) {
    int slot = freeslot;
    bool appended = slot < 0;
    if (appended) {
        TableTo((varcnt + 1) * (int)sizeof(s_vartbl));
        slot = varcnt++;
    }
    s_vartbl &e = vars()[slot];
    memset(&e, 0, sizeof e);
    unsigned char *storage = nullptr;
    if (bytes) {
        try {
            // beyond the region the request is refused by the heap like any other that is too big
            storage = (unsigned char *)GetMemory((int)(bytes > BOARD_AXI_SRAM_SIZE ? BOARD_AXI_SRAM_SIZE + 1 : bytes));
        } catch (...) {
            if (appended) varcnt--;
            throw;
        }
    }
    memcpy(e.name, name, (size_t)len);
    e.level = (uint8_t)(local ? LocalIndex : 0);
    memcpy(e.dims, dims, sizeof e.dims);
    e.size = (uint8_t)size;
    e.val.s = storage;
    e.type = (uint8_t)(type | (action & (T_IMPLIED | T_CONST)));
    entrymade(e.level, appended);
    namecreated(name, len);
    TableChanged();
    VarIndex = slot;
    return e;
}

// findvar in full: declarations, arrays, and every look-up the cache cannot answer.
// `given`: the subscripts, already read by the array fast path (which found the table changed
// meanwhile), and `after` the text after them.
[[gnu::noinline]] void *findvarfull(unsigned char *p, int action, const Subscripts *given = nullptr,
                                    unsigned char *after = nullptr) {
    // name: capitals, no suffix
    char name[MAXVARLEN + 1];
    int len = 0;
    while (*p == ' ') p++;
    unsigned char *namestart = p;
    if (!isnamestart(*p)) error("Variable name");
    s_vartbl *tbl = vars();
    // a cache entry for this position whose entry still has the name written here
    VarCacheEntry hit = cacheslot(p);
    if (!kCaches || (action & (V_LOCAL | V_DIM_VAR)) || hit.pos != p || hit.index >= varcnt || tbl[hit.index].type == 0 ||
        !samename(p, tbl[hit.index], hit.len))
        hit.pos = nullptr;
    if (hit.pos) {
        len = hit.len;
        memcpy(name, tbl[hit.index].name, MAXVARLEN);
        p += len;
    } else {
        while (isnamechar(*p)) {
            if (len == MAXVARLEN) error("Variable name");
            name[len++] = (char)toupperc(*p++);
        }
    }
    name[len] = 0;

    int suffix = 0;
    if (*p == '$') suffix = T_STR;
    else if (*p == '%') suffix = T_INT;
    else if (*p == '!') suffix = T_NBR;
    if (suffix) p++;
    checktype(suffix, action);

    Subscripts sub;
    bool brackets = *p == '(', whole = false;
    unsigned char *bracket = p;
    if (given) {
        sub = *given;
        p = after;
    } else if (brackets) {
        unsigned char *q = p + 1;
        while (*q == ' ') q++;
        if ((action & V_EMPTY_OK) && *q == ')') {
            whole = true;
            p = q + 1;
        } else {
            p = readsubscripts(p, sub);
        }
    }

    bool local = action & V_LOCAL;
    bool lookup = !local && !(action & V_DIM_VAR);
    int group = namegroup(name[0], len);
    int found = -1, global = -1, freeslot = -1;
    // Still the entry the scan would find? A FUNCTION in the subscripts may have changed the
    // table since the name was read, so this is checked now.
    if (hit.pos && lookup && hit.level == LocalIndex && hit.index < varcnt &&
        (tbl[hit.index].level == LocalIndex || hit.gen == NameGen[group]) &&
        tbl[hit.index].type != 0 && namematches(tbl[hit.index], name, len))
        found = hit.index;
    bool cached = found >= 0;
    // Locals of this level first; a global inside a subroutine only if no local has the name.
    // A name has at most one entry at each level (creation makes sure of it), so the order of
    // the scan changes nothing but its length: inside a subroutine it runs from the top, where
    // the newest level's entries are, and the free slot to reuse is then the first one met.
    bool down = kCaches && LocalIndex > 0;
    int wanted = down && local ? LevelEntries[LocalIndex] : -1, seen = 0;
    for (int n = 0; found < 0 && n < varcnt; n++) {
        // a LOCAL has met every entry of its level, and the free slot it would take
        if (seen == wanted && (freeslot >= 0 || FreeEntries == 0)) break;
        int i = down ? varcnt - 1 - n : n;
        const s_vartbl &e = tbl[i];
        if (e.type == 0) {
            if (!down || freeslot < 0) freeslot = i;
            continue;
        }
        // Only this level's entries and the globals can answer, and a LOCAL (a parameter too)
        // only this level's: the others are passed over before their names are compared.
        if (e.level ? e.level != LocalIndex : local) continue;
        if (e.level) seen++;
        if (!namematches(e, name, len)) continue;
        if (e.level) {
            if (e.level == LocalIndex) {
                found = i;
                break;
            }
        } else if (LocalIndex == 0) {
            found = i;
            break;
        } else {
            global = i;
        }
    }

    if (!lookup) {
        if (found >= 0 || (!local && global >= 0)) error("$ already declared", name);
        if (action & V_FIND) return nullptr; // a declaration's "does it exist yet?" question
    } else {
        if (found < 0) found = global;
        if (found >= 0) {
            if (kCaches && !cached)
                cacheslot(namestart) = {namestart, NameGen[group], (int16_t)found, (uint8_t)LocalIndex,
                                        (uint8_t)len, 0, 0, 0, 0};
            s_vartbl &e = tbl[found];
            int et = e.type;
            if (suffix ? !(et & suffix) : !(et & (DefaultType | T_IMPLIED))) error("$ already declared", name);
            VarIndex = found;
            // scalar, or empty brackets on a scalar: the value itself (never its bits as an address)
            if (e.dims[0] == 0) {
                // (brackets on a scalar are evaluated each time, so such a site is not kept)
                if (kCaches && !brackets && InProgramMemory(namestart))
                    cacheslot(namestart) = {namestart, NameGen[group], (int16_t)found, (uint8_t)LocalIndex,
                                            (uint8_t)len, VarEpoch, (uint16_t)action, 0, 0};
                return (et & (T_STR | T_PTR)) ? (void *)e.val.s : (void *)&e.val;
            }
            if (whole) return e.val.s;
            int ndims = 0;
            while (ndims < MAXDIM && e.dims[ndims] != 0) ndims++;
            if (sub.bad || sub.n != ndims) error("Array dimensions");
            int64_t index = 0, stride = 1;
            for (int k = 0; k < ndims; k++) {
                if (sub.v[k] < OptionBase || sub.v[k] > e.dims[k]) error("Index out of bounds");
                index += (sub.v[k] - OptionBase) * stride;
                stride *= e.dims[k] - OptionBase + 1;
            }
            int64_t elsize = (et & T_STR) ? e.size + 1 : 8;
            if (kCaches && InProgramMemory(namestart) && bracket - namestart < 256)
                cacheslot(namestart) = {namestart, NameGen[group], (int16_t)found, (uint8_t)LocalIndex, (uint8_t)len,
                                        VarEpoch, (uint16_t)action, 0, (uint8_t)(bracket - namestart)};
            return e.val.s + index * elsize;
        }
        if (action & V_NOFIND_ERR) error("Cannot find $", name);
        if (action & V_FIND) return nullptr;
        if (OptionExplicit || brackets) error("Function or array $ not declared", name);
    }

    // create
    int type = newtype(suffix, action);
    if (type == T_NOTYPE) error("Variable type not specified");
    if (!(action & V_NOSUBFUN_CHK) && SubFunNamed(namestart, name, len))
        error("A sub/fun has the same name: $", name);
    int size = MAXSTRLEN;
    if ((action & V_DIM_VAR) && type == T_STR) {
        while (*p == ' ') p++;
        if (unsigned char *q = checkstring(p, "LENGTH")) {
            size = getint(q, 1, MAXSTRLEN);
            freeslot = highestfree(); // a FUNCTION in the size may have used the hole
        } else if (!declarationend(*p)) {
            error("Unexpected text: $", name);
        }
    }

    int16_t dims[MAXDIM] = {};
    uint64_t bytes = 0;
    if (whole) {
        dims[0] = -1; // an array parameter: the caller's storage comes later
    } else if (brackets) {
        if (sub.bad) error("Dimensions");
        uint64_t count = 1;
        for (int k = 0; k < sub.n; k++) {
            // a bound must leave at least two elements and fit the 16-bit dimension field
            if (sub.v[k] <= OptionBase || sub.v[k] > INT16_MAX) error("Dimensions");
            dims[k] = (int16_t)sub.v[k];
            count *= (uint64_t)(sub.v[k] - OptionBase + 1);
            if (count > BOARD_AXI_SRAM_SIZE) count = BOARD_AXI_SRAM_SIZE + 1; // no overflow later
        }
        bytes = count * (uint64_t)(type == T_STR ? size + 1 : 8);
    } else if (type == T_STR) {
        bytes = (uint64_t)size + 1;
    }

    s_vartbl &e = makeentry(name, len, type, action, size, dims, bytes, freeslot, local);
    if (whole || brackets || type == T_STR) return e.val.s;
    return &e.val;
}

} // namespace

// The usual case first: a scalar that the cache resolves, looked up (not declared). Every check
// of the full path that could fail is made here too, and a failure goes the full way, which
// then reports it.
void *findvar(unsigned char *p, int action) {
    if (kCaches && (action & (V_LOCAL | V_DIM_VAR)) == 0) {
        const VarCacheEntry &c = cacheslot(p);
        if (c.pos == p && c.epoch == VarEpoch && c.level == LocalIndex && c.action == action) {
            int index = c.index;
            if (c.bracket == 0) {
                s_vartbl &e = vars()[index];
                VarIndex = index;
                return (e.type & (T_STR | T_PTR)) ? (void *)e.val.s : (void *)&e.val;
            }
            // an element: the subscripts are read as the full path reads them, and unless they
            // changed the table (a FUNCTION) the entry is still the one this site found
            uint32_t epoch = c.epoch;
            Subscripts sub;
            unsigned char *after = readsubscripts(p + c.bracket, sub);
            if (VarEpoch != epoch) return findvarfull(p, action, &sub, after);
            s_vartbl &e = vars()[index];
            VarIndex = index;
            int ndims = 0;
            while (ndims < MAXDIM && e.dims[ndims] != 0) ndims++;
            if (sub.bad || sub.n != ndims) error("Array dimensions");
            int64_t at = 0, stride = 1;
            for (int k = 0; k < ndims; k++) {
                if (sub.v[k] < OptionBase || sub.v[k] > e.dims[k]) error("Index out of bounds");
                at += (sub.v[k] - OptionBase) * stride;
                stride *= e.dims[k] - OptionBase + 1;
            }
            return e.val.s + at * ((e.type & T_STR) ? e.size + 1 : 8);
        }
        if (c.pos == p && c.level == LocalIndex && c.index < varcnt) {
            s_vartbl &e = vars()[c.index];
            int len = c.len, et = e.type;
            // An entry of this level with the name is the one the scan finds whatever was created
            // since (a name has one entry at each level, and this level's come first); a global
            // seen from a subroutine is if no local of the name has been created since.
            if (et != 0 && e.dims[0] == 0 && (e.level == LocalIndex || c.gen == NameGen[namegroup(e.name[0], len)]) &&
                samename(p, e, len)) {
                unsigned char *q = p + len;
                int suffix = *q == '$' ? T_STR : *q == '%' ? T_INT : *q == '!' ? T_NBR : 0;
                if (suffix) q++;
                if (*q != '(' && !(suffix && (action & T_IMPLIED) && suffix != (action & TYPES)) &&
                    (suffix ? (et & suffix) : (et & (DefaultType | T_IMPLIED)))) {
                    VarIndex = c.index;
                    return (et & (T_STR | T_PTR)) ? (void *)e.val.s : (void *)&e.val;
                }
            }
        }
    }
    return findvarfull(p, action);
}

void *FindElement(unsigned char *p, const int64_t *v, int n, bool bad, unsigned char *after) {
    Subscripts sub;
    for (int k = 0; k < n; k++) sub.v[k] = v[k];
    sub.n = n;
    sub.bad = bad;
    return findvarfull(p, 0, &sub, after);
}

namespace {
// makeentry for what a local's declaration by its plain name makes: a scalar of numbers, appended,
// without storage, at the current level (the name's bytes after it are zeros already). A call
// makes two or three of them, so its steps are spelled out for that case.
s_vartbl &appendlocal(const PlainName &n, int type, int action) {
    TableTo((varcnt + 1) * (int)sizeof(s_vartbl));
    int slot = varcnt++;
    s_vartbl &e = vars()[slot];
    memset(&e, 0, sizeof e);
    static_assert(sizeof n.name <= sizeof e.name);
    memcpy(e.name, n.name, sizeof n.name);
    e.level = (uint8_t)LocalIndex;
    e.size = (uint8_t)MAXSTRLEN;
    e.type = (uint8_t)(type | (action & (T_IMPLIED | T_CONST)));
    entrymade(e.level, true);
    namecreated(n.name, n.len);
    TableChanged();
    VarIndex = slot;
    return e;
}
} // namespace

void *DeclareLocal(const PlainName &n, unsigned char *text, int action, bool known) {
    int suffix = n.suffix;
    int type = newtype(suffix, action);
    // a string takes storage (and may have a LENGTH), a free slot is the scan's to choose
    if (!kCaches || n.len == 0 || type == T_STR || FreeEntries != 0 || LocalIndex == 0 ||
        (action & (V_LOCAL | V_DIM_VAR)) != (V_LOCAL | V_DIM_VAR))
        return findvarfull(text, action);
    // (known: checktype's one failure then, for no type at all, is the same report as the one below)
    if (!known) {
        checktype(suffix, action);
        // With no free entry findvar's scan meets this level's entries only: none may have the name.
        s_vartbl *tbl = vars();
        for (int i = varcnt - 1, left = LevelEntries[LocalIndex]; left > 0; i--) {
            if (tbl[i].level != LocalIndex) continue;
            left--;
            if (namematches(tbl[i], n.name, n.len)) error("$ already declared", n.name);
        }
    }
    if (type == T_NOTYPE) error("Variable type not specified");
    if (!known && !(action & V_NOSUBFUN_CHK)) {
        while (*text == ' ') text++;
        if (SubFunNamed(text, n.name, n.len)) error("A sub/fun has the same name: $", n.name);
    }
    return &appendlocal(n, type, action).val;
}

int DeclaredType(const PlainName &n, int action) { return newtype(n.suffix, action); }

void SetDefaultType(int type) {
    DefaultType = type;
    TableChanged(); // what a name without a suffix finds may change with it
}

void NoteFrame(int count, uint32_t shape) {
    FrameShape[LocalIndex] = shape;
    FrameBase[LocalIndex] = (int16_t)(varcnt - count);
    FrameCount[LocalIndex] = (uint8_t)count;
    TableChanged(); // no site resolved before knows of the frame
}

bool ReadPlainName(const unsigned char *p, PlainName &n) {
    n = {};
    while (*p == ' ') p++;
    if (!isnamestart(*p)) return false;
    int len = 0;
    while (isnamechar(*p)) {
        if (len == (int)sizeof n.name - 1) return false;
        n.name[len++] = (char)toupperc(*p++);
    }
    int suffix = *p == '$' ? T_STR : *p == '%' ? T_INT : *p == '!' ? T_NBR : 0;
    if (suffix) p++;
    while (*p == ' ') p++;
    if (*p) return false;
    n.len = (uint8_t)len;
    n.suffix = (uint8_t)suffix;
    return true;
}

uint32_t VarEpoch = 1;
int TopLevel;

static inline bool IsLocal(const s_vartbl &e, uint8_t type, uint64_t name) {
    uint64_t n;
    memcpy(&n, e.name, sizeof n);
    return e.type == type && e.level == LocalIndex && e.dims[0] == 0 && n == name;
}

int LocalSlot(int index, uint8_t type, uint64_t name) {
    if (name == 0 || LocalIndex == 0) return -1;
    const s_vartbl *tbl = vars();
    if (index < varcnt && IsLocal(tbl[index], type, name)) return index;
    for (int i = varcnt - 1; i >= 0 && i >= varcnt - 8; i--)
        if (IsLocal(tbl[i], type, name)) return i;
    return -1;
}

void TableChanged() {
    if (++VarEpoch == 0) { // after 2^32 changes an epoch could repeat
        memset(VarCache, 0, sizeof VarCache);
        VarEpoch = 1;
    }
}

void *FindVarSite(unsigned char *p, int &skip) {
    if (!kCaches) return nullptr;
    const VarCacheEntry &c = cacheslot(p);
    if (c.pos != p || c.skip == 0 || c.bracket != 0 || c.epoch != VarEpoch || c.level != LocalIndex || c.action != 0)
        return nullptr;
    s_vartbl &e = vars()[c.index];
    VarIndex = c.index;
    skip = c.skip;
    return (e.type & (T_STR | T_PTR)) ? (void *)e.val.s : (void *)&e.val;
}

void NoteSite(unsigned char *p, unsigned char *end) {
    VarCacheEntry &c = cacheslot(p);
    if (kCaches && c.pos == p && c.epoch == VarEpoch && c.action == 0 && end - p < 256) c.skip = (uint8_t)(end - p);
}

void EntryErased(int index, int level) {
    entrycleared(level);
    if (index == varcnt - 1) {
        varcnt--;
        FreeEntries--;
    }
}

void ClearVarsFrom(int level) {
    s_vartbl *tbl = vars();
    // A return's usual case: one level to clear, its entries the last ones of the table, none
    // with storage of its own, no loop of it running. They go in one step, as the loop below
    // would clear them one by one.
    if (kCaches && level != 0 && level == TopLevel) {
        int count = varcnt, k = LevelEntries[level], first = count - k;
        bool plain = k > 0 && first >= 0;
        for (const s_vartbl *e = tbl + first, *end = tbl + count; plain && e < end; e++) {
            uint8_t t = e->type;
            plain = t != 0 && e->level == level && ((!(t & T_STR) && e->dims[0] == 0) || (t & T_PTR));
        }
        if (plain && NoLoopsFrom(level)) {
            memset(tbl + first, 0, sizeof *tbl * (size_t)k);
            LevelEntries[level] = 0;
            FrameShape[level] = 0;
            int freed = 0; // free entries just below, which go with them
            while (first > 0 && tbl[first - 1].type == 0) first--, freed++;
            varcnt = first;
            FreeEntries -= freed;
            int top = level - 1;
            while (top > 0 && LevelEntries[top] == 0) top--;
            TopLevel = top;
            TableChanged();
            return;
        }
    }
    if (level == 0) TableChanged();
    int left = -1; // entries of the levels cleared still to be met, when counted
    if (kCaches && level != 0) {
        left = 0;
        for (int l = level; l <= TopLevel; l++) left += LevelEntries[l];
    }
    for (int i = varcnt - 1; i >= 0 && left != 0; i--) {
        s_vartbl &e = tbl[i];
        if (e.type == 0 || (level != 0 && e.level < level)) continue;
        TableChanged();
        if (((e.type & T_STR) || e.dims[0] != 0) && !(e.type & T_PTR)) FreeMemory(e.val.s);
        entrycleared(e.level);
        memset(&e, 0, sizeof e);
        left--;
    }
    while (varcnt > 0 && tbl[varcnt - 1].type == 0) {
        varcnt--;
        FreeEntries--;
    }
    while (TopLevel > 0 && LevelEntries[TopLevel] == 0) TopLevel--;

    // loops of the cleared levels end with their variables
    int n = 0;
    for (int i = 0; i < forindex; i++)
        if (level != 0 && forstack[i].level < level) {
            if (n != i) forstack[n] = forstack[i];
            n++;
        }
    forindex = n;
    n = 0;
    for (int i = 0; i < doindex; i++)
        if (level != 0 && dostack[i].level < level) {
            if (n != i) dostack[n] = dostack[i];
            n++;
        }
    doindex = n;

    if (level == 0) {
        LocalIndex = 0;
        ClearTempMemory();
        varcnt = 0;
        entriesreset();
        OptionBase = 0;
        DimUsed = 0;
    }
}

void ClearInterrupts(); // timing/: every interrupt source disarmed

// Everything a program run depends on: RUN, NEW, LOAD, CLEAR and start-up.
void ClearRuntime() {
    CloseAllAudio(); // before the heap goes: the sample routine may be playing from it
    ForgetProgramPositions();
    NextDataLine = ProgFlash;
    NextData = 0;
    forindex = doindex = gosubindex = 0;
    PromptFrames = 0;
    LocalIndex = 0;
    ClearVars(0);
    OptionExplicit = 0;
    SetDefaultType(T_NBR);
    OptionFileErrorAbort = 1;
    CloseAllFiles();
    ClearDevices();
    VXerrno = 0;
    VXErrMsg = "";
    OptionErrorAbort = 0;
    InitHeap();
    ClearBlitBuffers();
    ClearGuiControls();
    m_alloc(0);
    varcnt = 0;
    entriesreset();
    ContinuePoint = nullptr;
    for (unsigned char *&d : subfun) d = nullptr; // PrepareProgram rebuilds the table
    ClearInterrupts();
}

void ClearProgram() {
    ClearRuntime();
    StartEditPoint = nullptr;
    StartEditChar = 0;
    TraceOn = 0;
}
