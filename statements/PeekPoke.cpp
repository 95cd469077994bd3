// PeekPoke.cpp - PEEK and POKE: raw reads and writes of memory, by address or relative to a
// variable, the variable table or program memory.
//
// Only memory that something backs is touched: a hole or a peripheral register is refused with
// "Address", as is any offset that leaves the area it is relative to. POKE writes RAM only:
// flash belongs to the flash writer.
#include "board/board.h"
#include "core/Ostrel.h"
#include "statements/CFunction.h"
#include "storage/Flash.h"

#include <cstring>

namespace {

constexpr int TYPES = T_NBR | T_STR | T_INT;

// The ranges PEEK and POKE accept by address, before asking what backs it.
constexpr uint32_t PEEK_LOW = 0x08000000, PEEK_HIGH = 0x800FFFFF;
struct Range {
    uint32_t base, size;
};
constexpr Range POKE_RANGES[] = {{0x20000000, 0x20000}, {0x10000000, 0x10000}, {0x40000000, 0x80000}};

inline uint32_t Addr32(const void *p) { return (uint32_t)(uintptr_t)p; }

bool Readable(int64_t a, uint32_t len) {
    return a >= 0 && a <= 0xFFFFFFFF && board_memory((uint32_t)a, len) != BoardMem::None;
}
bool Writable(int64_t a, uint32_t len) {
    return a >= 0 && a <= 0xFFFFFFFF && board_memory((uint32_t)a, len) == BoardMem::Ram;
}

uint8_t ReadByte(uint32_t a) { return *(volatile uint8_t *)(uintptr_t)a; }
uint32_t ReadWord(uint32_t a) { return *(volatile uint32_t *)(uintptr_t)a; }
void WriteByte(uint32_t a, uint8_t v) { *(volatile uint8_t *)(uintptr_t)a = v; }
void WriteWord(uint32_t a, uint32_t v) { *(volatile uint32_t *)(uintptr_t)a = v; }

// The storage of the variable findvar just found, as [base, base + len): the value of a number,
// the counted string with its size, the whole of an array.
void VarStorage(uint32_t &base, uint32_t &len) {
    const s_vartbl &e = vars()[VarIndex];
    int t = e.type & TYPES;
    uint32_t elsize = t == T_STR ? e.size + 1u : 8u;
    if (e.dims[0] == 0) {
        base = Addr32((e.type & (T_STR | T_PTR)) ? (const void *)e.val.s : (const void *)&e.val);
        len = elsize;
        return;
    }
    uint64_t count = 1;
    for (int k = 0; k < MAXDIM && e.dims[k] > 0; k++) count *= (uint64_t)(e.dims[k] - OptionBase + 1);
    base = Addr32(e.val.s);
    len = (uint32_t)(count * elsize);
}

// The address `offset` bytes from where the variable named at p (an element, or a whole array
// with empty brackets) keeps its value; it must stay inside the variable's storage.
uint32_t VarByte(unsigned char *p, int64_t offset, bool write) {
    int64_t at = Addr32(findvar(p, V_NOFIND_ERR | V_EMPTY_OK)) + offset;
    if (write && (vars()[VarIndex].type & T_CONST)) error("Cannot change a constant");
    uint32_t base, len;
    VarStorage(base, len);
    if (at < base || at - base >= len) error("Address");
    return (uint32_t)at;
}

// Byte `offset` of the area [base, base + size).
uint32_t AreaByte(const unsigned char *base, size_t size, int64_t offset) {
    if (offset < 0 || (uint64_t)offset >= size) error("Address");
    return Addr32(base) + (uint32_t)offset;
}

inline size_t VarTableSize() { return (size_t)(VarTableTop - vartbl); }

} // namespace

uint32_t GetPeekAddr(unsigned char *p) {
    int64_t a = getinteger(p);
    if (a < PEEK_LOW || a > PEEK_HIGH || !Readable(a, 1)) error("Address");
    return (uint32_t)a;
}

