// fuzz_autosave.cpp - a program pasted into AUTOSAVE: the text AUTOSAVE collects is stored in
// program memory (tokenised lines and the table of machine-code routines), then the stored
// program is run and listed.
#include "tests/fuzz/fuzz_board.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Board();
    fuzz::Fresh();
    if (size > 0x1FC00 - 1) return 0; // AUTOSAVE's buffer: a longer paste is refused whole
    // what AUTOSAVE keeps of the typed bytes: 7 bits, printable characters, tabs and line ends
    std::vector<unsigned char> text;
    for (size_t i = 0; i < size; i++) {
        int c = data[i] & 0x7F;
        if (c == 0x1A) break;
        if ((c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\r' || c == '\n') text.push_back((unsigned char)c);
    }
    text.push_back(0);
    fuzz::Run([&] { SaveProgramToFlash(text.data(), 0); });
    fuzz::RunStoredProgram();
    return 0;
}
