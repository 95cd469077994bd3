// Analog.cpp - PWM and SERVO on the two timer channels, and the DAC statement.
#include "board/board.h"
#include "core/Ostrel.h"
#include "io/Pins.h"
#include "storage/Flash.h"

uint8_t oc1, oc2, oc3, oc4, oc5, oc6, oc7, oc8;

namespace {
uint8_t *const kOc[2][4] = {{&oc1, &oc2, &oc3, &oc4}, {&oc5, &oc6, &oc7, &oc8}};
} // namespace

void PWMClose(int channel) {
    if (channel < 1 || channel > 2) return;
    board_pwm_stop(channel);
    for (int i = 0; i < 4; i++) {
        int pin = BOARD_PWM_PINS[channel - 1][i];
        // only the outputs this channel took; a pin it never took keeps its mode
        if (*kOc[channel - 1][i] && ExtCurrentConfig[pin] >= EXT_COM_RESERVED)
            ExtCfg(pin, EXT_NOT_CONFIG, 0);
        *kOc[channel - 1][i] = 0;
    }
}

void cmd_pwm() {
    static const uint8_t cmdSERVO = (uint8_t)GetCommandValue("Servo");
    bool servo = cmdtoken == cmdSERVO;
    getargs(&cmdline, 11, ",");
    if (argc < 3 || argc % 2 == 0) error("Invalid syntax");
    int ch = getint(argv[0], 1, 2);
    if (checkstring(argv[2], "STOP")) {
        PWMClose(ch);
        return;
    }
    double hz, duty[4] = {-1, -1, -1, -1};
    int first; // argument index of the first duty or position
    if (!servo) {
        hz = getint(argv[2], 20, 500000);
        if (argc < 5) error("Invalid syntax");
        first = 4;
        for (int i = 0; first + 2 * i < argc && i < 4; i++) {
            double d = getnumber(argv[first + 2 * i]);
            if (d < 0 || d > 100) error("Number out of bounds");
            duty[i] = d;
        }
        if (argc > first + 7) error("Invalid syntax");
    } else {
        int64_t f = getinteger(argv[2]);
        if (f > 1000) error("Number out of bounds");
        if (f < 20) {
            hz = 50;
            first = 2;
        } else {
            hz = (double)f;
            first = 4;
        }
        if (argc > first + 7) error("Invalid syntax");
        for (int i = 0; first + 2 * i < argc && i < 4; i++) {
            double p = getnumber(argv[first + 2 * i]);
            if (p < 0.001 || p >= 1000 / hz) error("Number out of bounds");
            duty[i] = p * hz / 10;
        }
    }
    if (duty[0] < 0) error("Invalid syntax");
    // the outputs in use take their pins; one a channel no longer uses gives its pin back
    int c = ch - 1;
    for (int i = 0; i < 4; i++) {
        int pin = BOARD_PWM_PINS[c][i];
        if (duty[i] >= 0 && !*kOc[c][i]) {
            CheckPin(pin, 0);
            ExtCfg(pin, EXT_COM_RESERVED, 0);
            *kOc[c][i] = 1;
        } else if (duty[i] < 0 && *kOc[c][i]) {
            ExtCfg(pin, EXT_NOT_CONFIG, 0);
            *kOc[c][i] = 0;
        }
    }
    board_pwm_start(ch, hz, duty);
}

void cmd_DAC() {
    getargs(&cmdline, 3, ",");
    if (argc < 3 || argc % 2 == 0) error("Invalid syntax");
    int ch = getint(argv[0], 1, 2);
    float v = (float)getnumber(argv[2]);
    if (v < 0 || v >= (float)VCC) error("Invalid Voltage"); // both in single precision
    uint32_t code = (uint32_t)(v / VCC * 4096);
    if (code > 4095) code = 4095;
    board_dac_enable(ch, true);
    board_dac_write(ch, code);
}
