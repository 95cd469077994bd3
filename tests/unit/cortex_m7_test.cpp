// cortex_m7_test.cpp - the emulated processor core: calls of code in flash, code rewritten by the
// flash controller, runs split into slices of virtual time, and the memory map it sees.
#include "test_board.h"

#include "sim/clock.h"
#include "sim/cortex_m7.h"
#include "sim/flash.h"
#include "sim/memory.h"

#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

// Bank 2, sector 7: beyond program memory and saved variables, free for these tests.
constexpr uint32_t kCode = 0x081E0000;

// Erases the sector and programs Thumb halfwords at kCode.
void LoadCode(std::initializer_list<uint16_t> code) {
    ASSERT_TRUE(sim::FlashErase(2, 7, 1));
    std::vector<uint8_t> bytes((code.size() * 2 + 31) / 32 * 32, 0xFF);
    size_t i = 0;
    for (uint16_t h : code) {
        bytes[i++] = (uint8_t)h;
        bytes[i++] = (uint8_t)(h >> 8);
    }
    for (size_t at = 0; at < bytes.size(); at += 32) ASSERT_TRUE(sim::FlashProgram(kCode + at, &bytes[at]));
}

sim::CpuResult Call(const uint32_t args[10] = nullptr, int stop = 0) {
    static const uint32_t none[10] = {};
    volatile int flag = stop;
    return sim::CpuCall(kCode | 1, args ? args : none, &flag);
}

TEST(CortexM7, CodeRewrittenInFlashRunsAsRewritten) {
    MapBoardMemory();
    LoadCode({0x2001, 0x2100, 0x4770}); // movs r0, #1; movs r1, #0; bx lr
    sim::CpuResult r = Call();
    EXPECT_EQ(r.end, sim::CpuEnd::Returned);
    EXPECT_EQ(r.value, 1u);
    LoadCode({0x2002, 0x2105, 0x4770}); // the same place, now r1:r0 = 5:2
    r = Call();
    EXPECT_EQ(r.end, sim::CpuEnd::Returned);
    EXPECT_EQ(r.value, 0x500000002ull);
}

TEST(CortexM7, LongRunsGoInSlicesOfVirtualTimeWithoutLosingState) {
    MapBoardMemory();
    // sum = 1 + 2 + ... + n in 64 bits, n read from the first argument
    LoadCode({0x6802,         // ldr r2, [r0]
              0x2000, 0x2100, // movs r0, #0; movs r1, #0
              0x1880,         // loop: adds r0, r0, r2
              0xF141, 0x0100, // adc r1, r1, #0
              0x3A01,         // subs r2, #1
              0xD1FA,         // bne loop
              0x4770});       // bx lr
    constexpr uint32_t kN = 0x20001000;
    const uint32_t n = 2000000;
    memcpy(reinterpret_cast<void *>((uintptr_t)kN), &n, 4);
    uint32_t args[10] = {kN};
    sim::Time before = sim::Now();
    sim::CpuResult r = Call(args);
    EXPECT_EQ(r.end, sim::CpuEnd::Returned);
    EXPECT_EQ(r.value, 2000001000000ull);
    EXPECT_GT(sim::Now() - before, 10 * sim::kCpuSliceNs); // the loop ran for many slices
}

TEST(CortexM7, ARaisedStopEndsAnEndlessLoopAfterOneSlice) {
    MapBoardMemory();
    LoadCode({0xE7FE}); // b .
    sim::Time before = sim::Now();
    sim::CpuResult r = Call(nullptr, 1);
    EXPECT_EQ(r.end, sim::CpuEnd::Stopped);
    EXPECT_EQ(r.addr, kCode);
    EXPECT_GE(sim::Now() - before, sim::kCpuSliceNs);
    EXPECT_LT(sim::Now() - before, 2 * sim::kCpuSliceNs);
}

TEST(CortexM7, StackArgumentsFollowTheRegisterOnes) {
    MapBoardMemory();
    LoadCode({0x9801, 0x2100, 0x4770}); // ldr r0, [sp, #4]: the sixth argument
    uint32_t args[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(Call(args).value, 6u);
}

TEST(CortexM7, MemoryKindsFollowTheMap) {
    MapBoardMemory();
    using sim::MemKind;
    EXPECT_EQ(sim::MemoryKind(BOARD_FLASH_BASE, BOARD_FLASH_SIZE), MemKind::Flash);
    EXPECT_EQ(sim::MemoryKind(BOARD_FLASH_BASE + BOARD_FLASH_SIZE - 1, 2), MemKind::None);
    EXPECT_EQ(sim::MemoryKind(BOARD_FLASH_BASE - 1, 1), MemKind::None);
    EXPECT_EQ(sim::MemoryKind(0x2001FFFF, 1), MemKind::Ram);
    EXPECT_EQ(sim::MemoryKind(0x2001FFFF, 2), MemKind::None);
    EXPECT_EQ(sim::MemoryKind(BOARD_AXI_SRAM_BASE + BOARD_AXI_SRAM_SIZE, 1), MemKind::None);
    EXPECT_EQ(sim::MemoryKind(0x40000000, 4), MemKind::None);
    EXPECT_EQ(sim::MemoryKind(0xFFFFFFFF, 2), MemKind::None);
    EXPECT_EQ(sim::MemoryKind(BOARD_AXI_SRAM_BASE, 0), MemKind::None);
}

} // namespace
