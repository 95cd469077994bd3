// sim_flash_test.cpp - the simulated flash controller: erase, program once, refusals, wear count.
#include "board/board.h"
#include "sim/flash.h"
#include "sim/memory.h"

#include "tests/unit/test_board.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Bank 2's last two sectors: unused by the firmware's flash map, so no other test minds.
constexpr uint32_t kSector6 =
    BOARD_FLASH_BASE + BOARD_FLASH_BANK_SIZE + 6 * BOARD_FLASH_SECTOR_SIZE;
// Sector 6 ends where this address begins, so it also serves as the exclusive end when a test
// scans sector 6.
constexpr uint32_t kSector7 = kSector6 + BOARD_FLASH_SECTOR_SIZE;

// Reading through volatile makes the compiler fetch the byte again after an erase or program call
// instead of reusing an earlier value.
const volatile uint8_t *At(uint32_t addr) {
    return reinterpret_cast<const volatile uint8_t *>((uintptr_t)addr);
}

class SimFlash : public ::testing::Test {
  protected:
    // The tests need both sectors erased at the start, because a word that is already written is
    // refused. The 0x5A fill makes programmed bytes differ from erased ones.
    void SetUp() override {
        MapBoardMemory();
        ASSERT_TRUE(board_flash_erase(2, 6, 2));
        std::memset(word, 0x5A, sizeof word);
    }
    uint8_t word[BOARD_FLASH_WORD];
};

TEST_F(SimFlash, EraseSetsWholeSectorsToFF) {
    ASSERT_TRUE(board_flash_program(kSector6, word));
    ASSERT_TRUE(board_flash_program(kSector6 + 0x8020, word)); // between them, off a block edge
    ASSERT_TRUE(board_flash_program(kSector7 - BOARD_FLASH_WORD, word));
    ASSERT_TRUE(board_flash_program(kSector7, word));
    ASSERT_TRUE(board_flash_erase(2, 6, 1));
    uint32_t left = 0;
    // Mismatches are summed first, so a bad erase gives one failure with a count instead of one
    // per byte.
    for (uint32_t a = kSector6; a < kSector7; a++) left += *At(a) != 0xFF;
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(*At(kSector7), 0x5A); // the next sector is untouched
    // a sector programmed only in its middle
    ASSERT_TRUE(board_flash_program(kSector6 + 0x10000, word));
    ASSERT_TRUE(board_flash_erase(2, 6, 1));
    EXPECT_EQ(*At(kSector6 + 0x10000), 0xFF);
    EXPECT_EQ(*At(kSector6 + 0x10000 + BOARD_FLASH_WORD - 1), 0xFF);
}

TEST_F(SimFlash, ProgramsAnErasedWordOnce) {
    word[31] = 0x01;
    ASSERT_TRUE(board_flash_program(kSector6 + 64, word));
    EXPECT_EQ(std::memcmp((const void *)At(kSector6 + 64), word, sizeof word), 0);
    // Zeros would merely clear more bits of the stored word, yet the call must fail: the word has
    // to be erased, whatever the new data is.
    uint8_t other[BOARD_FLASH_WORD];
    std::memset(other, 0x00, sizeof other);
    EXPECT_FALSE(board_flash_program(kSector6 + 64, other)); // written: refused, unchanged
    EXPECT_EQ(std::memcmp((const void *)At(kSector6 + 64), word, sizeof word), 0);

    std::memset(other, 0xFF, sizeof other);
    other[17] = 0xFE; // a single written byte makes the word not erased
    ASSERT_TRUE(board_flash_program(kSector6 + 96, other));
    EXPECT_FALSE(board_flash_program(kSector6 + 96, word));
    EXPECT_EQ(*At(kSector6 + 96), 0xFF);
}

TEST_F(SimFlash, RefusesMisalignedAndOutside) {
    EXPECT_FALSE(board_flash_program(kSector6 + 16, word));
    EXPECT_EQ(*At(kSector6 + 16), 0xFF);
    EXPECT_FALSE(board_flash_program(BOARD_FLASH_BASE - BOARD_FLASH_WORD, word));
    EXPECT_FALSE(board_flash_program(BOARD_FLASH_BASE + BOARD_FLASH_SIZE, word));
    // The last word of the flash lies in sector 7, which SetUp erased, so this one is accepted.
    EXPECT_TRUE(board_flash_program(BOARD_FLASH_BASE + BOARD_FLASH_SIZE - BOARD_FLASH_WORD, word));
    EXPECT_FALSE(board_flash_erase(3, 0, 1));
    EXPECT_FALSE(board_flash_erase(2, 8, 1));
    EXPECT_FALSE(board_flash_erase(2, 6, 0));
    // A bank has sectors 0 to 7; three sectors from 6 would reach sector 8.
    EXPECT_FALSE(board_flash_erase(2, 6, 3));
}

TEST_F(SimFlash, CountsErasesPerSector) {
    // The counts are compared as differences because SetUp has already erased both sectors. Sector
    // 7 gains two: one from its own erase, one as the second sector of the pair.
    uint32_t s6 = sim::FlashEraseCount(2, 6), s7 = sim::FlashEraseCount(2, 7);
    ASSERT_TRUE(board_flash_erase(2, 7, 1));
    ASSERT_TRUE(board_flash_erase(2, 6, 2));
    EXPECT_FALSE(board_flash_erase(2, 6, 3)); // refused: counts nothing
    EXPECT_EQ(sim::FlashEraseCount(2, 6), s6 + 1);
    EXPECT_EQ(sim::FlashEraseCount(2, 7), s7 + 2);
}

TEST_F(SimFlash, OrdinaryStoresFault) {
    // In this style the child process runs the test again from the start, including SetUp, so it
    // has its own mapped flash before the store.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(*(volatile uint8_t *)(uintptr_t)kSector6 = 0, "");
}

} // namespace
