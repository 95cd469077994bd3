// The device models on the pins, driven from the chip's side of the wire as a driver would drive
// them, with the timings of each part's protocol.
#include "board/board.h"
#include "sim/clock.h"
#include "sim/gpio.h"
#include "sim/part.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using sim::Json;
using sim::kMicrosecond;
using sim::kMillisecond;

// Turns microseconds into clock ticks, dropping any fraction of a tick, and counts from the moment
// of the call, so successive waits add up.
void WaitUs(double us) { sim::WaitUntil(sim::Now() + (sim::Time)(us * (double)kMicrosecond)); }

// Waits while the pin reads `level`, up to `limit_us`; the time waited, or -1 on a time-out.
double TimeWhile(int pin, int level, double limit_us) {
    // Time runs from the call, not from the pin's last edge. Calls that alternate the level
    // therefore chain: one starts within a poll step of the edge that ended the one before.
    sim::Time start = sim::Now();
    // A pin already at the other level gives 0, so the tests' "greater than 0" checks reject both
    // a time-out and a level that was never seen.
    while (board_pin_read(pin) == level) {
        if (sim::Us(start, sim::Now()) > limit_us) return -1;
        // The half-microsecond step is the measuring error: a result can run that much past the
        // edge, which the tests' tolerance of 2 µs absorbs.
        WaitUs(0.5);
    }
    return sim::Us(start, sim::Now());
}

TEST(PinParts, Dht22SendsItsReadingAfterAStartPulse) {
    const int pin = 10;
    sim::StartDht22(Json{{"part", "dht22"}, {"pin", pin}, {"celsius", -12.3}, {"humidity", 45.6}});
    board_pin_config(pin, BoardPinMode::OpenDrain, BoardPull::Up);
    board_pin_write(pin, 1);
    WaitUs(100);
    // a start pulse that is too short gets no answer
    board_pin_write(pin, 0);
    WaitUs(500);
    board_pin_write(pin, 1);
    // A time-out is the pass here: the line stayed high for 400 µs, so 500 µs low did not count as
    // a start.
    EXPECT_EQ(TimeWhile(pin, 1, 400), -1);

    board_pin_write(pin, 0);
    WaitUs(1000);
    board_pin_write(pin, 1);
    ASSERT_GT(TimeWhile(pin, 1, 100), 0);           // the answer: low
    EXPECT_NEAR(TimeWhile(pin, 0, 200), 80, 2);     // 80 µs low
    EXPECT_NEAR(TimeWhile(pin, 1, 200), 80, 2);     // 80 µs high
    uint64_t bits = 0;
    for (int i = 0; i < 40; i++) {
        EXPECT_NEAR(TimeWhile(pin, 0, 100), 50, 2);
        // The low part is the same for both bit values; only the length of the high part tells
        // them apart, with 48 µs as the dividing line.
        double high = TimeWhile(pin, 1, 100);
        ASSERT_GT(high, 0);
        bits = bits << 1 | (high > 48 ? 1 : 0);
    }
    // The first bit received ends up highest: 16 bits of humidity, 16 of temperature, 8 of
    // checksum, both readings in tenths.
    int h = (int)(bits >> 24), t = (int)(bits >> 8 & 0xFFFF), sum = (int)(bits & 0xFF);
    EXPECT_EQ(h, 456);
    // Below zero the temperature is a sign bit with a magnitude, not two's complement: -12.3 is
    // 0x8000 with 123, or 0x807B.
    EXPECT_EQ(t, 0x8000 | 123);
    // The sum covers the four data bytes modulo 256: 0x01 + 0xC8 + 0x80 + 0x7B is 452, which
    // leaves 196.
    EXPECT_EQ(sum, ((h >> 8) + (h & 0xFF) + (t >> 8) + (t & 0xFF)) & 0xFF);
}

