// Bmp.cpp - the BMP image codec: drawing a BMP file at a point, and the header of the
// files SAVE IMAGE writes.
//
// Every field is checked before it is used: the header's own size, the pixel-data offset, the
// palette (read where it really is, after the header and any colour masks), bit-field masks,
// image sizes against what the file can hold. A file cut short draws the rows it has. A kind
// the decoder does not take draws nothing, without an error.
#include "graphics/Graphics.h"

#include "console/Console.h"
#include "core/Ostrel.h"

#include <cstring>

namespace {

constexpr int MAX_SIDE = 8192; // wider or taller images are not drawn

uint32_t U32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t U16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }

// Reads exactly n bytes; false at the end of the file.
bool ReadAll(BmpReader &in, unsigned char *buf, int n) {
    while (n > 0) {
        int k = in.read(in.ctx, buf, n);
        if (k <= 0) return false;
        buf += k;
        n -= k;
    }
    return true;
}

bool Skip(BmpReader &in, uint32_t n) {
    unsigned char b[64];
    while (n) {
        int k = n > sizeof b ? (int)sizeof b : (int)n;
        if (!ReadAll(in, b, k)) return false;
        n -= (uint32_t)k;
    }
    return true;
}

// A colour channel under a bit-field mask, widened to 8 bits by repeating its bits.
struct Channel {
    int shift = 0, bits = 0;
    void Set(uint32_t mask) {
        shift = bits = 0;
        if (!mask) return;
        while (!(mask & 1)) mask >>= 1, shift++;
        while (mask & 1) mask >>= 1, bits++;
        if (mask) bits = 0; // a mask with a gap is no channel
    }
    uint8_t Get(uint32_t v) const {
        if (!bits) return 0;
        uint32_t c = (v >> shift) & ((1u << bits) - 1);
        if (bits >= 8) return (uint8_t)(c >> (bits - 8));
        uint32_t out = 0;
        for (int have = 0; have < 8; have += bits) out = out << bits | c;
        int total = ((8 + bits - 1) / bits) * bits;
        return (uint8_t)(out >> (total - 8));
    }
};

// Heap blocks that go back to the heap however the drawing ends.
struct Block {
    void *p = nullptr;
    explicit Block(int n) : p(GetMemory(n)) {}
    ~Block() { FreeMemory(p); }
    unsigned char *b() { return (unsigned char *)p; }
};

} // namespace

