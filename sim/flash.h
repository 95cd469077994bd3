// flash.h - the flash controller.
#pragma once
#include <cstdint>

namespace sim {
bool FlashErase(int bank, int first, int count);       // 128 KB sectors to 0xFF
bool FlashProgram(uint32_t addr, const uint8_t *data); // one erased 32-byte flash word
uint32_t FlashEraseCount(int bank, int sector);        // erases of a sector in this run
void FlashStatsTo(const char *path);                   // where FlashWriteStats writes
void FlashWriteStats(); // "bank sector count" per erased sector; async-signal-safe
// Called after every erase and program with the range changed (a processor drops code it
// translated from there).
void FlashOnChange(void (*fn)(uint32_t addr, uint32_t len));
// Test-only power cut (OSTREL_FLASH_CUT="program:N" or "erase:N"): the board loses power once
// the Nth flash word of this run has been programmed, or part way through the Nth sector erase
// (its first half erased, the rest as it was). False for a malformed setting. A run that
// ends without the cut reports its counts on stderr, so a test knows the range to cut in.
bool FlashCutAt(const char *what);
void FlashReportCounts();
} // namespace sim