TEST(PinParts, Hcsr04EchoLastsFiftyEightMicrosecondsPerCentimetre) {
    const int trig = 20, echo = 21;
    sim::StartHcsr04(Json{{"part", "hcsr04"}, {"trig", trig}, {"echo", echo}, {"cm", 57}});
    board_pin_config(echo, BoardPinMode::Input, BoardPull::Up);
    board_pin_config(trig, BoardPinMode::Output, BoardPull::None);
    board_pin_write(trig, 1);
    WaitUs(5); // too short
    board_pin_write(trig, 0);
    // The echo pin has a pull-up, so reading low for the whole 2 ms shows that the part drives it
    // low and has not begun an echo.
    EXPECT_EQ(TimeWhile(echo, 0, 2000), -1);
    board_pin_write(trig, 1);
    WaitUs(20);
    board_pin_write(trig, 0);
    EXPECT_NEAR(TimeWhile(echo, 0, 2000), 460, 2);
    // 57 cm gives 3306 µs, well inside the limit of 10000.
    EXPECT_NEAR(TimeWhile(echo, 1, 10000), 57 * 58, 2);
}

// A 1-Wire master on one pin, timed as the firmware times its slots.
struct OneWire {
    int pin;
    void Low() { board_pin_write(pin, 0); }
    void Release() { board_pin_write(pin, 1); }
    // A device answers by pulling the line low after the release, so the pin is sampled 70 µs in.
    // The last wait lets that pulse end before the first slot begins.
    bool Reset() {
        Low();
        WaitUs(481);
        Release();
        WaitUs(70);
        bool present = board_pin_read(pin) == 0;
        WaitUs(411);
        return present;
    }
    // The length of the low part carries the bit, 6 µs for a 1 and 60 µs for a 0. Either way the
    // slot takes 70 µs.
    void WriteBit(int b) {
        Low();
        WaitUs(b ? 6 : 60);
        Release();
        WaitUs(b ? 64 : 10);
    }
    // The master opens the slot with a short low, then samples 14 µs after the falling edge: a
    // device sending 0 is still holding the line down, while for a 1 the pull-up has raised it.
    int ReadBit() {
        Low();
        WaitUs(6);
        Release();
        WaitUs(8);
        int b = board_pin_read(pin);
        WaitUs(56);
        return b;
    }
    void Write(int byte) {
        for (int i = 0; i < 8; i++) WriteBit(byte >> i & 1);
    }
    // Bytes travel lowest bit first in both directions, so bit i of the result comes from slot i.
    int Read() {
        int v = 0;
        for (int i = 0; i < 8; i++) v |= ReadBit() << i;
        return v;
    }
};

TEST(PinParts, Ds18b20ConvertsAndSendsItsScratchpadWithCrc) {
    OneWire ow{30};
    board_pin_config(ow.pin, BoardPinMode::OpenDrain, BoardPull::Up);
    ow.Release();
    EXPECT_FALSE(ow.Reset()); // nothing on the bus yet
    sim::StartDs18b20(Json{{"part", "ds18b20"}, {"pin", ow.pin}, {"celsius", 21.5}});
    ASSERT_TRUE(ow.Reset());
    // 0xCC addresses the bus without a ROM code, which works only with a single sensor on it; 0xBE
    // then asks for the scratchpad.
    ow.Write(0xCC);
    ow.Write(0xBE);
    uint8_t sp[9];
    for (auto &b : sp) b = (uint8_t)ow.Read();
    EXPECT_EQ(sp[0] | sp[1] << 8, 85 * 16); // power-up value
    EXPECT_EQ(sim::OneWireCrc8(sp, 8), sp[8]);

    // 10-bit resolution: 187.5 ms, reading rounded to a quarter degree
    ASSERT_TRUE(ow.Reset());
    ow.Write(0xCC);
    // 0x4E writes three scratchpad bytes: the two alarm limits, then the configuration, where 0x20
    // selects 10 bits.
    for (int b : {0x4E, 0x00, 0x00, 0x20 * 1}) ow.Write(b);
    ASSERT_TRUE(ow.Reset());
    ow.Write(0xCC);
    ow.Write(0x44);
    // The sensor answers read slots with 0 while it converts, so polling for a 1 measures the
    // conversion to within about one 70 µs slot.
    sim::Time start = sim::Now();
    while (!ow.ReadBit()) ASSERT_LT(sim::Us(start, sim::Now()), 300000);
    EXPECT_NEAR(sim::Us(start, sim::Now()) / 1000, 187.5, 1);
    ASSERT_TRUE(ow.Reset());
    ow.Write(0xCC);
    ow.Write(0xBE);
    for (auto &b : sp) b = (uint8_t)ow.Read();
    // The reading is in sixteenths of a degree: 21.5 is 344, or 0x0158. The cast to 16 bits keeps
    // the sign of a reading below zero.
    EXPECT_EQ((int16_t)(sp[0] | sp[1] << 8) * 0.0625, 21.5);
    // The configuration written as 0x20 reads back with its low five bits set.
    EXPECT_EQ(sp[4], 0x3F);
    EXPECT_EQ(sim::OneWireCrc8(sp, 8), sp[8]);
}

