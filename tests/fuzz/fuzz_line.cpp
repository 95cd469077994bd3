// fuzz_line.cpp - lines typed at the prompt: tokenise and ExecuteProgram. The input is split at
// line ends into up to eight lines run one after another, so that one can set up what the
// next uses (variables, loops, ON ERROR).
#include "tests/fuzz/fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Board();
    fuzz::Fresh();
    size_t start = 0;
    for (int lines = 0; start < size && lines < 8; lines++) {
        size_t end = start;
        while (end < size && data[end] != '\r' && data[end] != '\n' && data[end] != 0) end++;
        fuzz::TypedLine(data + start, end - start);
        start = end + 1;
    }
    return 0;
}
