// nucleo.h - the simulated Nucleo-144 board: the parts and how they are wired.
#pragma once
#include "sim/host_serial.h"
#include "sim/usart.h"

namespace sim {

HostSerial &ConsoleLine(); // the host end of USART3 (the ST-LINK virtual COM port on the board)
Usart &Usart3();

void NucleoStart(); // power on: parts wired, clocks running (memory is mapped separately)
void NucleoReset(); // system reset: parts to their reset state; flash, backup SRAM, host I/O kept
void ConsoleWait(); // board_wait_console: WFI, and the end of a run on finished host input
[[noreturn]] void PowerOff(int status); // output written, terminal restored, process ends

} // namespace sim
