// tim8.h - TIM8, the advanced timer used as the audio sample clock.
#pragma once
#include <cstdint>
#include <functional>

namespace sim {

void Tim8Start(uint32_t counts); // update every `counts` ticks of the 200 MHz timer clock
void Tim8Stop();
void Tim8Ack();                  // clear the update flag (the interrupt request)
bool Tim8Running();
uint32_t Tim8Counts();
constexpr uint32_t kTim8ClockHz = 200000000;
// Listeners hear the clock start, each update (before the handler runs) and the stop.
enum class Tim8Edge { Start, Update, Stop };
void Tim8Listen(std::function<void(Tim8Edge)> fn);
void Tim8Reset();

} // namespace sim
