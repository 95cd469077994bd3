// ds3231.cpp - a DS3231 real-time clock on an I2C bus, at address 0x68.
//
// Wires: `sda`, `scl` (open drain; the bus needs pull-ups). Bit-level I2C slave: START and STOP
// are SDA edges while SCL is high, bits are sampled on SCL's rising edge and the clock drives
// SDA (its ACK, or the bits it sends) while SCL is low. A write sets the register pointer and
// then writes registers with auto-increment; a read sends from the pointer until the master
// answers NACK. Registers 0-6 are seconds, minutes, hours, day of week, date, month (bit 7 the
// century) and year in BCD; they run on the virtual clock from `time` ("YYYY-MM-DD HH:MM:SS",
// the clock at power-up) and are latched at each START, as the real part's buffer is. The alarm,
// control and status registers (7-0x10) are kept; 0x11-0x12 read 25 °C.
#include "sim/part.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace sim {
namespace {

int64_t DaysFromCivil(int y, int m, int d) { // days since 1970-01-01, proleptic Gregorian
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}
void CivilFromDays(int64_t z, int *y, int *m, int *d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    *d = (int)(doy - (153 * mp + 2) / 5 + 1);
    *m = (int)(mp < 10 ? mp + 3 : mp - 9);
    *y = (int)(yoe + era * 400 + (*m <= 2));
}
int Bcd(int v) { return (v / 10) << 4 | (v % 10); }
int FromBcd(int b) { return (b >> 4) * 10 + (b & 15); }

class Ds3231 {
  public:
    Ds3231(int sda, int scl, int64_t seconds) : sda_(sda), scl_(scl), drv_(NewDriverId()), base_s_(seconds) {
        regs_[0x0E] = 0x1C;
        regs_[0x11] = 25;
        PinWatch(sda, [this](int, int level) { Sda(level); });
        PinWatch(scl, [this](int, int level) { Scl(level); });
        last_sda_ = PinLevel(sda);
        last_scl_ = PinLevel(scl);
    }

  private:
    enum class St { Idle, Addr, Reg, Write, Read };

