// systick.h - the Cortex-M7 system tick.
#pragma once

namespace sim {
void SysTickStart(); // first tick 1 ms from now, then every millisecond
} // namespace sim
