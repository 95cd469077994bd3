// crt.h - what the Cortex-M7 boards (the chip and the emulator board) share below board.h:
// the C runtime start, cache maintenance and the way out of a fatal fault.
#pragma once
#include <cstdint>

extern "C" [[noreturn]] void Reset_Handler();
extern "C" void Default_Handler();

namespace crt {
void fpu_on();
void caches_on();            // invalidate, then enable the instruction and data caches
void dcache_clean_invalidate(); // whole data cache, by set and way
void icache_invalidate();
void dcache_invalidate_range(uintptr_t addr, uint32_t size);

inline void dsb() { __asm volatile("dsb 0xF" ::: "memory"); }
inline void isb() { __asm volatile("isb 0xF" ::: "memory"); }
inline uint32_t irq_save() {
    uint32_t m;
    __asm volatile("mrs %0, primask\n cpsid i" : "=r"(m)::"memory");
    return m;
}
inline void irq_restore(uint32_t m) { __asm volatile("msr primask, %0" ::"r"(m) : "memory"); }
inline void set_basepri(uint32_t v) { __asm volatile("msr basepri, %0" ::"r"(v) : "memory"); }
} // namespace crt

// Each board's own: how the image stops when the C library exits or aborts, or a fault hits.
[[noreturn]] void board_halt(int status);
// Each board's own: anything that must happen before .data is copied (nothing on most).
void board_early_init();
