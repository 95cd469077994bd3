// CFunction counter() INTEGER | writable static data
// A count kept between calls: the routine lives in flash, so it cannot.
#include <stdint.h>

static int64_t count;
int64_t counter(void) { return ++count; }
