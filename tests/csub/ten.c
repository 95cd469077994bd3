// The ten arguments as the digits of one number, first argument first:
// CFunction ten(INTEGER, INTEGER, INTEGER, INTEGER, INTEGER, INTEGER, INTEGER, INTEGER, INTEGER, INTEGER) INTEGER
#include <stdint.h>

int64_t ten(const int64_t *a1, const int64_t *a2, const int64_t *a3, const int64_t *a4,
            const int64_t *a5, const int64_t *a6, const int64_t *a7, const int64_t *a8,
            const int64_t *a9, const int64_t *a10) {
    const int64_t *a[10] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    int64_t r = 0;
    for (int i = 0; i < 10; i++) r = r * 10 + *a[i];
    return r;
}
