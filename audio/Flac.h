// Flac.h - a FLAC stream decoder: metadata, frames with CRC checks, fixed and LPC subframes,
// Rice-coded residuals, stereo decorrelation, 4 to 24 bits per sample.
//
// Portable: no allocation of its own and no operating system. The caller's read and seek
// callbacks supply the stream, its allocator gives one block for the decoder and its sample
// storage (sized from the stream's largest block), released with the matching free.
#pragma once
#include <cstddef>
#include <cstdint>

struct FlacDecoder;

// Returns the number of bytes read into buf (0 at the end or on failure).
using FlacRead = size_t (*)(void *user, void *buf, size_t n);
// Origin 0: from the start of the stream; 1: from the current position. False on failure.
using FlacSeek = bool (*)(void *user, int64_t offset, int origin);

enum class FlacStatus : uint8_t {
    Ok,
    NotFlac,     // no "fLaC" marker
    BadMetadata, // STREAMINFO missing or malformed, a block running past the stream
    Unsupported, // more than two channels, over 24 bits, blocks larger than FLAC_MAX_BLOCK
    NoMemory,
};

constexpr uint32_t FLAC_MAX_BLOCK = 16384; // the subset's limit; larger blocks are refused

struct FlacInfo {
    uint32_t rate;       // samples per second per channel
    uint32_t channels;   // 1 or 2
    uint32_t bits;       // bits per sample, 4 to 24
    uint64_t total;      // samples per channel, 0 when unknown
    uint32_t min_block, max_block;
};

// Reads the metadata. On success returns the decoder (one block from alloc, given back with
// release); else null and, when status is given, why.
FlacDecoder *flac_open(FlacRead read, FlacSeek seek, void *user, void *(*alloc)(size_t),
                       void (*release)(void *), FlacStatus *status);
const FlacInfo &flac_info(const FlacDecoder *d);
// Decodes up to `frames` sample frames (one sample per channel each) into out, interleaved,
// each sample a signed value of the stream's bit depth. Returns the frames written; 0 at the end.
uint32_t flac_read(FlacDecoder *d, uint32_t frames, int32_t *out);
// Frames whose CRC or structure was bad: skipped, the decoder resynchronised on the next one.
uint32_t flac_errors(const FlacDecoder *d);
