// Wav.cpp - the RIFF WAVE header walk. Every size is checked against what was read: a chunk
// walk that runs off the file, a format chunk too short, a file without data all end as
// "File format", never as a walk without end.
#include "audio/Wav.h"

#include <cstring>

namespace {
uint32_t Le(const uint8_t *p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | p[i];
    return v;
}
constexpr int kMaxChunks = 64; // a real file has a handful before its data
} // namespace

const char *WavParse(WavRead read, WavSeek seek, void *user, WavFormat *out) {
    const char *bad = "File format";
    uint8_t h[16];
    if (!read(user, h, 12) || memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVE", 4) != 0)
        return bad;
    uint64_t pos = 12;
    bool have_fmt = false;
    for (int n = 0; n < kMaxChunks; n++) {
        if (!seek(user, pos) || !read(user, h, 8)) return bad; // the end without a data chunk
        uint32_t size = Le(h + 4, 4);
        if (memcmp(h, "fmt ", 4) == 0) {
            if (have_fmt || size < 16 || !read(user, h, 16)) return bad;
            have_fmt = true;
            if (Le(h, 2) != 1) return "Only 8-bit, 1 or 2-channel, 8 or 16KHz, .WAV files allowed";
            out->channels = Le(h + 2, 2);
            if (out->channels != 1 && out->channels != 2)
                return "Only 1 or 2-channel .WAV files allowed";
            out->rate = Le(h + 4, 4);
            uint32_t r = out->rate;
            if (r != 8000 && r != 16000 && r != 24000 && r != 44100 && r != 48000)
                return "Only  8, 16, 24, 44.1 or 48KHz, .WAV files allowed";
            out->bits = Le(h + 14, 2);
            if (out->bits != 8) return "Only 8-bit .WAV files allowed";
        } else if (memcmp(h, "data", 4) == 0) {
            if (!have_fmt) return bad;
            out->data_start = pos + 8;
            out->data_size = size;
            return nullptr;
        }
        pos += 8 + (uint64_t)size + (size & 1); // odd-sized chunks carry a pad byte
    }
    return bad;
}
