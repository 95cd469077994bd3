// Serial.cpp - serial ports COM1 to COM4: the port settings of OPEN, opening and closing a
// port, the receive and transmit rings with their interrupt handlers, and the four transfer
// operations the channels call.
#include "files/Serial.h"

#include "board/board.h"
#include "console/Console.h"
#include "core/Ostrel.h"
#include "files/FileIO.h"
#include "io/Pins.h"
#include "storage/Flash.h"
#include "timing/Timers.h"

#include <cstring>

int com1, com2;
volatile int com1_buf_size, com2_buf_size;
volatile uint32_t ComOverruns[4];

namespace {

// One ring per direction for COM1 to COM3. The counters run free: the interrupt side writes
// only rxHead and txTail, the foreground only rxTail and txHead, so neither needs a lock.
struct Port {
    volatile unsigned char rx[COM_RX_BUF_SIZE];
    volatile uint32_t rxHead, rxTail;
    volatile unsigned char tx[COM_TX_BUF_SIZE];
    volatile uint32_t txHead, txTail;
    int channels; // COM3: channels naming the port (COM1 and COM2 have their open flags)
};
Port ports[4]; // index 1 to 3

constexpr int kComPins[3][2] = {{0, 0}, {43, 42}, {30, 29}}; // COM1, COM2: TX, RX

int RxCount(int port) { return (int)(ports[port].rxHead - ports[port].rxTail); }
int TxCount(int port) { return (int)(ports[port].txHead - ports[port].txTail); }

void SetBufSize(int port) {
    if (port == 1) com1_buf_size = RxCount(1);
    else if (port == 2) com2_buf_size = RxCount(2);
}

void ServiceRx(int port) {
    Port &s = ports[port];
    while (board_com_rx_ready(port)) {
        unsigned char c = board_com_rx_read(port);
        if (s.rxHead - s.rxTail >= (uint32_t)COM_RX_BUF_SIZE) {
            ComOverruns[port] = ComOverruns[port] + 1; // full: what is waiting is kept
            continue;
        }
        s.rx[s.rxHead % COM_RX_BUF_SIZE] = c;
        s.rxHead = s.rxHead + 1;
    }
    SetBufSize(port);
}

void ServiceTx(int port) {
    Port &s = ports[port];
    if (s.txTail == s.txHead) {
        board_com_tx_irq(port, false);
        return;
    }
    board_com_tx_write(port, s.tx[s.txTail % COM_TX_BUF_SIZE]);
    s.txTail = s.txTail + 1;
    if (s.txTail == s.txHead) board_com_tx_irq(port, false);
}

void ComIrq(int port) {
    if (board_com_rx_ready(port)) ServiceRx(port);
    if (board_com_tx_ready(port)) ServiceTx(port);
}

void StartPort(int port, int baud) {
    board_com_close(port); // a port opened again starts with empty rings at the new rate
    Port &s = ports[port];
    s.rxHead = 0;
    s.rxTail = 0;
    s.txHead = 0;
    s.txTail = 0;
    ComOverruns[port] = 0;
    SetBufSize(port);
    board_com_open(port, (uint32_t)baud);
}

void StopPort(int port) {
    board_com_close(port);
    Port &s = ports[port];
    s.rxHead = 0;
    s.rxTail = 0;
    s.txHead = 0;
    s.txTail = 0;
    SetBufSize(port);
}

// The port's pins are taken by the UART while it is open (those the package has as GPIOs).
void ReservePins(int port, int cfg) {
    for (int pin : kComPins[port])
        if (CheckPin(pin, CP_CHECKQUIET | CP_IGNORE_INUSE | CP_IGNORE_RESERVED)) ExtCfg(pin, cfg, 0);
}

int ChannelNumber(unsigned char *p) {
    p = skipspace(p);
    if (*p == '#') p++;
    return getint(p, 1, MAXOPENFILES);
}

} // namespace

extern "C" void USART1_IRQHandler() { ComIrq(1); }
extern "C" void USART2_IRQHandler() { ComIrq(2); }
extern "C" void USART6_IRQHandler() { ComIrq(3); }

