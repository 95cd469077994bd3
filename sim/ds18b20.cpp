// ds18b20.cpp - a DS18B20 digital thermometer on a 1-Wire bus.
//
// Wire: `pin` (the bus: open drain, a pull-up holds it high; the sensor only pulls low). The
// sensor times the host's low pulses from their falling edge: 480 µs or more is a reset, which
// it answers with a presence pulse (low from 30 to 150 µs after the release); under 15 µs is a
// 1 written or a read slot, 15 to 120 µs a 0 written. In a read slot it answers 0 by holding the
// line low until 30 µs after the falling edge. ROM commands 33 (read), 55 (match), CC (skip),
// F0 (search) and EC (alarm search); function commands 44 (convert, with the conversion time of
// the resolution; read slots answer 0 until it is done), 4E (write TH, TL, configuration),
// BE (read the scratchpad with its CRC8), 48 (copy to EEPROM), B8 (recall) and B4 (power
// supply: external, answers 1). The temperature register reads 85 °C until the first
// conversion. Fields: `celsius`, `rom` (16 hex digits, family code first; else made up from the
// pin, with family 0x28 and a valid CRC).
#include "sim/part.h"

#include <cmath>
#include <deque>
#include <memory>
#include <vector>

namespace sim {

uint8_t OneWireCrc8(const uint8_t *p, int n) {
    uint8_t crc = 0;
    while (n--) {
        uint8_t b = *p++;
        for (int i = 0; i < 8; i++) {
            bool mix = (crc ^ b) & 1;
            crc >>= 1;
            if (mix) crc ^= 0x8C;
            b >>= 1;
        }
    }
    return crc;
}

namespace {

class Ds18b20 {
  public:
    Ds18b20(int pin, double celsius, const uint8_t rom[8])
        : pin_(pin), drv_(NewDriverId()), celsius_(celsius), timer_([this] { Timed(); }) {
        for (int i = 0; i < 8; i++) rom_[i] = rom[i];
        PinWatch(pin, [this](int, int level) { Edge(level); });
    }

  private:
    enum class St { Idle, Rom, Match, Func, WriteScratch, Send, Search, Poll, Dropped };
    enum class Tm { None, PresenceOn, PresenceOff, SlotRelease };

