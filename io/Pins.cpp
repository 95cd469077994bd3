// Pins.cpp - the pin table of the 144-pin package, pin modes, the bit primitives and the
// counting inputs (frequency, period and count) that the tick serves.
#include "io/Pins.h"

#include "board/board.h"
#include "core/Ostrel.h"
#include "timing/Timers.h"

#include <array>

namespace {

// Holds the package's pin table and carries out mode changes, reads and writes for single pins.
// ExtCfg sets up the hardware and records the mode in ExtCurrentConfig; ExtSet and ExtInp then
// choose their action from that record. Pins 97, 1, 2 and 3 can also count edges: the tick
// routines add up the board's running edge counts and latch results that ExtInp returns. Counters
// are shared with the tick, so code outside it switches the tick off around updates that must stay
// together.
struct Row {
    int pin;
    char port;
    int bit;
};
// digital in and out, and analog
constexpr Row kAnalogRows[] = {
    {1, 'E', 2},   {2, 'E', 3},   {3, 'E', 4},   {4, 'E', 5},   {5, 'E', 6},   {7, 'C', 13},
    {11, 'F', 1},  {12, 'F', 2},  {13, 'F', 3},  {14, 'F', 4},  {15, 'F', 5},  {22, 'F', 10},
    {26, 'C', 0},  {27, 'C', 1},  {34, 'A', 0},  {35, 'A', 1},  {36, 'A', 2},  {37, 'A', 3},
    {42, 'A', 6},  {43, 'A', 7},  {44, 'C', 4},  {47, 'B', 1},  {48, 'B', 2},  {49, 'F', 11},
    {50, 'F', 12}, {53, 'F', 13}, {54, 'F', 14}, {55, 'F', 15}, {56, 'G', 0},  {57, 'G', 1},
    {58, 'E', 7},  {59, 'E', 8},  {60, 'E', 9},  {63, 'E', 10}, {64, 'E', 11}, {65, 'E', 12},
    {66, 'E', 13}, {67, 'E', 14}};
// digital in and out only
constexpr Row kDigitalRows[] = {
    {10, 'F', 0},   {28, 'C', 2},   {29, 'C', 3},   {45, 'C', 5},   {46, 'B', 0},
    {68, 'E', 15},  {73, 'B', 12},  {74, 'B', 13},  {75, 'B', 14},  {76, 'B', 15},
    {77, 'D', 8},   {78, 'D', 9},   {79, 'D', 10},  {80, 'D', 11},  {81, 'D', 12},
    {82, 'D', 13},  {85, 'D', 14},  {86, 'D', 15},  {88, 'G', 3},   {89, 'G', 4},
    {90, 'G', 5},   {91, 'G', 6},   {92, 'G', 7},   {93, 'G', 8},   {96, 'C', 6},
    {97, 'C', 7},   {100, 'A', 8},  {102, 'A', 10}, {110, 'A', 15}, {114, 'D', 0},
    {115, 'D', 1},  {117, 'D', 3},  {118, 'D', 4},  {119, 'D', 5},  {122, 'D', 6},
    {123, 'D', 7},  {124, 'G', 9},  {125, 'G', 10}, {126, 'G', 11}, {127, 'G', 12},
    {128, 'G', 13}, {129, 'G', 14}, {132, 'G', 15}, {133, 'B', 3},  {134, 'B', 4},
    {135, 'B', 5},  {136, 'B', 6},  {137, 'B', 7},  {139, 'B', 8},  {140, 'B', 9},
    {141, 'E', 0},  {142, 'E', 1}};

// Pin interrupts are polled between statements, so every digital input may carry one.
constexpr std::array<s_PinDef, NBRPINS + 1> MakeTable() {
    // Entries start as UNUSED, index 0 included, so a pin that neither list names is refused by
    // the checks.
    std::array<s_PinDef, NBRPINS + 1> t{};
    for (auto &r : t) r = {0, 0, UNUSED};
    for (const Row &r : kAnalogRows)
        t[r.pin] = {r.port, 1u << r.bit, (uint8_t)(ANALOG | DIGITAL_IN | EXT_INT | DIGITAL_OUT)};
    for (const Row &r : kDigitalRows)
        t[r.pin] = {r.port, 1u << r.bit, (uint8_t)(DIGITAL_IN | EXT_INT | DIGITAL_OUT)};
    return t;
}
constexpr std::array<s_PinDef, NBRPINS + 1> kTable = MakeTable();
// Compile-time checks on the lists: 38 analog and 52 digital rows, plus a few known pins. Pin 142
// is port E bit 1, hence mask 2.
static_assert(sizeof kAnalogRows / sizeof kAnalogRows[0] + sizeof kDigitalRows / sizeof kDigitalRows[0] == 90);
static_assert(kTable[6].mode == UNUSED && kTable[98].mode == UNUSED && kTable[11].mode & ANALOG);
static_assert(!(kTable[10].mode & ANALOG) && kTable[142].port == 'E' && kTable[142].mask == 2);

// Counting channels, in the order pin 97, 98, 1, 2, 3. Pin 98 is not a GPIO of the package (it
// is refused by the pin check), so its channel is never used.
struct Channel {
    // Pointers to one channel's global counters, so the same code can serve all five. The counters
    // are volatile because the tick changes them behind the main code.
    volatile int *count, *value, *timer, *init;
};
constexpr int kChannelPins[5] = {97, 98, 1, 2, 3};

// Rising edges already counted into each channel (board_pin_edges is a running count).
uint32_t g_edges_seen[5];
// PIN mode: rising edges since the last latch
int g_cycles[5];

} // namespace