TEST(PinParts, Ds18b20SearchFindsTwoSensorsOnOnePin) {
    OneWire ow{31};
    board_pin_config(ow.pin, BoardPinMode::OpenDrain, BoardPull::Up);
    ow.Release();
    const char *roms[] = {"28A1000000000000", "28A2000000000000"};
    for (const char *r : roms) {
        uint8_t b[8] = {0x28, 0, 0, 0, 0, 0, 0, 0};
        // 0x1A and 0x2A first differ in their bit 4, which is ROM bit 12, so that is where the
        // search must branch.
        b[1] = (uint8_t)(r[3] == '1' ? 0x1A : 0x2A); // differ in bit 8 onward
        b[7] = sim::OneWireCrc8(b, 7);
        char hex[17];
        for (int i = 0; i < 8; i++) std::snprintf(hex + 2 * i, 3, "%02X", b[i]);
        sim::StartDs18b20(Json{{"part", "ds18b20"}, {"pin", ow.pin}, {"celsius", 20}, {"rom", hex}});
    }
    // the classic search: take the 0 branch at the last discrepancy first
    std::vector<uint64_t> found;
    // Position of the last 0 branch whose 1 side is still untried; -1 means none, both before the
    // first pass and when the search is done.
    int last_disc = -1;
    uint64_t rom = 0;
    for (int pass = 0; pass < 3; pass++) {
        ASSERT_TRUE(ow.Reset());
        ow.Write(0xF0);
        int disc = -1;
        uint64_t next = 0;
        for (int i = 0; i < 64; i++) {
            // The devices still taking part send their ROM bit and then its complement. Reading 0
            // twice means they disagree, and reading 1 twice means nobody pulled the line low.
            int a = ow.ReadBit(), b = ow.ReadBit();
            ASSERT_FALSE(a && b) << "no device answered at bit " << i;
            int dir;
            if (a != b) dir = a;
            else {
                // Below the last discrepancy the previous route is repeated, at it the 1 branch is
                // taken, and above it the 0 branch. Here pass one takes 0 at bit 12 and finds the
                // 0x2A sensor; pass two takes 1 there and finds 0x1A.
                dir = i < last_disc ? (int)(rom >> i & 1) : i == last_disc;
                if (!dir) disc = i;
            }
            next |= (uint64_t)dir << i;
            // Sending the chosen bit drops the devices whose bit differs, until the next reset.
            ow.WriteBit(dir);
        }
        rom = next;
        found.push_back(rom);
        last_disc = disc;
        if (last_disc < 0) break;
    }
    ASSERT_EQ(found.size(), 2u);
    for (uint64_t r : found) {
        uint8_t b[8];
        for (int i = 0; i < 8; i++) b[i] = (uint8_t)(r >> (8 * i));
        EXPECT_EQ(b[0], 0x28);
        EXPECT_EQ(sim::OneWireCrc8(b, 7), b[7]);
    }
    EXPECT_NE(found[0], found[1]);
}

