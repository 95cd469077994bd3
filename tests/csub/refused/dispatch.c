// CFunction dispatch(INTEGER) INTEGER | holds addresses
// A table of function pointers holds absolute addresses, wrong wherever the block lands.
#include <stdint.h>

static int64_t one(void) { return 1; }
static int64_t two(void) { return 2; }
static int64_t (*const fns[])(void) = {one, two};
int64_t dispatch(const int64_t *i) { return fns[*i & 1](); }
