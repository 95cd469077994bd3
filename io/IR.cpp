// IR.cpp - the infrared remote receiver on pin 4 (12-, 15- and 20-bit SIRC and 32-bit NEC
// messages, decoded from the edges the board time-stamps) and IR SEND (12-bit SIRC).
//
// The tick decodes and delivers: it drains the time-stamped edges, runs the edge decoder, and
// when a message is complete and passes the auto-repeat filter it leaves the codes for the
// foreground, which stores them into the program's variables just before the interrupt routine.
#include "board/board.h"
#include "console/Console.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "io/Devices.h"
#include "io/Pins.h"
#include "timing/Timers.h"

// Receiver states: 0 closed, 1 idle, 2 in a start burst, 3 receiving SIRC bits, 4 in the space
// after the NEC leader, 8 receiving NEC bits.
volatile int IrState;
volatile uint32_t IrCount, IrBits;
static volatile uint32_t IrLastEdge;   // timer count of the last edge
static volatile uint32_t IrBurstStart; // of the current burst (the demodulated line low)
static volatile int IrTick, IrTimeout, NextIrTick;
static volatile uint32_t IrLastNec;   // the last NEC message, for its repeat codes
static volatile int IrResDev, IrResKey; // delivered codes, waiting for the foreground
static volatile int IrLastDev = -1, IrLastKey = -1; // the last delivered, to tell a repeat
static DeviceVar IrDevVar, IrKeyVar;

namespace {
constexpr uint32_t kPerUs = 100;

void IrReset() {
    IrState = 1;
    IrCount = 0;
    IrBits = 0;
}

// One edge of the demodulated signal (low: carrier is arriving).
void IrEdge(uint32_t stamp, int level) {
    uint32_t us = (stamp - IrLastEdge) / kPerUs;
    IrLastEdge = stamp;
    if (level == 0) { // a burst starts; the gap before it ends
        uint32_t space = us;
        IrBurstStart = stamp;
        switch (IrState) {
        case 1: IrState = 2; return;
        case 4:
            if (space >= 4000 && space <= 5000) { // a message follows
                IrState = 8;
                IrCount = 0;
                IrBits = 0;
            } else if (space >= 1800 && space <= 2700 && IrLastNec) { // a repeat code
                IrBits = IrLastNec;
                IrCount = 32;
                IrState = 8;
            } else {
                IrReset();
            }
            return;
        case 8:
            if (IrCount >= 32) return; // the closing burst
            {
                // bit k of byte j lands at bit k of byte 3 - j: the first byte is the top one
                int bit = space > 1100 ? 1 : 0;
                int j = (int)IrCount / 8, k = (int)IrCount % 8;
                IrBits = IrBits | (uint32_t)bit << ((3 - j) * 8 + k);
                IrCount = IrCount + 1;
            }
            return;
        default: return;
        }
    }
    uint32_t burst = (stamp - IrBurstStart) / kPerUs; // a burst ends
    switch (IrState) {
    case 2:
        if (burst >= 2000 && burst <= 2900) {
            IrState = 3;
            IrCount = 0;
            IrBits = 0;
        } else if (burst >= 8000 && burst <= 10000) {
            IrState = 4;
        } else {
            IrReset();
        }
        return;
    case 3:
        if (IrCount >= 20) {
            IrReset();
            return;
        }
        IrBits = IrBits | (uint32_t)(burst > 900 ? 1 : 0) << IrCount;
        IrCount = IrCount + 1;
        return;
    default: return;
    }
}

void Deliver(int dev, int key) {
    int tick = IrTick;
    // another key is a new press however soon it follows: only the same code can be a repeat
    if (tick > IrTimeout || dev != IrLastDev || key != IrLastKey) { // a new press
        IrTick = 0;
        NextIrTick = 900;
        IrTimeout = 150;
    } else if (tick == 0) {
        IrTimeout = 150;
        NextIrTick = NextIrTick + 250;
    } else if (tick > NextIrTick) { // held long enough to repeat
        IrTimeout = tick + 150;
        NextIrTick = NextIrTick + 250;
    } else { // a repeat too soon: it only extends the hold
        IrTimeout = tick + 150;
        IrReset();
        return;
    }
    IrResDev = dev;
    IrResKey = key;
    IrLastDev = dev;
    IrLastKey = key;
    IrGotMsg = 1;
    IrReset();
}
} // namespace

