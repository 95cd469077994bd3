// board_com.cpp - the host build of the COM port calls, on the simulated UARTs of sim/com_ports.
#include "board/board.h"
#include "board/host/host.h"
#include "sim/clock.h"
#include "sim/com_ports.h"

using board_host::kAccessNs;

namespace {
// Ports count from 1. The calls below turn a number outside 1 to kComPorts into a no-op, a false
// or a 0, so ComUsart is not reached with it.
bool Valid(int port) { return port >= 1 && port <= sim::kComPorts; }
} // namespace

void board_com_open(int port, uint32_t baud) {
    if (!Valid(port)) return;
    sim::ComUsart(port).Init(baud);
    sim::ComSetSpeed(port, baud);
    sim::Step(kAccessNs);
}

void board_com_close(int port) {
    if (!Valid(port)) return;
    sim::ComUsart(port).Disable();
    sim::Step(kAccessNs);
}

// The flag is read before the step, so whatever the step fires shows up at the next poll. The step
// is taken for an invalid port too, so a loop polling one still moves the clock.
bool board_com_rx_ready(int port) {
    bool r = Valid(port) && sim::ComUsart(port).RxReady();
    sim::Step(kAccessNs);
    return r;
}

uint8_t board_com_rx_read(int port) {
    uint8_t c = Valid(port) ? sim::ComUsart(port).RxRead() : 0;
    sim::Step(kAccessNs);
    return c;
}

bool board_com_tx_ready(int port) {
    bool r = Valid(port) && sim::ComUsart(port).TxReady();
    sim::Step(kAccessNs);
    return r;
}

void board_com_tx_write(int port, uint8_t c) {
    if (Valid(port)) sim::ComUsart(port).TxWrite(c);
    sim::Step(kAccessNs);
}

void board_com_tx_irq(int port, bool enable) {
    if (Valid(port)) sim::ComUsart(port).TxIrq(enable);
    sim::Step(kAccessNs);
}