// Bit-banged I2C master on two open-drain pins.
struct I2c {
    int sda, scl;
    void Set(int pin, int v) {
        board_pin_write(pin, v);
        WaitUs(5);
    }
    // SDA goes high before SCL does, so a repeated start in the middle of a transfer does not
    // raise SDA under a high clock, which would be a stop.
    void Start() {
        Set(sda, 1);
        Set(scl, 1);
        Set(sda, 0);
        Set(scl, 0);
    }
    void Stop() {
        Set(sda, 0);
        Set(scl, 1);
        Set(sda, 1);
    }
    // SDA changes only while SCL is low. For the ninth clock the master lets go of SDA, and a
    // device that accepts the byte pulls it low.
    bool Write(int byte) {
        for (int i = 7; i >= 0; i--) {
            Set(sda, byte >> i & 1);
            Set(scl, 1);
            Set(scl, 0);
        }
        Set(sda, 1);
        Set(scl, 1);
        bool ack = board_pin_read(sda) == 0;
        Set(scl, 0);
        return ack;
    }
    int Read(bool ack) {
        int v = 0;
        Set(sda, 1);
        for (int i = 0; i < 8; i++) {
            Set(scl, 1);
            v = v << 1 | board_pin_read(sda);
            Set(scl, 0);
        }
        // A refused byte tells the device to send no more, which leaves SDA free for the stop that
        // follows.
        Set(sda, ack ? 0 : 1);
        Set(scl, 1);
        Set(scl, 0);
        Set(sda, 1);
        return v;
    }
};

TEST(PinParts, Ds3231KeepsTimeInBcdAndTakesANewOne) {
    I2c bus{40, 41};
    for (int p : {bus.sda, bus.scl}) {
        board_pin_config(p, BoardPinMode::OpenDrain, BoardPull::Up);
        board_pin_write(p, 1);
    }
    // "time" is the clock at power-up: it has been running since virtual time 0
    sim::StartDs3231(Json{{"part", "ds3231"}, {"sda", bus.sda}, {"scl", bus.scl}, {"time", "2024-02-28 22:00:00"}});
    // Writes register number 0, then turns the bus round with a repeated start and reads seven
    // registers on from there. A failed ASSERT leaves only the lambda, so the test itself carries
    // on.
    auto read_time = [&](int r[7]) {
        bus.Start();
        ASSERT_TRUE(bus.Write(0x68 << 1));
        ASSERT_TRUE(bus.Write(0));
        bus.Start();
        ASSERT_TRUE(bus.Write(0x68 << 1 | 1));
        for (int i = 0; i < 7; i++) r[i] = bus.Read(i < 6);
        bus.Stop();
    };
    auto bcd = [](int v) { return (v / 10) << 4 | v % 10; };
    bus.Start();
    EXPECT_FALSE(bus.Write(0x57 << 1)); // nobody at that address
    bus.Stop();
    int r[7];
    read_time(r);
    int up = (int)(sim::Now() / (1000 * kMillisecond)); // whole seconds since power-up (under an hour)
    // The hour register is expected to be still 22, which holds only during the first hour of
    // virtual time.
    ASSERT_LT(up, 3600);
    EXPECT_EQ(r[0], bcd(up % 60));
    EXPECT_EQ(r[1], bcd(up / 60));
    EXPECT_EQ(r[2], 0x22);

    // set 23:59:58 on 28 February 2024; three seconds on it is past midnight into the leap day,
    // a Thursday
    auto set_time = [&](std::vector<int> regs) {
        bus.Start();
        ASSERT_TRUE(bus.Write(0x68 << 1));
        ASSERT_TRUE(bus.Write(0));
        for (int b : regs) ASSERT_TRUE(bus.Write(b));
        bus.Stop();
    };
    // The registers run seconds, minutes, hours, weekday, date, month, year, in BCD.
    set_time({0x58, 0x59, 0x23, 4, 0x28, 0x02, 0x24});
    sim::WaitUntil(sim::Now() + 3 * 1000 * kMillisecond);
    read_time(r);
    int expect[7] = {0x01, 0x00, 0x00, 5, 0x29, 0x02, 0x24};
    for (int i = 0; i < 7; i++) EXPECT_EQ(r[i], expect[i]) << "register " << i;

    // The weekday written is 1, yet 6 is expected after midnight: it has to follow from the date,
    // since 1 January 2100 is a Friday and Sunday counts as 1.
    set_time({0x30, 0x59, 0x23, 1, 0x31, 0x12, 0x99});
    sim::WaitUntil(sim::Now() + 31 * 1000 * kMillisecond);
    read_time(r);
    int after[7] = {0x01, 0x00, 0x00, 6, 0x01, 0x81, 0x00}; // 2100-01-01, century bit set
    for (int i = 0; i < 7; i++) EXPECT_EQ(r[i], after[i]) << "register " << i;
}

