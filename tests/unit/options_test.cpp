// options_test.cpp - storing the options record: an unchanged record is not written again (the
// sector is not worn), a changed one lands whole with its last flash word padded, and storing
// with typed characters waiting neither waits for them nor takes them.
#include "board/board.h"
#include "console/Console.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "sim/flash.h"
#include "storage/Flash.h"

#include "tests/unit/test_board.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class OptionStore : public ::testing::Test {
  protected:
    option_s saved;
    void SetUp() override {
        MapBoardMemory();
        SOption = (unsigned char *)(uintptr_t)(BOARD_FLASH_BASE + BOARD_FLASH_SECTOR_SIZE);
        saved = Option;
        ResetAllOptions();
        Option.ProgFlashSize = PROGMEM_SIZE;
        SaveOptions();
    }
    void TearDown() override { Option = saved; }
    static uint32_t Erases() { return sim::FlashEraseCount(1, 1); }
    void Run(const char *text) {
        static unsigned char line[64];
        strcpy((char *)line, text);
        cmdline = line;
        cmd_option();
    }
};

TEST_F(OptionStore, SameSettingTwiceErasesOnce) {
    uint32_t before = Erases();
    SaveOptions();
    EXPECT_EQ(Erases(), before);
    Run("TAB 8");
    Run("TAB 8");
    Run("CASE UPPER");
    Run("CASE UPPER");
    EXPECT_EQ(Erases(), before + 2);
    EXPECT_EQ(SOption[1], 8);
    EXPECT_EQ(SOption[3], 2);
}

TEST_F(OptionStore, StoredRecordIsTheRecordThenErasedBytes) {
    Option.PIN = 0x12345678;
    Option.MaxCtrls = 51;
    SaveOptions();
    EXPECT_EQ(memcmp(SOption, &Option, sizeof(Option)), 0);
    // 624 bytes end inside the twentieth flash word, whose rest is 0xFF
    for (size_t i = sizeof(Option); i < 20 * BOARD_FLASH_WORD; i++) EXPECT_EQ(SOption[i], 0xFF) << i;
}

TEST_F(OptionStore, TypedCharactersWaitingDoNotHoldUpTheStore) {
    ConsoleRxBufTail = 10;
    for (int i = 0; i < 3; i++) ConsoleRxBuf[10 + i] = (unsigned char)"RUN"[i];
    ConsoleRxBufHead = 13;
    uint32_t before = Erases();
    Option.Tab = 4;
    SaveOptions();
    EXPECT_EQ(Erases(), before + 1);
    EXPECT_EQ(SOption[1], 4);
    EXPECT_EQ(kbhitConsole(), 3); // still there for the prompt
    EXPECT_EQ(ConsoleRxBuf[ConsoleRxBufTail], 'R');
    ConsoleRxBufTail = ConsoleRxBufHead;
}

} // namespace
