// Tokenised bytes of typical and awkward lines, and the keyword tables behind them.
#include "core/Handlers.h"
#include "core/Ostrel.h"

#include "tests/unit/test_board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// MapBoardMemory returns at once when memory is already mapped, while InitBasic runs on every
// call. Each test calls this before its first CMD or TOK, so that lookups find the keyword tables
// set up.
static void Init() {
    MapBoardMemory();
    RAMBase = (unsigned char *)(uintptr_t)0x24000000;
    InitBasic();
}

// The tokenised form of `text`, up to and including the three closing zeros.
static Bytes Tok(const char *text, int console = 1) {
    // Each line starts from a freshly initialised interpreter, so cases in a table cannot affect
    // one another.
    Init();
    strcpy((char *)inpbuf, text);
    tokenise(console);
    // A lone zero is ordinary output: it separates statements and can be the high byte of a line
    // number, as in 1, 0, 10. Only three in a row mark the end.
    size_t n = 0;
    while (!(tknbuf[n] == 0 && tknbuf[n + 1] == 0 && tknbuf[n + 2] == 0)) n++;
    return Bytes(tknbuf, tknbuf + n + 3);
}

// Builds expected bytes: text pieces and single bytes in order.
struct B {
    Bytes b;
    B &operator()(const char *s) {
        b.insert(b.end(), s, s + strlen(s));
        return *this;
    }
    // A literal 0 matches int exactly, so (0) lands here and adds a zero byte instead of being
    // taken as a null string pointer.
    B &operator()(int c) {
        b.push_back((uint8_t)c);
        return *this;
    }
    // The zeros go into b itself, so this comes last in a chain and is called once.
    Bytes end() {
        b.insert(b.end(), {0, 0, 0});
        return b;
    }
};

// The value returned is the byte stored in tokenised lines, 0x80 plus the table row: "print" gives
// 0xA6, row 38. Subtract 0x80 before indexing commandtbl or tokentbl.
static int CMD(const char *n) { return GetCommandValue(n); }
static int TOK(const char *n) { return GetTokenValue(n); }

TEST(Tables, SizesAndCachedBytes) {
    Init();
    // Both sizes count the closing row with the empty name, hence last indexes of 115 and 113.
    EXPECT_EQ(CommandTableSize, 116);
    EXPECT_EQ(TokenTableSize, 114);
    EXPECT_STREQ(commandtbl[115].name, "");
    EXPECT_STREQ(tokentbl[113].name, "");
    // These bytes follow from row positions, so inserting a keyword shifts all those after it.
    // Commands and tokens share one number range: 0xC9 is both tokenEQUAL and cmdIRET, and the
    // table it is looked up in tells them apart.
    struct { uint8_t got; int want; } cached[] = {
        {tokenTHEN, 0xB4}, {tokenELSE, 0xB0}, {tokenGOTO, 0xB2}, {tokenEQUAL, 0xC9},
        {tokenTO, 0xB5}, {tokenSTEP, 0xB3}, {tokenWHILE, 0xB7}, {tokenUNTIL, 0xB6},
        {tokenGOSUB, 0xB1}, {tokenAS, 0xD3}, {tokenFOR, 0xAF}, {cmdIF, 0x9C}, {cmdENDIF, 0x8E},
        {cmdEND_IF, 0x8F}, {cmdELSEIF, 0x85}, {cmdELSE_IF, 0x86}, {cmdELSE, 0x88},
        {cmdSELECT_CASE, 0x89}, {cmdCASE, 0x8B}, {cmdCASE_ELSE, 0x87}, {cmdEND_SELECT, 0x8A},
        {cmdSUB, 0xAD}, {cmdFUN, 0x99}, {cmdCFUN, 0xCD}, {cmdCSUB, 0xCF}, {cmdIRET, 0xC9},
    };
    for (auto &c : cached) EXPECT_EQ(c.got, c.want);
}

