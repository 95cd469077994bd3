// Reverses a string where it is and returns it: CFunction reverse(STRING) STRING
#include <stdint.h>

unsigned char *reverse(unsigned char *s) {
    for (int i = 1, j = s[0]; i < j; i++, j--) {
        unsigned char c = s[i];
        s[i] = s[j];
        s[j] = c;
    }
    return s;
}
