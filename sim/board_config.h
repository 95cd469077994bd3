// board_config.h - the board directory's description of what is wired to the board.
//
// board.json (optional) lists the parts: {"devices": [{"part": KIND, ...}, ...]}. It is read once
// at power-up; each device model picks out the entries of its own kind. A file that is not valid
// JSON, or whose devices are not objects with a "part", stops the program with a clear message:
// a board silently missing its wiring would be worse.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sim {

using Json = nlohmann::json;

// Reads DIR/board.json (no file: nothing wired) and remembers the board directory. False with a
// message in *err when the file cannot be used.
bool LoadBoardConfig(const std::string &dir, std::string *err);
const std::string &BoardDir();              // the board directory given at start
const std::vector<Json> &BoardDevices();    // every device entry, in file order
std::vector<const Json *> BoardDevices(const std::string &part); // the entries of one kind

// Reading a field of a device entry; a missing or mistyped field stops the program with a message
// naming the part and the field (wiring errors are the user's to fix, and must be plain).
int DeviceInt(const Json &dev, const char *field);
int DeviceInt(const Json &dev, const char *field, int dflt);
double DeviceNumber(const Json &dev, const char *field);
double DeviceNumber(const Json &dev, const char *field, double dflt);
std::string DeviceString(const Json &dev, const char *field, const std::string &dflt);
[[noreturn]] void DeviceFail(const Json &dev, const std::string &what);

} // namespace sim
