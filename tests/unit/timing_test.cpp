// timing_test.cpp - the tick's masking and the shared microsecond timer, which the console
// cannot show: a masked tick runs late instead of being lost, and short waits never rewrite TIM2.
#include "console/Console.h"
#include "sim/clock.h"
#include "sim/nvic.h"
#include "test_board.h"
#include "timing/Timers.h"

namespace {

class Tick : public ::testing::Test {
  protected:
    void SetUp() override {
        FreshInterpreter();
        sim::SetPacing(sim::Pacing::Fast);
        sim::NvicSetHandler(sim::IRQ_SYSTICK, SysTick_Handler);
        mT4IntEnable(1);
    }
    void TearDown() override { mT4IntEnable(1); }
    // just after a tick
    void AlignToTick() {
        uint64_t t = mSecTimer;
        while (mSecTimer == t) board_wait_event();
    }
};

TEST_F(Tick, MaskedTickRunsLateNotLost) {
    AlignToTick();
    sim::WaitUntil(sim::Now() + 500 * sim::kMicrosecond);
    uint64_t t = mSecTimer;
    int pause = PauseTimer, sec = SecondsTimer;
    mT4IntEnable(0);
    sim::WaitUntil(sim::Now() + 900 * sim::kMicrosecond); // across the next tick
    EXPECT_EQ(mSecTimer, t) << "the tick ran while masked";
    mT4IntEnable(1);
    EXPECT_EQ(mSecTimer, t + 1);
    EXPECT_EQ(PauseTimer, pause + 1);
    EXPECT_EQ(SecondsTimer, (sec + 1) % 1000);
}

TEST_F(Tick, ShortWaitsLeaveTheMicrosecondTimerRunning) {
    uint32_t a = board_timer_read();
    uSec(100);
    uint32_t b = board_timer_read();
    EXPECT_GE(b - a, 100u * 100 - 22);
    EXPECT_LT(b - a, 100u * 100 + 100);
    // across the counter's wrap a wait still lasts its time
    board_timer_write(0xFFFFFFFFu - 5000);
    sim::Time t0 = sim::Now();
    uSec(100);
    EXPECT_GE(sim::Now() - t0, 99 * sim::kMicrosecond);
    EXPECT_LT(sim::Now() - t0, 101 * sim::kMicrosecond);
}

TEST_F(Tick, ClockFieldsCarryAndTheGregorianRule) {
    EXPECT_EQ(DaysIn(2, 2024), 29);
    EXPECT_EQ(DaysIn(2, 2023), 28);
    EXPECT_EQ(DaysIn(2, 2100), 28);
    EXPECT_EQ(DaysIn(2, 2000), 29);
    EXPECT_EQ(DaysIn(4, 2024), 30);
    SetClock(2099, 12, 31, 23, 59, 59);
    AlignToTick();
    for (int i = 0; i < 1000 && second == 59; i++) board_wait_event();
    EXPECT_EQ(year, 2100);
    EXPECT_EQ(month, 1);
    EXPECT_EQ(day, 1);
    EXPECT_EQ(hour, 0);
    EXPECT_EQ(minute, 0);
    EXPECT_EQ(second, 0);
}

} // namespace