TEST(Tables, TypesHandlersAndLookup) {
    Init();
    // statements that also name a function carry 0x50; all others 0x10
    for (int i = 0; i < CommandTableSize - 1; i++) {
        std::string n = commandtbl[i].name;
        bool fn = n == "Pin(" || n == "Port(" || n == "Timer" || n == "Date$" || n == "Time$" || n == "CtrlVal(";
        EXPECT_EQ(commandtbl[i].type, fn ? 0x50 : 0x10) << n;
        EXPECT_EQ(commandtbl[i].precedence, 0) << n;
    }
    EXPECT_EQ(commandtbl[CMD("Local") - 0x80].fptr, cmd_dim);
    EXPECT_EQ(commandtbl[CMD("WEnd") - 0x80].fptr, cmd_loop);
    EXPECT_EQ(commandtbl[CMD("Exit Do") - 0x80].fptr, cmd_exit);
    EXPECT_EQ(tokentbl[TOK("Spc(") - 0x80].fptr, fun_space);
    EXPECT_EQ(tokentbl[TOK("=<") - 0x80].fptr, op_lte);
    EXPECT_EQ(tokentbl[TOK("Mod") - 0x80].type, 0x24);
    EXPECT_EQ(tokentbl[TOK("Mod") - 0x80].precedence, 1);
    EXPECT_EQ(tokentbl[TOK("Xor") - 0x80].precedence, 7);
    EXPECT_EQ(tokentbl[TOK("CtrlVal(") - 0x80].type, 0x43);
    EXPECT_EQ(TOK("as"), 0xD3); // the first of the two rows wins
    EXPECT_EQ(CMD("print"), 0xA6);
    // An unknown name raises an error instead of returning a value that could be used as an index.
    EXPECT_THROW(GetCommandValue("Frobnicate"), UnwindToMark);
    EXPECT_STREQ(VXErrMsg, "Internal fault (sorry)");
}

TEST(Tokenise, Statements) {
    Init();
    const int PRINT = CMD("Print"), LET = CMD("Let");
    // An assignment gains a Let byte, but "MySub 1" stays text. A label at the start of the line
    // becomes T_LABEL, its length and its name; a later one stays text and its colon becomes a
    // zero. Two adjacent colons get a space between their zeros, which keeps the end marker
    // unique. An open quote is closed, trailing spaces go, and the gap before an opening bracket
    // is dropped.
    struct { const char *text; Bytes want; } cases[] = {
        {"PRINT \"abc", B()(PRINT)(" \"abc\"").end()},
        {"PRINT 1::PRINT 2", B()(PRINT)(" 1")(0)(" ")(0)(PRINT)(" 2").end()},
        {"? 1", B()(PRINT)(" 1").end()},
        {"x = 1", B()(LET)("x ")(TOK("="))(" 1").end()},
        {"MySub 1", B()("MySub 1").end()},
        {"Loop1: PRINT 1", B()(T_LABEL)(5)("Loop1")(" ")(PRINT)(" 1").end()},
        {"PRINT 1: Loop1: PRINT 1", B()(PRINT)(" 1")(0)(" Loop1")(0)(" ")(PRINT)(" 1").end()},
        {"ELSE   IF x", B()(CMD("Else If"))(" x").end()},
        {"ENDIF", B()(CMD("EndIf")).end()},
        {"END IF", B()(CMD("End If")).end()},
        {"END", B()(CMD("End")).end()},
        {"PRINTER=1", B()(LET)("PRINTER")(TOK("="))("1").end()},
        {"a=Inkey$x", B()(LET)("a")(TOK("="))("Inkey$x").end()},
        {"a$=LEFT$ (a$,1)", B()(LET)("a$")(TOK("="))(TOK("Left$("))("a$,1)").end()},
        {"p a < = b", B()("p a ")(TOK("<"))(" ")(TOK("="))(" b").end()},
        {"p a <= b", B()("p a ")(TOK("<="))(" b").end()},
        {"REM x: PRINT 1 ' y", B()(CMD("Rem"))(" x: PRINT 1 ' y").end()},
        {"PRINT 1 ' a: PRINT", B()(PRINT)(" 1 ' a: PRINT").end()},
        {"PRINT 1   ", B()(PRINT)(" 1").end()},
        {"' note   ", B()("' note").end()},
        {"IF a THEN PRINT 1 ELSE x=2",
         B()(cmdIF)(" a ")(tokenTHEN)(" ")(PRINT)(" 1 ")(tokenELSE)(" ")(LET)("x")(TOK("="))("2").end()},
        {"x = 1.5E-3 + .5e+2", B()(LET)("x ")(TOK("="))(" 1.5E-3 ")(TOK("+"))(" .5e+2").end()},
        {"PRINT abs (x)", B()(PRINT)(" ")(TOK("Abs("))("x)").end()},
        {"PRINT a (1)", B()(PRINT)(" a(1)").end()},
        {"PRINT 5 (1)", B()(PRINT)(" 5(1)").end()},
        {"PRINT \"a:b\" 'c", B()(PRINT)(" \"a:b\" 'c").end()},
        {"a(1, \"x)\") = 2", B()(LET)("a(1, \"x)\") ")(TOK("="))(" 2").end()},
    };
    for (auto &c : cases) EXPECT_EQ(Tok(c.text), c.want) << c.text;
}