void TickIrService() {
    IrTick = IrTick + 1;
    if (IrState == 0) return;
    uint32_t stamp;
    int level;
    while (board_pin_captured(IR_PIN, &stamp, &level)) IrEdge(stamp, level);
    uint32_t quiet = (ReadCoreTimer() - IrLastEdge) / kPerUs;
    if (quiet > 150000) IrLastNec = 0; // repeat codes follow every 108 ms: this hold has ended
    if (IrState > 1 && quiet > 15000) {
        IrReset();
        return;
    }
    if (IrState == 3 && quiet > 2800 && (IrCount == 12 || IrCount == 15 || IrCount == 20)) {
        uint32_t b = IrBits;
        Deliver((int)((b >> 7) & 0x1F), (int)((b & 0x7F) | ((b >> 12) << 7)));
    } else if (IrState == 8 && IrCount == 32) {
        uint32_t b = IrBits;
        IrLastNec = b;
        int key = (int)((b >> 8) & 0xFF);
        // a short address comes with its complement; a 16-bit one is sent low byte first
        int dev = ((b >> 24) & 0xFF) == (~(b >> 16) & 0xFF) ? (int)(b >> 24)
                                                             : (int)(((b >> 8) & 0xFF00) | (b >> 24));
        Deliver(dev, key);
    }
}

// Foreground, just before the IR interrupt routine: the codes into the program's variables.
void IrStoreResult() {
    IrDevVar.Store(IrResDev, IrResDev);
    IrKeyVar.Store(IrResKey, IrResKey);
}

void IrClose() {
    board_pin_capture(IR_PIN, false);
    IrState = 0;
    IrInterrupt = nullptr;
    IrGotMsg = 0;
    IrDevVar = DeviceVar();
    IrKeyVar = DeviceVar();
    if (ExtCurrentConfig[IR_PIN] == EXT_COM_RESERVED) ExtCfg(IR_PIN, EXT_NOT_CONFIG, 0);
}

namespace {

void IrInit() {
    if (ExtCurrentConfig[IR_PIN] >= EXT_COM_RESERVED) error("Pin is in use");
    ExtCfg(IR_PIN, EXT_DIG_IN, 0);
    ExtCfg(IR_PIN, EXT_COM_RESERVED, 0);
    mT4IntEnable(0);
    IrLastEdge = ReadCoreTimer();
    IrLastNec = 0;
    IrLastDev = -1; // the first message is a new press
    IrLastKey = -1;
    IrReset();
    board_pin_capture(IR_PIN, true);
    mT4IntEnable(1);
}

// n half-periods of 13 us: a burst of 38.5 kHz carrier.
void IRSendSignal(int pin, int n) {
    uint32_t t = ReadCoreTimer();
    for (int i = 0; i < n; i++) {
        PinSetBit(pin, LATINV);
        t += 13 * kPerUs;
        board_timer_wait(t);
    }
}

void IrSend(unsigned char *p) {
    getargs(&p, 5, ",");
    if (argc != 5) error("Argument count");
    int pin = DevicePin(argv[0]);
    int dev = getint(argv[2], 0, 31);
    int key = getint(argv[4], 0, 127);
    if (ExtCurrentConfig[pin] >= EXT_COM_RESERVED) error("Pin is in use");
    ExtCfg(pin, EXT_DIG_OUT, 0);
    int word = key | dev << 7;
    IRSendSignal(pin, 186);
    for (int i = 0; i < 12; i++) {
        uSec(600);
        IRSendSignal(pin, (word >> i) & 1 ? 92 : 46);
    }
}

} // namespace

void cmd_ir() {
    unsigned char *p;
    if ((p = checkstring(cmdline, "SEND"))) {
        IrSend(p);
        return;
    }
    if (checkstring(cmdline, "CLOSE")) {
        IrClose();
        ExtCfg(IR_PIN, EXT_NOT_CONFIG, 0);
        return;
    }
    getargs(&cmdline, 5, ",");
    if (IrState != 0) error("Already open");
    if (argc != 5) error("Invalid syntax");
    DeviceVar dev, key;
    dev.Bind(argv[0], false, nullptr);
    key.Bind(argv[2], false, nullptr);
    unsigned char *target = GetIntAddress(argv[4]);
    if (!target) error("Invalid interrupt target");
    IrInit();
    IrDevVar = dev;
    IrKeyVar = key;
    InterruptUsed = 1;
    WantPoll();
    IrInterrupt = target;
}
