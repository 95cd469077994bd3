// Pins.h - the board's pins: the pin table, pin modes, bit primitives and counting inputs.
//
// A pin is its number on the 144-pin package. Every change of a pin's mode goes through ExtCfg;
// peripherals take their pins by recording mode EXT_COM_RESERVED (100) there and give them back
// with EXT_NOT_CONFIG. The bit primitives (PinSetBit, PinRead) do no checks: they are for
// drivers that have already taken their pins.
#pragma once
#include <cstdint>

constexpr int NBRPINS = 144;

// capability flags of a pin table row
constexpr uint8_t UNUSED = 0x01;
constexpr uint8_t ANALOG = 0x02;
constexpr uint8_t DIGITAL_IN = 0x04;
constexpr uint8_t EXT_INT = 0x10; // may be an interrupt input
constexpr uint8_t DIGITAL_OUT = 0x20;

struct s_PinDef {
    char port;     // 'A'..'G', 0 for no GPIO
    uint32_t mask; // the pin's bit in its port
    uint8_t mode;  // capability flags
};
extern const s_PinDef *PinDef; // the 144-pin package's table, one row per pin 0..144

// mode codes kept in ExtCurrentConfig
enum : int {
    EXT_NOT_CONFIG = 0,
    EXT_ANA_IN = 1,
    EXT_DIG_IN = 2,
    EXT_FREQ_IN = 3,
    EXT_PER_IN = 4,
    EXT_CNT_IN = 5,
    EXT_INT_HI = 6,
    EXT_INT_LO = 7,
    EXT_DIG_OUT = 8,
    EXT_OC_OUT = 9,
    EXT_INT_BOTH = 10,
    EXT_COM_RESERVED = 100,   // taken by a peripheral
    EXT_BOOT_RESERVED = 101,  // taken at start-up (the display's SPI channel)
    EXT_DS18B20_RESERVED = 102,
};
extern volatile int ExtCurrentConfig[NBRPINS + 1];

// PinSetBit codes
enum : int {
    LATCLR = 5,      // output latch low
    LATSET = 6,      // output latch high
    LATINV = 7,      // toggle the output latch
    TRISCLR = 9,     // push-pull output
    ODCSET = 10,     // open-drain output
    TRISSET = 13,    // input, no pull
    CNPUSET = 14,    // input, pull-up
    CNPUCLR = 17,    // input, no pull
    CNPDSET = 18,    // input, pull-down
    SETPIN_RELEASE = -2, // input with pull-up (a released bus line)
    SETPIN_DRIVE = -3,   // push-pull output
};
void PinSetBit(int pin, int cmd);
int PinRead(int pin);

// CheckPin action bits
enum : int {
    CP_CHECKQUIET = 1,
    CP_IGNORE_INUSE = 2,
    CP_IGNORE_RESERVED = 4,
    CP_IGNORE_BOOTRES = 8,
};
int CheckPin(int pin, int action);
void ExtCfg(int pin, int cfg, int option);
void ExtSet(int pin, int val);
int64_t ExtInp(int pin);
void initExtIO();

// Counting channels: index 0 is pin 97, 1 pin 98, 2 pin 1, 3 pin 2, 4 pin 3.
extern volatile int INT0Count, INT0Value, INT0Timer, INT0InitTimer;
extern volatile int INT1Count, INT1Value, INT1Timer, INT1InitTimer;
extern volatile int INT2Count, INT2Value, INT2Timer, INT2InitTimer;
extern volatile int INT3Count, INT3Value, INT3Timer, INT3InitTimer;
extern volatile int INT4Count, INT4Value, INT4Timer, INT4InitTimer;
// the tick's share of the counting inputs
void CountingTickPeriods(); // PIN mode: Count is elapsed milliseconds
void CountingTickGates();   // FIN mode: latch Count into Value at the end of each gate

// The free-running microsecond timer (TIM2, 100 counts per microsecond). It is never rewritten
// by the firmware: measure with unsigned differences of ReadCoreTimer, so one user's wait never
// stretches another's.
uint32_t ReadCoreTimer();
uint32_t readusclock(); // ReadCoreTimer / 100: microseconds, wrapping

// PWM (two channels, four outputs each) and SERVO
void PWMClose(int channel);
extern uint8_t oc1, oc2, oc3, oc4, oc5, oc6, oc7, oc8;
