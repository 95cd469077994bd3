// dac_wav.cpp - records the DAC's two channels at every update of the audio sample clock
// (TIM8), one WAV file per run of the clock: PREFIX-1.wav, PREFIX-2.wav, ... Two channels (DAC 1
// left, DAC 2 right), 16 bits, each sample (code - 2048) * 16, at the clock's rate rounded to
// a whole number of hertz. An update samples the codes the DAC holds then, as a DAC triggered by
// the timer would; so the first sample of a run is the level before the first handler ran.
#include "sim/dac_wav.h"

#include "sim/dac.h"
#include "sim/tim8.h"

#include <cstdint>
#include <cstdio>

namespace sim {
namespace {
std::string g_prefix;
FILE *g_file;
uint32_t g_count, g_frames;
bool g_listening;

void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

void Header(uint32_t rate) {
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                     16, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 16, 0,
                     'd', 'a', 't', 'a', 0, 0, 0, 0};
    uint32_t bytes = g_frames * 4;
    Put32(h + 4, 36 + bytes);
    Put32(h + 24, rate);
    Put32(h + 28, rate * 4);
    Put32(h + 40, bytes);
    std::fseek(g_file, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, g_file);
    std::fseek(g_file, 0, SEEK_END);
}

uint32_t Rate() {
    uint32_t c = Tim8Counts();
    return (uint32_t)((kTim8ClockHz + c / 2) / c);
}

void OnEdge(Tim8Edge e) {
    if (g_prefix.empty()) return;
    if (e == Tim8Edge::Start) {
        DacWavClose();
        std::string name = g_prefix + "-" + std::to_string(++g_count) + ".wav";
        g_file = std::fopen(name.c_str(), "wb");
        if (!g_file) {
            std::fprintf(stderr, "ostrel: cannot write %s\n", name.c_str());
            return;
        }
        g_frames = 0;
        Header(Rate());
    } else if (e == Tim8Edge::Update) {
        if (!g_file) return;
        int16_t s[2];
        for (int ch = 1; ch <= 2; ch++) s[ch - 1] = (int16_t)(((int)DacCode(ch) - 2048) * 16);
        uint8_t b[4] = {(uint8_t)s[0], (uint8_t)(s[0] >> 8), (uint8_t)s[1], (uint8_t)(s[1] >> 8)};
        std::fwrite(b, 1, 4, g_file);
        g_frames++;
    } else {
        DacWavClose();
    }
}
} // namespace

void DacWavCapture(const std::string &prefix) {
    g_prefix = prefix;
    if (!g_listening) {
        g_listening = true;
        Tim8Listen(OnEdge);
    }
}

void DacWavClose() {
    if (!g_file) return;
    Header(Rate());
    std::fclose(g_file);
    g_file = nullptr;
}

} // namespace sim
