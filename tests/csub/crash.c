// Faults on purpose, the kind chosen by its argument: CSub crash(INTEGER)
#include <stdint.h>

void crash(const int64_t *how) {
    switch (*how) {
    case 1: *(volatile uint32_t *)0x08100000 = 0; break;   // a store into flash
    case 2: ((void (*)(void))0)(); break;                  // a jump to 0
    case 3: (void)*(volatile uint32_t *)0x40000000; break; // a peripheral: nothing backs it here
    case 4: *(volatile uint32_t *)0x30000000 = 1; break;   // a hole in the memory map
    }
}
