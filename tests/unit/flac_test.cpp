// flac_test.cpp - the FLAC decoder against the reference encoder and decoder (the `flac` tool):
// signals encoded at several bit depths, block sizes, channel modes and predictor settings, and
// decoded here sample for sample as `flac -d` decodes them; damaged and foreign streams.
#include "audio/Flac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Mem {
    std::vector<uint8_t> data;
    size_t pos = 0;
    size_t max_read = SIZE_MAX; // smaller reads than asked, as a card may give
};

size_t MemRead(void *u, void *buf, size_t n) {
    Mem *m = static_cast<Mem *>(u);
    if (n > m->max_read) n = m->max_read;
    if (m->pos >= m->data.size()) return 0;
    if (n > m->data.size() - m->pos) n = m->data.size() - m->pos;
    memcpy(buf, m->data.data() + m->pos, n);
    m->pos += n;
    return n;
}

bool MemSeek(void *u, int64_t off, int origin) {
    Mem *m = static_cast<Mem *>(u);
    int64_t p = origin == 0 ? off : (int64_t)m->pos + off;
    if (p < 0) return false;
    m->pos = (size_t)p;
    return true;
}

int allocs;
void *Alloc(size_t n) {
    allocs++;
    return malloc(n);
}
void Release(void *p) {
    allocs--;
    free(p);
}

std::string Dir() {
    static std::string dir;
    if (dir.empty()) {
        char t[] = "/tmp/ostrel-flac-XXXXXX";
        if (!mkdtemp(t)) abort();
        dir = t;
    }
    return dir;
}

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

int Shell(const std::string &cmd) { return std::system((cmd + " 2>/dev/null").c_str()); }

// A test signal: two tones, some noise, a silent stretch (constant subframes) and, with
// `lowzero`, the low bits clear (wasted bits).
std::vector<int32_t> Signal(int bits, int channels, int frames, int lowzero) {
    std::vector<int32_t> s;
    double full = std::ldexp(1.0, bits - 1) - 1;
    uint32_t rnd = 12345;
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) {
            double v = 0;
            if (i < frames * 3 / 4) {
                rnd = rnd * 1103515245 + 12345;
                v = 0.45 * std::sin(i * (0.031 + 0.017 * c)) + 0.3 * std::sin(i * 0.0027 + c) +
                    0.05 * ((rnd >> 8 & 0xFFFF) / 32768.0 - 1);
                if (i < 50) v = c ? -1.0 : 1.0; // full scale at the start
            }
            int32_t x = (int32_t)std::lround(v * full);
            if (x > (int32_t)full) x = (int32_t)full;
            if (x < -(int32_t)full - 1) x = -(int32_t)full - 1;
            x &= ~((1 << lowzero) - 1);
            s.push_back(x);
        }
    return s;
}

void WriteRaw(const std::string &path, const std::vector<int32_t> &s, int bits) {
    std::vector<uint8_t> b;
    for (int32_t x : s)
        for (int k = 0; k < bits / 8; k++) b.push_back((uint8_t)(x >> (8 * k)));
    std::ofstream(path, std::ios::binary).write((const char *)b.data(), (std::streamsize)b.size());
}

std::vector<int32_t> ReadRaw(const std::string &path, int bits) {
    std::vector<uint8_t> b = ReadFile(path);
    std::vector<int32_t> s;
    int n = bits / 8;
    for (size_t i = 0; i + n <= b.size(); i += n) {
        uint32_t v = 0;
        for (int k = 0; k < n; k++) v |= (uint32_t)b[i + k] << (8 * k);
        if (v >> (bits - 1)) v |= ~0u << bits;
        s.push_back((int32_t)v);
    }
    return s;
}

// Encodes the signal with the reference encoder and returns the file's bytes; the reference
// decoder's samples go to `reference`.
std::vector<uint8_t> Encode(const std::vector<int32_t> &s, int bits, int channels, int rate,
                            const std::string &flags, std::vector<int32_t> *reference) {
    std::string raw = Dir() + "/in.raw", fl = Dir() + "/t.flac", out = Dir() + "/out.raw";
    WriteRaw(raw, s, bits);
    std::string fmt = " --force-raw-format --endian=little --sign=signed";
    char cmd[512];
    snprintf(cmd, sizeof cmd, "flac -s -f %s --channels=%d --bps=%d --sample-rate=%d %s -o %s %s",
             fmt.c_str(), channels, bits, rate, flags.c_str(), fl.c_str(), raw.c_str());
    EXPECT_EQ(Shell(cmd), 0) << cmd;
    snprintf(cmd, sizeof cmd, "flac -s -f -d %s -o %s %s", fmt.c_str(), out.c_str(), fl.c_str());
    EXPECT_EQ(Shell(cmd), 0) << cmd;
    *reference = ReadRaw(out, bits);
    return ReadFile(fl);
}

