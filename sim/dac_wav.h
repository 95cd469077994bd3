// dac_wav.h - the WAV capture of the two DAC channels at the audio sample clock.
#pragma once
#include <string>

namespace sim {
void DacWavCapture(const std::string &prefix); // PREFIX-1.wav, PREFIX-2.wav, ...
void DacWavClose();                            // finish the file being written (at exit)
} // namespace sim
