// memory.h - the chip's memory regions, mapped at their own addresses in this process.
#pragma once
#include <cstdint>
#include <string>

namespace sim {
// Maps flash (backed by DIR/flash.bin, created as a freshly loaded firmware leaves it), AXI
// SRAM, DTCM and backup SRAM. Locks the board directory against a second ostrel. Once per
// process; a second call is a no-op. False with a message when a region cannot be had.
bool MapMemory(const std::string &board_dir, std::string *err);
bool MemoryMapped();
uint8_t *FlashWritable(); // the flash controller's own view of the same 2 MB
void ClearVolatileRam();  // what a system reset loses: all RAM but backup SRAM

// The regions mapped, for parts that see memory as the processor does.
enum class MemKind : uint8_t { None, Flash, Ram };
struct Region {
    uint32_t base, size;
    MemKind kind;
};
int MemoryRegions(const Region **regions); // how many; none before MapMemory
MemKind MemoryKind(uint32_t addr, uint32_t len); // None unless one region holds all of it
} // namespace sim
