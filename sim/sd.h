// sd.h - the SD card socket of the simulated board.
//
// The card is the board directory's sd/ folder (no folder: the socket is empty; a plain file
// named sd: a card without a file system). The `sd` part of board.json can take the card out
// during intervals of virtual time ("removed": [[from_ms, to_ms], ...]), mark it write-protected
// ("write_protect": true) and give it a capacity in bytes ("capacity"; default: no limit). A
// folder the process cannot write is a write-protected card too.
#pragma once
#include <cstdint>
#include <string>

namespace sim {

enum class SdMedia { None, Unformatted, Folder };

const std::string &SdFolder();  // BoardDir()/sd
SdMedia SdMediaNow();           // what is in the socket at Now()
// How many times the card has been taken out by Now(): a card put back is a fresh card that
// must be initialised again.
int SdInsertions();
bool SdWriteProtected();
uint64_t SdCapacity();          // bytes; UINT64_MAX without a limit

} // namespace sim
