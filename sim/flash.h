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
} // namespace sim
