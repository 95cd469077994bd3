// dac.h - the chip's two 12-bit DAC channels (pins 29 and 30 on the package are PA4 and PA5).
// Listeners (the waveform trace, the WAV capture) hear every code written, at Now().
#pragma once
#include <cstdint>
#include <functional>

namespace sim {

void DacEnable(int ch, bool on);
bool DacEnabled(int ch);
void DacWrite(int ch, uint32_t code);
uint32_t DacCode(int ch);
void DacListen(std::function<void(int ch, uint32_t code)> fn);
void DacReset();

} // namespace sim
