// a * b + c in 64 bits: CFunction muladd(INTEGER, INTEGER, INTEGER) INTEGER
#include <stdint.h>

int64_t muladd(const int64_t *a, const int64_t *b, const int64_t *c) { return *a * *b + *c; }
