// Wav.h - the RIFF WAVE header: the format chunk checked, the data chunk found.
#pragma once
#include <cstdint>

struct WavFormat {
    uint32_t channels, rate, bits;
    uint64_t data_start; // file position of the first sample byte
    uint32_t data_size;  // bytes of sample data, as the data chunk states
};

// Reads exactly n bytes at the current position; false on a short read or an error.
using WavRead = bool (*)(void *user, void *buf, uint32_t n);
using WavSeek = bool (*)(void *user, uint64_t pos);

// Walks the chunks from the start of the file. Returns null with *out filled, or the error
// message (the format's own limits: 8-bit PCM, 1 or 2 channels, the playable rates).
const char *WavParse(WavRead read, WavSeek seek, void *user, WavFormat *out);
