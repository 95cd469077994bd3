// flash_recovery_test.cpp - a write cut short leaves an empty area (the first flash word of a
// sequence is programmed last), and start-up puts right what a cut or damage left: an options
// record without its first word, a program-memory split outside program memory, erase leftovers
// behind an empty area. A whole program and a whole record are never touched.
#include "board/board.h"
#include "core/Ostrel.h"
#include "sim/flash.h"
#include "sim/memory.h"
#include "storage/Flash.h"
#include "storage/Program.h"

#include "tests/unit/test_board.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

uint8_t *Raw(unsigned char *p) { return sim::FlashWritable() + ((uintptr_t)p - BOARD_FLASH_BASE); }

class Recovery : public ::testing::Test {
  protected:
    option_s saved;
    void SetUp() override {
        FreshInterpreter();
        ProgFlash = (unsigned char *)(uintptr_t)(BOARD_FLASH_BASE + BOARD_FLASH_BANK_SIZE);
        SOption = (unsigned char *)(uintptr_t)(BOARD_FLASH_BASE + BOARD_FLASH_SECTOR_SIZE);
        saved = Option;
        ResetAllOptions();
        Option.ProgFlashSize = PROGMEM_SIZE;
        SaveOptions();
        InitHeap();
        StatementDepth = 0;
        OptionErrorAbort = 0;
        unsigned char text[] = "PRINT 1\nPRINT 2\n";
        SaveProgramToFlash(text, 0);
        FlashWriteInit(SAVED_VARS_FLASH);
        FlashWriteClose();
    }
    void TearDown() override { Option = saved; }
};

TEST_F(Recovery, AnUnclosedSequenceLeavesItsFirstWordErased) {
    FlashWriteInit(SAVED_VARS_FLASH);
    for (int i = 0; i < 3 * (int)BOARD_FLASH_WORD; i++) FlashWriteByte((unsigned char)(i + 1));
    // a cut (or an error) here: the later words are in flash, the first is not
    EXPECT_EQ(SavedVarsFlash[0], 0xFF);
    EXPECT_EQ(SavedVarsFlash[BOARD_FLASH_WORD], BOARD_FLASH_WORD + 1);
    FlashWriteClose();
    EXPECT_EQ(SavedVarsFlash[0], 1);
}

TEST_F(Recovery, WholeDataIsLeftAlone) {
    uint32_t erases = sim::FlashEraseCount(1, 1) + sim::FlashEraseCount(2, 0);
    option_s before = Option;
    RecoverFlash();
    EXPECT_EQ(memcmp(&Option, &before, sizeof Option), 0);
    EXPECT_EQ(ProgFlash[0], T_NEWLINE);
    EXPECT_EQ(sim::FlashEraseCount(1, 1) + sim::FlashEraseCount(2, 0), erases);
}

TEST_F(Recovery, AnOptionsRecordWithoutItsFirstWordBecomesTheFactoryOneAndKeepsTheProgram) {
    Option.Tab = 8;
    SaveOptions();
    memset(Raw(SOption), 0xFF, BOARD_FLASH_WORD); // as a cut before the closing word leaves it
    LoadOptions();
    RecoverFlash();
    EXPECT_EQ(Option.Tab, 2);
    EXPECT_EQ(Option.Baudrate, 38400);
    EXPECT_EQ(Option.ProgFlashSize, (int32_t)PROGMEM_SIZE);
    EXPECT_EQ(memcmp(SOption, &Option, sizeof Option), 0);
    EXPECT_EQ(ProgFlash[0], T_NEWLINE);
}