const s_PinDef *PinDef = kTable.data();
// The current mode of each pin, indexed by pin number. Values from EXT_COM_RESERVED up mean that a
// driver holds the pin.
volatile int ExtCurrentConfig[NBRPINS + 1];

volatile int INT0Count, INT0Value, INT0Timer, INT0InitTimer;
volatile int INT1Count, INT1Value, INT1Timer, INT1InitTimer;
volatile int INT2Count, INT2Value, INT2Timer, INT2InitTimer;
volatile int INT3Count, INT3Value, INT3Timer, INT3InitTimer;
volatile int INT4Count, INT4Value, INT4Timer, INT4InitTimer;

static const Channel kChannels[5] = {
    {&INT0Count, &INT0Value, &INT0Timer, &INT0InitTimer},
    {&INT1Count, &INT1Value, &INT1Timer, &INT1InitTimer},
    {&INT2Count, &INT2Value, &INT2Timer, &INT2InitTimer},
    {&INT3Count, &INT3Value, &INT3Timer, &INT3InitTimer},
    {&INT4Count, &INT4Value, &INT4Timer, &INT4InitTimer},
};

// Returns -1 for a pin that cannot count. ExtCfg tests for that, which is why ExtSet and ExtInp
// can use the result directly for a pin already in a counting mode.
static int ChannelOf(int pin) {
    for (int i = 0; i < 5; i++)
        if (kChannelPins[i] == pin) return i;
    return -1;
}

// ---- bit primitives ----

void PinSetBit(int pin, int cmd) {
    switch (cmd) {
    case LATCLR: board_pin_write(pin, 0); break;
    case LATSET: board_pin_write(pin, 1); break;
    case LATINV: board_pin_toggle(pin); break;
    case TRISCLR:
    case SETPIN_DRIVE: board_pin_config(pin, BoardPinMode::Output, BoardPull::None); break;
    case ODCSET: board_pin_config(pin, BoardPinMode::OpenDrain, BoardPull::None); break;
    case TRISSET:
    case CNPUCLR: board_pin_config(pin, BoardPinMode::Input, BoardPull::None); break;
    case CNPUSET:
    case SETPIN_RELEASE: board_pin_config(pin, BoardPinMode::Input, BoardPull::Up); break;
    case CNPDSET: board_pin_config(pin, BoardPinMode::Input, BoardPull::Down); break;
    default: error("Unknown PinSetBit command");
    }
}

int PinRead(int pin) { return board_pin_read(pin); }

uint32_t ReadCoreTimer() { return board_timer_read(); }
uint32_t readusclock() { return board_timer_read() / 100; }

// ---- pin checks and modes ----

int CheckPin(int pin, int action) {
    bool quiet = action & CP_CHECKQUIET;
    if (pin < 1 || pin > NBRPINS || (PinDef[pin].mode & UNUSED)) {
        if (quiet) return 0;
        error("Pin % is invalid", pin);
    }
    int m = ExtCurrentConfig[pin];
    if (!(action & CP_IGNORE_INUSE) && m >= 1 && m <= 99) {
        if (quiet) return 0;
        error("Pin % is in use", pin);
    }
    if (!(action & CP_IGNORE_BOOTRES) && m == EXT_BOOT_RESERVED) {
        if (quiet) return 0;
        error("Pin % is reserved on startup", pin);
    }
    if (!(action & CP_IGNORE_RESERVED) && m >= EXT_COM_RESERVED) {
        if (quiet) return 0;
        error("Pin % is in use", pin);
    }
    return 1;
}

