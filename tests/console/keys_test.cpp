// keys_test.cpp - escape decoding on the virtual clock: what ESC alone, ESC and a letter, and a
// sequence cut short deliver, how long the decoder waits for the rest, and the terminal's size
// report. A process of its own: it wires the console line and the interrupt vectors, which the
// other unit tests leave alone.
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
#include <string>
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

    // Bytes that reach the receive ring `ms` virtual milliseconds from now, as the receive
    // interrupt stores them: exactly when a sequence's time-out has passed.
    static void Later(const char *s, int ms) {
        static sim::Event ev;
        ev.fire = [](void *ctx) {
            for (const char *p = (const char *)ctx; *p; p++) {
                ConsoleRxBuf[ConsoleRxBufHead] = (unsigned char)*p;
                ConsoleRxBufHead = (ConsoleRxBufHead + 1) % CONSOLE_RX_BUF_SIZE;
            }
        };
        ev.ctx = (void *)s;
        sim::ClockRegister(&ev);
        sim::Schedule(&ev, sim::Now() + (sim::Time)ms * sim::kMillisecond);
    }

    // The next key, or -1 when none comes within ms virtual milliseconds.
    static int KeyWithin(int ms) {
        sim::Time end = sim::Now() + (sim::Time)ms * sim::kMillisecond;
        int c;
        while ((c = VXInkey()) == -1 && sim::Now() < end) board_wait_event();
        return c;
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

TEST_F(ConsoleKeys, SequenceCutShortEndsAtItsFirstTimeOut) {
    // each further byte of a sequence may come 20 ms after the one before, never more than 90 ms
    // after the ESC; the first one that does not come ends the sequence
    struct {
        const char *typed;
        double ms;
    } cases[] = {{"\x1b[", 49}, {"\x1b[1", 69}, {"\x1b[15", 89}, {"\x1b[15;5", 89}};
    for (auto &c : cases) {
        double ms;
        Type(c.typed);
        EXPECT_EQ(Key(&ms), 27) << c.typed + 1;
        EXPECT_GE(ms, c.ms - 1.0) << c.typed + 1;
        EXPECT_LT(ms, c.ms + 2.5) << c.typed + 1;
        for (const char *p = c.typed + 1; *p; p++) {
            EXPECT_EQ(Key(&ms), *p);
            EXPECT_LT(ms, 1.0);
        }
    }
}

TEST_F(ConsoleKeys, BytesAfterATimeOutAreDeliveredAsTyped) {
    // ESC [ and, once the sequence has timed out, more bytes: nothing of them may be lost
    struct {
        const char *typed, *later;
        int at_ms;
    } cases[] = {{"\x1b[", "AB", 55}, {"\x1b[1", "5~x", 75}, {"\x1b", "[A", 35}};
    for (auto &c : cases) {
        Type(c.typed);
        Later(c.later, c.at_ms);
        std::string want = std::string(c.typed) + c.later, got;
        for (size_t i = 0; i < want.size(); i++) {
            int k = KeyWithin(500);
            if (k < 0) break;
            got += (char)k;
        }
        EXPECT_EQ(got, want) << "after " << c.typed + 1;
        EXPECT_EQ(KeyWithin(100), -1);
    }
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

TEST_F(ConsoleKeys, TerminalSizeReportIsTakenNotTyped) {
    double ms;
    int reports = TermReports;
    Type("\x1b[30;100R");
    EXPECT_TRUE(WaitTerminalSize(150));
    EXPECT_EQ(TermReports, reports + 1);
    EXPECT_EQ(TermRows, 30);
    EXPECT_EQ(TermCols, 100);
    EXPECT_EQ(KeyWithin(100), -1);
    // row 1 is no answer to the request, which sent the cursor down: it is Shift-F3 with its
    // modifier
    Type("\x1b[1;2R");
    EXPECT_EQ(Key(&ms), SHIFT_F3);
    EXPECT_EQ(TermReports, reports + 1);

    // typed-ahead input ends the wait and stays, a key read in the meantime too
    Type("ab");
    EXPECT_FALSE(WaitTerminalSize(150));
    EXPECT_EQ(Key(&ms), 'a');
    EXPECT_EQ(Key(&ms), 'b');
    Type("\x1b[3~\x1b[24;80R");
    EXPECT_FALSE(WaitTerminalSize(150));
    EXPECT_EQ(Key(&ms), DEL);
    EXPECT_TRUE(VXKeyWasSequence);
    EXPECT_EQ(KeyWithin(100), -1); // the late report is taken as it comes
    EXPECT_EQ(TermRows, 24);
    EXPECT_EQ(TermCols, 80);

    // no answer: the wait ends after its time
    uint64_t t0 = sim::Now();
    EXPECT_FALSE(WaitTerminalSize(150));
    EXPECT_GE((double)(sim::Now() - t0) / 1e6, 149.0);
}

} // namespace
