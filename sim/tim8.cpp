// tim8.cpp - TIM8 as the audio sample clock: an up-counter on the 200 MHz timer clock whose
// update event (every `counts` ticks: prescaler and auto-reload together) sets the update flag.
// Wire out: the update flag is the level of the TIM8_UP_TIM13 request line, held until the
// handler clears it. The DAC's outputs follow the updates (see dac_wav.cpp).
#include "sim/tim8.h"

#include "sim/clock.h"
#include "sim/nvic.h"

#include <vector>

namespace sim {
namespace {
Event update;
bool running;
uint32_t period_counts;
Time start_time;
uint64_t updates; // since the start; the next one falls at start + (updates + 1) * period
std::vector<std::function<void(Tim8Edge)>> listeners;

// Exact in the long run: each update's time is computed from the start, not by adding a
// rounded period.
Time UpdateTime(uint64_t n) { return start_time + n * period_counts * 1000000000ull / kTim8ClockHz; }

void Tell(Tim8Edge e) {
    for (auto &l : listeners) l(e);
}

void Fire(void *) {
    ++updates;
    Tell(Tim8Edge::Update);
    NvicSetLevel(IRQ_TIM8, true);
    Schedule(&update, UpdateTime(updates + 1));
}
} // namespace

void Tim8Start(uint32_t counts) {
    if (running) Tim8Stop();
    update.fire = Fire;
    ClockRegister(&update);
    period_counts = counts ? counts : 1;
    start_time = Now();
    updates = 0;
    running = true;
    Tell(Tim8Edge::Start);
    Schedule(&update, UpdateTime(1));
}

void Tim8Stop() {
    if (!running) return;
    running = false;
    Cancel(&update);
    NvicSetLevel(IRQ_TIM8, false);
    Tell(Tim8Edge::Stop);
}

void Tim8Ack() { NvicSetLevel(IRQ_TIM8, false); }
bool Tim8Running() { return running; }
uint32_t Tim8Counts() { return period_counts; }
void Tim8Listen(std::function<void(Tim8Edge)> fn) { listeners.push_back(std::move(fn)); }
void Tim8Reset() { Tim8Stop(); }

} // namespace sim