    void Hold(bool low) {
        self_ = true;
        PinSetDrive(sda_, drv_, low ? Drive::Low : Drive::None);
        self_ = false;
    }
    void Sda(int level) {
        int was = last_sda_;
        last_sda_ = level;
        if (self_ || last_scl_ != 1) return;
        if (was == 1 && level == 0) Start();
        else if (was == 0 && level == 1) Stop();
    }
    void Start() {
        Latch();
        st_ = St::Addr;
        nbits_ = 0;
        byte_ = 0;
        ack_phase_ = false;
        Hold(false);
    }
    void Stop() {
        if (time_written_) Commit();
        st_ = St::Idle;
        Hold(false);
    }
    void Scl(int level) {
        int was = last_scl_;
        last_scl_ = level;
        if (st_ == St::Idle) return;
        if (was == 0 && level == 1) {
            if (last_rise_ && Now() - last_rise_ < 2500) PartWarnOnce("ds3231", scl_, "clock above 400 kHz");
            last_rise_ = Now();
            Rise();
        } else if (was == 1 && level == 0) {
            Fall();
        }
    }
    // Rising edge: the receiver samples SDA.
    void Rise() {
        int bit = PinLevel(sda_) > 0 ? 1 : 0;
        if (ack_phase_) {
            if (st_ == St::Read) master_nack_ = bit; // the master's answer to our byte
            return;
        }
        if (st_ == St::Read) return; // our own bit on the line
        byte_ = (uint8_t)(byte_ << 1 | bit);
        nbits_++;
    }
    // Falling edge: move on to the next bit, the ACK, or the next byte.
    void Fall() {
        if (ack_phase_) {
            ack_phase_ = false;
            Hold(false);
            nbits_ = 0;
            byte_ = 0;
            if (st_ == St::Read) {
                if (master_nack_) {
                    st_ = St::Idle; // wait for STOP or a repeated START
                    return;
                }
                SendBit();
            }
            return;
        }
        if (st_ == St::Read) {
            if (++sent_ < 8) {
                SendBit();
            } else {
                Hold(false); // release for the master's ACK
                ack_phase_ = true;
                master_nack_ = 1;
                sent_ = 0;
                ptr_ = (ptr_ + 1) % kRegs;
            }
            return;
        }
        if (nbits_ < 8) return;
        Received(byte_);
    }
    void Received(uint8_t b) {
        bool ack = true;
        switch (st_) {
        case St::Addr:
            if ((b >> 1) != 0x68) {
                st_ = St::Idle;
                return; // not us: no ACK
            }
            st_ = (b & 1) ? St::Read : St::Reg;
            master_nack_ = 0;
            break;
        case St::Reg: ptr_ = b % kRegs; st_ = St::Write; break;
        case St::Write:
            regs_[ptr_] = b;
            if (ptr_ <= 6) time_written_ = true;
            ptr_ = (ptr_ + 1) % kRegs;
            break;
        default: ack = false; break;
        }
        if (!ack) return;
        Hold(true);
        ack_phase_ = true;
        if (st_ == St::Read) {
            sent_ = -1; // the first data bit goes out when the ACK clock falls
            pending_read_ = true;
        }
    }
    void SendBit() {
        if (pending_read_) {
            pending_read_ = false;
            sent_ = 0;
        }
        Hold(((regs_[ptr_] >> (7 - sent_)) & 1) == 0);
    }
    int64_t NowSeconds() const { return base_s_ + (int64_t)((Now() - base_ns_) / (1000 * kMillisecond)); }
    void Latch() {
        int64_t s = NowSeconds();
        int64_t days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
        int rem = (int)(s - days * 86400);
        int y, m, d;
        CivilFromDays(days, &y, &m, &d);
        regs_[0] = (uint8_t)Bcd(rem % 60);
        regs_[1] = (uint8_t)Bcd(rem / 60 % 60);
        int h = rem / 3600;
        if (twelve_) regs_[2] = (uint8_t)(0x40 | (h >= 12 ? 0x20 : 0) | Bcd(h % 12 == 0 ? 12 : h % 12));
        else regs_[2] = (uint8_t)Bcd(h);
        regs_[3] = (uint8_t)((days + 4) % 7 + 1); // 1970-01-01 was a Thursday: day 5 counting Sunday as 1
        regs_[4] = (uint8_t)Bcd(d);
        regs_[5] = (uint8_t)((y >= 2100 ? 0x80 : 0) | Bcd(m));
        regs_[6] = (uint8_t)Bcd(y % 100);
    }
    void Commit() {
        time_written_ = false;
        int sec = FromBcd(regs_[0] & 0x7F), min = FromBcd(regs_[1] & 0x7F);
        int h;
        twelve_ = regs_[2] & 0x40;
        if (twelve_) h = FromBcd(regs_[2] & 0x1F) % 12 + ((regs_[2] & 0x20) ? 12 : 0);
        else h = FromBcd(regs_[2] & 0x3F);
        int d = FromBcd(regs_[4] & 0x3F), m = FromBcd(regs_[5] & 0x1F);
        int y = 2000 + FromBcd(regs_[6]) + ((regs_[5] & 0x80) ? 100 : 0);
        base_s_ = DaysFromCivil(y, m, d) * 86400 + h * 3600 + min * 60 + sec;
        base_ns_ = Now();
    }

    static constexpr int kRegs = 0x13;
    int sda_, scl_, drv_;
    int64_t base_s_;
    Time base_ns_ = 0, last_rise_ = 0;
    uint8_t regs_[kRegs] = {};
    St st_ = St::Idle;
    int last_sda_ = 1, last_scl_ = 1, nbits_ = 0, sent_ = 0, ptr_ = 0, master_nack_ = 1;
    uint8_t byte_ = 0;
    bool self_ = false, ack_phase_ = false, time_written_ = false, twelve_ = false, pending_read_ = false;
};

std::vector<std::unique_ptr<Ds3231>> g_parts;
} // namespace

void StartDs3231(const Json &dev) {
    std::string t = DeviceString(dev, "time", "2000-01-01 00:00:00");
    int y, mo, d, h, mi, s;
    if (std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6 || mo < 1 || mo > 12 ||
        d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || y < 2000 || y > 2199)
        DeviceFail(dev, "\"time\" must be \"YYYY-MM-DD HH:MM:SS\" (years 2000 to 2199)");
    int64_t secs = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    g_parts.push_back(std::make_unique<Ds3231>(DeviceInt(dev, "sda"), DeviceInt(dev, "scl"), secs));
}

} // namespace sim
