// caches_test.cpp - what the interpreter keeps about program text is forgotten by the writer of
// program memory itself, so no writer (AUTOSAVE, EDIT, LOAD, NEW, XMODEM, the library) can leave
// a stale answer behind, even with no prompt line in between.
#include "storage/Flash.h"
#include "storage/Program.h"
#include "tests/unit/test_board.h"

#include <cstring>

namespace {

// A variable's value; 0 for one the program never made.
double Number(const char *name) {
    unsigned char n[40];
    strcpy((char *)n, name);
    void *v = findvar(n, V_FIND);
    return v ? *(double *)v : 0;
}

// Runs the stored program as a statement of a running program would (RUN "file" does this),
// so that nothing but the writer stands between two runs.
void RunStored() {
    PrepareProgram(1);
    StatementDepth = 1;
    try {
        ExecuteProgram(ProgFlash);
    } catch (UnwindToMark &) { // END
    }
    StatementDepth = 0;
}

// Writes the program (lines ending in CR) to program memory and runs it.
void RunProgram(const char *text) {
    SaveProgramToFlash((unsigned char *)text, 0);
    RunStored();
}

// Program memory where the board has it, all of it the program's (no library image).
class ProgramCaches : public ::testing::Test {
  protected:
    void SetUp() override {
        FreshInterpreter();
        ProgFlash = (unsigned char *)(uintptr_t)(BOARD_FLASH_BASE + BOARD_FLASH_BANK_SIZE);
        saved = Option;
        Option.ProgFlashSize = PROGMEM_SIZE;
        ClearRuntime();
    }
    void TearDown() override {
        ClearRuntime();
        Option = saved;
    }
    option_s saved;
};

TEST_F(ProgramCaches, TheProgramWriterForgetsWhatTheOldTextResolvedTo) {
    // The second program has its GOSUB, its IF and its GOTO at the same places as the first,
    // naming other targets: a kept label, line or split would run the first program's choice
    // (T = 100, or the PRINT line) and the totals would differ.
    RunProgram("FOR I = 1 TO 3: GOSUB LA: NEXT\r"
               "IF I > 3 THEN GOTO 20\r"
               "END\r"
               "LA: S = S + 1: RETURN\r"
               "20 Z = 1: END\r");
    EXPECT_EQ(Number("S"), 3);
    EXPECT_EQ(Number("Z"), 1);
    RunProgram("FOR J = 1 TO 3: GOSUB LB: NEXT\r"
               "IF J < 3 THEN GOTO 30\r"
               "END\r"
               "T = 100\r"
               "LB: T = T + 2: RETURN\r"
               "30 W = 5: END\r");
    EXPECT_EQ(Number("T"), 6);
    EXPECT_EQ(Number("W"), 0);
    EXPECT_EQ(Number("S"), 3); // the first run's variables are still there: no reset happened
}

// The same for what statements keep of their own text: a FOR's split and its NEXT, the '=' of an
// element assignment, a call's argument split, a decoded expression. Each second statement lies
// where the first one did but reads otherwise: kept, the first program's text would decide (the
// loop would end at the old NEXT and meet a NEXT without its FOR, M(1) would be 1, A and B
// would be 2 and 3).
TEST_F(ProgramCaches, StatementsForgetTheirOldText) {
    RunProgram("SUB S(A, B)\r"
               "Z = Z + A * B\r"
               "END SUB\r"
               "FOR I = 1 TO 2: NEXT I\r"
               "DIM M(3): M(1) = 5\r"
               "S 2, 3\r");
    EXPECT_EQ(Number("Z"), 6);
    EXPECT_EQ(Number("I"), 3);
    ClearRuntime();
    RunProgram("SUB S(A, B)\r"
               "Z = Z + A - B\r"
               "END SUB\r"
               "FOR I = 3 TO 2: Q = 1: NEXT I\r"
               "E = 2\r"
               "DIM M(3): M(1)=5+1\r"
               "S 23,4\r");
    EXPECT_EQ(Number("Q"), 0); // the loop never ran
    EXPECT_EQ(Number("E"), 2); // and its NEXT was passed over
    unsigned char m1[] = "M(1)";
    void *m = findvar(m1, V_FIND);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(*(double *)m, 6);
    EXPECT_EQ(Number("Z"), 19);
}

// A declaration remembers which names are no SUB's or FUNCTION's; a program that defines one of
// them must be refused its use as a parameter, though the last program used the name freely.
TEST_F(ProgramCaches, ANameTheLastProgramDeclaredIsRefusedOnceASubHasIt) {
    RunProgram("SUB S(TOTAL)\r"
               "Z = Z + TOTAL\r"
               "END SUB\r"
               "S 4: S 5\r");
    EXPECT_EQ(Number("Z"), 9);
    ClearRuntime();
    VXErrMsg = "";
    OptionErrorAbort = 2; // ON ERROR SKIP: the call fails, is recorded and passed over
    RunProgram("SUB S(TOTAL)\r"
               "Z = Z + TOTAL\r"
               "END SUB\r"
               "SUB TOTAL\r"
               "END SUB\r"
               "S 4\r");
    OptionErrorAbort = 0;
    EXPECT_STREQ(VXErrMsg, "A sub/fun has the same name: $");
    EXPECT_EQ(Number("Z"), 0);
}

} // namespace