void SerialOpen(const char *settings, unsigned char *fnbrText) {
    if (strlen(settings) < 5 || toupperc((unsigned char)settings[0]) != 'C' ||
        toupperc((unsigned char)settings[1]) != 'O' || toupperc((unsigned char)settings[2]) != 'M' ||
        settings[3] < '1' || settings[3] > '4' || settings[4] != ':')
        error("Invalid COM port");
    int port = settings[3] - '0';
    if (port == 4 && Option.SerialConsole == 1) error("Serial port used for the console");
    int fnbr = ChannelNumber(fnbrText);
    if (FileTable[fnbr]) error("Already open");

    // the settings: port ":" baud "," target "," level
    unsigned char text[STRINGSIZE];
    size_t n = strlen(settings);
    if (n > MAXSTRLEN) n = MAXSTRLEN;
    memcpy(text, settings, n);
    text[n] = 0;
    unsigned char *p = text;
    getargs(&p, 13, ":,");
    if (argc != 2 && ((argc & 1) == 0 || argc > 9)) error("Invalid COM specification");
    int baud = COM_DEFAULT_BAUD;
    if (argc >= 3 && *skipspace(argv[2])) {
        int64_t b = getinteger(argv[2]);
        // a rate of nothing or less has no meaning to the UART's divider
        if (b < 1) error("Invalid COM specification");
        if (port <= 2 && b > BOARD_PERIPHERAL_CLOCK / 17) error("Baud rate too high");
        baud = b > BOARD_PERIPHERAL_CLOCK / 17 ? (int)(BOARD_PERIPHERAL_CLOCK / 17) : (int)b;
    }
    unsigned char *target = nullptr;
    if (argc >= 5) {
        InterruptUsed = 1;
        WantPoll();
        target = GetIntAddress(argv[4]);
        if (argc >= 7) {
            getinteger(argv[6]);
            error("Invalid COM specification");
        }
    }

    if (port == 1 || port == 2) {
        int &open = port == 1 ? com1 : com2;
        if (open) error("Already open");
        StartPort(port, baud);
        (port == 1 ? com1_interrupt : com2_interrupt) = target;
        (port == 1 ? com1_ilevel : com2_ilevel) = 1;
        ReservePins(port, EXT_COM_RESERVED);
        open = 1;
    } else if (port == 3) {
        if (ports[3].channels == 0) StartPort(3, baud);
        else board_com_open(3, (uint32_t)baud); // the last OPEN sets the rate
        ports[3].channels++;
    }
    FileTable[fnbr] = (uintptr_t)port;
}

void SerialClose(int port) {
    if (port == 1 || port == 2) {
        int &open = port == 1 ? com1 : com2;
        if (!open) return;
        StopPort(port);
        open = 0;
        (port == 1 ? com1_interrupt : com2_interrupt) = nullptr;
        ReservePins(port, EXT_NOT_CONFIG);
    } else if (port == 3 && ports[3].channels > 0) {
        if (--ports[3].channels == 0) StopPort(3);
    }
}

int SerialPutchar(int port, int c) {
    if (port == 4) return putConsole(c);
    if (port < 1 || port > 3) return c;
    Port &s = ports[port];
    while (s.txHead - s.txTail >= (uint32_t)COM_TX_BUF_SIZE) {
        CheckAbort();
        board_wait_event();
    }
    s.tx[s.txHead % COM_TX_BUF_SIZE] = (unsigned char)c;
    s.txHead = s.txHead + 1;
    board_com_tx_irq(port, true);
    return c;
}

int SerialGetchar(int port) {
    if (port == 4) return getConsole();
    if (port < 1 || port > 3 || RxCount(port) == 0) return -1;
    Port &s = ports[port];
    int c = s.rx[s.rxTail % COM_RX_BUF_SIZE];
    s.rxTail = s.rxTail + 1;
    SetBufSize(port);
    return c;
}

int SerialRxStatus(int port) {
    if (port == 4) return kbhitConsole();
    return port >= 1 && port <= 3 ? RxCount(port) : 0;
}

int SerialTxStatus(int port) {
    if (port == 4) {
        int n = ConsoleTxBufHead - ConsoleTxBufTail;
        if (n < 0) n += CONSOLE_TX_BUF_SIZE;
        return n > COM_TX_BUF_SIZE ? COM_TX_BUF_SIZE : n;
    }
    return port >= 1 && port <= 3 ? TxCount(port) : 0;
}
