// sim_gpio_test.cpp - nets of the simulated board (strong and weak drivers, conflicts, floating
// nets, edges), refusals of a bad board.json, and the pin layer's share of the tick.
#include "io/Pins.h"
#include "sim/board_config.h"
#include "sim/clock.h"
#include "sim/gpio.h"
#include "sim/nvic.h"
#include "test_board.h"
#include "timing/Timers.h"

#include <fstream>

namespace {

using sim::Drive;

TEST(Nets, DriversDecideTheLevelOfAWholeNet) {
    // pins 130, 131, 138 are no GPIOs of the firmware: free for the model alone
    sim::PinJoin({130, 131});
    int a = sim::NewDriverId(), b = sim::NewDriverId();
    sim::PinSetDrive(130, a, Drive::WeakHigh);
    EXPECT_EQ(sim::PinLevel(131), 1);
    sim::PinSetDrive(131, b, Drive::Low); // strong beats weak, across the net
    EXPECT_EQ(sim::PinLevel(130), 0);
    EXPECT_EQ(sim::PinRisingEdges(131), 1u);
    sim::PinSetDrive(130, a, Drive::High); // two strong drivers disagree: unknown
    EXPECT_EQ(sim::PinLevel(131), -1);
    sim::PinSetDrive(131, b, Drive::None);
    EXPECT_EQ(sim::PinLevel(131), 1);
    EXPECT_EQ(sim::PinRisingEdges(131), 1u) << "x to 1 is no rising edge";
    sim::PinSetDrive(130, a, Drive::None); // nobody drives: the last level stays
    EXPECT_EQ(sim::PinLevel(131), 1);
    EXPECT_FALSE(sim::PinDriven(131));
    int seen = 0;
    sim::PinWatch(131, [&](int, int level) { seen = level + 10; });
    sim::PinSetDrive(130, a, Drive::WeakLow);
    EXPECT_EQ(seen, 10);
    sim::PinSetDrive(130, a, Drive::None);
    // an analog source drives the net too, and is what an ADC reads
    sim::PinSetVolts(138, 2.5);
    EXPECT_EQ(sim::PinLevel(138), 1);
    EXPECT_DOUBLE_EQ(sim::PinVolts(138), 2.5);
}

void BadBoard(const char *json) {
    char dir[] = "/tmp/ostrel-board-XXXXXX";
    if (!mkdtemp(dir)) std::exit(9);
    std::ofstream(std::string(dir) + "/board.json") << json;
    std::string err;
    if (!sim::LoadBoardConfig(dir, &err)) std::exit(8);
    sim::GpioAttach("", &err);
    std::exit(0);
}

TEST(Nets, ABadBoardFileStopsTheProgramNamingPartAndField) {
    EXPECT_EXIT(BadBoard(R"({"devices": [{"part": "wire", "pins": [3, 200]}]})"),
                ::testing::ExitedWithCode(2), "board.json: device 1 \\(part wire\\): \"pins\" must be a pin number");
    EXPECT_EXIT(BadBoard(R"({"devices": [{"part": "wire", "pins": 3}]})"),
                ::testing::ExitedWithCode(2), "device 1 \\(part wire\\): needs \"pins\"");
    EXPECT_EXIT(BadBoard(R"({"devices": [{"part": "voltage", "pin": 11}]})"),
                ::testing::ExitedWithCode(2), "\\(part voltage\\): needs a number \"volts\"");
    EXPECT_EXIT(BadBoard(R"({"devices": [{"part": "wire", "pins": [1, 2]},
                                         {"part": "pulses", "pin": 1, "hz": 1000, "duty": 100}]})"),
                ::testing::ExitedWithCode(2), "device 2 \\(part pulses\\): \"duty\"");
    EXPECT_EXIT(BadBoard(R"({"devices": [{"part": "pulses", "pin": 1}]})"),
                ::testing::ExitedWithCode(2), "\\(part pulses\\): needs a number \"high_us\"");
}

class PinTick : public ::testing::Test {
  protected:
    void SetUp() override {
        FreshInterpreter();
        sim::SetPacing(sim::Pacing::Fast);
        sim::NvicSetHandler(sim::IRQ_SYSTICK, SysTick_Handler);
        mT4IntEnable(1);
        initExtIO();
    }
};

TEST_F(PinTick, APulseSlotTogglesItsPinBackAndSetpinEndsIt) {
    ExtCfg(10, EXT_DIG_OUT, 0);
    PinSetBit(10, LATSET); // the pulse's start, as PULSE makes it
    mT4IntEnable(0);
    PulsePin[0] = 10;
    PulseCnt[0] = 5;
    PulseActive = 1;
    mT4IntEnable(1);
    uint64_t t = mSecTimer;
    while (PinRead(10)) board_wait_event();
    EXPECT_EQ(mSecTimer - t, 5u);
    EXPECT_EQ(PulseActive, 0);

    PinSetBit(10, LATSET);
    PulsePin[1] = 10;
    PulseCnt[1] = 5;
    PulseActive = 1;
    ExtCfg(10, EXT_DIG_OUT, 0); // a new mode ends the pulse: no toggle later
    EXPECT_EQ(PulseCnt[1], 0);
    PinSetBit(10, LATSET);
    for (int i = 0; i < 10; i++) board_wait_event();
    EXPECT_EQ(PinRead(10), 1);
}

TEST_F(PinTick, CheckPinActions) {
    EXPECT_EQ(CheckPin(6, CP_CHECKQUIET), 0);
    EXPECT_EQ(CheckPin(77, CP_CHECKQUIET), 0);
    EXPECT_EQ(CheckPin(77, CP_CHECKQUIET | CP_IGNORE_BOOTRES | CP_IGNORE_RESERVED), 1);
    ExtCfg(12, EXT_COM_RESERVED, 0);
    EXPECT_EQ(ErrorOf([] { CheckPin(12, 0); }), "Pin % is in use");
    EXPECT_EQ(CheckPin(12, CP_IGNORE_RESERVED), 1);
    ExtCfg(12, EXT_NOT_CONFIG, 0);
    ExtCfg(12, EXT_DIG_IN, 0);
    EXPECT_EQ(ErrorOf([] { CheckPin(12, 0); }), "Pin % is in use");
    EXPECT_EQ(ErrorOf([] { PinSetBit(12, 99); }), "Unknown PinSetBit command");
    ExtCfg(12, EXT_NOT_CONFIG, 0);
}

} // namespace
