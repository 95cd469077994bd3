// dht22.cpp - a DHT22 temperature and humidity sensor on one open-drain data line.
//
// Wire: `pin` (data; needs a pull-up, the sensor only ever pulls low). The host starts a
// reading by holding the line low for at least 800 µs and releasing it; 30 µs later the sensor
// answers 80 µs low and 80 µs high, then sends 40 bits, each 50 µs low followed by 26 µs (0) or
// 70 µs (1) high: humidity × 10 (16 bits), temperature × 10 (15 bits and a sign bit), and the
// low byte of the sum of those four bytes. A start pulse shorter than 800 µs is not answered.
#include "sim/part.h"

#include <cmath>
#include <memory>
#include <vector>

namespace sim {
namespace {

class Dht22 {
  public:
    Dht22(int pin, double celsius, double humidity)
        : pin_(pin), drv_(NewDriverId()), timer_([this] { Next(); }) {
        int h = (int)std::lround(humidity * 10);
        int t = (int)std::lround(std::fabs(celsius) * 10);
        uint8_t b[5] = {(uint8_t)(h >> 8), (uint8_t)h, (uint8_t)((t >> 8) | (celsius < 0 ? 0x80 : 0)),
                        (uint8_t)t, 0};
        b[4] = (uint8_t)(b[0] + b[1] + b[2] + b[3]);
        for (int i = 0; i < 5; i++) bits_ = bits_ << 8 | b[i];
        PinWatch(pin, [this](int, int level) { Edge(level); });
    }

  private:
    void Edge(int level) {
        if (step_ >= 0) return; // our own answer in progress
        if (level == 0) {
            fall_ = Now();
            low_ = true;
        } else if (low_) {
            low_ = false;
            double us = Us(fall_, Now());
            if (us < 800) {
                if (us > 100) PartWarnOnce("dht22", pin_, "start pulse shorter than 800 us: no answer");
                return;
            }
            step_ = 0;
            timer_.In(30 * kMicrosecond);
        }
    }
    // The answer as a list of phases: even steps drive low, odd steps release.
    void Next() {
        static constexpr int kAnswer = 2; // 80 µs low, 80 µs high
        int s = step_++;
        Time d;
        if (s < kAnswer) {
            d = 80 * kMicrosecond;
        } else if (s < kAnswer + 80) {
            int bit = (s - kAnswer) / 2;
            bool one = (bits_ >> (39 - bit)) & 1;
            d = ((s - kAnswer) % 2 == 0) ? 50 * kMicrosecond : (one ? 70 : 26) * kMicrosecond;
        } else if (s == kAnswer + 80) {
            d = 50 * kMicrosecond; // the closing low
        } else {
            PinSetDrive(pin_, drv_, Drive::None);
            step_ = -1;
            return;
        }
        PinSetDrive(pin_, drv_, s % 2 == 0 ? Drive::Low : Drive::None);
        timer_.In(d);
    }

    int pin_, drv_;
    uint64_t bits_ = 0;
    int step_ = -1;
    bool low_ = false;
    Time fall_ = 0;
    PartTimer timer_;
};

std::vector<std::unique_ptr<Dht22>> g_parts;
} // namespace

void StartDht22(const Json &dev) {
    g_parts.push_back(std::make_unique<Dht22>(DeviceInt(dev, "pin"), DeviceNumber(dev, "celsius", 20.0),
                                              DeviceNumber(dev, "humidity", 50.0)));
}

} // namespace sim
