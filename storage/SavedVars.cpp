// SavedVars.cpp - VAR SAVE and VAR RESTORE: simple variables kept in a flash sector of their
// own, so that they survive power loss.
//
// A record is the type byte, the name as the variable table holds it, the type suffix, a 0,
// and the value: 8 bytes, or a string's length byte and characters. Erased flash (0xFF) ends
// the set.
#include "board/board.h"
#include "core/Ostrel.h"
#include "storage/Flash.h"

#include <cstring>

unsigned char *const SavedVarsFlash =
    (unsigned char *)(uintptr_t)(BOARD_FLASH_BASE + BOARD_FLASH_BANK_SIZE + 4 * BOARD_FLASH_SECTOR_SIZE);

namespace {

constexpr int TYPES = T_NBR | T_STR | T_INT;
constexpr int MAXSAVE = 128;        // more variables than a line can name
constexpr int MAXRECORD = 1 + MAXVARLEN + 2 + 1 + MAXSTRLEN;

char Suffix(int type) { return type == T_STR ? '$' : type == T_INT ? '%' : type == T_NBR ? '!' : 0; }

struct SaveItem {
    const s_vartbl *e;
    const unsigned char *value; // 8 bytes, or the counted string
    int type;
    int namelen;
};

int RecordSize(const SaveItem &v) { return 1 + v.namelen + 2 + (v.type == T_STR ? 1 + v.value[0] : 8); }

// One VAR SAVE argument: a bare name with an optional suffix, naming a simple variable.
SaveItem SaveArgument(unsigned char *arg) {
    unsigned char *p = skipspace(arg);
    unsigned char *q = p;
    while (isnamechar(*q)) q++;
    int len = (int)(q - p);
    if (*q == '$' || *q == '%' || *q == '!') q++;
    if (*skipspace(q) == '(') error("Invalid variable"); // an element or a whole array
    checkend(q);

    // With empty brackets an array is found as a whole instead of refused for its missing
    // subscripts, so it can be told apart; a variable not there yet is made as a plain
    // reference makes it.
    void *value = nullptr;
    if (len >= 1 && len <= MAXVARLEN) {
        unsigned char name[MAXVARLEN + 4];
        size_t n = (size_t)(q - p);
        memcpy(name, p, n);
        memcpy(name + n, "()", 3);
        value = findvar(name, V_EMPTY_OK | V_FIND);
    }
    if (!value) value = findvar(p, 0);
    const s_vartbl &e = vars()[VarIndex];
    if ((e.type & T_CONST) || e.dims[0] != 0) error("Invalid variable");
    SaveItem v{&e, (const unsigned char *)value, e.type & TYPES, 0};
    while (v.namelen < MAXVARLEN && e.name[v.namelen]) v.namelen++;
    return v;
}

void WriteRecord(const SaveItem &v) {
    FlashWriteByte((unsigned char)v.type);
    for (int i = 0; i < v.namelen; i++) FlashWriteByte((unsigned char)v.e->name[i]);
    FlashWriteByte((unsigned char)Suffix(v.type));
    FlashWriteByte(0);
    int n = v.type == T_STR ? 1 + v.value[0] : 8;
    for (int i = 0; i < n; i++) FlashWriteByte(v.value[i]);
}

// Every argument is checked, and the new set measured, before the sector is erased: a refused
// VAR SAVE keeps the set saved before it.
void VarSave(unsigned char *p) {
    getargs(&p, 2 * MAXSAVE - 1, ",");
    if (argc && !(argc & 1)) error("Invalid syntax");
    SaveItem items[MAXSAVE];
    int n = 0, bytes = 0;
    for (int i = 0; i < argc; i += 2) {
        items[n] = SaveArgument(argv[i]);
        bytes += RecordSize(items[n++]);
    }
    if (bytes > (int)SAVED_VARS_SIZE - 1) error("Not enough flash space"); // and the end marker
    FlashWriteInit(SAVED_VARS_FLASH);
    for (int i = 0; i < n; i++) WriteRecord(items[i]);
    FlashWriteClose();
}

void VarRestore() {
    const unsigned char *p = SavedVarsFlash;
    while (int size = SavedVarRecordSize(p)) {
        int type = p[0];
        unsigned char name[MAXVARLEN + 2];
        int len = (int)strlen((const char *)p + 1); // name and suffix, checked by the walk
        memcpy(name, p + 1, (size_t)len + 1);
        const unsigned char *value = p + 1 + len + 1;
        // A constant of that name refuses the value whatever its type; the lookup by the saved
        // suffix would call a constant of another type "already declared".
        for (int k = 0; k < varcnt; k++) {
            const s_vartbl &c = vars()[k];
            if (!(c.type & T_CONST) || (c.level != 0 && c.level != LocalIndex)) continue;
            const void *nul = memchr(c.name, 0, MAXVARLEN); // the table's name has no suffix
            size_t n = nul ? (size_t)((const char *)nul - c.name) : MAXVARLEN;
            if ((int)n == len - 1 && memcmp(c.name, name, n) == 0) error("Cannot change a constant");
        }
        void *v = findvar(name, 0);
        s_vartbl &e = vars()[VarIndex];
        if (e.type & T_CONST) error("Cannot change a constant");
        if (type == T_STR) {
            // a string declared shorter than the saved value keeps what fits
            unsigned char *s = (unsigned char *)v;
            int n = value[0] < e.size ? value[0] : e.size;
            s[0] = (unsigned char)n;
            memcpy(s + 1, value + 1, (size_t)n);
        } else {
            memcpy(v, value, 8);
        }
        p += size;
    }
}

} // namespace

int SavedVarRecordSize(const unsigned char *p) {
    const unsigned char *end = SavedVarsFlash + SAVED_VARS_SIZE;
    if (p < SavedVarsFlash || p >= end) return 0;
    char suffix = Suffix(p[0]);
    if (!suffix || end - p < 2 || !isnamestart(p[1])) return 0;
    const unsigned char *q = p + 1;
    while (q < end && q - p <= MAXVARLEN && isnamechar(*q)) q++;
    if (end - q < 3 || q - (p + 1) > MAXVARLEN || q[0] != suffix || q[1] != 0) return 0;
    q += 2;
    int value = suffix == '$' ? 1 + q[0] : 8;
    if (end - q < value) return 0;
    int size = (int)(q - p) + value;
    return size <= MAXRECORD ? size : 0;
}

void cmd_var() {
    if (unsigned char *p = checkstring(cmdline, "SAVE")) {
        VarSave(p);
        return;
    }
    if (unsigned char *p = checkstring(cmdline, "RESTORE")) {
        checkend(p);
        VarRestore();
        return;
    }
    error("Unknown command");
}
