// vcd.cpp - the waveform trace: changes recorded on the virtual clock, written at exit.
#include "sim/vcd.h"

#include "sim/clock.h"
#include "sim/dac.h"
#include "sim/gpio.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace sim {
namespace {
struct Change {
    Time t;
    uint16_t sig; // 1..144 pins, 145 and 146 the DAC channels
    uint16_t val; // a pin's character, or a 12-bit code
};
constexpr int kDac1 = kPinCount + 1;
std::FILE *g_file;
std::vector<Change> *g_changes;
bool g_used[kPinCount + 3];

// "p60", "d1": unambiguous, and readable in the file itself
std::string Id(int sig) { return sig >= kDac1 ? "d" + std::to_string(sig - kPinCount) : "p" + std::to_string(sig); }

std::string Name(int sig) { return sig >= kDac1 ? "dac" + std::to_string(sig - kPinCount) : "pin" + std::to_string(sig); }

void Value(std::FILE *f, int sig, uint16_t v) {
    if (sig >= kDac1) {
        std::fputc('b', f);
        for (int b = 11; b >= 0; b--) std::fputc('0' + ((v >> b) & 1), f);
        std::fprintf(f, " %s\n", Id(sig).c_str());
    } else {
        std::fprintf(f, "%c%s\n", (char)v, Id(sig).c_str());
    }
}
} // namespace

bool VcdOpen(const std::string &path, std::string *err) {
    g_file = std::fopen(path.c_str(), "w");
    if (!g_file) {
        *err = "cannot write the trace " + path;
        return false;
    }
    g_changes = new std::vector<Change>;
    DacListen([](int ch, uint32_t code) {
        g_used[kPinCount + ch] = true;
        g_changes->push_back({Now(), (uint16_t)(kPinCount + ch), (uint16_t)code});
    });
    std::atexit(VcdClose);
    return true;
}

void VcdPin(int pin, char value) {
    if (!g_changes) return;
    g_used[pin] = true;
    g_changes->push_back({Now(), (uint16_t)pin, (uint16_t)value});
}

void VcdClose() {
    if (!g_file) return;
    std::FILE *f = g_file;
    g_file = nullptr;
    std::fprintf(f, "$date virtual time $end\n$version ostrel $end\n$timescale 1 ns $end\n");
    std::fprintf(f, "$scope module board $end\n");
    for (int s = 1; s <= kPinCount + 2; s++)
        if (g_used[s])
            std::fprintf(f, "$var wire %d %s %s $end\n", s >= kDac1 ? 12 : 1, Id(s).c_str(), Name(s).c_str());
    std::fprintf(f, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (int s = 1; s <= kPinCount + 2; s++)
        if (g_used[s]) Value(f, s, s >= kDac1 ? 0 : 'z');
    std::fprintf(f, "$end\n");
    Time last = 0;
    for (const Change &c : *g_changes) {
        if (c.t != last) std::fprintf(f, "#%llu\n", (unsigned long long)c.t);
        last = c.t;
        Value(f, c.sig, c.val);
    }
    std::fclose(f);
}

} // namespace sim
