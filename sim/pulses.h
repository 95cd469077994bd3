// pulses.h - a pulse source (a signal generator): board.json part `pulses`.
#pragma once
#include "sim/board_config.h"

namespace sim {
void PulsesAttach(const Json &dev, int pin);
} // namespace sim
