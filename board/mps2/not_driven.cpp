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
void board_pin_toggle(int) {}
uint32_t board_pin_edges(int) { return 0; }
uint32_t board_adc_read(int) { return 0; }
void board_pwm_start(int, double, const double *) {}
void board_pwm_stop(int) {}

// SPI buses: an undriven MISO line reads high.
void board_spi_open(int, uint32_t, int, int) {}
void board_spi_close(int) {}
void board_spi_transfer(int, const uint8_t *, uint8_t *rx, uint32_t n) {
    if (rx) std::memset(rx, 0xFF, n);
}

// DAC: no output.
void board_dac_enable(int, bool) {}
void board_dac_write(int, uint32_t) {}

// Audio sample clock: the machine has no timer for it; a sound started never advances.
double board_audio_clock_start(uint32_t hz) { return hz; }
void board_audio_clock_stop() {}
void board_audio_clock_ack() {}

// COM1 to COM3: no UART driver; a port with nothing attached: it sends into nothing and hears
// nothing.
void board_com_open(int, uint32_t) {}
void board_com_close(int) {}
bool board_com_rx_ready(int) { return false; }
uint8_t board_com_rx_read(int) { return 0; }
bool board_com_tx_ready(int) { return true; }
void board_com_tx_write(int, uint8_t) {}
void board_com_tx_irq(int, bool) {}

// Edge capture: no timer input is wired up, so no edge is ever seen.
void board_pin_capture(int, bool) {}
bool board_pin_captured(int, uint32_t *, int *) { return false; }
