// com_ports.h - the board's serial ports COM1 to COM3 (USART1, USART2, USART6) and where their
// lines go: a host terminal or pseudo-terminal, the other end of a null modem, or nothing.
#pragma once
#include "sim/host_serial.h"
#include "sim/usart.h"

#include <string>

namespace sim {

constexpr int kComPorts = 3;
Usart &ComUsart(int port); // port 1 to 3

// `--com N=pty` (path in *path) or `--com N=PATH` (an existing terminal). False with *err.
bool ComAttachPty(int port, std::string *path, std::string *err);
bool ComAttachPath(int port, const std::string &dev, std::string *err);
// The `null_modem` parts of board.json: ports a and b (1 to 3) joined TX to RX both ways.
// False with *err for a port that is out of range, already joined or already on the host.
bool ComWire(std::string *err);

void ComSetSpeed(int port, uint32_t baud); // a host serial line follows the UART's rate
void ComStart(); // wired to the interrupt lines and the clock (NucleoStart)
void ComReset(); // system reset: UARTs off, host lines and wiring kept

} // namespace sim
