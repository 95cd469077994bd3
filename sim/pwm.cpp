// pwm.cpp - the PWM timers: TIM1 (channel 1) and TIM4 (channel 2) in edge-aligned PWM mode.
// Wires: four compare outputs per timer, on the pins the firmware gives (alternate function).
// Each period every used output goes high at the update event and low when the counter reaches
// its compare value; a high time of 0 stays low, one of the whole period stays high.
#include "sim/pwm.h"

#include "sim/gpio.h"

namespace sim {
namespace {
struct Timer {
    Event ev;
    bool on = false;
    int pins[4] = {};
    int driver[4] = {};
    Time period = 0, start = 0;
    long long high[4] = {-1, -1, -1, -1};
};
Timer g_tim[2];

void Set(Timer &t, int i, bool level) {
    PinSetDrive(t.pins[i], t.driver[i], level ? Drive::High : Drive::Low);
}

// At each event: the outputs whose edge falls now change, then the next edge is scheduled.
void Fire(void *ctx) {
    Timer &t = *static_cast<Timer *>(ctx);
    if (!t.on) return;
    Time phase = (Now() - t.start) % t.period;
    Time next = t.period; // the next update event
    for (int i = 0; i < 4; i++) {
        if (t.high[i] < 0) continue;
        Time h = (Time)t.high[i];
        if (phase == 0) Set(t, i, h > 0);
        if (phase == h && h < t.period) Set(t, i, false);
        if (h > phase && h < next) next = h;
    }
    Schedule(&t.ev, Now() - phase + next);
}
} // namespace

void PwmStart(int ch, const int pins[4], Time period, const long long high[4]) {
    if (ch < 1 || ch > 2 || period == 0) return;
    Timer &t = g_tim[ch - 1];
    if (!t.ev.fire) {
        t.ev.fire = Fire;
        t.ev.ctx = &t;
        ClockRegister(&t.ev);
        for (int &d : t.driver) d = NewDriverId();
    }
    for (int i = 0; i < 4; i++) {
        if (t.on && t.high[i] >= 0 && (high[i] < 0 || pins[i] != t.pins[i]))
            PinSetDrive(t.pins[i], t.driver[i], Drive::None);
        t.pins[i] = pins[i];
        t.high[i] = high[i] > (long long)period ? (long long)period : high[i];
    }
    t.on = true;
    t.period = period;
    t.start = Now();
    Fire(&t);
}

void PwmStop(int ch) {
    if (ch < 1 || ch > 2) return;
    Timer &t = g_tim[ch - 1];
    if (!t.on) return;
    t.on = false;
    Cancel(&t.ev);
    for (int i = 0; i < 4; i++)
        if (t.high[i] >= 0) PinSetDrive(t.pins[i], t.driver[i], Drive::None);
}

void PwmReset() {
    PwmStop(1);
    PwmStop(2);
}

} // namespace sim
