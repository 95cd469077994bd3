// program_image_test.cpp - the stored program image (lines, end marker, routine table) that
// SaveProgramToFlash writes, and llist, whose text must tokenise back to the same bytes.
#include "board/board.h"
#include "console/Console.h"
#include "core/Ostrel.h"
#include "sim/clock.h"
#include "sim/memory.h"
#include "sim/nucleo.h"
#include "statements/Program.h"
#include "storage/Flash.h"
#include "storage/Program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t PROG = BOARD_FLASH_BASE + BOARD_FLASH_BANK_SIZE;
constexpr uint32_t SAVED_VARS = PROG + PROGMEM_SIZE;

// The board, powered and with its memory map (flash included), for the whole test program;
// other tests map AXI SRAM themselves and accept a mapping that is already there. No handler
// is wired, so console output stays in the transmit ring.
class BoardMemory : public ::testing::Environment {
  public:
    void SetUp() override {
        char dir[] = "/tmp/ostrel-unit-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        std::string err;
        ASSERT_TRUE(sim::MapMemory(dir, &err)) << err;
        sim::SetPacing(sim::Pacing::Fast);
        sim::NucleoStart();
    }
};
const auto *const board_memory = ::testing::AddGlobalTestEnvironment(new BoardMemory);

int CMD(const char *n) { return GetCommandValue(n); }

// Expected stored lines, built from the rules: header, text and keyword bytes, terminator.
struct Lines {
    Bytes b;
    Lines &line(const std::vector<std::string> &parts, int number = NOLINENBR) {
        b.insert(b.end(), {T_NEWLINE, (uint8_t)(number >> 8), (uint8_t)number});
        for (const std::string &s : parts) b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    // the end of the program: 0, 0, the 0xFF marker and padding to the routine table
    Bytes image(const std::vector<uint32_t> &table = {}) const {
        Bytes r = b;
        r.insert(r.end(), {0, 0, 0xFF});
        while (r.size() % 4) r.push_back(0xFF);
        for (uint32_t w : table)
            for (int i = 0; i < 4; i++) r.push_back((uint8_t)(w >> (8 * i)));
        r.insert(r.end(), {0xFF, 0xFF, 0xFF, 0xFF});
        return r;
    }
};
std::string K(const char *cmd) { return std::string(1, (char)CMD(cmd)); }

Bytes Flash(uint32_t off, size_t n) {
    const uint8_t *p = (const uint8_t *)(uintptr_t)(PROG + off);
    return Bytes(p, p + n);
}

std::string Console() {
    return std::string((const char *)ConsoleTxBuf + ConsoleTxBufTail,
                       (size_t)(ConsoleTxBufHead - ConsoleTxBufTail));
}

class Image : public ::testing::Test {
  protected:
    void SetUp() override {
        ProgFlash = (unsigned char *)(uintptr_t)PROG;
        SOption = (unsigned char *)(uintptr_t)(BOARD_FLASH_BASE + BOARD_FLASH_SECTOR_SIZE);
        RAMBase = (unsigned char *)(uintptr_t)BOARD_AXI_SRAM_BASE;
        ResetAllOptions();
        Option.ProgFlashSize = PROGMEM_SIZE;
        InitBasic();
        InitHeap();
        CurrentLinePtr = nullptr;
        StatementDepth = 0;
        OptionErrorAbort = 0;
        ConsoleTxBufHead = 0;
        ConsoleTxBufTail = 0; // nothing drains the ring here: start it empty
        VXCharPos = 1;
    }

    // Saves `text`; returns the error message, or "" when it saved.
    std::string Save(const std::string &text, int report = 0) {
        std::vector<unsigned char> t(text.begin(), text.end());
        t.push_back(0);
        VXerrno = 0;
        try {
            SaveProgramToFlash(t.data(), report);
        } catch (UnwindToMark &) {
            ConsoleTxBufHead = 0;
        ConsoleTxBufTail = 0;
            VXCharPos = 1;
            return VXErrMsg;
        }
        return "";
    }

