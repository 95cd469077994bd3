// savedvars_test.cpp - walking the saved-variable records ends at the end of their sector: a
// sector filled to its last byte has no end marker, and a record cut by the sector's end or
// damaged is not taken. Nothing behind the sector is read as a record.
#include "board/board.h"
#include "core/Ostrel.h"
#include "storage/Flash.h"

#include "tests/unit/test_board.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

constexpr uint32_t NEXT_SECTOR = BOARD_FLASH_BASE + BOARD_FLASH_BANK_SIZE + 5 * BOARD_FLASH_SECTOR_SIZE;
constexpr int FLOATS = (int)SAVED_VARS_SIZE / 12; // 10922 records of A!, 8 bytes left

void Bytes(std::initializer_list<int> b) {
    for (int c : b) FlashWriteByte((unsigned char)c);
}
void FloatRecord() {
    Bytes({T_NBR, 'A', '!', 0});
    for (int i = 0; i < 8; i++) FlashWriteByte(0);
}

// Counts the records and returns the offset where the walk stopped.
int Walk(int *count) {
    const unsigned char *p = SavedVarsFlash;
    *count = 0;
    while (int n = SavedVarRecordSize(p)) {
        ++*count;
        p += n;
    }
    return (int)(p - SavedVarsFlash);
}

class SavedVarWalk : public ::testing::Test {
  protected:
    void SetUp() override {
        MapBoardMemory();
        // a record-like start right behind the area, which a walk must never reach
        ASSERT_TRUE(board_flash_erase(2, 5, 1));
        uint8_t word[BOARD_FLASH_WORD];
        for (uint8_t &b : word) b = 0xFF;
        const uint8_t rec[] = {T_INT, 'Z', '%', 0, 1, 0, 0, 0, 0, 0, 0, 0};
        for (size_t i = 0; i < sizeof rec; i++) word[i] = rec[i];
        ASSERT_TRUE(board_flash_program(NEXT_SECTOR, word));
        FlashWriteInit(SAVED_VARS_FLASH);
        for (int i = 0; i < FLOATS; i++) FloatRecord();
    }
};

TEST_F(SavedVarWalk, FullSectorEndsAtItsEnd) {
    Bytes({T_STR, 'B', '$', 0, 3, 'x', 'y', 'z'}); // exactly the last 8 bytes
    FlashWriteClose();
    int count;
    EXPECT_EQ(Walk(&count), (int)SAVED_VARS_SIZE);
    EXPECT_EQ(count, FLOATS + 1);
}

TEST_F(SavedVarWalk, RecordCutByTheEndIsNotTaken) {
    Bytes({T_NBR, 'C', '!', 0, 1, 2, 3, 4}); // its value would need 4 bytes more
    FlashWriteClose();
    int count;
    EXPECT_EQ(Walk(&count), FLOATS * 12);
    EXPECT_EQ(count, FLOATS);
}

TEST_F(SavedVarWalk, StringLongerThanTheRestIsNotTaken) {
    Bytes({T_STR, 'B', '$', 0, 200, 'x', 'y', 'z'});
    FlashWriteClose();
    int count;
    EXPECT_EQ(Walk(&count), FLOATS * 12);
    EXPECT_EQ(count, FLOATS);
}

TEST(SavedVarRecord, DamagedRecordsEndTheSet) {
    MapBoardMemory();
    struct Case {
        std::initializer_list<int> bytes;
        int size;
    };
    const Case cases[] = {
        {{T_NBR, 'A', '!', 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12},
        {{T_INT, 'N', '_', '.', '1', '%', 0, 0, 0, 0, 0, 0, 0, 0, 0}, 15},
        {{T_STR, 'S', '$', 0, 0}, 5},
        {{T_NBR, 'A', '%', 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0}, // suffix of another type
        {{T_NBR, 'A', '!', 1, 0, 0, 0, 0, 0, 0, 0, 0}, 0}, // no terminator
        {{T_NBR, '1', '!', 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0}, // not a name
        {{T_NBR, '!', 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},      // no name
        {{0x03, 'A', '!', 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},  // no such type
        {{0x00}, 0},
        {{0xFF}, 0}, // the end marker
    };
    for (const Case &c : cases) {
        FlashWriteInit(SAVED_VARS_FLASH);
        Bytes(c.bytes);
        FlashWriteClose();
        EXPECT_EQ(SavedVarRecordSize(SavedVarsFlash), c.size) << "case with size " << c.size;
    }
    // a name of 32 characters is whole; one of 33 cannot be a record
    for (int len : {32, 33}) {
        FlashWriteInit(SAVED_VARS_FLASH);
        FlashWriteByte(T_NBR);
        for (int i = 0; i < len; i++) FlashWriteByte('N');
        Bytes({'!', 0, 0, 0, 0, 0, 0, 0, 0, 0});
        FlashWriteClose();
        EXPECT_EQ(SavedVarRecordSize(SavedVarsFlash), len == 32 ? 1 + 32 + 2 + 8 : 0) << len;
    }
}

} // namespace
