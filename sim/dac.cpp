// dac.cpp - the DAC's output registers.
#include "sim/dac.h"

#include <vector>

namespace sim {
namespace {
// Indexed by channel number 1 or 2, so slot 0 stays unused.
bool g_on[3];
uint32_t g_code[3];
std::vector<std::function<void(int, uint32_t)>> g_listeners;
bool Valid(int ch) { return ch == 1 || ch == 2; }
} // namespace

void DacEnable(int ch, bool on) {
    if (Valid(ch)) g_on[ch] = on;
}
bool DacEnabled(int ch) { return Valid(ch) && g_on[ch]; }
void DacWrite(int ch, uint32_t code) {
    if (!Valid(ch)) return;
    // Wraps rather than clamps: 0x1000 becomes 0.
    g_code[ch] = code & 0xFFF;
    // Runs even when the channel is disabled or the code is unchanged.
    for (auto &l : g_listeners) l(ch, g_code[ch]);
}
uint32_t DacCode(int ch) { return Valid(ch) ? g_code[ch] : 0; }
void DacListen(std::function<void(int, uint32_t)> fn) { g_listeners.push_back(std::move(fn)); }
// Listeners stay registered and are not told that the codes dropped to 0.
void DacReset() {
    g_on[1] = g_on[2] = false;
    g_code[1] = g_code[2] = 0;
}

} // namespace sim
