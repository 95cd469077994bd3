// MemReport.cpp - MEMORY: how program flash and the heap in RAM are used.
#include "board/board.h"
#include "console/Console.h"
#include "core/Ostrel.h"
#include "storage/Flash.h"

#include <cstring>

namespace {

constexpr int64_t FLASH_BYTES = PROGMEM_SIZE; // flash figures are shares of program memory

int64_t KB(int64_t bytes) { return (bytes + 512) / 1024; }

// One size in the report: kilobytes and a percentage. Something that is there never shows as
// nothing: below half a kilobyte it is shown as 1K and 1%.
struct Share {
    int64_t kb, pct;
};
Share Measure(int64_t bytes, int64_t whole, bool present) {
    Share s{KB(bytes), bytes * 100 / whole};
    if (present && s.kb == 0) s = {1, 1};
    return s;
}

void Put(const char *s) { VXPrintString(s); }

void PutPadded(int64_t n, int width) {
    char b[32];
    IntToStrPad(b, n, ' ', width, 10);
    VXPrintString(b);
}

void PutInt(int64_t n) {
    char b[24];
    IntToStr(b, n, 10);
    VXPrintString(b);
}

// "  kkK (pp%)" that starts every line of the report
void PutShare(const Share &s) {
    PutPadded(s.kb, 4);
    Put("K (");
    PutPadded(s.pct, 2);
    Put("%)");
}

uint32_t Word(const unsigned char *p) {
    uint32_t w;
    memcpy(&w, p, 4);
    return w;
}

struct ProgramUse {
    int64_t bytes = 0, lines = 0;
    int64_t routinebytes = 0, routines = 0;
};

// The stored lines up to the empty line that ends them, and the routine table behind them.
// Every walk stays inside program memory, whatever the flash holds.
ProgramUse MeasureProgram() {
    ProgramUse u;
    const unsigned char *p = ProgFlash, *end = ProgFlash + PROGMEM_SIZE;
    if (*p == 0xFF) return u;
    while (end - p > 3 && *p == T_NEWLINE) {
        u.lines++;
        p += 3; // the marker and the line number
        while (p + 1 < end && !(p[0] == 0 && (p[1] == T_NEWLINE || p[1] == 0))) p++;
        p++; // the line's terminating 0
    }
    u.bytes = p - ProgFlash;

    // the table starts at the first 4-byte boundary after the end marker behind the zeros
    while (p < end && *p == 0) p++;
    p = ProgFlash + (((p - ProgFlash) + 4) & ~(ptrdiff_t)3);
    while (end - p >= 8) {
        uint32_t id = Word(p), size = Word(p + 4);
        if (id == 0xFFFFFFFFu || size > PROGMEM_SIZE) break;
        if (id != 0) {
            u.routines++;
            u.routinebytes += size + 8;
        }
        p += 8 + (size & ~3u);
    }
    return u;
}

struct VariableUse {
    int64_t count = 0, bytes = 0, data = 0;
};

// 64 bytes an entry and the heap pages of the data it owns (a reference owns none).
VariableUse MeasureVariables() {
    VariableUse u;
    for (int i = 0; i < varcnt; i++) {
        const s_vartbl &e = vars()[i];
        if (e.type == 0) continue;
        u.count++;
        if (e.type & T_PTR) continue;
        int64_t data = 0;
        if (e.dims[0] > 0) {
            int64_t count = 1;
            for (int k = 0; k < MAXDIM && e.dims[k] != 0; k++) count *= e.dims[k] - OptionBase + 1;
            data = count * ((e.type & T_STR) ? e.size + 1 : 8);
            data = (data + PAGESIZE - 1) / PAGESIZE * PAGESIZE;
        } else if (e.dims[0] == 0 && (e.type & T_STR)) {
            data = PAGESIZE;
        }
        u.data += data;
    }
    u.bytes = u.count * (int64_t)sizeof(s_vartbl) + u.data;
    return u;
}

} // namespace

void cmd_memory() {
    checkend(cmdline);

    // ---- flash ----
    ProgramUse prog = MeasureProgram();
    Share program = Measure(prog.bytes, FLASH_BYTES, prog.lines > 0);
    if (program.pct > 100) program.pct = 100;
    Share flashfree{512 - program.kb, 100 - program.pct};

    Share routines = Measure(prog.routinebytes, FLASH_BYTES, prog.routines > 0);

    int64_t savedcount = 0;
    const unsigned char *sv = SavedVarsFlash;
    while (int n = SavedVarRecordSize(sv)) {
        savedcount++;
        sv += n;
    }
    int64_t savedbytes = sv - SavedVarsFlash;
    Share saved = Measure(savedbytes, FLASH_BYTES, savedcount > 0);

    bool library = Option.ProgFlashSize >= 0 && Option.ProgFlashSize < (int32_t)PROGMEM_SIZE;
    Share lib = Measure(library ? PROGMEM_SIZE - Option.ProgFlashSize : 0, FLASH_BYTES, false);

    flashfree.kb -= routines.kb + saved.kb + lib.kb;
    flashfree.pct -= routines.pct + saved.pct + lib.pct;

    Put("Flash:\r\n");
    PutShare(program);
    Put(" Program (");
    PutInt(prog.lines);
    Put(" lines)\r\n");
    if (prog.routines) {
        PutShare(routines);
        Put(" ");
        PutInt(prog.routines);
        Put(prog.routines == 1 ? " Embedded C Routine\r\n" : " Embedded C Routines\r\n");
    }
    if (savedcount) {
        PutShare(saved);
        PutPadded(savedcount, 2);
        Put(savedcount == 1 ? " Saved Variable (" : " Saved Variables (");
        PutInt(savedbytes);
        Put(" bytes)\r\n");
    }
    if (library) {
        PutShare(lib);
        Put(" Library\r\n");
    }
    PutShare(flashfree);
    Put(" Free\r\n");

    // ---- RAM ----
    int64_t heap = (int64_t)(BOARD_AXI_SRAM_BASE + BOARD_AXI_SRAM_SIZE) - (int64_t)(uintptr_t)RAMBase;
    VariableUse var = MeasureVariables();
    Share variables = Measure(var.bytes, heap, var.count > 0);
    int64_t general = UsedHeap() - var.data;
    if (general < 0) general = 0;
    Share other = Measure(general, heap, false);
    Share ramfree{KB(heap) - variables.kb - other.kb, 100 - variables.pct - other.pct};

    Put("\r\nRAM:\r\n");
    PutShare(variables);
    Put(" ");
    PutInt(var.count);
    Put(var.count == 1 ? " Variable\r\n" : " Variables\r\n");
    PutShare(other);
    Put(" General\r\n");
    PutShare(ramfree);
    Put(" Free\r\n");
}
