// code.cpp - machine-code routines on a Cortex-M7 board: the memory that backs an address, and
// calling a routine directly. The processor itself runs it, so a fault goes to the fault
// handlers and the break key cannot stop a routine that never returns.
#include "board/board.h"

namespace {
bool Inside(uint32_t addr, uint32_t len, uint32_t base, uint32_t size) {
    return addr >= base && len <= size && addr - base <= size - len;
}
} // namespace

BoardMem board_memory(uint32_t addr, uint32_t len) {
    if (len == 0 || addr + len < addr) return BoardMem::None;
    if (Inside(addr, len, BOARD_FLASH_BASE, BOARD_FLASH_SIZE)) return BoardMem::Flash;
    if (Inside(addr, len, BOARD_AXI_SRAM_BASE, BOARD_AXI_SRAM_SIZE)) return BoardMem::Ram;
    if (Inside(addr, len, BOARD_BKP_SRAM_BASE, BOARD_BKP_SRAM_SIZE)) return BoardMem::Ram;
    return BoardMem::None;
}

BoardCodeResult board_code_call(uint32_t entry, const uint32_t a[10], const volatile int *) {
    using Routine = uint64_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                 uint32_t, uint32_t, uint32_t);
    Routine r = reinterpret_cast<Routine>(static_cast<uintptr_t>(entry | 1u));
    uint64_t v = r(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
    return {BoardCodeEnd::Returned, v, 0};
}
