// not_driven.cpp - the calls of board.h that have no driver on the chip yet. Each fails soft,
// the way the hardware would look with nothing attached, so the statements above report their
// errors through the firmware's normal path. The one place to replace as drivers land.
#include "board/board.h"

#include <cstring>

// ADC: analog inputs read 0 V.
double board_pin_volts(int) { return 0.0; }
uint32_t board_adc_read(int) { return 0; }

// External interrupt lines: no edges are counted yet.
uint32_t board_pin_edges(int) { return 0; }

// PWM timers: no output.
void board_pwm_start(int, double, const double *) {}
void board_pwm_stop(int) {}

// SPI buses: nothing is clocked out, and an undriven MISO line reads high.
void board_spi_open(int, uint32_t, int, int) {}
void board_spi_close(int) {}
void board_spi_transfer(int bus, const uint8_t *, uint8_t *rx, uint32_t n) {
    (void)bus;
    if (rx) std::memset(rx, 0xFF, n);
}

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
