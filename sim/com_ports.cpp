// com_ports.cpp - COM1 to COM3: USART1, USART2 and USART6 of the STM32H743, with request lines
// IRQ_COM1 to IRQ_COM3. Wires: each port's TX and RX go to a host line (`--com`), to another
// port through a `null_modem` part of board.json (TX of one to RX of the other, both ways, no
// flow control), or to nothing: what an unattached port sends goes nowhere and it hears nothing.
#include "sim/com_ports.h"

#include "sim/board_config.h"
#include "sim/clock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sim {
namespace {

Usart ports[kComPorts];
HostSerial *hosts[kComPorts]; // never destroyed: a reader thread may block on one at exit
const char *const kNames[kComPorts] = {"USART1", "USART2", "USART6"};
const Irq kIrqs[kComPorts] = {IRQ_COM1, IRQ_COM2, IRQ_COM3};
bool started;

void PollPorts() {
    for (Usart &u : ports) u.Poll();
}
Time QuietPorts() {
    Time q = kNever;
    for (const Usart &u : ports) {
        Time t = u.QuietUntil();
        if (t < q) q = t;
    }
    return q;
}
void FlushHosts() {
    for (HostSerial *h : hosts)
        if (h) h->Flush();
}

bool Free(int port, std::string *err) {
    if (port < 1 || port > kComPorts) {
        *err = "COM" + std::to_string(port) + " is not a port of the board (COM1 to COM3)";
        return false;
    }
    if (hosts[port - 1] || ports[port - 1].peer) {
        *err = "COM" + std::to_string(port) + " is attached twice";
        return false;
    }
    return true;
}

} // namespace

Usart &ComUsart(int port) { return ports[port - 1]; }

bool ComAttachPty(int port, std::string *path, std::string *err) {
    if (!Free(port, err)) return false;
    HostSerial *h = new HostSerial;
    if (!h->OpenPty(path, err)) return false;
    hosts[port - 1] = h;
    ports[port - 1].far = h;
    return true;
}

bool ComAttachPath(int port, const std::string &dev, std::string *err) {
    if (!Free(port, err)) return false;
    int fd = open(dev.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *err = "cannot open " + dev + ": " + std::strerror(errno);
        return false;
    }
    HostSerial *h = new HostSerial;
    if (!h->OpenFds(fd, fd, err)) return false;
    hosts[port - 1] = h;
    ports[port - 1].far = h;
    return true;
}

bool ComWire(std::string *err) {
    for (const Json *d : BoardDevices("null_modem")) {
        int a = DeviceInt(*d, "a"), b = DeviceInt(*d, "b");
        if (a == b) {
            *err = "board.json: part null_modem: a and b are the same port";
            return false;
        }
        std::string e;
        if (!Free(a, &e) || !Free(b, &e)) {
            *err = "board.json: part null_modem: " + e;
            return false;
        }
        ports[a - 1].peer = &ports[b - 1];
        ports[b - 1].peer = &ports[a - 1];
    }
    return true;
}

void ComSetSpeed(int port, uint32_t baud) {
    if (HostSerial *h = hosts[port - 1]) h->SetSpeed(baud);
}

void ComStart() {
    if (started) return;
    started = true;
    for (int i = 0; i < kComPorts; i++) ports[i].Attach(kNames[i], kIrqs[i], hosts[i]);
    AddPollHook(PollPorts, QuietPorts);
    AddIdleHook(FlushHosts);
    std::atexit(FlushHosts);
}

void ComReset() {
    for (Usart &u : ports) u.Reset();
}

} // namespace sim