TEST(PinParts, Hd44780ShowsTextWrittenInFourBitMode) {
    const int d[4] = {50, 51, 52, 53}, rs = 54, en = 55;
    sim::StartHd44780(Json{{"part", "hd44780"}, {"d4", d[0]}, {"d5", d[1]}, {"d6", d[2]}, {"d7", d[3]},
                           {"rs", rs}, {"en", en}, {"cols", 20}, {"rows", 4}});
    for (int p : {d[0], d[1], d[2], d[3], rs, en}) board_pin_config(p, BoardPinMode::Output, BoardPull::None);
    auto nibble = [&](int n) {
        for (int i = 0; i < 4; i++) board_pin_write(d[i], n >> i & 1);
        // The data lines are set before the enable pulse, because the display takes the nibble as
        // enable falls.
        board_pin_write(en, 1);
        WaitUs(1);
        board_pin_write(en, 0);
        WaitUs(50);
    };
    auto byte = [&](int r, int b) {
        board_pin_write(rs, r);
        nibble(b >> 4);
        nibble(b & 15);
        // Byte 1 sent as a command clears the display and needs far longer than the others; sent
        // as data it is only a character.
        WaitUs(b == 1 && !r ? 2000 : 0);
    };
    WaitUs(20000);
    board_pin_write(rs, 0);
    // These go out as single nibbles, because the display does not pair nibbles until the 2 has
    // switched it to four-bit mode.
    for (int i = 0; i < 3; i++) nibble(3);
    nibble(2);
    for (int b : {0x28, 0x0C, 0x06, 0x01}) byte(0, b);
    for (char c : std::string("Temp")) byte(1, c);
    // On a 20-column display row 4 continues row 2's memory, which starts at 0x40, so it begins at
    // 0x40 + 20 = 0x54.
    byte(0, 0x80 | (0x54 + 16)); // row 4, column 17
    for (char c : std::string("OK")) byte(1, c);
    byte(0, 0xC0 | 2); // row 2, column 3
    byte(1, 0xDF);
    std::string want = "Temp                \n"
                       "  \u00B0                 \n"
                       "                    \n"
                       "                OK  \n";
    EXPECT_EQ(sim::LcdText(), want);
}

TEST(PinParts, IrRemoteSendsSircFramesWhileHeld) {
    const int pin = 60;
    // Whole milliseconds, set about 10 ms ahead so that the first frame cannot start before the
    // loop is watching.
    sim::Time at = sim::Now() / kMillisecond + 10;
    sim::StartIrRemote(Json{{"part", "ir_remote"}, {"pin", pin}, {"protocol", "sirc12"},
                            {"presses", Json::array({{{"at", at}, {"device", 1}, {"key", 21}, {"ms", 100}}})}});
    board_pin_config(pin, BoardPinMode::Input, BoardPull::None);
    int frames = 0;
    sim::Time first = 0;
    for (;;) {
        // The gap between frames is shorter than 45 ms, so 60 ms without a low means that the
        // remote has stopped.
        if (TimeWhile(pin, 1, 60000) < 0) break;
        if (!frames) first = sim::Now();
        EXPECT_NEAR(TimeWhile(pin, 0, 5000), 2400, 2);
        uint32_t word = 0;
        for (int i = 0; i < 12; i++) {
            EXPECT_NEAR(TimeWhile(pin, 1, 5000), 600, 2);
            // The low part carries the bit, lowest first, and anything over 900 µs is a 1.
            word |= (uint32_t)(TimeWhile(pin, 0, 5000) > 900) << i;
        }
        // The key fills the low seven bits and the device sits above them: 21 + 128 = 149.
        EXPECT_EQ(word, 21u + 1 * 128);
        frames++;
    }
    EXPECT_EQ(first / kMillisecond, (sim::Time)at);
    EXPECT_EQ(frames, 3); // at 0, 45 and 90 ms of the 100 ms hold
}