    // Fills the saved-variable sector's first flash words with a pattern a stray write would spoil.
    void MarkSavedVars() {
        FlashWriteInit(SAVED_VARS_FLASH);
        for (int i = 0; i < 64; i++) FlashWriteByte(0x5A);
        FlashWriteClose();
    }
    bool SavedVarsIntact() {
        const uint8_t *p = (const uint8_t *)(uintptr_t)SAVED_VARS;
        for (int i = 0; i < 64; i++)
            if (p[i] != 0x5A) return false;
        for (int i = 64; i < 4096; i++)
            if (p[i] != 0xFF) return false;
        return true;
    }
};

// Where a reader finds the routine table: skip the zeros after the program to the first
// non-zero byte, then round its address + 4 down to a multiple of 4.
uint32_t TableOffset() {
    const uint8_t *p = (const uint8_t *)(uintptr_t)PROG;
    uint32_t off = 0;
    while (p[off] == T_NEWLINE) {
        off += 3;
        while (!(p[off] == 0 && (p[off + 1] == T_NEWLINE || p[off + 1] == 0))) off++;
        off++;
    }
    while (p[off] == 0) off++;
    return (off + 4) & ~3u;
}

TEST_F(Image, EmptyTextAndTheReport) {
    EXPECT_EQ(Save("", 1), "");
    EXPECT_EQ(Flash(0, 12), Bytes({0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Console(), "Saved 3 bytes\r\n");

    ConsoleTxBufHead = 0;
        ConsoleTxBufTail = 0;
    VXCharPos = 5; // the cursor is not at the start of a row
    EXPECT_EQ(Save("PRINT 1\r\n", 1), "");
    EXPECT_EQ(Console(), "\r\nSaved 10 bytes\r\n");
}

TEST_F(Image, LineEnds) {
    Bytes two = Lines().line({"A"}).line({"B"}).image();
    Bytes blank = Lines().line({"A"}).line({}).line({"B"}).image();
    struct {
        const char *text;
        const Bytes &want;
    } cases[] = {
        {"A\r\nB", two},         {"A\rB", two},           {"A\nB", two},
        {"A\r\nB\r\n", two},     {"A\nB\n\n", two},       {"A\r\nB\r\n\r\n", two},
        {"A\x01\r\nB\x7f", two}, {"A\n\rB", blank},       {"A\r\n\r\nB", blank},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(Save(c.text), "");
        EXPECT_EQ(Flash(0, c.want.size()), c.want);
    }
}

TEST_F(Image, TabsAndLineLength) {
    EXPECT_EQ(Save("\tX\nABC\tX\nAB\tX"), "");
    Bytes want = Lines().line({"  X"}).line({"ABC X"}).line({"AB  X"}).image();
    EXPECT_EQ(Flash(0, want.size()), want);

    // 254 characters after the TAB is expanded are a line; the 255th is refused, and what was
    // stored before it is a closed program
    std::string full = "'\t" + std::string(252, 'x');
    EXPECT_EQ(Save("A\n" + full), "");
    want = Lines().line({"A"}).line({"' " + std::string(252, 'x')}).image();
    EXPECT_EQ(Flash(0, want.size()), want);

    EXPECT_EQ(Save("A\n" + full + "y\nB"), "Not enough memory for Cfunction");
    Bytes closed = Lines().line({"A"}).b;
    closed.insert(closed.end(), {0, 0, 0, 0xFF, 0xFF});
    EXPECT_EQ(Flash(0, closed.size()), closed);
}

TEST_F(Image, LineNumberedWithAZeroLowByteIsStoredWhole) {
    // 256 is the header 01 01 00: its 0 is a number byte, not the end of the line
    EXPECT_EQ(Save("256\n512 PRINT 2\n10"), "");
    Bytes want = Lines().line({}, 256).line({" ", K("Print"), " 2"}, 512).line({}, 10).image();
    EXPECT_EQ(Flash(0, want.size()), want);
    unsigned char b[STRINGSIZE];
    EXPECT_EQ(ListLine(b, ProgFlash), ProgFlash + 4);
    EXPECT_STREQ((char *)b, "256 ");
}

TEST_F(Image, RoutineTable) {
    const char *text = "CFUNCTION foo\n"
                       "00000001 0000000a\n"
                       "DEADBEEF 'the last word\n"
                       "END CFUNCTION\n"
                       "  CSUB bar(integer)\n"
                       "0102030405060708\n"
                       "END CSUB\n";
    EXPECT_EQ(Save(text), "");
    Lines l;
    l.line({K("CFunction"), " foo"}).line({"00000001 0000000a"}).line({"DEADBEEF 'the last word"});
    l.line({K("End CFunction")});
    uint32_t csub = (uint32_t)l.b.size() + 5; // after the header and two blanks
    l.line({"  ", K("CSub"), " bar(integer)"}).line({"0102030405060708"}).line({K("End CSub")});
    Bytes want = l.image({PROG + 3, 12, 1, 10, 0xDEADBEEF, PROG + csub, 8, 0x01020304, 0x05060708});
    EXPECT_EQ(Flash(0, want.size()), want);
    EXPECT_EQ(TableOffset(), (uint32_t)(l.b.size() + 3 + 3) & ~3u);
    EXPECT_EQ(*(uint32_t *)(uintptr_t)(PROG + TableOffset()), PROG + 3);
}

TEST_F(Image, RoutineErrorsLeaveAClosedImage) {
    const std::string good = "CFUNCTION a\n00000001\nEND CFUNCTION\n";
    struct {
        std::string text;
        const char *error;
    } cases[] = {
        {good + "CFUNCTION b\n00000001 0000002 00000003\nEND CFUNCTION", "Invalid CFunction data"},
        {good + "CFUNCTION b\n00000002 +\nEND CFUNCTION", "Invalid CFunction data"},
        {good + "CFUNCTION b\n00000002", "CFUNCTION without END CFUNCTION"},
        {good + "CSUB b\n00000002\nEND CFUNCTION", "Invalid CFunction data"},
        {good + "CFUNCTION b$\nEND CFUNCTION", "Invalid function name"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Save(c.text), c.error);
        // every line reached the flash and the table holds the good entry, then its end
        unsigned char *p = ProgFlash;
        while (*p == T_NEWLINE) {
            unsigned char b[STRINGSIZE];
            p = ListLine(b, p);
        }
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[2], 0xFF);
        uint32_t t = TableOffset();
        uint32_t want[] = {PROG + 3, 4, 1, 0xFFFFFFFF};
        EXPECT_EQ(memcmp((void *)(uintptr_t)(PROG + t), want, sizeof want), 0);
    }
}

// Comment lines of 200 characters: 204 bytes each when stored.
std::string Comments(int n, int lastextra = 0) {
    std::string s;
    for (int i = 0; i < n; i++) s += "'" + std::string(199 + (i == n - 1 ? lastextra : 0), 'c') + "\n";
    return s;
}

TEST_F(Image, AFullProgramMemoryStaysInsideIt) {
    MarkSavedVars();
    // 2570 lines end at 0x7FFF8: the end marker and the table's end word still fit
    EXPECT_EQ(Save(Comments(2570)), "");
    EXPECT_EQ(Flash(0x7FFF4, 12), Bytes({'c', 'c', 'c', 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(TableOffset(), 0x7FFFCu);
    EXPECT_TRUE(SavedVarsIntact());

    // one more byte and the last line does not fit: the program ends after the line before
    EXPECT_EQ(Save(Comments(2570, 1)), "Not enough memory for Cfunction");
    EXPECT_EQ(Flash(2569 * 204 - 2, 8), Bytes({'c', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF}));
    EXPECT_LE(TableOffset(), 0x7FFFCu);
    EXPECT_TRUE(SavedVarsIntact());

    // lines that fit, and a routine whose entry does not
    std::string block = "CFUNCTION f\n";
    for (int i = 0; i < 10; i++) {
        for (int w = 0; w < 24; w++) block += "0000ABCD";
        block += "\n";
    }
    block += "END CFUNCTION\n";
    EXPECT_EQ(Save(Comments(2560) + block), "Not enough memory for Cfunction");
    uint32_t end = 2560 * 204 + 7 + 10 * 196 + 5; // the program's lines
    EXPECT_EQ(Flash(end - 1, 4), Bytes({0, 0, 0, 0xFF}));
    EXPECT_EQ(*(uint32_t *)(uintptr_t)(PROG + TableOffset()), 0xFFFFFFFFu);
    EXPECT_TRUE(SavedVarsIntact());
}

TEST_F(Image, SavingKeepsTheCallersLineAndForgetsTheOldProgramsTrace) {
    strcpy((char *)inpbuf, "PRINT 7");
    tokenise(1);
    Bytes before(tknbuf, tknbuf + TKNBUF_SIZE);
    TraceBuff[5] = ProgFlash;
    TraceBuffIndex = 6;
    CurrentLinePtr = tknbuf; // the routine pass names lines as it goes
    EXPECT_EQ(Save("CFUNCTION f\n00000001\nEND CFUNCTION\nPRINT 1"), "");
    EXPECT_EQ(Bytes(tknbuf, tknbuf + TKNBUF_SIZE), before);
    EXPECT_EQ(CurrentLinePtr, tknbuf);
    EXPECT_EQ(TraceBuffIndex, 0);
    EXPECT_EQ(TraceBuff[5], nullptr);
}

// ---- llist ----

std::string ListOf(const std::string &text, int listcase = 7) {
    strcpy((char *)inpbuf, text.c_str());
    tokenise(0);
    Option.ListCase = (uint8_t)listcase;
    unsigned char b[STRINGSIZE];
    ListLine(b, tknbuf);
    return (char *)b;
}

Bytes Tokenised(const std::string &text) {
    strcpy((char *)inpbuf, text.c_str());
    tokenise(0);
    size_t n = 0;
    while (!(tknbuf[n] == 0 && tknbuf[n + 1] == 0 && tknbuf[n + 2] == 0)) n++;
    return Bytes(tknbuf, tknbuf + n + 3);
}

TEST_F(Image, ListedText) {
    struct {
        const char *text;
        int listcase;
        const char *want;
    } cases[] = {
        {"PRINT 1", 7, "Print 1"},
        {"100 PRINT 1", 7, "100 Print 1"},
        {"10PRINT 1", 7, "10 Print 1"},
        {"    PRINT 1", 7, "    Print 1"},
        {"gosub sub1", 2, "GOSUB sub1"},
        {"GoSub Sub1", 1, "gosub Sub1"},
        {"gosub sub1", 7, "GoSub sub1"},
        {"a = 1", 7, "a = 1"},
        {"LET a = 1", 7, "a = 1"},
        {"20 let a = 1", 7, "20 a = 1"},
        {"PRINT 1:PRINT 2", 7, "Print 1:Print 2"},
        {"Loop1:PRINT 1", 7, "Loop1: Print 1"},
        {"Loop1: PRINT 1", 7, "Loop1: Print 1"},
        {"Loop1:", 7, "Loop1:"},
        {"if a then b = 1 else print \"x\"", 7, "If a Then b = 1 Else Print \"x\""},
        {"x$ = dir$(\"*\") + cwd$", 2, "x$ = DIR$(\"*\") + CWD$"},
        {"rem Print: Goto", 7, "Rem Print: Goto"},
        {"print 1 ' PRINT: it", 1, "print 1 ' PRINT: it"},
        {"? 1", 7, "Print 1"},
    };
    for (auto &c : cases) EXPECT_EQ(ListOf(c.text, c.listcase), c.want) << c.text;
}

TEST_F(Image, ListedLineIsCutAtTheBufferNotBeyondIt) {
    std::string s = "?";
    while (s.size() < 253) s += ":?"; // each ? becomes Print
    strcpy((char *)inpbuf, s.c_str());
    tokenise(0);
    unsigned char b[STRINGSIZE + 16];
    memset(b, 0xEE, sizeof b);
    unsigned char *next = ListLine(b, tknbuf);
    EXPECT_EQ(strlen((char *)b), (size_t)MAXSTRLEN);
    EXPECT_EQ(b[STRINGSIZE], 0xEE);
    EXPECT_EQ(next[-1], 0);
    EXPECT_EQ(next[0], 0); // after the line's terminator: the buffer's end
    EXPECT_EQ(strncmp((char *)b, "Print:Print:", 12), 0);
}

TEST_F(Image, ListedTextTokenisesToTheSameBytes) {
    const char *corpus[] = {
        "PRINT 1",
        "10 PRINT \"Hello, World\"; a$",
        "  x = x + 1",
        "Loop1: PRINT i: GOTO Loop1",
        "IF a < = b THEN PRINT \"le\" ELSE PRINT \"gt\"",
        "IF x >= 10 AND y <> 2 THEN y = 2",
        "FOR i = 1 TO 10 STEP 2: NEXT i",
        "DO WHILE k < 3: k = k + 1: LOOP UNTIL k = 9",
        "SELECT CASE n",
        "CASE ELSE",
        "END IF",
        "ENDIF",
        "ELSE IF x THEN",
        "s$ = LEFT$(a$, 2) + MID$(a$, 3, 1) + Chr$(65)",
        "PRINT 1::PRINT 2",
        "REM this: is PRINT kept",
        "PRINT 1 ' a comment: with PRINT",
        "GOSUB sub1",
        "a = 1E+10 * -2.5e-3 / .5",
        "ON ERROR SKIP 3",
        "x = NOT a OR b XOR c AND d MOD 3 \\ 2 ^ 2",
        "PRINT INKEY$; TIMER; PI; VX.Errno",
        "100",
        "256",
        "65000 END",
        "SUB show a, b",
        "FUNCTION sq(x) AS INTEGER",
        "END FUNCTION",
        "CFUNCTION foo(integer) integer",
        "DIM a(10, 2) AS FLOAT",
        "x = -1 << 2 >> 1",
        "PRINT Max(1, 2), Str$(3), \"unclosed",
        "OPEN \"f.txt\" FOR INPUT AS #1",
        "SETPIN 5, DOUT: PIN(5) = 1",
        "TRACE LIST 3",
    };
    for (int listcase : {7, 1, 2})
        for (const char *line : corpus) {
            Bytes first = Tokenised(line);
            std::string text = ListOf(line, listcase);
            EXPECT_EQ(Tokenised(text), first) << line << " listed as " << text;
        }
}

} // namespace