TEST_F(Recovery, AProgramMemorySplitOutsideProgramMemoryIsUndone) {
    for (int32_t bad : {-0x1000000, 0, (int32_t)PROGMEM_SIZE + 1, 0x7FFFFFFF}) {
        Option.ProgFlashSize = bad;
        RecoverFlash();
        EXPECT_EQ(Option.ProgFlashSize, (int32_t)PROGMEM_SIZE) << bad;
        EXPECT_EQ(((const option_s *)SOption)->ProgFlashSize, (int32_t)PROGMEM_SIZE) << bad;
    }
    Option.ProgFlashSize = 0x40000; // a split with nothing stored behind it: undone
    RecoverFlash();
    EXPECT_EQ(Option.ProgFlashSize, (int32_t)PROGMEM_SIZE);
    uint8_t library[BOARD_FLASH_WORD];
    memset(library, 0xFF, sizeof library);
    const uint8_t line[] = {T_NEWLINE, 0, 10, 0x99, ' ', '1', 0, 0, 0};
    memcpy(library, line, sizeof line);
    ASSERT_TRUE(board_flash_program((uint32_t)(uintptr_t)ProgFlash + 0x40000, library));
    Option.ProgFlashSize = 0x40000; // a library image behind the program: kept
    RecoverFlash();
    EXPECT_EQ(Option.ProgFlashSize, 0x40000);
    Option.ProgFlashSize = PROGMEM_SIZE;
}

TEST_F(Recovery, LeftoversBehindAnEmptyAreaAreErased) {
    // an erase cut part way: the start erased, old data further on
    memset(Raw(ProgFlash), 0xFF, BOARD_FLASH_WORD);
    Raw(ProgFlash)[0x30000] = 0x42;
    memset(Raw(SavedVarsFlash), 0xFF, 64);
    Raw(SavedVarsFlash)[100] = T_NBR;
    RecoverFlash();
    for (uint32_t i = 0; i < PROGMEM_SIZE; i++) ASSERT_EQ(ProgFlash[i], 0xFF) << i;
    for (uint32_t i = 0; i < SAVED_VARS_SIZE; i++) ASSERT_EQ(SavedVarsFlash[i], 0xFF) << i;
}

TEST_F(Recovery, ALeftoverAnywhereBehindAnErasedFirstByteIsFound) {
    // within the first eight bytes, either side of an eight-byte boundary, the very last byte
    for (uint32_t at : {1u, 7u, 8u, 9u, SAVED_VARS_SIZE - 8, SAVED_VARS_SIZE - 1}) {
        memset(Raw(SavedVarsFlash), 0xFF, 64);
        Raw(SavedVarsFlash)[at] = 0x00;
        RecoverFlash();
        for (uint32_t i = 0; i < SAVED_VARS_SIZE; i++) ASSERT_EQ(SavedVarsFlash[i], 0xFF) << at << " " << i;
    }
}

} // namespace

namespace {

// A stored program that lost its form (a statement without its end, a marker inside a line, a
// label running out of its line) is cleared at start-up, so no reader walks out of program
// memory; whole programs, with labels and numbered lines, stay.
TEST_F(Recovery, AProgramThatLostItsFormIsCleared) {
    unsigned char good[] = "10 start: PRINT 1 : GOTO start\n256 PRINT 2\nend: END\n";
    SaveProgramToFlash(good, 0);
    RecoverFlash();
    EXPECT_EQ(ProgFlash[0], T_NEWLINE);
    const std::vector<std::vector<uint8_t>> damaged = {
        {T_NEWLINE, 0, 10, 0x99, ' ', '1'},                  // no end: erased flash follows
        {T_NEWLINE, 0, 10, 0x99, T_NEWLINE, 0, 0, 0, 0},     // a marker inside the line
        {T_NEWLINE, 0, 10, T_LABEL, 200, 'A', 0, 0, 0},      // a label longer than its line
        {T_NEWLINE, 0, 10, T_LABEL, 1, '+', 0, 0, 0},        // a label that is no name
        {T_NEWLINE, 0, 10, 0x99, 0},                         // the program's end missing
    };
    for (const auto &d : damaged) {
        FlashWriteInit(PROGRAM_FLASH);
        for (uint8_t b : d) FlashWriteByte(b);
        FlashWriteClose();
        ASSERT_EQ(ProgFlash[0], T_NEWLINE);
        RecoverFlash();
        EXPECT_EQ(ProgFlash[0], 0xFF) << (int)d[3] << " " << d.size();
    }
}

} // namespace
