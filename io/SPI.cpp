// SPI.cpp - the user SPI channels SPI, SPI2 and SPI3: masters on the board's SPI buses 1 to 3.
#include "board/board.h"
#include "core/Handlers.h"
#include "core/Ostrel.h"
#include "io/Devices.h"
#include "io/Pins.h"

namespace {

constexpr uint32_t kBusHz = 100000000; // the peripheral bus clock the SPI dividers run from

// Pins in the order output, input, clock.
const int *Pins(int bus) { return BOARD_SPI_PINS[bus - 1]; }
// The pin table holds the open state, so there is no flag to keep in step. One pin is enough to
// test because SpiOpen and SpiClose change all three together.
bool IsOpen(int bus) { return ExtCurrentConfig[Pins(bus)[0]] == EXT_COM_RESERVED; }

void SpiOpen(int bus, unsigned char *p) {
    if (IsOpen(bus)) error("Already open");
    getargs(&p, 3, ",");
    // getargs counts the commas too: two values give argc 3, with the values in argv[0] and
    // argv[2].
    if (argc != 3) error("Incorrect argument count");
    int64_t hz = getinteger(argv[0]);
    // The limits are the bus clock divided by 512 and by 2, in whole numbers: 195312 is accepted,
    // 195311 is not, and 50000000 is the highest speed.
    if (hz < kBusHz / 512 || hz > kBusHz / 2) error("Invalid speed");
    int mode = getint(argv[2], 0, 3);
    const int *pin = Pins(bus);
    for (int i = 0; i < 3; i++) CheckPin(pin[i], 0);
    // Directions are set first and the reservation is laid over them; from then on IsOpen answers
    // true.
    ExtCfg(pin[0], EXT_DIG_OUT, 0);
    ExtCfg(pin[1], EXT_DIG_IN, 0);
    ExtCfg(pin[2], EXT_DIG_OUT, 0);
    for (int i = 0; i < 3; i++) ExtCfg(pin[i], EXT_COM_RESERVED, 0);
    board_spi_open(bus, (uint32_t)hz, mode, 8);
}

void SpiClose(int bus) {
    // Closing a channel that is not open does nothing, while WRITE, READ and the function form
    // raise an error.
    if (!IsOpen(bus)) return;
    board_spi_close(bus);
    for (int i = 0; i < 3; i++) ExtCfg(Pins(bus)[i], EXT_NOT_CONFIG, 0);
}

// The elements of a one-dimensional numeric array from the one named on; false if it is none.
bool ArrayFrom(unsigned char *arg, bool int_only, void **p, bool *isfloat, int *room) {
    // The room counts from the element named, not from the start of the array. With OptionBase 0
    // and dims[0] 9, naming element 3 puts ptr 24 bytes in, so 9 - 0 + 1 - 3 = 7 elements are
    // left.
    void *ptr = findvar(arg, V_FIND | V_EMPTY_OK);
    if (!ptr) return false;
    // VarIndex belongs to the findvar call just made, so no other variable lookup may come between
    // the two.
    const s_vartbl &e = vars()[VarIndex];
    if (e.dims[0] <= 0 || e.dims[1] != 0 || (e.type & T_STR)) return false;
    // SpiRead asks for integers only because it stores int64_t values, which would be wrong bit
    // patterns in a float array.
    if (!(e.type & (int_only ? T_INT : (T_INT | T_NBR)))) return false;
    *p = ptr;
    *isfloat = e.type & T_NBR;
    *room = e.dims[0] - OptionBase + 1 - (int)(((unsigned char *)ptr - e.val.s) / 8);
    return true;
}

void SpiWrite(int bus, unsigned char *p) {
    if (!IsOpen(bus)) error("Not open");
    // 199 slots hold 100 items and their commas: the count and up to 99 values. Longer writes have
    // to come from an array.
    getargs(&p, 199, ",");
    if (argc == 0 || !(argc & 1)) error("Invalid syntax");
    int64_t n = getinteger(argv[0]);
    // For "3, a, b, c" argc is 7, so this gives 3 values, found at argv[2], argv[4] and argv[6].
    int nvals = argc / 2;
    if (n < 1 || n > 65535) error("Number out of bounds");
    uint8_t *buf = (uint8_t *)GetTempMemory((int)n);
    void *arr;
    bool isfloat;
    int room;
    // A single name with a count above 1 means an array. With a count of 1 the argument is
    // evaluated as an ordinary expression, so a plain variable works there.
    if (nvals == 1 && n > 1 && isnamestart(*skipspace(argv[2]))) {
        if (!ArrayFrom(argv[2], false, &arr, &isfloat, &room)) error("Invalid variable");
        if (room < n) error("Insufficient data");
        for (int i = 0; i < n; i++)
            buf[i] = (uint8_t)(isfloat ? FloatToInt32(((double *)arr)[i]) : ((int64_t *)arr)[i]);
    } else {
        if (nvals != n) error("Incorrect argument count");
        // Only the low byte of a value is sent: 257 goes out as 1.
        for (int i = 0; i < n; i++) buf[i] = (uint8_t)getinteger(argv[2 + 2 * i]);
    }
    board_spi_transfer(bus, buf, nullptr, (uint32_t)n);
}

void SpiRead(int bus, unsigned char *p) {
    if (!IsOpen(bus)) error("Not open");
    getargs(&p, 3, ",");
    if (argc != 3) error("Invalid syntax");
    int64_t n = getinteger(argv[0]);
    if (n < 1 || n > 65535) error("Number out of bounds");
    void *arr;
    bool isfloat;
    int room;
    if (!ArrayFrom(argv[2], true, &arr, &isfloat, &room)) error("Invalid variable");
    if (room < n) error("Insufficient array size");
    // The bytes arrive packed but array elements are 8 bytes wide, so they land in a buffer first
    // and are then widened to 0..255.
    uint8_t *buf = (uint8_t *)GetTempMemory((int)n);
    board_spi_transfer(bus, nullptr, buf, (uint32_t)n);
    for (int i = 0; i < n; i++) ((int64_t *)arr)[i] = buf[i];
}

void SpiCommand(int bus) {
    unsigned char *p;
    if (checkstring(cmdline, "CLOSE")) SpiClose(bus);
    else if ((p = checkstring(cmdline, "WRITE"))) SpiWrite(bus, p);
    else if ((p = checkstring(cmdline, "READ"))) SpiRead(bus, p);
    else if ((p = checkstring(cmdline, "OPEN"))) SpiOpen(bus, p);
    else error("Invalid syntax");
}

void SpiFunction(int bus) {
    if (!IsOpen(bus)) error("Not open");
    // One byte goes out and one comes in during the same transfer; the received byte becomes the
    // function's integer result.
    uint8_t out = (uint8_t)getinteger(ep), in = 0;
    board_spi_transfer(bus, &out, &in, 1);
    iret = in;
    targ = T_INT;
}

} // namespace

void cmd_spi() { SpiCommand(1); }
void cmd_spi2() { SpiCommand(2); }
void cmd_spi3() { SpiCommand(3); }
void fun_spi() { SpiFunction(1); }
void fun_spi2() { SpiFunction(2); }
void fun_spi3() { SpiFunction(3); }
