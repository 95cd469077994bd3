// usart.cpp - an STM32H7 USART in 8N1 (1 start, 8 data, 1 stop bit): 10 bit times per byte at
// the baud rate set by Init. Wires: RX and TX to the far end (a HostSerial), RTS to hold the
// far end back, and the interrupt request line (RXNE with RXNEIE, TXE with TXEIE).
// Registers: RDR with RXNE, TDR with TXE, and the transmit shift register behind TDR.
//
// Receive: when the line is free the far end's next byte goes on the wire and lands in RDR
// one byte-time later, raising RXNE. The far end starts a byte only while RDR is empty and RTS
// is not holding it back (hardware flow control on the host side of the wire), so piped input
// is never overrun: after RxHold(true) at most the byte already on the wire still arrives.
// A peer UART instead of a far end (a null modem) gets each byte as its stop bit ends.
// Transmit: a byte written to TDR moves to the shift register as soon as it is free (TXE rises
// again) and reaches the far end one byte-time after it started.
#include "sim/usart.h"

#include "sim/host_serial.h"

#include <cstdio>

namespace sim {
namespace {
constexpr Time kFlushEvery = 10 * kMillisecond; // real time: a person sees output at once
constexpr int kFirstInputMs = 100;
} // namespace

void Usart::Attach(const char *n, Irq i, HostSerial *f) {
    Wake();
    name = n;
    irq = i;
    far = f;
    rx_done.fire = RxDone;
    rx_done.ctx = this;
    tx_done.fire = TxDone;
    tx_done.ctx = this;
    ClockRegister(&rx_done);
    ClockRegister(&tx_done);
}

void Usart::Init(uint32_t baud) {
    Wake();
    if (baud < 300) baud = 300; // what the baud-rate register can hold at 100 MHz
    if (baud > 12500000) baud = 12500000;
    byte_time = (10ull * 1000000000ull + baud / 2) / baud;
    ue = true;
    rxneie = true;
    txeie = false;
    UpdateIrq();
    Poll();
}

uint8_t Usart::RxRead() {
    Wake();
    uint8_t c = rdr;
    rxne = false;
    UpdateIrq();
    Poll();
    return c;
}

void Usart::TxWrite(uint8_t c) {
    if (!ue) {
        if (!warned_disabled)
            std::fprintf(stderr, "ostrel: %s written before it was initialised: byte lost\n", name);
        warned_disabled = true;
        return;
    }
    if (!txe) { // the chip overwrites TDR: the byte waiting there is lost
        if (!warned_overwrite)
            std::fprintf(stderr, "ostrel: %s TDR written while full: byte lost\n", name);
        warned_overwrite = true;
        tdr = c;
        return;
    }
    tdr = c;
    txe = false;
    if (tx_shift < 0) LoadShifter();
    UpdateIrq();
}

void Usart::TxIrq(bool enable) {
    txeie = enable;
    UpdateIrq();
}

void Usart::RxHold(bool hold) {
    Wake();
    rts_hold = hold;
    if (!hold) Poll();
}

Time Usart::QuietUntil() const {
    if (!(ue && !rts_hold && !rxne && rx_shift < 0 && far)) return kNever;
    if (far->Available() || GetPacing() != Pacing::Fast) return 0;
    if (Now() < next_sample) return next_sample;
    // the host's input has ended and every byte of it is taken: nothing more to look for (a
    // system reset that gives bytes back wakes the clock)
    if (waited_first && far->InputEnded() && !far->Available()) return kNever;
    return 0;
}

void Usart::Sample() {
    if (!far->Available()) {
        // Fast mode: bytes the host has already sent wait only for the reader thread, so wait
        // for it; they then arrive at the same virtual times on every run. Looking costs a
        // system call, so the line is sampled at most once per byte-time.
        // The host program that feeds us may start after we do: give its first bytes a short
        // while, once, so they too arrive at the same time on every run.
        if (GetPacing() != Pacing::Fast || Now() < next_sample) return;
        next_sample = Now() + byte_time;
        bool first = !waited_first;
        waited_first = true;
        if (first ? !far->WaitForInputFor(kFirstInputMs)
                  : !far->MoreOnTheWay() || !far->WaitForInput())
            return;
    }
    uint8_t c;
    if (!far->Pop(&c)) return;
    waited_first = true;
    rx_shift = c;
    Schedule(&rx_done, Now() + byte_time);
}

void Usart::Reset() {
    Wake();
    // Bytes the firmware never read go back to the far end's queue (the one in RDR first);
    // bytes already handed to the transmitter still go out.
    Cancel(&rx_done);
    if (far) {
        if (rx_shift >= 0) far->PushFront((uint8_t)rx_shift);
        if (rxne) far->PushFront(rdr);
    }
    Cancel(&tx_done);
    if (far) {
        if (tx_shift >= 0) far->Put((uint8_t)tx_shift);
        if (!txe) far->Put(tdr);
    }
    ue = rxne = rxneie = txeie = rts_hold = false;
    txe = true;
    rx_shift = tx_shift = -1;
    UpdateIrq();
}

void Usart::Disable() {
    Wake();
    Cancel(&rx_done);
    Cancel(&tx_done);
    if (rx_shift >= 0 && far) far->PushFront((uint8_t)rx_shift); // the host's byte is not lost
    ue = rxne = rxneie = txeie = false;
    txe = true;
    rx_shift = tx_shift = -1;
    UpdateIrq();
}

// The receiver samples at its own rate: a sender more than about 4% off gives framing errors,
// and those bytes are dropped. A byte that arrives while RDR is still full is an overrun: RDR
// keeps the older byte and the new one is lost, as on the chip.
void Usart::LineIn(uint8_t c, Time peer_byte_time) {
    Wake();
    if (!ue) return;
    Time lo = byte_time - byte_time / 25, hi = byte_time + byte_time / 25;
    if (peer_byte_time < lo || peer_byte_time > hi) {
        framing_errors++;
        return;
    }
    if (rxne) {
        overruns++;
        return;
    }
    rdr = c;
    rxne = true;
    UpdateIrq();
}

void Usart::UpdateIrq() { NvicSetLevel(irq, (rxne && rxneie) || (txe && txeie)); }

void Usart::LoadShifter() {
    tx_shift = tdr;
    txe = true;
    Schedule(&tx_done, Now() + byte_time);
}

void Usart::RxDone(void *self) {
    Usart &u = *static_cast<Usart *>(self);
    u.rdr = (uint8_t)u.rx_shift;
    u.rx_shift = -1;
    u.rxne = true;
    u.UpdateIrq();
}

void Usart::TxDone(void *self) {
    Usart &u = *static_cast<Usart *>(self);
    if (u.peer) u.peer->LineIn((uint8_t)u.tx_shift, u.byte_time);
    else if (u.far) u.far->Put((uint8_t)u.tx_shift);
    u.tx_shift = -1;
    if (!u.txe) u.LoadShifter();
    u.UpdateIrq();
    if (u.far && GetPacing() == Pacing::RealTime &&
        (u.tx_shift < 0 || Now() - u.last_flush >= kFlushEvery)) {
        u.far->Flush();
        u.last_flush = Now();
    }
}

} // namespace sim