static void ResetChannel(int ch, int option) {
    const Channel &c = kChannels[ch];
    // The tick must not see a half-reset channel. The closing call turns the tick on whatever its
    // earlier state, so this must not run inside another section that needs it off.
    mT4IntEnable(0);
    *c.value = 0;
    *c.count = 0;
    *c.timer = option;
    *c.init = option;
    // Starts from the present total, so edges from before the mode change are not counted.
    g_edges_seen[ch] = board_pin_edges(kChannelPins[ch]);
    g_cycles[ch] = 0;
    mT4IntEnable(1);
}

// A PULSE running on the pin ends with the pin's new mode: its slot would toggle the pin later.
static void EndPulse(int pin) {
    mT4IntEnable(0);
    for (int i = 0; i < NBR_PULSE_SLOTS; i++)
        if (PulsePin[i] == pin && PulseCnt[i] > 0) PulseCnt[i] = 0;
    mT4IntEnable(1);
}

void ExtCfg(int pin, int cfg, int option) {
    if (pin < 1 || pin > NBRPINS || (PinDef[pin].mode & UNUSED)) error("Invalid pin");
    // Boot-reserved pins are refused for every new mode, even for switching off, because that flag
    // is not lifted here.
    CheckPin(pin, CP_IGNORE_INUSE | CP_IGNORE_RESERVED);
    // Reserving just records the owner. A driver sets the electrical mode with an earlier call,
    // and that one also ends pulses and interrupts.
    if (cfg >= EXT_COM_RESERVED) {
        ExtCurrentConfig[pin] = cfg;
        return;
    }
    EndPulse(pin);
    // The pin becomes a plain input first, so an old output stops driving before the new mode is
    // set.
    PinSetBit(pin, TRISSET);
    for (s_inttbl &e : inttbl)
        if (e.pin == pin) e.pin = 0;
    if (cfg > EXT_INT_BOTH || cfg < 0) error("Invalid configuration");
    uint8_t caps = PinDef[pin].mode;
    switch (cfg) {
    case EXT_NOT_CONFIG:
        // Recorded before ExtSet, which goes by the mode and would refuse a pin still marked as,
        // say, a digital input.
        ExtCurrentConfig[pin] = EXT_NOT_CONFIG;
        ExtSet(pin, 0);
        return;
    case EXT_ANA_IN:
        if (!(caps & ANALOG)) error("Invalid configuration");
        board_pin_config(pin, BoardPinMode::Analog, BoardPull::None);
        break;
    case EXT_INT_HI:
    case EXT_INT_LO:
    case EXT_INT_BOTH:
        if (!(caps & EXT_INT)) error("Invalid configuration");
        [[fallthrough]];
    case EXT_DIG_IN:
        if (!(caps & DIGITAL_IN)) error("Invalid configuration");
        // Any option other than the two pulls gives an input without pull.
        PinSetBit(pin, option == CNPUSET ? CNPUSET : option == CNPDSET ? CNPDSET : TRISSET);
        break;
    case EXT_FREQ_IN:
    case EXT_PER_IN:
    case EXT_CNT_IN: {
        int ch = ChannelOf(pin);
        if (ch < 0) error("Invalid configuration");
        // The option becomes both Timer and InitTimer: the gate length in ticks for frequency, the
        // number of cycles for period.
        ResetChannel(ch, option);
        break;
    }
    case EXT_DIG_OUT:
        if (!(caps & DIGITAL_OUT)) error("Invalid configuration");
        PinSetBit(pin, TRISCLR);
        break;
    case EXT_OC_OUT:
        if (!(caps & DIGITAL_OUT)) error("Invalid configuration");
        PinSetBit(pin, ODCSET);
        break;
    }
    // Recorded last, so a mode the pin cannot take is never stored.
    ExtCurrentConfig[pin] = cfg;
}

void ExtSet(int pin, int val) {
    int m = ExtCurrentConfig[pin];
    // On an unconfigured pin this changes just the output latch, as the pin is an input at that
    // point.
    if (m == EXT_NOT_CONFIG || m == EXT_DIG_OUT || m == EXT_OC_OUT) {
        PinSetBit(pin, val ? LATSET : LATCLR);
        return;
    }
    if (m == EXT_CNT_IN) {
        int ch = ChannelOf(pin);
        mT4IntEnable(0);
        *kChannels[ch].count = val;
        // Edges seen so far are marked as counted, or the next tick would add them to the new
        // value.
        g_edges_seen[ch] = board_pin_edges(pin);
        mT4IntEnable(1);
        return;
    }
    error("Pin is not an output");
}

