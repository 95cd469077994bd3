// sd.cpp - the SD card socket: what is inserted when, and the card's write-protect tab.
//
// Wires: none of its own. The firmware reaches the card through the FAT layer of board/host,
// which asks this model whether a card is in and whether it was swapped since it was set up.
#include "sim/sd.h"

#include "sim/board_config.h"
#include "sim/clock.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sim {
namespace {

struct Config {
    bool loaded = false;
    bool wp = false;
    uint64_t capacity = UINT64_MAX;
    std::vector<std::pair<Time, Time>> removed;
    std::string folder;
};
Config g;

const Config &Cfg() {
    if (g.loaded && g.folder == BoardDir() + "/sd") return g;
    g = Config();
    g.loaded = true;
    g.folder = BoardDir() + "/sd";
    for (const Json *d : BoardDevices("sd")) {
        if (d->contains("write_protect")) {
            const Json &w = (*d)["write_protect"];
            if (!w.is_boolean() && !w.is_number_integer()) DeviceFail(*d, "write_protect: expected true or false");
            g.wp = w.is_boolean() ? w.get<bool>() : w.get<int>() != 0;
        }
        if (d->contains("capacity")) {
            const Json &c = (*d)["capacity"];
            if (!c.is_number_unsigned() && !(c.is_number_integer() && c.get<int64_t>() >= 0))
                DeviceFail(*d, "capacity: expected a number of bytes");
            g.capacity = c.get<uint64_t>();
        }
        if (d->contains("removed")) {
            const Json &r = (*d)["removed"];
            if (!r.is_array()) DeviceFail(*d, "removed: expected [[from_ms, to_ms], ...]");
            for (const Json &iv : r) {
                if (!iv.is_array() || iv.size() != 2 || !iv[0].is_number() || !iv[1].is_number() ||
                    iv[0].get<double>() < 0 || iv[1].get<double>() < iv[0].get<double>())
                    DeviceFail(*d, "removed: each interval is [from_ms, to_ms] with from <= to");
                g.removed.push_back({(Time)(iv[0].get<double>() * kMillisecond),
                                     (Time)(iv[1].get<double>() * kMillisecond)});
            }
        }
    }
    return g;
}

bool OutOfSocket() {
    Time now = Now();
    for (auto &iv : Cfg().removed)
        if (now >= iv.first && now < iv.second) return true;
    return false;
}

} // namespace

const std::string &SdFolder() { return Cfg().folder; }

SdMedia SdMediaNow() {
    if (OutOfSocket()) return SdMedia::None;
    struct stat st;
    if (stat(SdFolder().c_str(), &st) != 0) return SdMedia::None;
    return S_ISDIR(st.st_mode) ? SdMedia::Folder : SdMedia::Unformatted;
}

int SdInsertions() {
    Time now = Now();
    int n = 0;
    for (auto &iv : Cfg().removed)
        if (now >= iv.first) n++;
    return n;
}

bool SdWriteProtected() {
    return Cfg().wp || access(SdFolder().c_str(), W_OK) != 0;
}

uint64_t SdCapacity() { return Cfg().capacity; }

} // namespace sim