bool BMP_bDecode(int x, int y, BmpReader &in) {
    unsigned char h[124];
    if (!ReadAll(in, h, 18) || h[0] != 'B' || h[1] != 'M') return false;
    uint32_t offset = U32(h + 10), hsize = U32(h + 14);
    if (hsize < 40 || offset < 14 + hsize) return false;
    uint32_t hread = hsize < sizeof h - 14 ? hsize : (uint32_t)sizeof h - 14;
    if (!ReadAll(in, h + 18, (int)hread - 4) || !Skip(in, hsize - hread)) return false;
    int32_t width = (int32_t)U32(h + 18), height = (int32_t)U32(h + 22);
    int bpp = U16(h + 28);
    uint32_t compression = U32(h + 30), colours = U32(h + 46);
    bool topdown = height < 0;
    if (topdown) height = height == INT32_MIN ? 0 : -height;
    if (width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    if (compression != 0 && !(compression == 3 && (bpp == 16 || bpp == 32))) return false;
    uint32_t pos = 14 + hsize;

    Channel red, green, blue;
    if (bpp == 16) red.Set(0x7C00), green.Set(0x03E0), blue.Set(0x001F);
    if (bpp == 32) red.Set(0xFF0000), green.Set(0xFF00), blue.Set(0xFF);
    if (compression == 3) {
        unsigned char m[12];
        if (hsize >= 52) {
            memcpy(m, h + 54, 12);
        } else {
            if (offset < pos + 12 || !ReadAll(in, m, 12)) return false;
            pos += 12;
        }
        red.Set(U32(m));
        green.Set(U32(m + 4));
        blue.Set(U32(m + 8));
    }

    // the palette sits between the header (and masks) and the pixels; never more than that
    // space holds, nor more than 256 entries
    uint8_t pal[256][3] = {};
    uint32_t npal = 0;
    if (bpp <= 8) {
        npal = colours ? colours : 1u << bpp;
        if (npal > 256) npal = 256;
        if (npal > (offset - pos) / 4) npal = (offset - pos) / 4;
        for (uint32_t i = 0; i < npal; i++) {
            unsigned char e[4];
            if (!ReadAll(in, e, 4)) return false;
            pal[i][0] = e[0], pal[i][1] = e[1], pal[i][2] = e[2];
        }
        pos += npal * 4;
        if (npal == 0 && bpp != 8) return false; // only 8 bits has a meaning without one: grey
    }
    if (!Skip(in, offset - pos)) return false;

    int stride = (int)(((int64_t)width * bpp + 31) / 32 * 4);
    Block raw(stride), row(width * 3);
    for (int r = 0; r < height; r++) {
        CheckAbort();
        if (!ReadAll(in, raw.b(), stride)) break; // cut short: the rows there were
        unsigned char *s = raw.b(), *d = row.b();
        for (int c = 0; c < width; c++, d += 3) {
            const uint8_t *p = nullptr;
            switch (bpp) {
            case 24: d[0] = s[3 * c], d[1] = s[3 * c + 1], d[2] = s[3 * c + 2]; break;
            case 16:
            case 32: {
                uint32_t v = bpp == 16 ? U16(s + 2 * c) : U32(s + 4 * c);
                d[0] = blue.Get(v), d[1] = green.Get(v), d[2] = red.Get(v);
                break;
            }
            default: {
                int per = 8 / bpp, shift = 8 - bpp * (c % per + 1);
                uint32_t index = (s[c / per] >> shift) & ((1u << bpp) - 1);
                if (npal) {
                    static const uint8_t black[3] = {0, 0, 0};
                    p = index < npal ? pal[index] : black; // past the palette: black
                    d[0] = p[0], d[1] = p[1], d[2] = p[2];
                } else {
                    d[0] = d[1] = d[2] = (uint8_t)index;
                }
            }
            }
        }
        int ry = topdown ? y + r : y + height - 1 - r;
        if (ry >= 0 && ry < VRes) DrawBuffer(x, ry, x + width - 1, ry, row.b());
    }
    return true;
}

void BmpHeader(unsigned char *b, int w, int h) {
    uint32_t stride = ((uint32_t)w * 3 + 3) & ~3u, image = stride * (uint32_t)h;
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + i] = (unsigned char)(v >> (8 * i));
    };
    memset(b, 0, 54);
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 54 + image);
    put32(10, 54);
    put32(14, 40);
    put32(18, (uint32_t)w);
    put32(22, (uint32_t)h);
    b[26] = 1;
    b[28] = 24;
    put32(34, image);
    put32(38, 2835);
    put32(42, 2835);
}

// Writes the screen as a 24-bit bottom-up BMP: the header, then each row from the bottom,
// filled up to a multiple of 4 bytes. False when a write fails.
bool BmpSaveScreen(bool (*write)(void *ctx, const unsigned char *p, int n), void *ctx) {
    if (!CanReadBack()) error("SAVE IMAGE not available on this display");
    unsigned char head[54];
    BmpHeader(head, HRes, VRes);
    if (!write(ctx, head, 54)) return false;
    int stride = (HRes * 3 + 3) & ~3;
    Block row(stride);
    memset(row.b(), 0, (size_t)stride);
    for (int y = VRes - 1; y >= 0; y--) {
        ReadBuffer(0, y, HRes - 1, y, row.b());
        if (!write(ctx, row.b(), stride)) return false;
    }
    return true;
}
