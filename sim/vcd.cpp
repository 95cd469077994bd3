// vcd.cpp - the waveform trace: changes recorded on the virtual clock as they happen, the file
// assembled at exit.
#include "sim/vcd.h"

#include "sim/clock.h"
#include "sim/dac.h"
#include "sim/gpio.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace sim {
namespace {
constexpr int kDac1 = kPinCount + 1;
std::FILE *g_file; // the trace
std::FILE *g_body; // the value changes so far; the header, which names only the signals that
                   // changed, can be written only at the end
Time g_last = 0;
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

void Record(int sig, uint16_t v) {
    if (Now() != g_last) std::fprintf(g_body, "#%llu\n", (unsigned long long)Now());
    g_last = Now();
    g_used[sig] = true;
    Value(g_body, sig, v);
}
} // namespace

bool VcdOpen(const std::string &path, std::string *err) {
    g_file = std::fopen(path.c_str(), "w");
    g_body = g_file ? std::tmpfile() : nullptr;
    if (!g_file || !g_body) {
        *err = "cannot write the trace " + path;
        return false;
    }
    DacListen([](int ch, uint32_t code) {
        if (g_body) Record(kPinCount + ch, (uint16_t)code);
    });
    std::atexit(VcdClose);
    return true;
}

void VcdPin(int pin, char value) {
    if (g_body) Record(pin, (uint16_t)value);
}

void VcdClose() {
    if (!g_file) return;
    std::FILE *f = g_file, *body = g_body;
    g_file = g_body = nullptr;
    std::fprintf(f, "$date virtual time $end\n$version ostrel $end\n$timescale 1 ns $end\n");
    std::fprintf(f, "$scope module board $end\n");
    for (int s = 1; s <= kPinCount + 2; s++)
        if (g_used[s])
            std::fprintf(f, "$var wire %d %s %s $end\n", s >= kDac1 ? 12 : 1, Id(s).c_str(), Name(s).c_str());
    std::fprintf(f, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (int s = 1; s <= kPinCount + 2; s++)
        if (g_used[s]) Value(f, s, s >= kDac1 ? 0 : 'z');
    std::fprintf(f, "$end\n");
    std::rewind(body);
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, body)) > 0;) std::fwrite(buf, 1, n, f);
    std::fclose(body);
    std::fclose(f);
}

} // namespace sim
