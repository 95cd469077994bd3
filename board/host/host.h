// host.h - what the host build of the platform interface shares with the host program's main.
#pragma once

namespace board_host {

// Thrown by board_system_reset and caught in main, which starts the firmware again. A host-only
// type: the firmware catches only its own types, so it unwinds through the firmware's frames.
struct SystemReset {};

// Virtual cost of the dispatch point between two statements, and of a peripheral access.
constexpr unsigned long long kPollNs = 1000;
constexpr unsigned long long kAccessNs = 10;

} // namespace board_host
