// CFunction.cpp - embedded machine-code routines: CSUB and CFUNCTION calls, and the statement
// that steps over a block when the program's flow reaches it.
//
// A routine gets ten 32-bit arguments, each the address of a value (0 when not given): a
// variable passes its own storage, anything else a temporary copy. Temporaries live in the
// heap, so every address a routine sees is one the board can show it. The routine runs through
// the platform (board_code_call), which also tells how it ended when it did not simply return.
#include "statements/CFunction.h"

#include "board/board.h"
#include "console/Console.h"
#include "core/Ostrel.h"
#include "storage/Flash.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int TYPES = T_NBR | T_STR | T_INT;
constexpr int MAXPIECES = 2 * MAXCFUNARGS - 1; // arguments and the commas between them

inline uint32_t word(const unsigned char *p) {
    uint32_t w;
    memcpy(&w, p, 4);
    return w;
}

// The walk of one area stays inside program memory whatever its words say.
unsigned char *FindIn(unsigned char *area, uint32_t id) {
    if (!area) return nullptr;
    unsigned char *end = ProgFlash + PROGMEM_SIZE;
    while (area >= ProgFlash && area + 8 <= end) {
        uint32_t ident = word(area), size = word(area + 4);
        if (ident == 0xFFFFFFFF) return nullptr;
        if (ident == id && size != 0xFFFFFFFF) return area;
        uint64_t next = 8 + (uint64_t)(size & ~3u);
        if (next > (uint64_t)(end - area)) return nullptr;
        area += next;
    }
    return nullptr;
}

// The address a routine sees for firmware storage. Every variable and temporary lives in RAM at
// the board's own addresses; anything else would be a fault of the firmware, not of the program.
uint32_t Address(const void *p) {
    uintptr_t a = (uintptr_t)p;
    if (a > 0xFFFFFFFFu || board_memory((uint32_t)a, 1) != BoardMem::Ram) error("Internal fault (sorry)");
    return (uint32_t)a;
}

// Whether an argument is a plain variable reference and not a call of a function of that name.
bool IsReference(unsigned char *a) {
    if (!isnamestart(*a) || *skipvar(a, 1) != 0) return false;
    return !(strchr((char *)a, '(') && FindSubFun(a, 1) >= 0);
}

// Reads the declared parameter types from the definition's text after the name: nothing when
// the list does not start with a type word.
void DeclaredTypes(unsigned char *def, int types[MAXCFUNARGS]) {
    unsigned char copy[STRINGSIZE];
    def = skipspace(def);
    if (*def == '(') def++;
    size_t n = 0;
    while (def[n] && def[n] != ')' && def[n] != '\'' && n < sizeof copy - 1) n++;
    memcpy(copy, def, n);
    copy[n] = 0;
    unsigned char *c = skipspace(copy);
    int t;
    CheckIfTypeSpecified(c, &t, 1);
    if (!(t & T_IMPLIED)) return;
    getargs(&c, MAXPIECES, ",");
    if (!(argc & 1)) error("Syntax");
    for (int k = 0; k < argc; k += 2) {
        CheckIfTypeSpecified(argv[k], &t, 0);
        types[k / 2] = t & ~T_IMPLIED;
    }
}

[[noreturn]] void RoutineFault(const char *what, uint32_t addr) {
    char msg[80];
    snprintf(msg, sizeof msg, "%s &H%08X", what, (unsigned)addr);
    error("Routine fault: $", msg);
}

} // namespace

unsigned char *FindCFunction(uint32_t id) {
    unsigned char *e = FindIn(CFunctionFlash, id);
    return e ? e : FindIn(CFunctionLibrary, id);
}

// The offset word counts words from the first code word; with bit 31 set only its low 27 bits
// do. It must land on code of the routine: an empty block has none.
uint32_t CFunctionEntry(const unsigned char *entry) {
    uint32_t size = word(entry + 4);
    if (size < 8) error("Entry point outside the routine");
    uint32_t offset = word(entry + 8);
    if (offset & 0x80000000u) offset &= 0x07FFFFFF;
    if (offset >= size / 4 - 1) error("Entry point outside the routine");
    return (uint32_t)(uintptr_t)(entry + 12) + 4 * offset;
}

