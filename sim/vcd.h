// vcd.h - the waveform trace (Value Change Dump, timescale 1 ns): every pin that changes as
// pinN (0, 1, x, z) and the DAC codes as dac1 and dac2. Changes go to a temporary file until the
// program ends, when the trace is written with exactly the signals that changed.
#pragma once
#include <cstdint>
#include <string>

namespace sim {
bool VcdOpen(const std::string &path, std::string *err);
void VcdPin(int pin, char value); // at Now()
void VcdClose();                  // writes the file; also run at exit
} // namespace sim
