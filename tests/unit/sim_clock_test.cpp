// sim_clock_test.cpp - the virtual clock, TIM2 and the tick: waits move time, masked ticks wait.
#include "board/board.h"
#include "sim/clock.h"
#include "sim/nucleo.h"
#include "sim/nvic.h"

#include <gtest/gtest.h>

namespace {

int ticks, depth, deepest;

void CountTick() {
    ++ticks;
    deepest = std::max(deepest, ++depth);
    --depth;
}

class SimClock : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::SetPacing(sim::Pacing::Fast);
        sim::NucleoStart();
        sim::NvicSetHandler(sim::IRQ_SYSTICK, CountTick);
        board_tick_irq(true);
        ticks = depth = deepest = 0;
    }
    void TearDown() override {
        board_tick_irq(true);
        sim::NvicSetHandler(sim::IRQ_SYSTICK, nullptr);
    }
};

TEST_F(SimClock, TimerWaitAdvancesTime) {
    sim::Time t0 = sim::Now();
    board_timer_write(0);
    board_timer_wait(250000); // 2.5 ms at 100 MHz
    EXPECT_EQ(sim::Now() - t0, 2500 * sim::kMicrosecond);
    EXPECT_EQ(board_timer_read(), 250000u);
    EXPECT_GE(ticks, 2);
    EXPECT_LE(ticks, 3);
    board_timer_wait(1000); // already passed: no wait
    EXPECT_EQ(sim::Now() - t0, 2500 * sim::kMicrosecond + 10);
}

TEST_F(SimClock, PollChargesAMicrosecond) {
    sim::Time t0 = sim::Now();
    for (int i = 0; i < 3000; ++i) board_poll();
    EXPECT_EQ(sim::Now() - t0, 3 * sim::kMillisecond);
    EXPECT_EQ(ticks, 3);
}

TEST_F(SimClock, WaitEventRunsToTheNextTick) {
    board_wait_event();
    EXPECT_EQ(ticks, 1);
    sim::Time t = sim::Now();
    board_wait_event();
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(sim::Now() - t, sim::kMillisecond);
}

TEST_F(SimClock, MaskedTickIsDeliveredWhenUnmasked) {
    board_tick_irq(false);
    board_timer_write(0);
    board_timer_wait(500000); // 5 ms masked: the ticks collapse into one pending request
    EXPECT_EQ(ticks, 0);
    board_tick_irq(true);
    EXPECT_EQ(ticks, 1);
}

void SlowTick() {
    CountTick();
    if (ticks == 1) { // a handler that busy-waits 3 ms: the ticks meanwhile do not nest
        ++depth;
        board_timer_write(0);
        board_timer_wait(300000);
        --depth;
    }
}

TEST_F(SimClock, HandlersNeverNest) {
    sim::NvicSetHandler(sim::IRQ_SYSTICK, SlowTick);
    board_wait_event();
    EXPECT_EQ(ticks, 2); // the pending tick ran once the slow one returned
    EXPECT_EQ(deepest, 1);
}

} // namespace
