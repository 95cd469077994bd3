// Program.cpp - a program text becomes the stored image in program memory: its tokenised lines,
// the end marker and the table of embedded machine-code routines behind it; and AUTOSAVE,
// which takes that text from the console.
#include "storage/Program.h"

#include "board/board.h"
#include "console/Console.h"
#include "core/Ostrel.h"
#include "storage/Flash.h"

#include <cstring>

namespace {

constexpr int MAXLINECHARS = 254; // of a source line, after TAB expansion
constexpr int AUTOSAVE_BUF = 0x1FC00;

// The image must close inside program memory: after the last line come 0, 0, 0xFF, the padding
// to a 4-byte boundary and the routine table's end word. A line is therefore stored only when
// the offset after it stays at or below this, so nothing ever lands in the saved-variable sector
// and the routine table that a reader finds behind the program is still program memory.
constexpr uint32_t LINES_LIMIT = PROGMEM_SIZE - 8;
// A routine's data word is refused once its position would pass this offset (the end word
// still fits behind the last one).
constexpr uint32_t DATA_LIMIT = PROGMEM_SIZE - 6;

const char *const TOO_LARGE = "Not enough memory for Cfunction";

// Offset of the next byte written, from the start of program memory. The flash word being
// filled is not in flash yet, so its bytes are mirrored here for the routine pass, which reads
// the image back while it is still being written.
uint32_t woffset;
uint8_t pending[BOARD_FLASH_WORD];
uint8_t head[BOARD_FLASH_WORD]; // the first flash word, which the writer programs last

void PutByte(unsigned char b) {
    if (woffset < BOARD_FLASH_WORD) head[woffset] = b;
    pending[woffset % BOARD_FLASH_WORD] = b;
    woffset++;
    FlashWriteByte(b);
}

void PutWord(uint32_t w) {
    for (int i = 0; i < 4; i++) {
        if (woffset + i < BOARD_FLASH_WORD) head[woffset + i] = (uint8_t)(w >> (8 * i));
        pending[(woffset + i) % BOARD_FLASH_WORD] = (uint8_t)(w >> (8 * i));
    }
    woffset += 4;
    FlashWriteWord(w);
}

// A byte of the image written so far.
uint8_t Byte(uint32_t off) {
    if (off >= (woffset & ~(BOARD_FLASH_WORD - 1))) return pending[off % BOARD_FLASH_WORD];
    if (off < BOARD_FLASH_WORD) return head[off];
    return ProgFlash[off];
}

uint32_t SkipSpaces(uint32_t off) {
    while (Byte(off) == ' ') off++;
    return off;
}

// The line after the stored line at `off`: its terminator is the 0 followed by another line
// marker or by the 0 that ends the program (the header's number bytes are passed first).
uint32_t NextLine(uint32_t off) {
    off += 3;
    while (!(Byte(off) == 0 && (Byte(off + 1) == T_NEWLINE || Byte(off + 1) == 0))) off++;
    return off + 1;
}

int HexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// What the caller had in tknbuf (the line that is executing) and its current line.
struct CallerState {
    unsigned char tkn[TKNBUF_SIZE];
    unsigned char *line;
    CallerState() : line(CurrentLinePtr) { memcpy(tkn, tknbuf, sizeof tkn); }
    ~CallerState() {
        memcpy(tknbuf, tkn, sizeof tkn);
        CurrentLinePtr = line;
    }
    CallerState(const CallerState &) = delete;
    CallerState &operator=(const CallerState &) = delete;
};

// Program too large or a line too long: end the program after the last whole line.
[[noreturn]] void LinesOverflow() {
    PutByte(0);
    PutByte(0);
    PutByte(0);
    FlashWriteClose();
    error(TOO_LARGE);
}

// An error in the routine pass: the lines and the entries so far are complete, so closing the
// table leaves a whole image behind (and puts the reported line into flash for the report).
[[noreturn]] void RoutineError(uint32_t line, const char *msg) {
    PutWord(0xFFFFFFFF);
    FlashWriteClose();
    CurrentLinePtr = ProgFlash + line;
    error(msg);
}

// Reads the data lines of the block whose first data line is at `off`, up to its END line.
// Counting (`write` false) checks everything and returns the number of words; writing appends
// them. Returns the offset of the END line through `endline`.
uint32_t BlockData(uint32_t blockline, uint32_t off, uint32_t progend, uint8_t endcmd, bool write,
                   uint32_t *endline) {
    uint32_t words = 0;
    for (;; off = NextLine(off)) {
        if (off >= progend) RoutineError(blockline, "CFUNCTION without END CFUNCTION");
        uint32_t s = SkipSpaces(off + 3);
        if (Byte(s) == endcmd) break;
        for (;;) {
            s = SkipSpaces(s);
            uint8_t c = Byte(s);
            if (c == 0 || c == '\'') break;
            uint32_t w = 0;
            for (int i = 0; i < 8; i++, s++) {
                if (!write && woffset + 8 + 4 * words > DATA_LIMIT) RoutineError(off, TOO_LARGE);
                int d = HexDigit(Byte(s));
                if (d < 0) RoutineError(off, "Invalid CFunction data");
                w = (w << 4) | (uint32_t)d;
            }
            if (write) PutWord(w);
            words++;
        }
    }
    *endline = off;
    return words;
}

// Appends the entry of the CFUNCTION or CSUB whose command byte is at `cmd` in the line at
// `line`; returns the offset of its END line. The block is read twice (count, then write) so
// the size word is known before the flash word holding it is programmed.
uint32_t ConvertBlock(uint32_t line, uint32_t cmd, uint32_t progend) {
    static const uint8_t cmdEND_CFUN = (uint8_t)GetCommandValue("End CFunction");
    static const uint8_t cmdEND_CSUB = (uint8_t)GetCommandValue("End CSub");
    uint8_t endcmd = Byte(cmd) == cmdCFUN ? cmdEND_CFUN : cmdEND_CSUB;

    uint32_t name = SkipSpaces(cmd + 1), e = name;
    while (isnamechar(Byte(e))) e++;
    if (Byte(e) == '$' || Byte(e) == '%' || Byte(e) == '!') e++;
    if (e == name || !isnamechar(Byte(e - 1))) RoutineError(line, "Invalid function name");

    uint32_t first = NextLine(line), endline;
    uint32_t words = BlockData(line, first, progend, endcmd, false, &endline);
    if (woffset + 8 + 4 * words + 4 > PROGMEM_SIZE) RoutineError(line, TOO_LARGE);
    PutWord((uint32_t)(uintptr_t)(ProgFlash + cmd));
    PutWord(4 * words);
    BlockData(line, first, progend, endcmd, true, &endline);
    return endline;
}

void RoutinePass(uint32_t progend) {
    for (uint32_t off = 0; off < progend;) {
        CurrentLinePtr = ProgFlash + off;
        uint32_t q = SkipSpaces(off + 3);
        if (Byte(q) == T_LABEL) q = SkipSpaces(q + 2 + Byte(q + 1));
        if (Byte(q) == cmdCFUN || Byte(q) == cmdCSUB) off = ConvertBlock(off, q, progend);
        off = NextLine(off);
    }
}

} // namespace

