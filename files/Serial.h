// Serial.h - the serial ports COM1 to COM4 behind the channels.
//
// COM1 to COM3 are UARTs of their own (board_com_*), each with a receive ring filled by its
// interrupt and a 256-character transmit ring drained by it. COM4 is the console's port: its
// channel reads and writes the console's own rings. COM1 and COM2 keep the state the BASIC
// interrupt poll reads (com1_interrupt, com1_ilevel, ... in timing/Timers.h).
#pragma once
#include <cstdint>

constexpr int COM_RX_BUF_SIZE = 256; // received characters a port holds before it drops more
constexpr int COM_TX_BUF_SIZE = 256; // LOF reports this minus what waits to be sent
constexpr int COM_DEFAULT_BAUD = 9600;

extern int com1, com2;                    // open flags
extern volatile int com1_buf_size, com2_buf_size; // received characters waiting
extern volatile uint32_t ComOverruns[4];  // characters dropped because a receive ring was full