uint32_t GetPokeAddr(unsigned char *p) {
    int64_t a = getinteger(p);
    for (const Range &r : POKE_RANGES)
        if (a >= r.base && a - r.base < r.size && Writable(a, 1)) return (uint32_t)a;
    error("Address");
}

void fun_peek() {
    getargs(&ep, 3, ",");
    targ = T_INT;
    unsigned char *q;
    if (argc == 0) error("Syntax");
    if ((q = checkstring(argv[0], "VARADDR"))) {
        if (argc != 1) error("Syntax");
        iret = Addr32(findvar(q, V_NOFIND_ERR | V_EMPTY_OK));
        return;
    }
    if ((q = checkstring(argv[0], "CFUNADDR"))) {
        if (argc != 1) error("Syntax");
        q = skipspace(q);
        int i = FindSubFun(q, 1);
        if (i < 0) i = FindSubFun(q, 0);
        if (i < 0 || (*subfun[i] != cmdCFUN && *subfun[i] != cmdCSUB)) error("Invalid argument");
        unsigned char *entry = FindCFunction(Addr32(subfun[i]));
        if (!entry) error("Internal fault (sorry)");
        iret = CFunctionEntry(entry);
        return;
    }
    if ((q = checkstring(argv[0], "BYTE"))) {
        if (argc != 1) error("Syntax");
        iret = ReadByte(GetPeekAddr(q));
        return;
    }
    if ((q = checkstring(argv[0], "WORD"))) {
        if (argc != 1) error("Syntax");
        uint32_t a = GetPeekAddr(q) & ~3u;
        if (!Readable(a, 4)) error("Address");
        iret = ReadWord(a);
        return;
    }
    if (argc != 3) error("Syntax");
    uint32_t a;
    if (checkstring(argv[0], "PROGMEM")) {
        a = AreaByte(ProgFlash, PROGMEM_SIZE, getinteger(argv[2]));
    } else if (checkstring(argv[0], "VARTBL")) {
        a = AreaByte(vartbl, VarTableSize(), getinteger(argv[2]));
    } else if ((q = checkstring(argv[0], "VAR"))) {
        a = VarByte(q, getinteger(argv[2]), false);
    } else {
        int64_t high = getinteger(argv[0]), low = getinteger(argv[2]);
        int64_t at = high * 65536 + low; // both limited below, so no overflow
        if (high < 0 || high > 0xFFFF || low < 0 || low > 0xFFFFFFFFLL || !Readable(at, 1))
            error("Address");
        a = (uint32_t)at;
    }
    iret = ReadByte(a);
}

void cmd_poke() {
    getargs(&cmdline, 5, ",");
    if (argc == 0) error("Argument count");
    unsigned char *q;
    if ((q = checkstring(argv[0], "BYTE"))) {
        if (argc != 3) error("Argument count");
        uint32_t a = GetPokeAddr(q);
        WriteByte(a, (uint8_t)getinteger(argv[2]));
        return;
    }
    if ((q = checkstring(argv[0], "WORD"))) {
        if (argc != 3) error("Argument count");
        uint32_t a = GetPokeAddr(q) & ~3u;
        if (!Writable(a, 4)) error("Address");
        WriteWord(a, (uint32_t)getinteger(argv[2]));
        return;
    }
    if (argc != 5) error("Argument count");
    uint32_t a;
    if (checkstring(argv[0], "VARTBL")) {
        a = AreaByte(vartbl, VarTableSize(), getinteger(argv[2]));
    } else if ((q = checkstring(argv[0], "VAR"))) {
        a = VarByte(q, getinteger(argv[2]), true);
    } else {
        int64_t high = getinteger(argv[0]), low = getinteger(argv[2]);
        int64_t at = high * 65536 + low;
        if (high < 0 || high > 0xFFFF || low < 0 || low > 0xFFFFFFFFLL || !Writable(at, 1))
            error("Address");
        a = (uint32_t)at;
    }
    uint8_t v = (uint8_t)getinteger(argv[4]);
    WriteByte(a, v);
}
