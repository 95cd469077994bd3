// parts.cpp - the device models on the pins, built from board.json at power-up.
#include "sim/part.h"

#include <cstdio>
#include <set>

namespace sim {

void PartWarnOnce(const std::string &part, int pin, const std::string &what) {
    static std::set<std::string> said;
    std::string key = part + "/" + std::to_string(pin) + "/" + what;
    if (!said.insert(key).second) return;
    std::fprintf(stderr, "ostrel: %s on pin %d: %s\n", part.c_str(), pin, what.c_str());
}

void StartPinParts() {
    static bool started;
    if (started) return; // the parts stay powered across a system reset of the chip
    started = true;
    struct Kind {
        const char *name;
        void (*start)(const Json &);
    };
    static const Kind kinds[] = {
        {"dht22", StartDht22},       {"hcsr04", StartHcsr04},         {"ds18b20", StartDs18b20},
        {"ds3231", StartDs3231},     {"hd44780", StartHd44780},       {"ir_remote", StartIrRemote},
        {"ir_receiver", StartIrReceiver}, {"keypad", StartKeypad}, {"xpt2046", StartXpt2046},
    };
    for (const Kind &k : kinds)
        for (const Json *dev : BoardDevices(k.name)) k.start(*dev);
}

} // namespace sim
