// not_driven.cpp - the calls of board.h that have no driver on the chip yet. Each fails soft,
// the way the hardware would look with nothing attached, so the statements above report their
// errors through the firmware's normal path. The one place to replace as drivers land.
#include "board/board.h"

#include <cstring>

// ADC: analog inputs read 0 V.
double board_pin_volts(int) { return 0.0; }

// SPI buses: nothing is clocked out, and an undriven MISO line reads high.
void board_spi_open(int, uint32_t, int, int) {}
void board_spi_close(int) {}
void board_spi_transfer(int bus, const uint8_t *, uint8_t *rx, uint32_t n) {
    (void)bus;
    if (rx) std::memset(rx, 0xFF, n);
}

// Edge capture: no timer input is wired up, so no edge is ever seen.
void board_pin_capture(int, bool) {}
bool board_pin_captured(int, uint32_t *, int *) { return false; }
