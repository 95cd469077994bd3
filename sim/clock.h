// clock.h - the virtual clock: the one source of time on the simulated board.
#pragma once
#include <cstdint>

namespace sim {

using Time = uint64_t; // nanoseconds since the board was powered
constexpr Time kNever = UINT64_MAX;
constexpr Time kMicrosecond = 1000;
constexpr Time kMillisecond = 1000000;

enum class Pacing {
    RealTime, // virtual time never runs ahead of the wall clock; waits sleep
    Fast,     // idle time jumps straight to the next event; time moves only by charges and waits
};

// A timed happening of a device: a byte finishing on the wire, the next tick. Devices own their
// events and register them once; equal times fire in registration order (runs stay repeatable).
struct Event {
    Time when = kNever;
    void (*fire)(void *ctx) = nullptr;
    void *ctx = nullptr;
};

void ClockRegister(Event *e);
void Schedule(Event *e, Time when);
void Cancel(Event *e);

// The clock's state, read inline: the dispatch point between two statements asks for it every
// time. Changed only by the functions here.
namespace clock_state {
extern Time now_ns;
extern Time next_due; // earliest event, kept up to date on every change
extern Pacing pacing;
// Fast pacing: before this time a dispatch point has nothing to do but move the clock (no
// event due, no poll hook with anything to look at, no interrupt requested). Lowered by
// Wake() and by every change to the events.
extern Time quiet_until;
} // namespace clock_state

// Something a poll hook or the interrupt controller acts on has changed: the next dispatch
// point does its whole work. Parts call it wherever their hooks' answers may change.
inline void Wake() { clock_state::quiet_until = 0; }

inline Time Now() { return clock_state::now_ns; }
inline Time NextEventTime() { return clock_state::next_due; }
void SetPacing(Pacing p);
inline Pacing GetPacing() { return clock_state::pacing; }
Time WallNow(); // wall-clock nanoseconds since the clock started, on the same scale as Now()

// Called at every dispatch point, after the due events: devices sample host-side inputs here.
// `quiet`, when given, tells until when the hook would do nothing (0: it has work now, kNever:
// not until its part calls Wake); a hook without one makes every dispatch point call it.
void AddPollHook(void (*hook)(), Time (*quiet)() = nullptr);
// Called before the simulation sleeps on the wall clock (an idle point: flush host output).
void AddIdleHook(void (*hook)());

// The dispatch points. Each fires the events that fall due and then dispatches interrupts
// (unless called from inside a handler).
void StepWork(Time charge);
// busy work costing `charge`; in real time also catches up. While quiet, one test.
inline void Step(Time charge) {
    Time t = clock_state::now_ns + charge;
    if (t < clock_state::quiet_until) {
        clock_state::now_ns = t;
        return;
    }
    StepWork(charge);
}
void WaitUntil(Time t);  // busy-wait until virtual time t
bool WaitForInterrupt(); // WFI: until at least one handler ran; true if one did
// Wakes the simulation from a real-time sleep (host input arrived). Any thread.
void WakeFromHost();

} // namespace sim
