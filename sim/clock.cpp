// clock.cpp - the virtual clock: event queue, dispatch points and pacing against the wall clock.
//
// Time moves only here. Devices schedule events (a byte done on the wire, the next tick); the
// firmware's board calls are the dispatch points that fire the due events and then run the
// interrupt handlers, all on the firmware's thread. Real time: virtual time follows the wall
// clock and never runs ahead of it (busy work catches up at each dispatch point, waits sleep).
// Fast: only charges and waits move time, idle time jumps to the next event; runs repeat exactly.
#include "sim/clock.h"

#include "sim/nvic.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sim {

namespace clock_state {
Time now_ns;
Time next_due = kNever;
Pacing pacing = Pacing::Fast;
Time quiet_until;
} // namespace clock_state

namespace {

using namespace clock_state;
using WallClock = std::chrono::steady_clock;

constexpr int kMaxEvents = 128; // the chip's timers and every device model on the pins
constexpr int kMaxHooks = 8;
// How far busy work may run ahead of the wall clock before it sleeps: sleeping for every
// microsecond charged would cost more than the statements themselves.
constexpr Time kMaxLead = kMillisecond;

Event *events[kMaxEvents];
int nevents;
const WallClock::time_point wall_origin = WallClock::now();
void (*poll_hooks[kMaxHooks])();
Time (*poll_quiet[kMaxHooks])();
int npoll;
void (*idle_hooks[kMaxHooks])();
int nidle;

std::mutex wake_mu;
std::condition_variable wake_cv;
bool woken; // host input arrived since the last sleep

void Recompute() {
    Time t = kNever;
    for (int i = 0; i < nevents; ++i)
        if (events[i]->when < t) t = events[i]->when;
    next_due = t;
    if (quiet_until > t) quiet_until = t;
}

// Until when a dispatch point in fast pacing has nothing to do but move the clock.
Time QuietUntil() {
    if (pacing != Pacing::Fast || NvicAnyReady()) return 0;
    Time q = next_due;
    for (int i = 0; i < npoll; ++i) {
        Time h = poll_quiet[i] ? poll_quiet[i]() : 0;
        if (h < q) q = h;
    }
    return q;
}

void RunPollHooks();

// Fires every event due at or before t in time order, with interrupts dispatched after each
// one at that event's time, then leaves the clock at t.
void FireDue(Time t) {
    while (next_due <= t) {
        Event *e = nullptr;
        for (int i = 0; i < nevents; ++i)
            if (events[i]->when == next_due) {
                e = events[i];
                break;
            }
        now_ns = e->when;
        e->when = kNever;
        Recompute();
        e->fire(e->ctx);
        // In real time a catch-up after the host descheduled us can span many events; the
        // devices must see each of them, so that input already waiting keeps arriving at the
        // line rate instead of all at the end (an escape sequence would time out otherwise).
        if (pacing == Pacing::RealTime) RunPollHooks();
        NvicDispatch();
    }
    if (t > now_ns) now_ns = t;
}

void RunPollHooks() {
    for (int i = 0; i < npoll; ++i) poll_hooks[i]();
}

// Sleeps until the wall clock reaches t. With wake_on_host, host input ends the sleep early;
// returns true then.
bool SleepUntilWall(Time t, bool wake_on_host) {
    if (t <= WallNow()) return false;
    for (int i = 0; i < nidle; ++i) idle_hooks[i]();
    auto deadline = wall_origin + std::chrono::nanoseconds(t);
    std::unique_lock<std::mutex> lk(wake_mu);
    if (!wake_on_host) {
        lk.unlock();
        std::this_thread::sleep_until(deadline);
        return false;
    }
    wake_cv.wait_until(lk, deadline, [] { return woken; });
    bool r = woken;
    woken = false;
    return r;
}

} // namespace

void ClockRegister(Event *e) {
    for (int i = 0; i < nevents; ++i)
        if (events[i] == e) return;
    if (nevents < kMaxEvents) events[nevents++] = e;
}

void Schedule(Event *e, Time when) {
    e->when = when < now_ns ? now_ns : when;
    Recompute(); // the event may have moved later
}

void Cancel(Event *e) {
    e->when = kNever;
    Recompute();
}

void SetPacing(Pacing p) {
    pacing = p;
    Wake();
}

Time WallNow() {
    return (Time)std::chrono::duration_cast<std::chrono::nanoseconds>(WallClock::now() -
                                                                      wall_origin)
        .count();
}

void AddPollHook(void (*hook)(), Time (*quiet)()) {
    if (npoll < kMaxHooks) {
        poll_hooks[npoll] = hook;
        poll_quiet[npoll++] = quiet;
    }
    Wake();
}
void AddIdleHook(void (*hook)()) {
    if (nidle < kMaxHooks) idle_hooks[nidle++] = hook;
}

void StepWork(Time charge) {
    Time t = now_ns + charge;
    if (pacing == Pacing::Fast) { // the common case, on its own short path
        if (next_due <= t) FireDue(t);
        else now_ns = t;
        RunPollHooks();
        NvicDispatch();
        quiet_until = QuietUntil();
        return;
    }
    quiet_until = 0;
    Time wall = 0;
    if (pacing == Pacing::RealTime) {
        wall = WallNow();
        if (t < wall) t = wall; // the firmware was busy: catch up with the wall clock
    }
    if (next_due <= t) FireDue(t);
    else now_ns = t; // what FireDue does when nothing falls due, without the call
    RunPollHooks();
    NvicDispatch();
    if (pacing == Pacing::RealTime && now_ns > wall + kMaxLead) SleepUntilWall(now_ns, false);
}

void WaitUntil(Time t) {
    while (now_ns < t) {
        Time e = next_due < t ? next_due : t;
        if (pacing == Pacing::RealTime) SleepUntilWall(e, false);
        FireDue(e);
        RunPollHooks();
        NvicDispatch();
    }
}

bool WaitForInterrupt() {
    uint64_t before = NvicDispatchCount();
    RunPollHooks();
    NvicDispatch();
    while (NvicDispatchCount() == before) {
        Time e = next_due;
        if (pacing == Pacing::RealTime) {
            // Sleep to the next event; host input ends the sleep early so its byte can start.
            if (e == kNever) e = WallNow() + 100 * kMillisecond;
            SleepUntilWall(e, true);
            Time wall = WallNow();
            FireDue(e < wall ? e : wall);
        } else {
            if (e == kNever) return false; // nothing will ever happen
            FireDue(e);
        }
        RunPollHooks();
        NvicDispatch();
        if (NvicInHandler()) break; // a handler's WFI: nothing can be dispatched, one step is all
    }
    return NvicDispatchCount() != before;
}

void WakeFromHost() {
    {
        std::lock_guard<std::mutex> lk(wake_mu);
        woken = true;
    }
    wake_cv.notify_one();
}

} // namespace sim
