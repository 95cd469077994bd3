// Faults on purpose, the kind chosen by its argument: CSub crash(INTEGER)
#include <stdint.h>

void crash(const int64_t *how) {
    switch (*how) {
    case 1: *(volatile uint32_t *)0x08100000 = 0; break;     // a store into flash
    case 2: __builtin_trap(); break;                         // an undefined instruction
    case 3: ((void (*)(void))0)(); break;                    // a jump to 0
    case 4: (void)*(volatile uint32_t *)0x40000000; break;   // a peripheral: nothing backs it here
    case 5: __asm__ volatile("svc #0"); break;               // a supervisor call
    case 6: { // no way back: each call keeps a frame the next one points into, until the stack runs out
        volatile int64_t again = *how;
        crash((const int64_t *)&again);
        break;
    }
    }
}