TEST(PinParts, IrReceiverTurnsCarrierIntoALowOutput) {
    const int led = 62, out = 63;
    sim::StartIrReceiver(Json{{"part", "ir_receiver"}, {"led", led}, {"out", out}});
    board_pin_config(led, BoardPinMode::Output, BoardPull::None);
    board_pin_config(out, BoardPinMode::Input, BoardPull::None);
    EXPECT_EQ(board_pin_read(out), 1);
    sim::Time start = sim::Now();
    // Even steps switch the LED on and odd ones off, so the burst ends with it dark after step 45,
    // 585 µs from the start.
    for (int i = 0; i < 46; i++) { // a 598 µs burst at 38.5 kHz
        board_pin_write(led, !(i & 1));
        EXPECT_EQ(board_pin_read(out), 0);
        WaitUs(13);
    }
    ASSERT_GT(TimeWhile(out, 0, 5000), 0);
    EXPECT_NEAR(sim::Us(start, sim::Now()), 45 * 13 + 100, 2); // 100 µs after the last edge
}

// A key is a switch between its row and its column: the scanner drives a column low and sees
// the row, held high by its pull-up, follow it only while that key is down.
TEST(PinParts, KeypadJoinsRowAndColumnWhileAKeyIsDown) {
    const int rows[4] = {100, 102, 110, 114}, cols[3] = {115, 117, 118};
    sim::Time at = sim::Now() + 10 * kMillisecond;
    // Kept as a fraction of a millisecond, so the press falls exactly 10 ms after the present
    // moment.
    double at_ms = (double)at / (double)kMillisecond;
    sim::StartKeypad(Json{{"part", "keypad"},
                          {"rows", {rows[0], rows[1], rows[2], rows[3]}},
                          {"cols", {cols[0], cols[1], cols[2]}},
                          {"presses", {{{"key", "8"}, {"at", at_ms}, {"ms", 5}}}}});
    for (int r : rows) board_pin_config(r, BoardPinMode::Input, BoardPull::Up);
    for (int c : cols) {
        board_pin_config(c, BoardPinMode::OpenDrain, BoardPull::None);
        board_pin_write(c, 0);
    }
    // Bit i is set when row i reads low, so a result of 4 is the third row alone.
    auto rows_low = [&] {
        int n = 0;
        for (int i = 0; i < 4; i++) n |= (board_pin_read(rows[i]) == 0) << i;
        return n;
    };
    // The key is down from 10 to 15 ms; the three waits look at 5, 11 and 16 ms.
    WaitUs(5000);
    EXPECT_EQ(rows_low(), 0);
    WaitUs(6000); // "8": row 3, column 2
    EXPECT_EQ(rows_low(), 4);
    // The other two columns are still driven low, so a row that goes high shows that the key ties
    // it to this column only.
    board_pin_write(cols[1], 1);
    EXPECT_EQ(rows_low(), 0); // its column released: the row's pull-up wins again
    board_pin_write(cols[1], 0);
    EXPECT_EQ(rows_low(), 4);
    WaitUs(5000);
    EXPECT_EQ(rows_low(), 0);
    EXPECT_EQ(board_pin_read(cols[1]), 0); // the column is the chip's own, still driven low
}

// With no device selected, the master shifts each frame out on its pins: a wire from the output
// to the input brings it back, in every clock mode.
TEST(PinParts, SpiFramesLoopBackOverAWire) {
    // The table counts from 0 and the ports from 1, so entry 2 belongs to port 3.
    const int *p = BOARD_SPI_PINS[2];
    sim::PinJoin({p[0], p[1]});
    for (int mode = 0; mode < 4; mode++) {
        board_spi_open(3, 1000000, mode, 8);
        // 0x01 and 0x80 have their single 1 at either end of the frame, so a shift by one clock
        // would show.
        uint8_t tx[3] = {0xA5, 0x01, 0x80}, rx[3] = {};
        board_spi_transfer(3, tx, rx, 3);
        EXPECT_EQ(rx[0], 0xA5) << "mode " << mode;
        EXPECT_EQ(rx[1], 0x01) << "mode " << mode;
        EXPECT_EQ(rx[2], 0x80) << "mode " << mode;
        EXPECT_EQ(board_pin_read(p[2]), mode >> 1) << "the clock idles at its polarity";
        board_spi_close(3);
    }
}

} // namespace
