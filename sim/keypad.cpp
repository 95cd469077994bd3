// keypad.cpp - a matrix keypad of 4 rows and 3 or 4 columns: each key is a switch between its
// row line and its column line.
//
// Wires: `rows` (4 pins, top row first) and `cols` (3 or 4 pins, left column first); the keypad
// itself drives nothing, a pressed key only joins its row's net to its column's. `presses`:
// [{key, at, ms}], `key` a label of the usual layout (rows "1 2 3 A", "4 5 6 B", "7 8 9 C",
// "* 0 # D"), held from `at` for `ms` milliseconds (default 100).
#include "sim/part.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace sim {
namespace {

class Keypad {
  public:
    struct Press {
        Time at, until;
        int row, col;
    };
    Keypad(std::vector<int> rows, std::vector<int> cols, std::vector<Press> presses)
        : rows_(std::move(rows)), cols_(std::move(cols)), presses_(std::move(presses)),
          timer_([this] { Next(); }) {
        for (const Press &p : presses_) {
            events_.push_back({p.at, p.row, p.col, true});
            events_.push_back({p.until, p.row, p.col, false});
        }
        std::stable_sort(events_.begin(), events_.end(), [](const Ev &a, const Ev &b) { return a.t < b.t; });
        if (!events_.empty()) timer_.At(events_[0].t);
    }

  private:
    struct Ev {
        Time t;
        int row, col;
        bool down;
    };
    void Next() {
        while (i_ < events_.size() && events_[i_].t <= Now()) {
            const Ev &e = events_[i_++];
            PinConnect(rows_[e.row], cols_[e.col], e.down);
        }
        if (i_ < events_.size()) timer_.At(events_[i_].t);
    }
    std::vector<int> rows_, cols_;
    std::vector<Press> presses_;
    std::vector<Ev> events_;
    size_t i_ = 0;
    PartTimer timer_;
};

std::vector<std::unique_ptr<Keypad>> g_parts;

std::vector<int> PinList(const Json &dev, const char *field) {
    std::vector<int> pins;
    if (!dev.contains(field) || !dev[field].is_array()) DeviceFail(dev, std::string("\"") + field + "\" must be a list of pins");
    for (const Json &v : dev[field]) {
        if (!v.is_number_integer() || !PinExists(v.get<int>()))
            DeviceFail(dev, std::string("\"") + field + "\" must hold pin numbers 1 to 144");
        pins.push_back(v.get<int>());
    }
    return pins;
}
} // namespace

void StartKeypad(const Json &dev) {
    std::vector<int> rows = PinList(dev, "rows"), cols = PinList(dev, "cols");
    if (rows.size() != 4 || (cols.size() != 3 && cols.size() != 4))
        DeviceFail(dev, "needs 4 \"rows\" and 3 or 4 \"cols\"");
    static const char *kLayout[4] = {"123A", "456B", "789C", "*0#D"};
    std::vector<Keypad::Press> presses;
    if (dev.contains("presses")) {
        if (!dev["presses"].is_array()) DeviceFail(dev, "\"presses\" must be a list");
        for (const Json &p : dev["presses"]) {
            std::string key = DeviceString(p, "key", "");
            int row = -1, col = -1;
            for (int r = 0; r < 4 && key.size() == 1; r++)
                for (int c = 0; c < (int)cols.size(); c++)
                    if (kLayout[r][c] == key[0]) row = r, col = c;
            if (row < 0) DeviceFail(dev, "a press's \"key\" is not a key of this keypad: \"" + key + "\"");
            Time at = (Time)(DeviceNumber(p, "at") * (double)kMillisecond);
            Time ms = (Time)(DeviceNumber(p, "ms", 100) * (double)kMillisecond);
            presses.push_back({at, at + ms, row, col});
        }
    }
    g_parts.push_back(std::make_unique<Keypad>(std::move(rows), std::move(cols), std::move(presses)));
}

} // namespace sim
