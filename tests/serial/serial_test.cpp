// serial_test.cpp - what the console does not show: the COM UARTs' line timing on the virtual
// clock (a byte takes ten bit times; a receiver at another rate or still holding a byte loses
// it), and the XMODEM receiver's text buffer at its limit. A process of its own: it wires the
// console line and the interrupt vectors, which the other unit tests leave alone.
#include "board/board.h"
#include "console/Console.h"
#include "sim/clock.h"
#include "sim/com_ports.h"
#include "sim/host_serial.h"
#include "sim/nvic.h"
#include "storage/Flash.h"
#include "tests/unit/test_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

void xmodemReceive(unsigned char *buf, int size, int fnbr);

namespace {

// ---- the UARTs on the wire ----

class ComLine : public ::testing::Test {
  protected:
    void SetUp() override {
        MapBoardMemory();
        sim::ComUsart(1).peer = &sim::ComUsart(2);
        sim::ComUsart(2).peer = &sim::ComUsart(1);
    }
    void TearDown() override {
        board_com_close(1);
        board_com_close(2);
        sim::ComUsart(1).peer = sim::ComUsart(2).peer = nullptr;
    }
};

TEST_F(ComLine, AByteTakesTenBitTimes) {
    for (uint32_t baud : {1200u, 9600u, 115200u}) {
        board_com_open(1, baud);
        board_com_open(2, baud);
        sim::Time bit10 = 10ull * 1000000000ull / baud; // start, 8 data, stop
        sim::Time t0 = sim::Now();
        board_com_tx_write(1, 'x');
        sim::WaitUntil(t0 + bit10 - bit10 / 100);
        EXPECT_FALSE(board_com_rx_ready(2)) << baud;
        sim::WaitUntil(t0 + bit10 + bit10 / 100);
        ASSERT_TRUE(board_com_rx_ready(2)) << baud;
        EXPECT_EQ(board_com_rx_read(2), 'x');
    }
}

TEST_F(ComLine, ADifferentRateOrAFullReceiverLosesTheByte) {
    board_com_open(1, 9600);
    board_com_open(2, 19200);
    uint32_t framing = sim::ComUsart(2).framing_errors;
    board_com_tx_write(1, 'a');
    sim::WaitUntil(sim::Now() + 3 * sim::kMillisecond);
    EXPECT_FALSE(board_com_rx_ready(2));
    EXPECT_EQ(sim::ComUsart(2).framing_errors, framing + 1);

    board_com_open(2, 9600); // the first byte stays in RDR, the second overruns it
    uint32_t overruns = sim::ComUsart(2).overruns;
    board_com_tx_write(1, 'b');
    board_com_tx_write(1, 'c');
    sim::WaitUntil(sim::Now() + 3 * sim::kMillisecond);
    ASSERT_TRUE(board_com_rx_ready(2));
    EXPECT_EQ(board_com_rx_read(2), 'b');
    EXPECT_FALSE(board_com_rx_ready(2));
    EXPECT_EQ(sim::ComUsart(2).overruns, overruns + 1);
}

TEST_F(ComLine, AClosedPortHearsNothing) {
    board_com_open(1, 9600);
    board_com_open(2, 9600);
    board_com_close(2);
    board_com_tx_write(1, 'z');
    sim::WaitUntil(sim::Now() + 3 * sim::kMillisecond);
    board_com_open(2, 9600);
    EXPECT_FALSE(board_com_rx_ready(2));
}

// ---- the XMODEM receiver's buffer ----

int host_fd = -1; // the sender: the host end of the console line

std::string Block(int n, const std::string &data, char pad) {
    std::string b = {'\x01', (char)n, (char)(255 - n)};
    std::string d = data + std::string(128 - data.size(), pad);
    unsigned char sum = 0;
    for (unsigned char c : d) sum = (unsigned char)(sum + c);
    return b + d + (char)sum;
}

class XmodemBuffer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        MapBoardMemory();
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        std::string err;
        ASSERT_TRUE(sim::ConsoleLine().OpenFds(p[0], open("/dev/null", O_WRONLY), &err)) << err;
        host_fd = p[1];
        sim::NvicSetHandler(sim::IRQ_SYSTICK, SysTick_Handler);
        sim::NvicSetHandler(sim::IRQ_USART3, USART3_IRQHandler);
        Option.Baudrate = 38400;
        Init_Usart();
    }
    void SetUp() override { FreshInterpreter(); }

    // The sender's whole transfer, queued on the line before the receiver starts.
    static void Send(const std::string &s) {
        ASSERT_EQ(write(host_fd, s.data(), s.size()), (ssize_t)s.size());
        for (int i = 0; i < 2000 && !sim::ConsoleLine().Available(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// 256 bytes of text in two blocks: a buffer of 257 holds them and the NUL after them; one of
// 256 would need its NUL one byte past its end, and reports the overflow instead.
TEST_F(XmodemBuffer, TextThatFillsTheBufferExactlyLeavesRoomForItsEnd) {
    std::string a(128, 'a'), b(128, 'b');
    std::vector<unsigned char> buf(300, 0xEE);
    Send(Block(1, a, 0x1A) + Block(2, b, 0x1A) + "\x04");
    EXPECT_EQ(ErrorOf([&] { xmodemReceive(buf.data(), 257, 0); }), "(no error)");
    EXPECT_EQ(std::string((char *)buf.data()), a + b);
    EXPECT_EQ(buf[257], 0xEE);

    std::fill(buf.begin(), buf.end(), 0xEE);
    Send(Block(1, a, 0x1A) + Block(2, b, 0x1A) + "\x04");
    EXPECT_EQ(ErrorOf([&] { xmodemReceive(buf.data(), 256, 0); }), "Not enough memory");
    EXPECT_EQ(buf[256], 0xEE) << "nothing is written past the buffer";
}

// The sender's padding (Ctrl-Z, or NUL) past the end of the buffer is not text that was lost.
TEST_F(XmodemBuffer, PaddingPastTheEndIsNoOverflow) {
    std::vector<unsigned char> buf(200, 0xEE);
    Send(Block(1, std::string(100, 'x'), 0x1A) + Block(2, "", 0) + "\x04");
    EXPECT_EQ(ErrorOf([&] { xmodemReceive(buf.data(), 101, 0); }), "(no error)");
    EXPECT_EQ(std::string((char *)buf.data()), std::string(100, 'x'));
    EXPECT_EQ(buf[101], 0xEE);
}

} // namespace
