// LZS compression (the method of ANSI X3.241-1994) for blob segments.
//
// The compressed form is a bit stream, most significant bit first, over a
// 2048-byte sliding history: a literal is 0 and eight bits; a string is 1, then
// 1 and a 7-bit offset (1-127) or 0 and an 11-bit offset (1-2047), then the
// length code (00 2, 01 3, 10 4, 1100 5, 1101 6, 1110 7, then 1111 followed by
// nibbles that add up from 8, every 1111 nibble adding 15 and the first other
// nibble ending the length). The end marker is 1 1 0000000; zero bits pad it to
// a whole byte.
//
// Each call works on one independent block (its history starts empty). The
// compressor never writes past the destination's capacity: when the form does
// not fit it reports LZS_FULL and the caller keeps the raw bytes. The
// decompressor takes any bytes: damaged or truncated input gives a status,
// never a read or write outside the given buffers.
#pragma once

#include <cstdint>

enum LzsStatus : uint8_t {
    LZS_OK = 0,
    LZS_FULL = 1,       // the output did not fit the destination
    LZS_TRUNCATED = 2,  // the input ended before the end marker
    LZS_BAD_OFFSET = 3, // a string reaches before the start of the output
};

// Work area of the compressor: for every pair of bytes the latest position
// that starts it. Positions are stored offset by `origin`, which every call
// moves past its own, so entries of earlier calls read as too old without
// clearing the table. A zeroed work area is ready for use.
struct LzsWork {
    uint32_t origin;
    uint32_t head[65536];
};

// Compresses src[0..srcLength) into dst, end marker included; *written is the
// compressed length.
LzsStatus lzs_compress(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity,
                       uint32_t* written, LzsWork* work);

// Decompresses up to the end marker; *written is the output length and
// *consumed the input bytes used (end marker and its padding included).
LzsStatus lzs_decompress(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstCapacity,
                         uint32_t* written, uint32_t* consumed);
