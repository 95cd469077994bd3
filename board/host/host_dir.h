// host_dir.h - reading a host folder's names. Kept apart from ff.h, whose DIR is FAT's and
// clashes with the C library's.
#pragma once
#include <string>
#include <vector>

namespace board_host {
// The names in the folder open as dfd, without "." and "..". 0 or an errno value.
int ListNames(int dfd, std::vector<std::string> *out);
} // namespace board_host