// Returns a level, a latched count, a live count or an analog reading, depending on the mode;
// other modes give 0. Pin 0 is passed straight to the ADC because it has no mode entry.
int64_t ExtInp(int pin) {
    if (pin == 0) return board_adc_read(0);
    switch (ExtCurrentConfig[pin]) {
    case EXT_DIG_IN:
    case EXT_INT_HI:
    case EXT_INT_LO:
    case EXT_DIG_OUT:
    case EXT_OC_OUT:
    case EXT_INT_BOTH: return PinRead(pin);
    case EXT_FREQ_IN:
    case EXT_PER_IN: return *kChannels[ChannelOf(pin)].value;
    case EXT_CNT_IN: {
        // the count up to this moment: the tick's count plus the edges since its last visit
        int ch = ChannelOf(pin);
        mT4IntEnable(0);
        // The unsigned difference stays right when the running count wraps: 3 - 0xFFFFFFFE is 5.
        // Holding the tick off keeps both parts from the same moment.
        int64_t v = *kChannels[ch].count + (int32_t)(board_pin_edges(pin) - g_edges_seen[ch]);
        mT4IntEnable(1);
        return v;
    }
    case EXT_ANA_IN: return board_adc_read(pin);
    default: return 0;
    }
}

// ---- the tick's share ----

void CountingTickPeriods() {
    for (int ch = 0; ch < 5; ch++)
        if (ExtCurrentConfig[kChannelPins[ch]] == EXT_PER_IN)
            *kChannels[ch].count = *kChannels[ch].count + 1;
}

// Collects new edges for each active channel. Count inputs just add them up; frequency inputs
// latch the sum when the gate time runs out; period inputs latch the elapsed time once enough
// cycles have passed.
void CountingTickGates() {
    for (int ch = 0; ch < 5; ch++) {
        int pin = kChannelPins[ch];
        int m = ExtCurrentConfig[pin];
        if (m != EXT_FREQ_IN && m != EXT_PER_IN && m != EXT_CNT_IN) continue;
        const Channel &c = kChannels[ch];
        uint32_t e = board_pin_edges(pin);
        int n = (int)(e - g_edges_seen[ch]);
        g_edges_seen[ch] = e;
        if (m == EXT_PER_IN) {
            // Count is elapsed milliseconds; it is latched every InitTimer rising edges
            g_cycles[ch] += n;
            if (*c.init > 0 && g_cycles[ch] >= *c.init) {
                // Surplus edges carry over to the next measurement: with InitTimer 10, 9 cycles
                // plus 3 new ones latch and leave 2.
                g_cycles[ch] %= *c.init;
                *c.value = *c.count;
                *c.count = 0;
            }
            continue;
        }
        *c.count = *c.count + n;
        // Timer counts down once per call. When it reaches 0 the edge total becomes Value, which
        // stays readable for the whole next gate while Count starts again from zero.
        if (m == EXT_FREQ_IN) {
            *c.timer = *c.timer - 1;
            if (*c.timer <= 0) {
                *c.value = *c.count;
                *c.count = 0;
                *c.timer = *c.init;
            }
        }
    }
}

// Start-up: every usable pin an input without pull, output latch low, mode 0. The console's
// USART3 pins (PD8, PD9) are taken for good: a program driving them would cut the console off.
void initExtIO() {
    for (int pin = 1; pin <= NBRPINS; pin++) {
        // Cleared first, because ExtCfg would raise an error on a pin still marked boot-reserved
        // from an earlier run.
        ExtCurrentConfig[pin] = EXT_NOT_CONFIG;
        if (CheckPin(pin, CP_CHECKQUIET | CP_IGNORE_INUSE | CP_IGNORE_RESERVED | CP_IGNORE_BOOTRES))
            ExtCfg(pin, EXT_NOT_CONFIG, 0);
    }
    // Done after the loop, which would otherwise set these two pins back to mode 0.
    ExtCurrentConfig[77] = EXT_BOOT_RESERVED;
    ExtCurrentConfig[78] = EXT_BOOT_RESERVED;
    oc1 = oc2 = oc3 = oc4 = oc5 = oc6 = oc7 = oc8 = 0;
}
