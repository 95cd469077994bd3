// map.h - the emulator board's memory map, in the names board.h gives the chip's.
//
// qemu's mps2-an500 has no memory at the chip's flash or AXI SRAM addresses: the 2 MB "flash"
// (written only through the flash-writer model, in the chip's bank and sector layout) lies in
// the 16 MB PSRAM; the heap 1 MB into the 4 MB SSRAM2/3 (below it, 128 KB of data and stack
// stand in for the chip's DTCM); backup SRAM at its top.
// Must agree with board/mps2/ostrel.ld.
#pragma once
#include <cstdint>

constexpr uint32_t BOARD_FLASH_BASE = 0x60000000;
constexpr uint32_t BOARD_FLASH_SIZE = 0x00200000;
constexpr uint32_t BOARD_FLASH_BANK_SIZE = 0x00100000;
constexpr uint32_t BOARD_FLASH_SECTOR_SIZE = 0x00020000;
constexpr uint32_t BOARD_FLASH_WORD = 32;
constexpr uint32_t BOARD_AXI_SRAM_BASE = 0x20100000;
constexpr uint32_t BOARD_AXI_SRAM_SIZE = 0x00080000;
constexpr uint32_t BOARD_BKP_SRAM_BASE = 0x203FF000;
constexpr uint32_t BOARD_BKP_SRAM_SIZE = 0x00001000;
