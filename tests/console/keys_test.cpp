// keys_test.cpp - escape decoding on the virtual clock: what ESC alone, ESC and a letter, and a
// sequence cut short deliver, and how long the decoder waits for the rest. A process of its own:
// it wires the console line and the interrupt vectors, which the other unit tests leave alone.
#include "board/board.h"
#include "console/Console.h"
#include "sim/clock.h"
#include "sim/host_serial.h"
#include "sim/nucleo.h"
#include "sim/nvic.h"
#include "storage/Flash.h"
#include "tests/unit/test_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

int host_fd = -1; // what the terminal types: the host end of the console line

class ConsoleKeys : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        MapBoardMemory();
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        std::string err;
        ASSERT_TRUE(sim::ConsoleLine().OpenFds(p[0], open("/dev/null", O_WRONLY), &err)) << err;
        host_fd = p[1];
        sim::NvicSetHandler(sim::IRQ_SYSTICK, SysTick_Handler); // the vector table, as main has it
        sim::NvicSetHandler(sim::IRQ_USART3, USART3_IRQHandler);
        Option.Baudrate = 38400;
        Init_Usart();
    }

    // Types the bytes and waits (on the wall clock) until the line has them queued, so that the
    // board sees them at the line rate from now on.
    static void Type(const char *s) {
        ASSERT_EQ(write(host_fd, s, strlen(s)), (ssize_t)strlen(s));
        for (int i = 0; i < 2000 && !sim::ConsoleLine().Available(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(sim::ConsoleLine().Available());
    }

    // The next key, waiting as the line editor does, and the virtual milliseconds it took.
    static int Key(double *ms) {
        uint64_t t0 = sim::Now();
        int c;
        while ((c = VXInkey()) == -1) board_wait_event();
        *ms = (double)(sim::Now() - t0) / 1e6;
        return c;
    }
};

TEST_F(ConsoleKeys, EscapeAloneAndWithALetter) {
    double ms;
    Type("\x1b");
    EXPECT_EQ(Key(&ms), 27);
    // the decoder gave the rest of a sequence 30 ticks of the millisecond clock, whose phase
    // against the ESC is anywhere within a millisecond
    EXPECT_GE(ms, 29.0);
    EXPECT_LT(ms, 31.5);

    Type("\x1bx");
    EXPECT_EQ(Key(&ms), 27);
    EXPECT_LT(ms, 2.0); // the letter came at once: no waiting for more
    EXPECT_EQ(Key(&ms), 'x');
    EXPECT_LT(ms, 1.0);
}

TEST_F(ConsoleKeys, SequenceCutShortEndsWithin90Milliseconds) {
    double ms;
    Type("\x1b[");
    EXPECT_EQ(Key(&ms), 27);
    EXPECT_GE(ms, 88.0);
    EXPECT_LT(ms, 91.5);
    EXPECT_EQ(Key(&ms), '[');
    EXPECT_LT(ms, 1.0);

    Type("\x1b[1");
    EXPECT_EQ(Key(&ms), 27);
    EXPECT_GE(ms, 88.0);
    EXPECT_LT(ms, 91.5);
    EXPECT_EQ(Key(&ms), '[');
    EXPECT_EQ(Key(&ms), '1');
}

TEST_F(ConsoleKeys, WholeSequencesAreKeys) {
    double ms;
    Type("\x1b[A\x1b[3~\x1b[15~");
    EXPECT_EQ(Key(&ms), UP);
    EXPECT_EQ(Key(&ms), DEL);
    EXPECT_TRUE(VXKeyWasSequence);
    EXPECT_EQ(Key(&ms), F5);
    Type("\x7f");
    EXPECT_EQ(Key(&ms), 127);
    EXPECT_FALSE(VXKeyWasSequence); // a plain DEL byte: the Backspace key of most terminals
}

} // namespace
