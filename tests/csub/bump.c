// Changes its arguments where they are: CSub bump(INTEGER, FLOAT, STRING)
// the integer goes up by one, the float doubles, the string's letters become capitals.
#include <stdint.h>

void bump(int64_t *n, double *x, unsigned char *s) {
    *n += 1;
    *x *= 2;
    for (int i = 1; i <= s[0]; i++)
        if (s[i] >= 'a' && s[i] <= 'z') s[i] -= 32;
}
