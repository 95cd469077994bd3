// Adler-32 of a counted string: CFunction checksum(STRING) INTEGER
#include <stdint.h>

int64_t checksum(const unsigned char *s) {
    uint32_t a = 1, b = 0;
    for (int i = 1; i <= s[0]; i++) {
        a = (a + s[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (int64_t)b << 16 | a;
}
