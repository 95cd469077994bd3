// The touch controller model, driven from the chip's side of the bus: control bytes, the 12-bit
// answers in the two bytes after them, the pen-interrupt line and the scripted touches.
#include "board/board.h"
#include "sim/clock.h"
#include "sim/part.h"
#include "sim/tft.h"

#include <gtest/gtest.h>

namespace {

constexpr int kCs = 120, kIrq = 121;

// One conversion as the firmware takes it: select, the control byte and two zero bytes.
int Convert(uint8_t cmd, bool select = true) {
    if (select) board_pin_write(kCs, 0);
    uint8_t tx[3] = {cmd, 0, 0}, rx[3] = {};
    board_spi_transfer(sim::kTftBus, tx, rx, 3);
    board_pin_write(kCs, 1);
    return ((rx[1] & 0x7F) << 5) | (rx[2] >> 3);
}

void WaitMs(double ms) { sim::WaitUntil(sim::Now() + (sim::Time)(ms * (double)sim::kMillisecond)); }

TEST(Xpt2046, AnswersThePressedPositionWhileThePenIsDown) {
    sim::Time t0 = sim::Now() / sim::kMillisecond + 10;
    sim::StartXpt2046(sim::Json{
        {"part", "xpt2046"}, {"cs", kCs}, {"irq", kIrq}, {"raw_x0", 100}, {"raw_dx", 10},
        {"raw_y0", 4000}, {"raw_dy", -5},
        {"touches", {{{"at", t0}, {"ms", 20}, {"x", 25}, {"y", 40}},
                     {{"at", t0 + 30}, {"ms", 20}, {"x", 500}, {"y", 900}}}}});
    board_pin_write(kCs, 1);
    board_pin_config(kCs, BoardPinMode::Output, BoardPull::None);
    board_pin_config(kIrq, BoardPinMode::Input, BoardPull::None);
    board_spi_open(sim::kTftBus, 1000000, 0, 8);

    EXPECT_EQ(board_pin_read(kIrq), 1); // released: the controller's own pull-up
    EXPECT_EQ(Convert(0x90), 0);        // nothing pressed reads 0
    WaitMs(12);
    EXPECT_EQ(board_pin_read(kIrq), 0);
    EXPECT_EQ(Convert(0x90), 100 + 25 * 10);
    EXPECT_EQ(Convert(0xD0), 4000 - 40 * 5);
    EXPECT_EQ(Convert(0x98), (350 >> 4) << 4); // 8-bit mode: the low bits read 0
    EXPECT_EQ(Convert(0x90, false), 4095);     // not selected: MISO floats high
    WaitMs(30);                                // the second touch, off the raw range
    EXPECT_EQ(Convert(0x90), 4095);
    EXPECT_EQ(Convert(0xD0), 0);
    WaitMs(30);
    EXPECT_EQ(board_pin_read(kIrq), 1);
    EXPECT_EQ(Convert(0xD0), 0);
}

} // namespace
