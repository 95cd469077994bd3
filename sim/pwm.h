// pwm.h - the PWM timers (TIM1 and TIM4), four compare outputs each.
#pragma once
#include "sim/clock.h"

namespace sim {
// Starts a timer channel (1 or 2) on its four output pins: period in ns, high time of each output
// in ns (negative: the output is not used and its pin is not driven).
void PwmStart(int ch, const int pins[4], Time period, const long long high[4]);
void PwmStop(int ch);
void PwmReset();
} // namespace sim