TEST(Tokenise, LineNumbersAndModes) {
    Init();
    const int PRINT = CMD("Print"), LET = CMD("Let");
    // With console 0 every line, even an empty one, starts with 1 and a two-byte number, high byte
    // first: 65000 gives 0xFD, 0xE8. A missing number, 0 or 70000 gives 0xFD, 0xEA. With console 1
    // an unnumbered line gets no such prefix, and a line starting with eight hex digits is left as
    // typed.
    struct { const char *text; int console; Bytes want; } cases[] = {
        {"12345678 PRINT 1", 1, B()("12345678 PRINT 1").end()},
        {"100 X = 1", 0, B()(1)(0)(100)(" ")(LET)("X ")(TOK("="))(" 1").end()},
        {"70000 PRINT 1", 0, B()(1)(0xFD)(0xEA)(" ")(PRINT)(" 1").end()},
        {"0 PRINT 1", 1, B()(1)(0xFD)(0xEA)(" ")(PRINT)(" 1").end()},
        {"    PRINT 1", 0, B()(1)(0xFD)(0xEA)("    ")(PRINT)(" 1").end()},
        {"10 PRINT 1", 0, B()(1)(0)(10)(" ")(PRINT)(" 1").end()},
        {"10 PRINT 1", 1, B()(1)(0)(10)(" ")(PRINT)(" 1").end()},
        {"PRINT 1", 1, B()(PRINT)(" 1").end()},
        {"", 0, B()(1)(0xFD)(0xEA).end()},
        {"  65000 Done:", 0, B()(1)(0xFD)(0xE8)(" ")(T_LABEL)(4)("Done").end()},
        {"DEADBEEF", 1, B()("DEADBEEF").end()},
        {"1ABCDEF0", 1, B()("1ABCDEF0").end()},
    };
    for (auto &c : cases) EXPECT_EQ(Tok(c.text, c.console), c.want) << c.text;
}

TEST(Tokenise, ControlCharactersAndWorstCase) {
    Init();
    EXPECT_EQ(Tok("PRINT\t1\x7f"), B()(CMD("Print"))(" 1").end());
    EXPECT_EQ(Tok("\xd0RINT 1"), B()(CMD("Print"))(" 1").end()); // top bit masked
    // the longest expansion of a 255-character line fits the buffer
    std::string s;
    while (s.size() + 3 <= 255) s += "A=:";
    // Each "A=:" grows from three bytes to four: Let, A, the equals token and a zero. The 85
    // repeats make about 340 bytes.
    Bytes b = Tok(s.c_str());
    EXPECT_GT(b.size(), 255u);
    EXPECT_LE(b.size(), (size_t)TKNBUF_SIZE);
    std::string colons(255, ':');
    EXPECT_LE(Tok(colons.c_str()).size(), (size_t)TKNBUF_SIZE);
}

TEST(Skipvar, NamesAndBrackets) {
    Init();
    // stop is the offset just past the name and its brackets. Leading spaces and a gap before the
    // bracket are included, a bracket inside quotes does not count, and text that starts with a
    // digit gives 0.
    struct { const char *text; int stop; } ok[] = {
        {"abc = 1", 3}, {"a$(1,2) = 1", 7}, {"  x% + 1", 4}, {"n (2) x", 5},
        {"s(\")\") y", 6}, {"1abc", 0}, {"a.b_c! z", 6},
    };
    for (auto &c : ok) {
        unsigned char t[64];
        strcpy((char *)t, c.text);
        EXPECT_EQ(skipvar(t, 0) - t, c.stop) << c.text;
    }
    unsigned char f[64] = "a(";
    // The Left$( byte holds its own opening bracket, so it must raise the nesting depth. Otherwise
    // the scan would stop at 7, after the first closing bracket.
    f[2] = (unsigned char)TOK("Left$(");
    strcpy((char *)f + 3, "x,1)) + 1");
    EXPECT_EQ(skipvar(f, 0) - f, 8);

    unsigned char longname[64];
    memset(longname, 'a', 33);
    longname[33] = 0;
    // A nonzero second argument suppresses the errors: the scan still passes the whole overlong
    // name, and below it stops at the terminating null when a bracket is left open.
    EXPECT_EQ(skipvar(longname, 1) - longname, 33);
    EXPECT_THROW(skipvar(longname, 0), UnwindToMark);
    EXPECT_STREQ(VXErrMsg, "Variable name too long");
    unsigned char open[] = "a(1, 2";
    EXPECT_EQ(skipvar(open, 1) - open, 6);
    EXPECT_THROW(skipvar(open, 0), UnwindToMark);
    EXPECT_STREQ(VXErrMsg, "Expected closing bracket");
}