std::vector<int32_t> DecodeAll(Mem &m, FlacInfo *info, uint32_t *errors, uint32_t chunk = 2048) {
    FlacStatus st;
    FlacDecoder *d = flac_open(MemRead, MemSeek, &m, Alloc, Release, &st);
    EXPECT_NE(d, nullptr) << (int)st;
    if (!d) return {};
    *info = flac_info(d);
    std::vector<int32_t> got, buf(chunk * info->channels);
    while (uint32_t n = flac_read(d, chunk, buf.data()))
        got.insert(got.end(), buf.begin(), buf.begin() + n * info->channels);
    *errors = flac_errors(d);
    Release(d);
    return got;
}

struct Case {
    int bits, channels, rate;
    const char *flags;
    int lowzero;
};

TEST(Flac, DecodesWhatTheReferenceEncodes) {
    ASSERT_EQ(Shell("flac --version >/dev/null"), 0) << "the flac tool is missing (tools/setup.sh)";
    const Case cases[] = {
        {16, 2, 44100, "-5", 0},                          // LPC, mid/side, 4096-sample blocks
        {16, 2, 44100, "-0 -b 1152", 0},                  // fixed predictors only
        {16, 2, 32000, "-l 8 -b 4096 -M", 0},             // adaptive channel modes
        {16, 2, 48000, "-l 8 -b 576 --no-mid-side", 0},   // independent channels
        {8, 1, 8000, "-8 -b 192", 0},                     // 8-bit mono, tiny blocks
        {8, 2, 16000, "-3 -b 4608", 0},
        {8, 2, 16000, "-0", 0},
        {24, 2, 48000, "-8", 0},                          // 24-bit, high LPC orders
        {24, 1, 96000, "-6 -b 2304", 4},                  // wasted low bits
        {16, 1, 22050, "--lax -l 32 -b 16384 -e", 0},     // the largest orders and blocks
        {16, 2, 44100, "-5 -r 8 -b 4096", 0},             // high partition orders
        {16, 2, 44100, "-5 -b 1000", 0},                  // a block size given in the header
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " ch, " << c.rate
                                        << " Hz, " << c.flags);
        int frames = 20000;
        std::vector<int32_t> s = Signal(c.bits, c.channels, frames, c.lowzero), ref;
        Mem m;
        m.data = Encode(s, c.bits, c.channels, c.rate, c.flags, &ref);
        ASSERT_EQ(ref, s); // the reference round trip is lossless
        FlacInfo info;
        uint32_t errors;
        std::vector<int32_t> got = DecodeAll(m, &info, &errors, 1000);
        EXPECT_EQ(info.rate, (uint32_t)c.rate);
        EXPECT_EQ(info.channels, (uint32_t)c.channels);
        EXPECT_EQ(info.bits, (uint32_t)c.bits);
        EXPECT_EQ(info.total, (uint64_t)frames);
        EXPECT_EQ(errors, 0u);
        ASSERT_EQ(got.size(), ref.size());
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_EQ(got[i], ref[i]) << "sample " << i;
    }
    EXPECT_EQ(allocs, 0);
}

TEST(Flac, PassesOverEveryMetadataBlockAndShortReads) {
    std::vector<int32_t> s = Signal(16, 2, 5000, 0), ref;
    std::string cue = Dir() + "/t.cue";
    std::ofstream(cue) << "FILE \"t.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    // seek table, cue sheet, tags, picture and padding
    std::string tags = "-T TITLE=tone -T ARTIST=nobody -P 5000 -S 100x --cuesheet=" + cue +
                       " --picture=\"3|-->|cover|1x1x24|http://x/y.png\"";
    Mem m;
    m.data = Encode(s, 16, 2, 44100, "-5 " + tags, &ref);
    m.max_read = 7; // the callback may return less than asked
    FlacInfo info;
    uint32_t errors;
    EXPECT_EQ(DecodeAll(m, &info, &errors), ref);
    EXPECT_EQ(errors, 0u);
}

