// board_config.cpp - board.json: reading the wiring of the simulated board.
#include "sim/board_config.h"

#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {
std::string g_dir;
// DeviceFail recognises entries by their address here, so the list must not change once device
// models hold pointers into it.
std::vector<Json> g_devices;
} // namespace

bool LoadBoardConfig(const std::string &dir, std::string *err) {
    // Stored before the file is opened, so BoardDir also answers for a board without a board.json.
    g_dir = dir;
    g_devices.clear();
    std::string path = dir + "/board.json";
    // (read with stdio: a file stream's first use sets up the C++ locales, a few per cent of a
    // short run's start)
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return true; // nothing wired
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        *err = path + ": not valid JSON";
        return false;
    }
    if (!doc.is_object() || !doc.contains("devices") || !doc["devices"].is_array()) {
        *err = path + ": expected {\"devices\": [...]}";
        return false;
    }
    for (const Json &d : doc["devices"]) {
        // The order matters: d is const, and operator[] on a const object needs the key to exist.
        // Entries that pass can have "part" read without another check, as BoardDevices(part)
        // does.
        if (!d.is_object() || !d.contains("part") || !d["part"].is_string()) {
            *err = path + ": every device needs a \"part\" name: " + d.dump();
            return false;
        }
        g_devices.push_back(d);
    }
    return true;
}

const std::string &BoardDir() { return g_dir; }
const std::vector<Json> &BoardDevices() { return g_devices; }

// The pointers refer to the stored entries and last until the next LoadBoardConfig. A part that is
// not listed gives an empty vector.
std::vector<const Json *> BoardDevices(const std::string &part) {
    std::vector<const Json *> out;
    for (const Json &d : g_devices)
        if (d["part"] == part) out.push_back(&d);
    return out;
}

// Names the file, the entry (its place in the list, counted from 1) and its part.
void DeviceFail(const Json &dev, const std::string &what) {
    // Compares addresses, not contents, so two identical entries are told apart: the one at index
    // 2 is reported as device 3. An entry from outside the list is reported as 0.
    size_t n = 0;
    for (size_t i = 0; i < g_devices.size(); i++)
        if (&g_devices[i] == &dev) n = i + 1;
    std::fprintf(stderr, "ostrel: %s/board.json: device %zu (part %s): %s\n", g_dir.c_str(), n,
                 dev.value("part", std::string("?")).c_str(), what.c_str());
    std::exit(2);
}

int DeviceInt(const Json &dev, const char *field) {
    // DeviceFail does not return, so the read below is reached only with a valid field. A value
    // written 5.0 is refused here, though DeviceNumber takes both 5 and 5.0.
    if (!dev.contains(field) || !dev[field].is_number_integer())
        DeviceFail(dev, std::string("needs an integer \"") + field + "\"");
    return dev[field].get<int>();
}
int DeviceInt(const Json &dev, const char *field, int dflt) {
    // The default stands in for an absent field only; one that is present with the wrong type
    // still stops the program.
    return dev.contains(field) ? DeviceInt(dev, field) : dflt;
}
double DeviceNumber(const Json &dev, const char *field) {
    if (!dev.contains(field) || !dev[field].is_number())
        DeviceFail(dev, std::string("needs a number \"") + field + "\"");
    return dev[field].get<double>();
}
double DeviceNumber(const Json &dev, const char *field, double dflt) {
    return dev.contains(field) ? DeviceNumber(dev, field) : dflt;
}
std::string DeviceString(const Json &dev, const char *field, const std::string &dflt) {
    if (!dev.contains(field)) return dflt;
    // A null value counts as present, so it is refused and does not select the default.
    if (!dev[field].is_string()) DeviceFail(dev, std::string("\"") + field + "\" must be a string");
    return dev[field].get<std::string>();
}

} // namespace sim