int64_t CallCFunction(unsigned char *CmdPtr, unsigned char *ArgList, unsigned char *DefP,
                      unsigned char *CallersLinePtr) {
    uint32_t args[MAXCFUNARGS] = {};
    int types[MAXCFUNARGS] = {};
    unsigned char *DefLinePtr = CurrentLinePtr;

    CurrentLinePtr = CallersLinePtr;
    unsigned char *p = skipspace(ArgList);
    bool bracketed = *p == '(';
    if (*CmdPtr == cmdCFUN && !bracketed) error("Syntax");
    unsigned char *entry = FindCFunction((uint32_t)(uintptr_t)CmdPtr);
    if (!entry) error("Internal fault (sorry)");

    CurrentLinePtr = DefLinePtr;
    DeclaredTypes(DefP, types);
    CurrentLinePtr = CallersLinePtr;

    // the values passed by address: one slot of each kind per position
    struct Slots {
        int64_t i[MAXCFUNARGS];
        double f[MAXCFUNARGS];
    };
    Slots *slot = nullptr;
    if (!(bracketed && *skipspace(p + 1) == ')')) {
        getargs(&p, MAXPIECES, bracketed ? "(," : ",");
        if (!(argc & 1)) error("Syntax");
        slot = (Slots *)GetTempMemory(sizeof(Slots));
        for (int k = 0; k < argc; k += 2) {
            unsigned char *a = argv[k];
            int n = k / 2, want = types[n];
            if (!*a) error("Syntax");
            if (IsReference(a)) {
                void *v = findvar(a, V_NOFIND_ERR | V_EMPTY_OK);
                const s_vartbl &e = vars()[VarIndex];
                int t = e.type & TYPES;
                if (want && t != want) error("Incompatible type");
                if (!(e.type & T_CONST)) {
                    args[n] = Address(v);
                    continue;
                }
                // a constant goes as a copy: a routine must not change it
                if (t == T_STR) {
                    unsigned char *s = GetTempStrMemory();
                    Mstrcpy(s, (unsigned char *)v);
                    args[n] = Address(s);
                } else if (t == T_INT) {
                    slot->i[n] = *(int64_t *)v;
                    args[n] = Address(&slot->i[n]);
                } else {
                    slot->f[n] = *(double *)v;
                    args[n] = Address(&slot->f[n]);
                }
                continue;
            }
            int t = want;
            double f = 0;
            int64_t i = 0;
            unsigned char *s = nullptr;
            if (t == T_STR) s = getstring(a);
            else if (t == T_INT) i = getinteger(a);
            else if (t == T_NBR) f = getnumber(a);
            else evaluate(a, &f, &i, &s, &t, 0);
            if (t == T_STR) {
                unsigned char *copy = GetTempStrMemory();
                Mstrcpy(copy, s);
                args[n] = Address(copy);
            } else if (t == T_INT) {
                slot->i[n] = i;
                args[n] = Address(&slot->i[n]);
            } else {
                slot->f[n] = f;
                args[n] = Address(&slot->f[n]);
            }
        }
    }
    // a CSUB statement: nothing may follow the brackets
    if (bracketed && *CmdPtr == cmdCSUB) checkend(getclosebracket(skipspace(ArgList)) + 1);

    BoardCodeResult r = board_code_call(CFunctionEntry(entry) | 1, args, &VXAbort);
    if (slot) ClearSpecificTempMemory(slot);
    switch (r.end) {
    case BoardCodeEnd::Returned: return (int64_t)r.value;
    case BoardCodeEnd::Stopped: CheckAbort(); throw UnwindToMark();
    case BoardCodeEnd::ReadFault: RoutineFault("read of unbacked address", r.addr);
    case BoardCodeEnd::WriteFault: RoutineFault("write to unbacked address", r.addr);
    case BoardCodeEnd::FlashWrite: RoutineFault("write to flash at", r.addr);
    case BoardCodeEnd::FetchFault: RoutineFault("no code at", r.addr);
    case BoardCodeEnd::Undefined: RoutineFault("undefined instruction at", r.addr);
    case BoardCodeEnd::Exception: RoutineFault("processor exception at", r.addr);
    case BoardCodeEnd::Unavailable: error("Machine code cannot run on this board");
    }
    error("Internal fault (sorry)");
}

void CFunctionResult(int64_t r, int type, double *fa, int64_t *ia, unsigned char **sa, int *typ) {
    type &= TYPES;
    if (type == T_NBR) {
        if (fa) memcpy(fa, &r, sizeof *fa); // r1:r0 are the double's 64 bits
    } else if (type == T_STR) {
        // r0 points at a counted string; it is copied, so it may live in the routine's stack
        uint32_t a = (uint32_t)r;
        if (board_memory(a, 1) == BoardMem::None) error("Address");
        const unsigned char *s = (const unsigned char *)(uintptr_t)a;
        if (board_memory(a, *s + 1u) == BoardMem::None) error("Address");
        unsigned char *copy = GetTempStrMemory();
        memcpy(copy, s, *s + 1u);
        if (sa) *sa = copy;
    } else {
        type = T_INT;
        if (ia) *ia = r;
    }
    if (typ) *typ = type;
}

// A CFUNCTION or CSUB block met in the flow of the program: it is passed over.
void cmd_cfunction() {
    static const uint8_t endcfun = (uint8_t)GetCommandValue("End CFunction"),
                         endcsub = (uint8_t)GetCommandValue("End CSub");
    uint8_t want = cmdtoken == cmdCFUN ? endcfun : endcsub;
    unsigned char *p = nextstmt;
    do p = GetNextCommand(p, nullptr, "Missing END declaration");
    while (*p != want);
    while (*p) p++;
    nextstmt = p;
}