TEST(Flac, DamagedFrameIsSkippedAndTheNextOneDecodes) {
    std::vector<int32_t> s = Signal(16, 1, 4 * 4096, 0), ref;
    Mem m;
    m.data = Encode(s, 16, 1, 44100, "-5 -b 4096 --no-padding", &ref);
    // flip one bit in the middle of the file: that frame fails its CRC
    m.data[m.data.size() / 2] ^= 0x10;
    FlacInfo info;
    uint32_t errors;
    std::vector<int32_t> got = DecodeAll(m, &info, &errors);
    EXPECT_GE(errors, 1u);
    ASSERT_EQ(got.size(), ref.size() - 4096); // one block lost, the rest intact
    // the last block decodes as the reference does
    EXPECT_TRUE(std::equal(got.end() - 4096, got.end(), ref.end() - 4096));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4096, ref.begin()));
}

TEST(Flac, RefusesWhatItCannotPlay) {
    std::vector<int32_t> s = Signal(16, 2, 3000, 0), ref;
    Mem good;
    good.data = Encode(s, 16, 2, 44100, "-5", &ref);
    struct Bad {
        const char *what;
        void (*spoil)(std::vector<uint8_t> &);
        FlacStatus status;
    } bad[] = {
        {"not FLAC", [](std::vector<uint8_t> &d) { d[0] = 'R'; }, FlacStatus::NotFlac},
        {"truncated in STREAMINFO", [](std::vector<uint8_t> &d) { d.resize(20); },
         FlacStatus::BadMetadata},
        {"first block not STREAMINFO", [](std::vector<uint8_t> &d) { d[4] = (d[4] & 0x80) | 1; },
         FlacStatus::BadMetadata},
        {"rate 0", [](std::vector<uint8_t> &d) { d[18] = d[19] = 0, d[20] &= 0x0F; },
         FlacStatus::BadMetadata},
        {"three channels", [](std::vector<uint8_t> &d) { d[20] = (d[20] & 0xF1) | (2 << 1); },
         FlacStatus::Unsupported},
        {"max block 65535", [](std::vector<uint8_t> &d) { d[10] = d[11] = 0xFF; },
         FlacStatus::Unsupported},
        {"min block above max", [](std::vector<uint8_t> &d) { d[8] = 0x7F; },
         FlacStatus::BadMetadata},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        Mem m = good;
        b.spoil(m.data);
        FlacStatus st = FlacStatus::Ok;
        EXPECT_EQ(flac_open(MemRead, MemSeek, &m, Alloc, Release, &st), nullptr);
        EXPECT_EQ(st, b.status);
    }
    EXPECT_EQ(allocs, 0); // nothing kept when the open fails
}

TEST(Flac, EveryCutAndEveryFlippedHeaderBitEndsCleanly) {
    std::vector<int32_t> s = Signal(16, 2, 2000, 0), ref;
    Mem good;
    good.data = Encode(s, 16, 2, 44100, "-5 -b 576 --no-padding", &ref);
    std::vector<int32_t> buf(1024 * 2);
    auto drain = [&](Mem &m) {
        FlacDecoder *d = flac_open(MemRead, MemSeek, &m, Alloc, Release, nullptr);
        size_t n = 0;
        if (d) {
            while (uint32_t k = flac_read(d, 1024, buf.data())) n += k;
            Release(d);
        }
        return n;
    };
    for (size_t cut = 0; cut < good.data.size(); cut += cut < 400 ? 1 : 97) {
        Mem m = good;
        m.data.resize(cut);
        EXPECT_LE(drain(m), 2000u) << "cut at " << cut;
    }
    for (size_t bit = 0; bit < 8 * 400 && bit < 8 * good.data.size(); bit++) {
        Mem m = good;
        m.data[bit / 8] ^= (uint8_t)(1 << (bit % 8));
        drain(m);
    }
    EXPECT_EQ(allocs, 0);
}

TEST(Flac, GarbageAfterTheHeaderEndsWithoutHarm) {
    std::vector<int32_t> s = Signal(16, 2, 3000, 0), ref;
    Mem m;
    m.data = Encode(s, 16, 2, 44100, "-5 --no-seektable --no-padding", &ref);
    // keep the metadata, replace the frames by noise with sync-like bytes in it
    size_t meta = 4 + 38;
    m.data.resize(meta);
    m.data[4] |= 0x80; // STREAMINFO is now the last block
    uint32_t r = 99;
    for (int i = 0; i < 100000; i++) {
        r = r * 1103515245 + 12345;
        m.data.push_back(i % 97 == 0 ? 0xFF : i % 97 == 1 ? 0xF8 : (uint8_t)(r >> 16));
    }
    FlacInfo info;
    uint32_t errors;
    std::vector<int32_t> got = DecodeAll(m, &info, &errors);
    EXPECT_GT(errors, 100u);
    EXPECT_LT(got.size(), 3000u * 2); // whatever passes both CRCs by chance is little
}

} // namespace
