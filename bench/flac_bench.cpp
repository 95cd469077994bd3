// flac_bench.cpp - FLAC decoding speed: 44.1 kHz 16-bit stereo made by the reference encoder
// (`flac`, level 5 and level 8), decoded from memory. The counter "M7_share" is the share of a
// 400 MHz Cortex-M7 that real-time playback would take, estimated from host time with the
// ratio stated below; "x_realtime" is how many times faster than real time the host decodes.
#include "audio/Flac.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A Cortex-M7 at 400 MHz does about one eighth of the work of one host core per second on this
// kind of integer code (dual issue at 400 MHz against a 3-4 GHz out-of-order core, no cache
// misses from flash-resident tables counted); a rough ratio, stated so it can be revised once
// the chip build or an emulator can count instructions.
constexpr double kHostToM7 = 8.0;

struct Mem {
    const std::vector<uint8_t> *data;
    size_t pos;
};
size_t Read(void *u, void *buf, size_t n) {
    Mem *m = static_cast<Mem *>(u);
    size_t left = m->data->size() - m->pos;
    if (n > left) n = left;
    memcpy(buf, m->data->data() + m->pos, n);
    m->pos += n;
    return n;
}
bool Seek(void *u, int64_t off, int origin) {
    Mem *m = static_cast<Mem *>(u);
    m->pos = (size_t)(origin ? (int64_t)m->pos + off : off);
    return true;
}

std::vector<uint8_t> Encode(const char *level) {
    char raw[] = "/tmp/ostrel-flacbench-XXXXXX";
    int fd = mkstemp(raw);
    if (fd < 0) return {};
    std::vector<int16_t> s;
    uint32_t r = 1;
    for (int i = 0; i < 44100 * 5; i++) // five seconds of two tones with some noise
        for (int c = 0; c < 2; c++) {
            r = r * 1103515245 + 12345;
            s.push_back((int16_t)(12000 * std::sin(i * (0.03 + 0.011 * c)) +
                                  6000 * std::sin(i * 0.0021) + (int)(r >> 22) - 512));
        }
    FILE *f = fdopen(fd, "wb");
    fwrite(s.data(), 2, s.size(), f);
    fclose(f);
    std::string out = std::string(raw) + ".flac";
    std::string cmd = std::string("flac -s -f --force-raw-format --endian=little --sign=signed "
                                  "--channels=2 --bps=16 --sample-rate=44100 ") +
                      level + " -o " + out + " " + raw;
    std::vector<uint8_t> d;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(out, std::ios::binary);
        d.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::remove(raw);
    std::remove(out.c_str());
    return d;
}

void BM_FlacDecode(benchmark::State &state, const char *level) {
    static std::vector<uint8_t> files[2];
    std::vector<uint8_t> &d = files[level[1] == '8'];
    if (d.empty()) d = Encode(level);
    if (d.empty()) {
        state.SkipWithError("the flac tool is missing");
        return;
    }
    std::vector<int32_t> buf(2048);
    uint64_t frames = 0;
    for (auto _ : state) {
        Mem m{&d, 0};
        FlacDecoder *dec = flac_open(Read, Seek, &m, malloc, free, nullptr);
        while (uint32_t n = flac_read(dec, 1024, buf.data())) frames += n;
        free(dec);
    }
    state.counters["frames/s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
    // seconds of audio per second of host time
    state.counters["x_realtime"] =
        benchmark::Counter((double)frames / 44100.0, benchmark::Counter::kIsRate);
    // host seconds per second of audio, times the ratio
    state.counters["M7_share"] = benchmark::Counter((double)frames / 44100.0 / kHostToM7,
                                                    benchmark::Counter::kIsRate |
                                                        benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK_CAPTURE(BM_FlacDecode, level5, "-5")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FlacDecode, level8, "-8")->Unit(benchmark::kMillisecond);
