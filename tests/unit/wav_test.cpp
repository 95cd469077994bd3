// wav_test.cpp - the WAV header walk on made-up files: what it accepts, where it finds the
// data, and every way a header can be wrong.
#include "audio/Wav.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// An in-memory file for the parser: the append helpers build d, and a test then passes the
// struct's address as the opaque pointer that comes back to Read and Seek. Those two share pos,
// which starts at 0 and is not rewound by the helpers, so a File that has been parsed is not fresh
// any more.
struct File {
    std::vector<uint8_t> d;
    size_t pos = 0;
    void Bytes(const std::string &s) { d.insert(d.end(), s.begin(), s.end()); }
    // Low byte first, as WAV fields are stored: 8000 (0x1F40) becomes 40 1F. Bits above the lowest
    // 16 are dropped.
    void U16(uint32_t v) { d.push_back((uint8_t)v), d.push_back((uint8_t)(v >> 8)); }
    void U32(uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
    // The size field counts the body without its pad byte. A 7-byte body is written with size 7
    // but takes 8 + 7 + 1 = 16 bytes, which keeps the next chunk on an even offset.
    void Chunk(const std::string &id, const std::vector<uint8_t> &body, bool pad = true) {
        Bytes(id);
        U32((uint32_t)body.size());
        d.insert(d.end(), body.begin(), body.end());
        if (pad && body.size() % 2) d.push_back(0);
    }
};

// All or nothing: a read that would cross the end copies nothing and leaves pos where it was.
bool Read(void *u, void *buf, uint32_t n) {
    File *f = static_cast<File *>(u);
    if (f->pos + n > f->d.size()) return false;
    memcpy(buf, f->d.data() + f->pos, n);
    f->pos += n;
    return true;
}
bool Seek(void *u, uint64_t pos) {
    File *f = static_cast<File *>(u);
    f->pos = pos; // beyond the end is allowed; reads then fail
    return true;
}

// The body of a format chunk: 16 bytes of fields, then extra zero bytes. The byte rate and frame
// size are derived, so 44100 Hz, 2 channels and 8 bits give 88200 and 2.
std::vector<uint8_t> Fmt(int tag, int ch, uint32_t rate, int bits, int extra = 0) {
    File f;
    f.U16(tag), f.U16(ch), f.U32(rate), f.U32(rate * ch * bits / 8), f.U16(ch * bits / 8),
        f.U16(bits);
    for (int i = 0; i < extra; i++) f.d.push_back(0);
    return f.d;
}

// The RIFF size stays 0, so a file accepted from here also shows that the parser does not rely on
// that field.
File Wav(const std::vector<uint8_t> &fmt, const std::vector<std::pair<std::string, size_t>> &before,
         size_t data = 100) {
    File f;
    f.Bytes("RIFF");
    f.U32(0);
    f.Bytes("WAVE");
    f.Chunk("fmt ", fmt);
    for (auto &c : before) f.Chunk(c.first, std::vector<uint8_t>(c.second, 'x'));
    f.Chunk("data", std::vector<uint8_t>(data, 0x80));
    return f;
}

TEST(Wav, FindsTheDataAfterOtherChunks) {
    WavFormat w;
    File f = Wav(Fmt(1, 2, 44100, 8), {{"LIST", 26}, {"odd ", 7}, {"JUNK", 0}}, 1000);
    ASSERT_EQ(WavParse(Read, Seek, &f, &w), nullptr);
    EXPECT_EQ(w.channels, 2u);
    EXPECT_EQ(w.rate, 44100u);
    EXPECT_EQ(w.bits, 8u);
    EXPECT_EQ(w.data_size, 1000u);
    // 12 + fmt 24 + LIST 34 + odd 16 (7, padded to 8) + JUNK 8, then the data header
    EXPECT_EQ(w.data_start, 12u + 24 + 34 + 16 + 8 + 8);
    // a format chunk longer than 16 bytes, and chunks before it
    File g;
    g.Bytes("RIFF"), g.U32(0), g.Bytes("WAVE");
    g.Chunk("LIST", std::vector<uint8_t>(5, 'x'));
    g.Chunk("fmt ", Fmt(1, 1, 8000, 8, 2));
    g.Chunk("data", {1, 2, 3});
    ASSERT_EQ(WavParse(Read, Seek, &g, &w), nullptr);
    // LIST takes 8 + 5 + 1 pad = 14 bytes and the 18-byte format chunk 26, so the data starts at
    // 60.
    EXPECT_EQ(w.data_start, 12u + 14 + 26 + 8);
    EXPECT_EQ(w.data_size, 3u);
}

TEST(Wav, RefusesWhatItCannotPlay) {
    const char *fmt = "File format";
    const struct {
        const char *what;
        File f;
        const char *msg;
    } cases[] = {
        {"16-bit", Wav(Fmt(1, 1, 8000, 16), {}), "Only 8-bit .WAV files allowed"},
        {"22050 Hz", Wav(Fmt(1, 1, 22050, 8), {}),
         "Only  8, 16, 24, 44.1 or 48KHz, .WAV files allowed"},
        {"3 channels", Wav(Fmt(1, 3, 8000, 8), {}), "Only 1 or 2-channel .WAV files allowed"},
        {"not PCM", Wav(Fmt(3, 1, 8000, 8), {}),
         "Only 8-bit, 1 or 2-channel, 8 or 16KHz, .WAV files allowed"},
    };
    for (const auto &c : cases) {
        // Parsing moves pos, so it works on a copy of the const case.
        File f = c.f;
        WavFormat w;
        const char *m = WavParse(Read, Seek, &f, &w);
        EXPECT_STREQ(m ? m : "(accepted)", c.msg) << c.what;
    }
    // Taking the file by value leaves the caller's pos at 0, so the same File can be altered and
    // used again.
    auto refused = [&](File f, const char *what) {
        WavFormat w;
        const char *m = WavParse(Read, Seek, &f, &w);
        EXPECT_STREQ(m ? m : "(accepted)", fmt) << what;
    };
    File good = Wav(Fmt(1, 1, 8000, 8), {});
    File f = good;
    memcpy(f.d.data(), "RIFX", 4);
    refused(f, "not RIFF");
    f = good;
    memcpy(f.d.data() + 8, "AVI ", 4);
    refused(f, "not WAVE");
    f = good;
    // Only the 12-byte RIFF header and the 8-byte chunk header remain.
    f.d.resize(20);
    refused(f, "cut in the format chunk");
    f = good;
    f.d.resize(30);
    refused(f, "cut in the format chunk's fields");
    f = good;
    // The data chunk keeps its id but loses its size.
    f.d.resize(12 + 24 + 4);
    refused(f, "cut in the data chunk's header");
    // no data chunk: the walk ends at the end of the file
    File n;
    n.Bytes("RIFF"), n.U32(0), n.Bytes("WAVE");
    n.Chunk("fmt ", Fmt(1, 1, 8000, 8));
    n.Chunk("LIST", std::vector<uint8_t>(10, 'x'));
    refused(n, "no data chunk");
    // a chunk size that points past the file
    File huge = n;
    // Bytes 40 to 43 hold the LIST size; 10 becomes 0x7F0000FF. Seek accepts a position that far
    // out, and the next Read fails.
    huge.d[12 + 24 + 4] = 0xFF, huge.d[12 + 24 + 7] = 0x7F;
    refused(huge, "a chunk running past the end");
    // the format chunk too short, or missing before the data
    File s;
    s.Bytes("RIFF"), s.U32(0), s.Bytes("WAVE");
    std::vector<uint8_t> shortfmt = Fmt(1, 1, 8000, 8);
    // Drops the bits field; the chunk's size says 14, so nothing is cut off.
    shortfmt.resize(14);
    s.Chunk("fmt ", shortfmt);
    s.Chunk("data", {1});
    refused(s, "a 14-byte format chunk");
    File d;
    d.Bytes("RIFF"), d.U32(0), d.Bytes("WAVE");
    d.Chunk("data", {1});
    d.Chunk("fmt ", Fmt(1, 1, 8000, 8));
    refused(d, "data before the format");
    // a long run of empty chunks without data ends too
    File e;
    e.Bytes("RIFF"), e.U32(0), e.Bytes("WAVE");
    e.Chunk("fmt ", Fmt(1, 1, 8000, 8));
    // The file is well formed, with its data header 8000 bytes further on, so the refusal comes
    // from a limit on the walk and not from the end of the file.
    for (int i = 0; i < 1000; i++) e.Chunk("JUNK", {});
    e.Chunk("data", {1});
    refused(e, "a thousand chunks before the data");
}

} // namespace
