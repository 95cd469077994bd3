// board_devices.cpp - the host build of edge capture: a watcher on the simulated pin queues the
// TIM2 count at each edge, as an input-capture channel with a DMA queue would.
#include "board/board.h"
#include "sim/gpio.h"
#include "sim/tim2.h"

#include <array>

namespace {
struct Capture {
    bool on = false, watched = false;
    std::array<std::pair<uint32_t, int>, 512> q;
    unsigned head = 0, tail = 0; // overflow drops the newest edge
};
Capture g_cap[sim::kPinCount + 1];
} // namespace

void board_pin_capture(int pin, bool on) {
    if (!sim::PinExists(pin)) return;
    Capture &c = g_cap[pin];
    c.on = on;
    c.head = c.tail = 0;
    if (on && !c.watched) {
        c.watched = true;
        sim::PinWatch(pin, [pin](int, int level) {
            Capture &k = g_cap[pin];
            if (!k.on || k.head - k.tail >= k.q.size()) return;
            k.q[k.head++ % k.q.size()] = {sim::Tim2Read(), level > 0 ? 1 : 0};
        });
    }
}

bool board_pin_captured(int pin, uint32_t *stamp, int *level) {
    if (!sim::PinExists(pin)) return false;
    Capture &c = g_cap[pin];
    if (c.tail == c.head) return false;
    auto e = c.q[c.tail++ % c.q.size()];
    *stamp = e.first;
    *level = e.second;
    return true;
}
