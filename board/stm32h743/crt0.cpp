// crt0.cpp - C runtime start on the Cortex-M7: FPU and caches on, .data copied from flash,
// .bss cleared, the static constructors run, then the firmware. Shared by the emulator board.
#include "board/stm32h743/crt.h"

#include "board/board.h"
#include "board/stm32h743/regs.h"

#include <cstddef>
#include <cstring>

using h7::reg;

// From the linker script.
extern "C" uint32_t __data_load[], __data_start[], __data_end[], __bss_start[], __bss_end[];
extern "C" void (*__preinit_array_start[])(), (*__preinit_array_end[])();
extern "C" void (*__init_array_start[])(), (*__init_array_end[])();

namespace crt {

void fpu_on() {
    reg(h7::SCB_CPACR) |= h7::CPACR_CP10_CP11;
    dsb();
    isb();
}

void icache_invalidate() {
    dsb();
    isb();
    reg(h7::SCB_ICIALLU) = 0;
    dsb();
    isb();
}

// Walks every set and way of the level-1 data cache, writing `op` (invalidate, or clean and
// invalidate) for each line.
static void dcache_by_set_way(uint32_t op) {
    reg(h7::SCB_CSSELR) = 0; // level 1, data
    dsb();
    uint32_t ccsidr = reg(h7::SCB_CCSIDR);
    uint32_t sets = ((ccsidr >> 13) & 0x7FFF) + 1;
    uint32_t ways = ((ccsidr >> 3) & 0x3FF) + 1;
    uint32_t line_shift = (ccsidr & 7) + 4;
    uint32_t way_shift = (uint32_t)__builtin_clz(ways - 1 ? ways - 1 : 1);
    if (ways == 1) way_shift = 0;
    for (uint32_t s = 0; s < sets; s++)
        for (uint32_t w = 0; w < ways; w++) reg(op) = (w << way_shift) | (s << line_shift);
    dsb();
    isb();
}

void dcache_clean_invalidate() { dcache_by_set_way(h7::SCB_DCCISW); }

void dcache_invalidate_range(uintptr_t addr, uint32_t size) {
    dsb();
    for (uintptr_t a = addr & ~uintptr_t(31); a < addr + size; a += 32) reg(h7::SCB_DCIMVAC) = a;
    dsb();
    isb();
}

void caches_on() {
    if (!(reg(h7::SCB_CCR) & h7::CCR_IC)) {
        icache_invalidate();
        reg(h7::SCB_CCR) |= h7::CCR_IC;
        dsb();
        isb();
    }
    if (!(reg(h7::SCB_CCR) & h7::CCR_DC)) {
        dcache_by_set_way(h7::SCB_DCISW);
        reg(h7::SCB_CCR) |= h7::CCR_DC;
        dsb();
        isb();
    }
}

} // namespace crt

// No library start-up code runs before this (-nostartfiles): the stack pointer comes from the
// vector table, everything else is set up here.
extern "C" [[noreturn]] __attribute__((used)) void Reset_Handler() {
    crt::fpu_on(); // before any code that may use a floating-point register
    board_early_init();
    size_t nd = (size_t)(__data_end - __data_start);
    for (size_t i = 0; i < nd; i++) __data_start[i] = __data_load[i];
    for (uint32_t *p = __bss_start; p < __bss_end; p++) *p = 0;
    crt::caches_on();
    for (auto f = __preinit_array_start; f < __preinit_array_end; f++) (*f)();
    for (auto f = __init_array_start; f < __init_array_end; f++) (*f)();
    OstrelMain();
    board_halt(1);
}

extern "C" void Default_Handler() { board_halt(2); }

// Static destructors are registered against this handle; nothing here ever exits to run them.
extern "C" {
void *__dso_handle = nullptr;
}
