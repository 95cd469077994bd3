// Flac.cpp - the FLAC stream decoder (see Flac.h), written from the published format.
#include "audio/Flac.h"

#include <cstring>

namespace {

constexpr uint32_t kInBuf = 2048;

struct Crc8Table {
    uint8_t t[256];
    constexpr Crc8Table() : t() {
        for (int i = 0; i < 256; i++) {
            uint8_t c = (uint8_t)i;
            for (int b = 0; b < 8; b++) c = (uint8_t)((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
            t[i] = c;
        }
    }
};
struct Crc16Table {
    uint16_t t[256];
    constexpr Crc16Table() : t() {
        for (int i = 0; i < 256; i++) {
            uint16_t c = (uint16_t)(i << 8);
            for (int b = 0; b < 8; b++) c = (uint16_t)((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
            t[i] = c;
        }
    }
};
constexpr Crc8Table kCrc8;
constexpr Crc16Table kCrc16;

} // namespace

struct FlacDecoder {
    FlacRead read;
    FlacSeek seek;
    void *user;
    FlacInfo info;
    uint32_t in_pos, in_len;
    bool ended;     // the read callback has nothing more
    bool bad;       // the frame being decoded ran out of data or broke a rule
    uint64_t cache; // bits not yet consumed, in the low `cbits` bits, first bit highest
    uint32_t cbits;
    uint8_t crc8;
    uint16_t crc16;
    uint32_t block_len, block_pos; // the decoded block being handed out
    uint64_t produced;             // sample frames handed out
    uint32_t errors;
    int32_t *ch[2];
    uint8_t in[kInBuf];
};

namespace {

bool Fill(FlacDecoder *d) {
    if (d->ended) return false;
    size_t n = d->read(d->user, d->in, kInBuf);
    if (n > kInBuf) n = 0; // a callback that claims more than it was given is not believed
    d->in_pos = 0;
    d->in_len = (uint32_t)n;
    if (n == 0) d->ended = true;
    return n != 0;
}

inline bool NextByte(FlacDecoder *d, uint8_t *b) {
    if (d->in_pos == d->in_len && !Fill(d)) return false;
    *b = d->in[d->in_pos++];
    return true;
}

// One byte into the bit cache, counted into both CRCs. Past the end: zeros, and the frame is bad.
inline void Pull(FlacDecoder *d) {
    uint8_t b;
    if (!NextByte(d, &b)) {
        d->bad = true;
        b = 0;
    }
    d->cache = d->cache << 8 | b;
    d->cbits += 8;
    d->crc8 = kCrc8.t[d->crc8 ^ b];
    d->crc16 = (uint16_t)(d->crc16 << 8 ^ kCrc16.t[(d->crc16 >> 8) ^ b]);
}

inline uint32_t Get(FlacDecoder *d, uint32_t n) { // n from 0 to 32
    while (d->cbits < n) Pull(d);
    d->cbits -= n;
    return (uint32_t)((d->cache >> d->cbits) & ((1ull << n) - 1));
}

inline int32_t GetSigned(FlacDecoder *d, uint32_t n) { // n from 1 to 32
    uint32_t v = Get(d, n);
    if (n < 32 && (v >> (n - 1))) v |= ~0u << n;
    return (int32_t)v;
}

// The count of 0 bits before the next 1 bit, which is consumed too.
inline uint32_t Unary(FlacDecoder *d) {
    uint32_t q = 0;
    for (;;) {
        if (d->cbits == 0) {
            Pull(d);
            if (d->bad) return 0;
        }
        uint64_t v = d->cache << (64 - d->cbits);
        if (v == 0) {
            q += d->cbits;
            d->cbits = 0;
            if (q > (1u << 24)) { // no valid residual is this long
                d->bad = true;
                return 0;
            }
            continue;
        }
        uint32_t z = (uint32_t)__builtin_clzll(v);
        q += z;
        d->cbits -= z + 1;
        return q;
    }
}

// Direct reads for the metadata before the decoder's buffer exists.
bool ReadExact(FlacRead read, void *user, uint8_t *buf, size_t n) {
    while (n) {
        size_t got = read(user, buf, n);
        if (got == 0 || got > n) return false;
        buf += got;
        n -= got;
    }
    return true;
}

uint32_t Be(const uint8_t *p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | p[i];
    return v;
}

// Skips n bytes of the stream: from the buffer, the rest by seeking.
bool Skip(FlacDecoder *d, uint32_t n) {
    uint32_t have = d->in_len - d->in_pos;
    if (n <= have) {
        d->in_pos += n;
        return true;
    }
    n -= have;
    d->in_pos = d->in_len = 0;
    return d->seek(d->user, n, 1);
}

bool ReadBuffered(FlacDecoder *d, uint8_t *buf, uint32_t n) {
    for (uint32_t i = 0; i < n; i++)
        if (!NextByte(d, &buf[i])) return false;
    return true;
}

void Residual(FlacDecoder *d, int32_t *out, uint32_t bs, uint32_t order) {
    uint32_t method = Get(d, 2);
    if (method > 1) {
        d->bad = true;
        return;
    }
    uint32_t pbits = method ? 5 : 4, escape = method ? 31 : 15;
    uint32_t porder = Get(d, 4);
    uint32_t psize = bs >> porder;
    if ((psize << porder) != bs || psize < order) {
        d->bad = true;
        return;
    }
    uint32_t i = order;
    for (uint32_t p = 0; p < (1u << porder) && !d->bad; p++) {
        uint32_t k = Get(d, pbits);
        uint32_t end = (p + 1) * psize;
        if (k == escape) {
            uint32_t n = Get(d, 5);
            for (; i < end; i++) out[i] = n ? GetSigned(d, n) : 0;
            continue;
        }
        for (; i < end; i++) {
            uint32_t q = Unary(d);
            uint32_t u = (q << k) | Get(d, k);
            out[i] = (int32_t)(u >> 1) ^ -(int32_t)(u & 1);
        }
    }
}

// One subframe of bs samples at `bits` bits into out.
void Subframe(FlacDecoder *d, int32_t *out, uint32_t bs, uint32_t bits) {
    if (Get(d, 1)) { // the padding bit must be 0
        d->bad = true;
        return;
    }
    uint32_t type = Get(d, 6);
    uint32_t wasted = 0;
    if (Get(d, 1)) wasted = Unary(d) + 1;
    if (wasted >= bits) {
        d->bad = true;
        return;
    }
    bits -= wasted;
    if (type == 0) { // constant
        int32_t v = GetSigned(d, bits);
        for (uint32_t i = 0; i < bs; i++) out[i] = v;
    } else if (type == 1) { // verbatim
        for (uint32_t i = 0; i < bs; i++) out[i] = GetSigned(d, bits);
    } else if (type >= 8 && type <= 12) { // fixed predictor of order 0 to 4
        uint32_t order = type - 8;
        if (order > bs) {
            d->bad = true;
            return;
        }
        for (uint32_t i = 0; i < order; i++) out[i] = GetSigned(d, bits);
        Residual(d, out, bs, order);
        if (d->bad) return;
        switch (order) {
        // sums in 64 bits: a damaged stream may overflow, which must not be undefined
        case 1:
            for (uint32_t i = 1; i < bs; i++) out[i] = (int32_t)((int64_t)out[i] + out[i - 1]);
            break;
        case 2:
            for (uint32_t i = 2; i < bs; i++)
                out[i] = (int32_t)(out[i] + 2 * (int64_t)out[i - 1] - out[i - 2]);
            break;
        case 3:
            for (uint32_t i = 3; i < bs; i++)
                out[i] = (int32_t)(out[i] + 3 * ((int64_t)out[i - 1] - out[i - 2]) + out[i - 3]);
            break;
        case 4:
            for (uint32_t i = 4; i < bs; i++)
                out[i] = (int32_t)(out[i] + 4 * ((int64_t)out[i - 1] + out[i - 3]) -
                                   6 * (int64_t)out[i - 2] - out[i - 4]);
            break;
        }
    } else if (type >= 32) { // linear predictor of order 1 to 32
        uint32_t order = type - 31;
        if (order > bs) {
            d->bad = true;
            return;
        }
        for (uint32_t i = 0; i < order; i++) out[i] = GetSigned(d, bits);
        uint32_t precision = Get(d, 4) + 1;
        int32_t shift = GetSigned(d, 5);
        if (precision == 16 || shift < 0) {
            d->bad = true;
            return;
        }
        int32_t coef[32];
        for (uint32_t j = 0; j < order; j++) coef[j] = GetSigned(d, precision);
        Residual(d, out, bs, order);
        if (d->bad) return;
        for (uint32_t i = order; i < bs; i++) {
            int64_t sum = 0;
            const int32_t *s = out + i;
            for (uint32_t j = 0; j < order; j++) sum += (int64_t)coef[j] * s[-1 - (int32_t)j];
            out[i] = (int32_t)(out[i] + (sum >> shift));
        }
    } else {
        d->bad = true;
        return;
    }
    if (wasted)
        for (uint32_t i = 0; i < bs; i++) out[i] = (int32_t)((uint32_t)out[i] << wasted);
}

// Finds the next frame's sync code: true with the CRCs started on its two bytes.
bool Sync(FlacDecoder *d) {
    d->cbits = 0; // frames start on a byte
    uint8_t b, prev = 0;
    while (NextByte(d, &b)) {
        if (prev == 0xFF && (b & 0xFE) == 0xF8) {
            d->crc8 = kCrc8.t[kCrc8.t[0xFF] ^ b];
            d->crc16 = (uint16_t)(kCrc16.t[0xFF] << 8 ^ kCrc16.t[(kCrc16.t[0xFF] >> 8) ^ b]);
            return true;
        }
        prev = b;
    }
    return false;
}

// One frame into ch[]. False at the end of the stream; a bad frame counts as an error and the
// next one is tried.
bool Frame(FlacDecoder *d) {
    static const uint8_t kBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    for (;;) {
        if (!Sync(d)) return false;
        d->bad = false;
        uint32_t bscode = Get(d, 4), ratecode = Get(d, 4);
        uint32_t chan = Get(d, 4), sizecode = Get(d, 3);
        bool ok = Get(d, 1) == 0 && ratecode != 15 && chan <= 10 && kBits[sizecode] != 0 &&
                  bscode != 0;
        // the frame or sample number, UTF-8 style: its first byte says how many follow
        uint32_t first = Get(d, 8), more = 0;
        if (first >= 0xC0 && first < 0xFF) {
            while (first & (0x40 >> more)) more++;
            if (more > 6) ok = false;
        } else if (first >= 0x80) {
            ok = false;
        }
        for (uint32_t i = 0; i < more && ok; i++)
            if ((Get(d, 8) & 0xC0) != 0x80) ok = false;
        uint32_t bs = 0;
        if (bscode == 1) bs = 192;
        else if (bscode >= 2 && bscode <= 5) bs = 576u << (bscode - 2);
        else if (bscode == 6) bs = Get(d, 8) + 1;
        else if (bscode == 7) bs = Get(d, 16) + 1;
        else if (bscode >= 8) bs = 256u << (bscode - 8);
        if (ratecode == 12) Get(d, 8);
        else if (ratecode == 13 || ratecode == 14) Get(d, 16);
        uint8_t crc = d->crc8;
        if (Get(d, 8) != crc) ok = false;
        uint32_t nch = chan < 8 ? chan + 1 : 2;
        uint32_t bits = sizecode ? kBits[sizecode] : d->info.bits;
        if (!ok || d->bad || bs > d->info.max_block || nch != d->info.channels ||
            bits != d->info.bits) {
            d->errors++;
            continue; // not a frame header after all, or a damaged one
        }
        for (uint32_t c = 0; c < nch && !d->bad; c++) {
            bool side = (chan == 8 && c == 1) || (chan == 9 && c == 0) || (chan == 10 && c == 1);
            Subframe(d, d->ch[c], bs, bits + (side ? 1 : 0));
        }
        d->cbits = 0; // the footer starts on the next byte (the cache holds less than one)
        uint16_t crc16 = d->crc16;
        if (d->bad || Get(d, 16) != crc16 || d->bad) {
            d->errors++;
            continue;
        }
        int32_t *a = d->ch[0], *b = d->ch[1];
        if (chan == 8) { // left, side
            for (uint32_t i = 0; i < bs; i++) b[i] = (int32_t)((int64_t)a[i] - b[i]);
        } else if (chan == 9) { // side, right
            for (uint32_t i = 0; i < bs; i++) a[i] = (int32_t)((int64_t)a[i] + b[i]);
        } else if (chan == 10) { // mid, side
            for (uint32_t i = 0; i < bs; i++) {
                int64_t mid = (int64_t)a[i] * 2 | (b[i] & 1), side = b[i];
                a[i] = (int32_t)((mid + side) >> 1);
                b[i] = (int32_t)((mid - side) >> 1);
            }
        }
        d->block_len = bs;
        d->block_pos = 0;
        return true;
    }
}

} // namespace

FlacDecoder *flac_open(FlacRead read, FlacSeek seek, void *user, void *(*alloc)(size_t),
                       void (*release)(void *), FlacStatus *status) {
    FlacStatus dummy;
    if (!status) status = &dummy;
    *status = FlacStatus::NotFlac;
    uint8_t h[42];
    if (!ReadExact(read, user, h, 4)) return nullptr;
    if (memcmp(h, "ID3", 3) == 0) { // a tag some tools put in front: skip it
        uint8_t t[6];
        if (!ReadExact(read, user, t, 6)) return nullptr;
        uint32_t size = (uint32_t)(t[2] & 0x7F) << 21 | (t[3] & 0x7F) << 14 | (t[4] & 0x7F) << 7 |
                        (t[5] & 0x7F);
        if (t[1] & 0x10) size += 10; // a footer follows
        if (!seek(user, size, 1) || !ReadExact(read, user, h, 4)) return nullptr;
    }
    if (memcmp(h, "fLaC", 4) != 0) return nullptr;
    *status = FlacStatus::BadMetadata;
    if (!ReadExact(read, user, h, 38)) return nullptr;
    // the first block must be STREAMINFO, 34 bytes
    if ((h[0] & 0x7F) != 0 || Be(h + 1, 3) != 34) return nullptr;
    const uint8_t *si = h + 4;
    FlacInfo info = {};
    info.min_block = Be(si, 2);
    info.max_block = Be(si + 2, 2);
    info.rate = Be(si + 10, 3) >> 4;
    info.channels = ((si[12] >> 1) & 7) + 1;
    info.bits = (((si[12] & 1) << 4) | (si[13] >> 4)) + 1;
    info.total = (uint64_t)(si[13] & 0x0F) << 32 | Be(si + 14, 4);
    if (info.rate == 0 || info.max_block < 16 || info.min_block < 16 ||
        info.min_block > info.max_block || info.bits < 4)
        return nullptr;
    *status = FlacStatus::Unsupported;
    if (info.channels > 2 || info.bits > 24 || info.max_block > FLAC_MAX_BLOCK) return nullptr;
    bool last = h[0] & 0x80;

    *status = FlacStatus::NoMemory;
    size_t size = sizeof(FlacDecoder) + (size_t)info.channels * info.max_block * sizeof(int32_t);
    auto *d = static_cast<FlacDecoder *>(alloc(size));
    if (!d) return nullptr;
    memset(d, 0, sizeof *d);
    d->read = read;
    d->seek = seek;
    d->user = user;
    d->info = info;
    int32_t *samples = reinterpret_cast<int32_t *>(d + 1);
    d->ch[0] = samples;
    d->ch[1] = info.channels == 2 ? samples + info.max_block : samples;

    // the other metadata blocks: none changes how the audio decodes, so each is checked and
    // passed over
    *status = FlacStatus::BadMetadata;
    while (!last) {
        uint8_t bh[4] = {};
        bool ok = ReadBuffered(d, bh, 4);
        last = bh[0] & 0x80;
        uint32_t type = bh[0] & 0x7F, len = Be(bh + 1, 3);
        if (!ok || type == 0 || type == 127 || (type == 3 && len % 18 != 0) || !Skip(d, len)) {
            release(d);
            return nullptr;
        }
    }
    *status = FlacStatus::Ok;
    return d;
}

const FlacInfo &flac_info(const FlacDecoder *d) { return d->info; }
uint32_t flac_errors(const FlacDecoder *d) { return d->errors; }

uint32_t flac_read(FlacDecoder *d, uint32_t frames, int32_t *out) {
    uint32_t done = 0;
    const uint32_t nch = d->info.channels;
    while (done < frames) {
        if (d->info.total && d->produced >= d->info.total) break;
        if (d->block_pos == d->block_len && !Frame(d)) break;
        uint32_t n = d->block_len - d->block_pos;
        if (n > frames - done) n = frames - done;
        if (d->info.total && n > d->info.total - d->produced)
            n = (uint32_t)(d->info.total - d->produced);
        const int32_t *a = d->ch[0] + d->block_pos, *b = d->ch[1] + d->block_pos;
        if (nch == 2) {
            for (uint32_t i = 0; i < n; i++) {
                *out++ = a[i];
                *out++ = b[i];
            }
        } else {
            memcpy(out, a, n * sizeof(int32_t));
            out += n;
        }
        d->block_pos += n;
        d->produced += n;
        done += n;
    }
    return done;
}
