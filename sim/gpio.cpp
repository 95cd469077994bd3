// gpio.cpp - pins grouped into nets, levels resolved from their drivers.
#include "sim/gpio.h"

#include "sim/board_config.h"
#include "sim/pulses.h"
#include "sim/vcd.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <utility>

namespace sim {
namespace {
// Pins that share one level. Nets live in a fixed array and a pin finds its net by index, so
// joining nets moves pin indices and driver entries, not objects.
struct Net {
    // The pin is part of the key, so one driver id can drive several pins of a net independently.
    // A released driver has no entry at all.
    std::map<std::pair<int, int>, Drive> drivers; // (pin, driver id)
    std::vector<int> pins;
    int level = 0;
    bool driven = false;
    bool has_volts = false;
    double volts = 0;
    bool conflict_logged = false;
};
struct Pin {
    int net;
    uint32_t rising = 0;
    std::vector<std::function<void(int, int)>> watchers;
};
// Built on first use: device models may drive pins from their own static constructors.
struct State {
    std::array<Pin, kPinCount + 1> pins;
    std::array<Net, kPinCount + 1> nets;
    // Net i starts out holding just pin i. Slot 0 exists only so that pin numbers index directly;
    // PinExists rejects 0.
    State() {
        for (int i = 0; i <= kPinCount; i++) {
            pins[i].net = i;
            nets[i].pins = {i};
        }
    }
};
State &S() {
    static State *s = new State; // never destroyed: exit handlers may still read pins
    return *s;
}
#define g_pins (S().pins)
#define g_nets (S().nets)
int g_next_driver = 1; // 0 is the chip's own output stage

Net &NetOf(int pin) { return g_nets[g_pins[pin].net]; }

// A floating net traces as z although its level still holds the last value, so the trace can
// change when the level does not.
char TraceValue(const Net &n) {
    if (!n.driven) return 'z';
    return n.level < 0 ? 'x' : (char)('0' + n.level);
}

std::string PinList(const Net &n) {
    std::string s;
    for (int p : n.pins) s += (s.empty() ? "" : ", ") + std::to_string(p);
    return s;
}

std::vector<std::pair<int, int>> g_switches; // closed switches between two pins

// The nets that closed switches join to net `id` (itself first).
std::vector<int> Group(int id) {
    std::vector<int> group{id};
    // The list grows while it is walked, so chains of switches are followed: with 1-2 and 2-3
    // closed, Group(1) gives 1, 2, 3. The find keeps loops of switches from running forever.
    for (size_t i = 0; i < group.size(); i++)
        for (auto [a, b] : g_switches)
            for (int k = 0; k < 2; k++) {
                int from = g_pins[k ? b : a].net, to = g_pins[k ? a : b].net;
                if (from == group[i] && std::find(group.begin(), group.end(), to) == group.end())
                    group.push_back(to);
            }
    return group;
}

// Re-decides a net's level after its drivers changed and tells everyone who listens. Nets that
// closed switches join are decided together.
void Update(Net &first) {
    // The net's id is its offset in the array, so `first` must be a reference into g_nets, never a
    // copy.
    std::vector<int> group = Group((int)(&first - &g_nets[0]));
    bool hi = false, lo = false, whi = false, wlo = false;
    for (int id : group) {
        const Net &n = g_nets[id];
        for (auto &[key, d] : n.drivers) {
            hi |= d == Drive::High;
            lo |= d == Drive::Low;
            whi |= d == Drive::WeakHigh;
            wlo |= d == Drive::WeakLow;
        }
        // An analog source counts as a strong driver, split at half of 3.3 V: 1.65 reads high,
        // 1.64 low.
        if (n.has_volts) (n.volts >= 1.65 ? hi : lo) = true;
    }
    // With nothing to decide the level, the whole group takes the last level of `first`, so which
    // net is passed in matters.
    int nl = first.level;
    if (hi && lo) {
        nl = -1;
        if (!first.conflict_logged) {
            first.conflict_logged = true;
            std::fprintf(stderr, "ostrel: pin%s %s: two outputs drive against each other, the "
                                 "level is unknown\n",
                         first.pins.size() > 1 ? "s" : "", PinList(first).c_str());
        }
    } else if (hi || lo) {
        nl = hi ? 1 : 0;
    } else if (whi != wlo) {
        nl = whi ? 1 : 0;
    } // else floating (or two pulls against each other): keeps its last level
    for (int id : group) {
        Net &n = g_nets[id];
        // Taken before driven and level change, since both decide the trace character.
        char before = TraceValue(n);
        n.driven = hi || lo || whi || wlo;
        int old = n.level;
        n.level = nl;
        if (TraceValue(n) != before)
            for (int p : n.pins) VcdPin(p, TraceValue(n));
        // A net that only became driven or floating is traced above, but its watchers hear
        // nothing.
        if (nl == old) continue;
        for (int p : n.pins) {
            // A change from unknown (-1) to 1 is not counted as a rising edge.
            if (old == 0 && nl == 1) g_pins[p].rising++;
            for (auto &w : g_pins[p].watchers) w(p, nl);
        }
    }
}
} // namespace

bool PinExists(int pin) { return pin >= 1 && pin <= kPinCount; }
int NewDriverId() { return g_next_driver++; }

int PinLevel(int pin) { return PinExists(pin) ? NetOf(pin).level : 0; }
bool PinDriven(int pin) { return PinExists(pin) && NetOf(pin).driven; }
bool PinWired(int pin) {
    if (!PinExists(pin)) return false;
    size_t n = 0;
    // Counts pins over all joined nets: two lone pins with a closed switch between them give 1 + 1
    // = 2, so both are wired.
    for (int id : Group(g_pins[pin].net)) n += g_nets[id].pins.size();
    return n > 1;
}

void PinSetDrive(int pin, int driver, Drive d) {
    if (!PinExists(pin)) return;
    Net &n = NetOf(pin);
    auto key = std::make_pair(pin, driver);
    auto it = n.drivers.find(key);
    if (d == Drive::None) {
        if (it == n.drivers.end()) return;
        n.drivers.erase(it);
    } else {
        // Repeating the present drive stops here, so it causes no update.
        if (it != n.drivers.end() && it->second == d) return;
        n.drivers[key] = d;
    }
    Update(n);
}

void PinWatch(int pin, std::function<void(int, int)> fn) {
    if (PinExists(pin)) g_pins[pin].watchers.push_back(std::move(fn));
}

void PinSetVolts(int pin, double volts) {
    if (!PinExists(pin)) return;
    Net &n = NetOf(pin);
    n.volts = volts;
    n.has_volts = true;
    Update(n);
}

double PinVolts(int pin) {
    if (!PinExists(pin)) return 0;
    const Net &n = NetOf(pin);
    if (n.has_volts) return n.volts;
    // Without a source on the pin's own net the voltage follows the level, with the midpoint
    // standing for unknown. A source across a closed switch shows only through that level.
    return n.level < 0 ? 1.65 : n.level > 0 ? 3.3 : 0.0;
}

uint32_t PinRisingEdges(int pin) { return PinExists(pin) ? g_pins[pin].rising : 0; }

// Merges every net into that of the first pin, moving drivers, pins and any voltage. Pin numbers
// are not checked here, so callers must validate them, as GpioAttach does through WiredPin.
void PinJoin(const std::vector<int> &pins) {
    if (pins.empty()) return;
    int into = g_pins[pins[0]].net;
    for (int p : pins) {
        int from = g_pins[p].net;
        // Covers the first pin itself, duplicates and pins joined earlier; merging a net into
        // itself would end with it being cleared.
        if (from == into) continue;
        Net &src = g_nets[from], &dst = g_nets[into];
        for (auto &kv : src.drivers) dst.drivers.insert(kv);
        for (int q : src.pins) {
            g_pins[q].net = into;
            dst.pins.push_back(q);
        }
        if (src.has_volts) dst.has_volts = true, dst.volts = src.volts;
        src = Net{};
    }
    Update(g_nets[into]);
}

void PinConnect(int a, int b, bool on) {
    if (!PinExists(a) || !PinExists(b)) return;
    // The pair is matched in the order given: a switch closed as (3, 5) must be opened as (3, 5).
    auto it = std::find(g_switches.begin(), g_switches.end(), std::make_pair(a, b));
    if (on == (it != g_switches.end())) return;
    if (on) g_switches.push_back({a, b});
    else g_switches.erase(it);
    // After opening, the two nets may be separate groups, so each needs its own update. After
    // closing, the first call already settles both, with a's last level winning if nothing drives
    // them.
    Update(NetOf(a));
    Update(NetOf(b));
}

void GpioReset() {
    for (int i = 1; i <= kPinCount; i++) PinSetDrive(i, 0, Drive::None);
}

static int WiredPin(const Json &dev, const Json &v, const char *field) {
    // The type test comes first because get<int>() throws on a value that is not a number. A
    // missing field arrives as null and fails here too.
    if (!v.is_number_integer() || !PinExists(v.get<int>()))
        DeviceFail(dev, std::string("\"") + field + "\" must be a pin number 1 to 144, not " + v.dump());
    return v.get<int>();
}

bool GpioAttach(const std::string &vcd, std::string *err) {
    // Opened before any wiring, so a failure returns with the nets untouched and the level changes
    // below reach the trace.
    if (!vcd.empty() && !VcdOpen(vcd, err)) return false;
    for (const Json *d : BoardDevices("wire")) {
        if (!d->contains("pins") || !(*d)["pins"].is_array() || (*d)["pins"].size() < 2)
            DeviceFail(*d, "needs \"pins\": a list of at least two pin numbers");
        std::vector<int> pins;
        for (const Json &v : (*d)["pins"]) pins.push_back(WiredPin(*d, v, "pins"));
        PinJoin(pins);
    }
    for (const Json *d : BoardDevices("voltage")) {
        int pin = WiredPin(*d, d->value("pin", Json()), "pin");
        double v = DeviceNumber(*d, "volts");
        if (v < 0 || v > 3.6) DeviceFail(*d, "\"volts\" must be 0 to 3.6");
        PinSetVolts(pin, v);
    }
    for (const Json *d : BoardDevices("pulses")) PulsesAttach(*d, WiredPin(*d, d->value("pin", Json()), "pin"));
    return true;
}

} // namespace sim