void SaveProgramToFlash(unsigned char *pm, int msg) {
    CallerState keep;
    FlashWriteInit(PROGRAM_FLASH);
    woffset = 0;
    // the old program is gone: its trace entries and its continue point mean nothing now
    memset(TraceBuff, 0, sizeof TraceBuff);
    TraceBuffIndex = 0;
    ContinuePoint = nullptr;

    int count = 0;
    unsigned char *p = pm;
    for (;;) {
        int n = 0;
        for (;;) {
            unsigned char c = *p;
            if (c == 0) break;
            p++;
            if (c == '\r') break;
            if (c == '\n') {
                if (p - 1 > pm && p[-2] == '\r') continue; // the LF of a CR LF
                break;
            }
            if (c == '\t') {
                do {
                    if (n >= MAXLINECHARS) LinesOverflow();
                    inpbuf[n++] = ' ';
                } while (n & 1);
                continue;
            }
            if (c < 0x20 || c > 0x7E) continue;
            if (n >= MAXLINECHARS) LinesOverflow();
            inpbuf[n++] = c;
        }
        inpbuf[n] = 0;
        // the end: nothing left but at most one stray line-end character
        if (n == 0 && (p[0] == 0 || (p[1] == 0 && (p[0] < 0x20 || p[0] > 0x7E)))) break;

        tokenise(0);
        // The header whole (its number bytes may be zeros, as in line 256), then the statements
        // up to the first 0 that another 0 follows.
        int len = 3;
        while (!(tknbuf[len] == 0 && tknbuf[len + 1] == 0)) len++;
        if (woffset + (uint32_t)len + 1 > LINES_LIMIT) LinesOverflow();
        for (int i = 0; i < len; i++) PutByte(tknbuf[i]);
        PutByte(0);
        count += len + 1;
    }

    uint32_t progend = woffset;
    PutByte(0);
    PutByte(0);
    PutByte(0xFF);
    while (woffset % 4) PutByte(0xFF);
    if (Byte(0) != 0xFF) RoutinePass(progend);
    PutWord(0xFFFFFFFF);
    FlashWriteClose();

    if (msg) {
        if (VXCharPos > 1) VXPrintString("\r\n");
        char b[24];
        IntToStr(b, count + 3, 10);
        VXPrintString("Saved ");
        VXPrintString(b);
        VXPrintString(" bytes\r\n");
    }
}

void cmd_autosave() {
    if (ProgramRunning()) error("Invalid in a program");
    ClearProgram();
    unsigned char *buf = (unsigned char *)GetTempMemory(AUTOSAVE_BUF);
    int n = 0;
    int prev = -1; // the character stored last
    // A text too large for the buffer is read on to its Ctrl-Z and dropped, so that the rest of a
    // paste does not run as commands; the stored program stays as it was.
    bool overflow = false;
    for (;;) {
        int c = getConsole();
        if (c == -1) {
            board_wait_console();
            continue;
        }
        c &= 0x7F;
        if (c == 0x1A) break; // Ctrl-Z
        if (overflow) continue;
        if (c == '\n' && n == 0) continue;
        if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\r' && c != '\n') continue;
        if (n >= AUTOSAVE_BUF - 1) {
            overflow = true;
            continue;
        }
        if (c == '\t') {
            buf[n++] = ' ';
            VXputchar(' ');
        } else if (c == '\n' && prev == '\r') {
            buf[n++] = (unsigned char)c;
        } else {
            buf[n++] = (unsigned char)c;
            VXputchar(c);
            if (c == '\r') VXputchar('\n');
        }
        prev = buf[n - 1];
    }
    buf[n] = 0;
    while (getConsole() != -1) {
    }
    if (overflow) error("Not enough memory");
    SaveProgramToFlash(buf, 1);
}