    void Drive(bool low) {
        self_ = true;
        PinSetDrive(pin_, drv_, low ? Drive::Low : Drive::None);
        self_ = false;
    }
    void Edge(int level) {
        if (self_) return;
        if (level == 0) {
            if (low_) return;
            low_ = true;
            fall_ = Now();
            Slot();
            return;
        }
        if (!low_) return;
        low_ = false;
        double us = Us(fall_, Now());
        if (us >= 480) {
            Reset();
        } else if (us > 120) {
            PartWarnOnce("ds18b20", pin_, "low pulse of " + std::to_string((int)us) +
                                              " us is neither a time slot nor a reset");
        } else {
            Received(us < 15);
        }
    }
    // A falling edge opens a time slot: where it is our turn to talk, answer a 0 by holding on.
    void Slot() {
        reading_ = false;
        if (st_ == St::Search && search_bit_ % 3 == 2) return; // the host writes this one
        if (st_ == St::Send || st_ == St::Search || st_ == St::Poll) {
            reading_ = true;
            bool bit = NextOut();
            if (!bit) {
                Drive(true);
                tm_ = Tm::SlotRelease;
                timer_.At(fall_ + 30 * kMicrosecond);
            }
        }
    }
    bool NextOut() {
        if (st_ == St::Poll) return Now() >= ready_;
        if (st_ == St::Search) {
            int bit = search_bit_ / 3 < 64 ? (rom_[search_bit_ / 3 / 8] >> (search_bit_ / 3 % 8)) & 1 : 1;
            int phase = search_bit_ % 3;
            search_bit_++;
            return phase == 0 ? bit : !bit;
        }
        if (out_.empty()) return true;
        bool b = out_.front();
        out_.pop_front();
        if (out_.empty()) st_ = next_after_send_;
        return b;
    }
    void Received(bool bit) {
        if (reading_) return; // a read slot: the host was listening to us
        switch (st_) {
        case St::Search: {
            if (search_bit_ % 3 != 2) return; // our own two bits, read by the host
            int i = search_bit_ / 3;
            int mine = (rom_[i / 8] >> (i % 8)) & 1;
            search_bit_++;
            if (mine != (int)bit) st_ = St::Dropped;
            else if (i == 63) st_ = St::Func; // found: this sensor is selected
            return;
        }
        case St::Rom:
        case St::Match:
        case St::Func:
        case St::WriteScratch:
            in_ |= (uint32_t)bit << nbits_;
            if (++nbits_ == 8) {
                uint8_t byte = (uint8_t)in_;
                in_ = 0;
                nbits_ = 0;
                Byte(byte);
            }
            return;
        default:
            return;
        }
    }
    void Byte(uint8_t b) {
        if (st_ == St::Rom) {
            switch (b) {
            case 0x33: SendBytes(rom_, 8); st_ = St::Send; next_after_send_ = St::Func; return;
            case 0x55: st_ = St::Match; nmatch_ = 0; matched_ = true; return;
            case 0xCC: st_ = St::Func; return;
            case 0xF0: st_ = St::Search; search_bit_ = 0; return;
            case 0xEC:
                if (Alarm()) {
                    st_ = St::Search;
                    search_bit_ = 0;
                } else {
                    st_ = St::Dropped;
                }
                return;
            default: st_ = St::Dropped; return;
            }
        }
        if (st_ == St::Match) {
            matched_ = matched_ && b == rom_[nmatch_];
            if (++nmatch_ == 8) st_ = matched_ ? St::Func : St::Dropped;
            return;
        }
        if (st_ == St::WriteScratch) {
            scratch_[2 + nwrite_] = b;
            if (++nwrite_ == 3) {
                scratch_[4] = (uint8_t)((b & 0x60) | 0x1F);
                st_ = St::Dropped; // the host resets before its next command
            }
            return;
        }
        switch (b) { // function commands
        case 0x44:
            ready_ = Now() + (Time)(93.75 * (double)kMillisecond) * (1u << Resolution());
            StoreTemperature();
            st_ = St::Poll;
            return;
        case 0x4E: st_ = St::WriteScratch; nwrite_ = 0; return;
        case 0xBE: {
            scratch_[8] = OneWireCrc8(scratch_, 8);
            SendBytes(scratch_, 9);
            st_ = St::Send;
            next_after_send_ = St::Dropped;
            return;
        }
        case 0x48: for (int i = 0; i < 3; i++) eeprom_[i] = scratch_[2 + i]; st_ = St::Dropped; return;
        case 0xB8:
            for (int i = 0; i < 3; i++) scratch_[2 + i] = eeprom_[i];
            out_.assign(1, true);
            st_ = St::Send;
            next_after_send_ = St::Dropped;
            return;
        case 0xB4: out_.assign(1, true); st_ = St::Send; next_after_send_ = St::Dropped; return;
        default: st_ = St::Dropped; return;
        }
    }
    int Resolution() const { return (scratch_[4] >> 5) & 3; } // 0-3: 9 to 12 bits
    // The register holds the reading at the resolution set: lower bits read 0.
    void StoreTemperature() {
        int drop = 3 - Resolution();
        long raw = std::lround(celsius_ * 16.0 / (1 << drop)) * (1 << drop);
        scratch_[0] = (uint8_t)(raw & 0xFF);
        scratch_[1] = (uint8_t)((raw >> 8) & 0xFF);
    }
    bool Alarm() const {
        int t = (int16_t)(scratch_[1] << 8 | scratch_[0]) / 16;
        return t >= (int8_t)scratch_[2] || t <= (int8_t)scratch_[3];
    }
    void SendBytes(const uint8_t *p, int n) {
        out_.clear();
        for (int i = 0; i < n; i++)
            for (int j = 0; j < 8; j++) out_.push_back((p[i] >> j) & 1);
    }
    void Reset() {
        in_ = 0;
        nbits_ = 0;
        out_.clear();
        st_ = St::Rom;
        tm_ = Tm::PresenceOn;
        timer_.In(30 * kMicrosecond);
    }
    void Timed() {
        switch (tm_) {
        case Tm::PresenceOn:
            Drive(true);
            tm_ = Tm::PresenceOff;
            timer_.In(120 * kMicrosecond);
            return;
        case Tm::PresenceOff:
        case Tm::SlotRelease:
            tm_ = Tm::None;
            Drive(false);
            // the host may have released the line while we held it: the slot ends now
            if (PinLevel(pin_) != 0) low_ = false;
            return;
        default: return;
        }
    }

    int pin_, drv_;
    double celsius_;
    uint8_t rom_[8];
    uint8_t scratch_[9] = {0x50, 0x05, 0x4B, 0x46, 0x7F, 0xFF, 0x0C, 0x10, 0};
    uint8_t eeprom_[3] = {0x4B, 0x46, 0x7F};
    St st_ = St::Idle, next_after_send_ = St::Dropped;
    Tm tm_ = Tm::None;
    bool self_ = false, low_ = false, matched_ = false, reading_ = false;
    Time fall_ = 0, ready_ = 0;
    uint32_t in_ = 0;
    int nbits_ = 0, nmatch_ = 0, nwrite_ = 0, search_bit_ = 0;
    std::deque<bool> out_;
    PartTimer timer_;
};

std::vector<std::unique_ptr<Ds18b20>> g_parts;

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

void StartDs18b20(const Json &dev) {
    int pin = DeviceInt(dev, "pin");
    uint8_t rom[8] = {0x28, (uint8_t)pin, (uint8_t)(g_parts.size() + 1), 0x5A, 0x3C, 0x01, 0x00, 0};
    std::string text = DeviceString(dev, "rom", "");
    if (!text.empty()) {
        if (text.size() != 16) DeviceFail(dev, "\"rom\" must be 16 hex digits");
        for (int i = 0; i < 8; i++) {
            int hi = Hex(text[2 * i]), lo = Hex(text[2 * i + 1]);
            if (hi < 0 || lo < 0) DeviceFail(dev, "\"rom\" must be 16 hex digits");
            rom[i] = (uint8_t)(hi << 4 | lo);
        }
        if (rom[0] != 0x28 || OneWireCrc8(rom, 7) != rom[7])
            PartWarnOnce("ds18b20", pin, "rom " + text + " has no family 0x28 or a wrong CRC");
    } else {
        rom[7] = OneWireCrc8(rom, 7);
    }
    g_parts.push_back(std::make_unique<Ds18b20>(pin, DeviceNumber(dev, "celsius", 20.0), rom));
}

} // namespace sim
