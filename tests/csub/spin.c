// Counts for ever: CSub spin(INTEGER)
#include <stdint.h>

void spin(volatile int64_t *n) {
    for (;;) *n += 1;
}
