// too_big.cpp - 640 KB of constant data, linked into the chip image only by the link check
// that expects the link to fail (the code would pass the start of program memory).
#include <cstdint>

extern "C" {
extern const uint8_t ostrel_too_big[640 * 1024];
const uint8_t ostrel_too_big[640 * 1024] = {1};
}
