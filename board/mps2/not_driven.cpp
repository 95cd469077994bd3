// not_driven.cpp - the calls of board.h the emulator board has no model for. Each fails soft,
// the way a board with nothing attached would look: the machine has none of the chip's pins,
// buses or DAC. The one place to extend when a model is added.
#include "board/board.h"

#include <cstring>

// Pins: none of the package's pins exist here.
bool board_pin_exists(int) { return false; }
void board_pin_config(int, BoardPinMode, BoardPull) {}
void board_pin_write(int, int) {}
int board_pin_read(int) { return 0; }
double board_pin_volts(int) { return 0.0; }

// SPI buses: an undriven MISO line reads high.
void board_spi_open(int, uint32_t, int, int) {}
void board_spi_close(int) {}
void board_spi_transfer(int, const uint8_t *, uint8_t *rx, uint32_t n) {
    if (rx) std::memset(rx, 0xFF, n);
}

// DAC: no output.
void board_dac_enable(int, bool) {}
void board_dac_write(int, uint32_t) {}

// Edge capture: no timer input is wired up, so no edge is ever seen.
void board_pin_capture(int, bool) {}
bool board_pin_captured(int, uint32_t *, int *) { return false; }
