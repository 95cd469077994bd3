// usart.h - an STM32H7 USART in 8N1, as the firmware drives it.
#pragma once
#include "sim/clock.h"
#include "sim/nvic.h"

#include <cstdint>

namespace sim {

class HostSerial;

struct Usart {
    // wiring
    const char *name = "USART";
    Irq irq = IRQ_COUNT;
    HostSerial *far = nullptr; // what is on the other end of RX/TX (and RTS)
    Usart *peer = nullptr;     // or another UART: TX to its RX (a null modem), no flow control

    void Attach(const char *name, Irq irq, HostSerial *far);
    void Init(uint32_t baud); // UE, TE, RE and RXNEIE on, at this baud rate
    bool RxReady() const { return rxne; }
    uint8_t RxRead();
    bool TxReady() const { return txe; }
    void TxWrite(uint8_t c);
    void TxIrq(bool enable);
    void RxHold(bool hold);
    // Sample the far end: start its next byte if the line can take it. The test is inline:
    // every dispatch point asks every UART, and most of the time the answer is no.
    void Poll() {
        if (ue && !rts_hold && !rxne && rx_shift < 0 && far) Sample();
    }
    // Until when Poll would do nothing (see AddPollHook): a line that cannot take a byte waits
    // for a change, which wakes the clock; an idle one for the host's next byte or its next
    // look at the host. Fast pacing only: in real time every dispatch point looks.
    Time QuietUntil() const;
    bool RxIdle() const { return !rxne && rx_shift < 0; }
    bool TxIdle() const { return !txeie && txe && tx_shift < 0; }
    void Reset(); // system reset: registers cleared, no byte of the far end lost
    void Disable(); // UE off: what is on the wire now is lost, nothing more moves
    // A byte whose stop bit has just arrived from a peer sending at peer_byte_time.
    void LineIn(uint8_t c, Time peer_byte_time);

    // registers and line state
    bool ue = false;    // enabled
    Time byte_time = 0; // 10 bit times
    uint8_t rdr = 0;
    bool rxne = false, rxneie = false;
    int rx_shift = -1;     // the byte on the RX wire now, -1 when the line is idle
    bool rts_hold = false; // RTS deasserted: the far end holds back
    uint8_t tdr = 0;
    bool txe = true, txeie = false;
    int tx_shift = -1; // the byte on the TX wire now, -1 when idle
    Time last_flush = 0;
    Time next_sample = 0;      // fast mode: when to look at the host's unread bytes again
    bool waited_first = false; // fast mode: the producer had its chance to be first
    bool warned_disabled = false, warned_overwrite = false;
    uint32_t overruns = 0, framing_errors = 0; // bytes from a peer that were lost
    Event rx_done, tx_done;

  private:
    void Sample();
    void UpdateIrq();
    void LoadShifter();
    static void RxDone(void *self);
    static void TxDone(void *self);
};

} // namespace sim
