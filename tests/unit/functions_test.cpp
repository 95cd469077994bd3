// functions_test.cpp - EVAL borrows the tokeniser's buffers and must hand both back unchanged.
// At the console only tknbuf's restoration shows (the rest of the line runs); inpbuf's does not.
#include "board/board.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "sim/memory.h"

#include "tests/unit/test_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Eval : public ::testing::Test {
  protected:
    int savedAbort = 0, savedDepth = 0;
    std::vector<unsigned char> inp, tkn;
    std::string arg;

    void SetUp() override {
        MapBoardMemory();
        RAMBase = (unsigned char *)(uintptr_t)BOARD_AXI_SRAM_BASE;
        InitBasic();
        InitHeap();
        // errors unwind as under ON ERROR SKIP: recorded, not printed
        savedAbort = OptionErrorAbort;
        savedDepth = StatementDepth;
        OptionErrorAbort = 1;
        StatementDepth = 1;
        // a running line's text and tokens, as a pattern that tokenise would never write
        for (int i = 0; i < INPBUF_SIZE; i++) inpbuf[i] = (unsigned char)(0xA5 ^ i);
        for (int i = 0; i < TKNBUF_SIZE; i++) tknbuf[i] = (unsigned char)(0x5A ^ i);
        inp.assign(inpbuf, inpbuf + INPBUF_SIZE);
        tkn.assign(tknbuf, tknbuf + TKNBUF_SIZE);
    }
    void TearDown() override {
        ClearTempMemory();
        OptionErrorAbort = savedAbort;
        StatementDepth = savedDepth;
    }

    // Calls EVAL with a string literal as its argument text; the error message, or "".
    std::string Call(const std::string &text) {
        arg = "\"" + text + "\"";
        ep = (unsigned char *)arg.data();
        targ = T_NBR | T_STR | T_INT;
        try {
            fun_eval();
        } catch (UnwindToStatement &) {
            return VXErrMsg;
        }
        return "";
    }
    void ExpectBuffersBack() {
        EXPECT_EQ(std::vector<unsigned char>(inpbuf, inpbuf + INPBUF_SIZE), inp);
        EXPECT_EQ(std::vector<unsigned char>(tknbuf, tknbuf + TKNBUF_SIZE), tkn);
    }
};

TEST_F(Eval, BuffersAreBackAfterAResult) {
    EXPECT_EQ(Call("1+2"), "");
    EXPECT_EQ(targ, T_INT);
    EXPECT_EQ(iret, 3);
    ExpectBuffersBack();
}

TEST_F(Eval, BuffersAreBackWhenTheExpressionFails) {
    EXPECT_EQ(Call("1/0"), "Divide by zero");
    ExpectBuffersBack();
}

TEST_F(Eval, BuffersAreBackWhenTheTextIsTooLongToTokenise) {
    // 254 characters and "r=" do not fit a 255-character line
    EXPECT_EQ(Call("1" + std::string(251, ' ') + "+1"), "String too long");
    ExpectBuffersBack();
    EXPECT_EQ(Call("1" + std::string(250, ' ') + "+1"), "");
    EXPECT_EQ(iret, 2);
    ExpectBuffersBack();
}

} // namespace
