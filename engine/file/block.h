// The 32-byte block header, the block checksum and the block scrambler.
//
// Every block after the 2048-byte header block starts with a 32-byte header
// (own address, neighbours, kind, end of used bytes, transaction numbers,
// owner). The checksum covers the block's used length (end of used bytes
// rounded up to 4); its low byte sits in byte 0 (the address's low byte, always
// 0 in the address itself), its high byte in byte 31. A stored 0 means "no
// checksum". The scrambler enciphers a keyed database's data part (bytes 32 on)
// word by word; it is its own inverse.
#pragma once

#include <cstdint>

#include "engine/errors.h"

enum : uint32_t {
    BLOCK_ADDRESS = 0,
    BLOCK_PREVIOUS = 4,
    BLOCK_NEXT = 8,
    BLOCK_KIND = 12,
    BLOCK_LEVEL = 13,
    BLOCK_END = 14,
    BLOCK_TRANS = 16,
    BLOCK_PREV_TRANS = 20,
    BLOCK_PREV_IMAGE = 24,
    BLOCK_OWNER = 28,
    BLOCK_SCRAMBLED = 30,
    BLOCK_CHECK_HIGH = 31,
    BLOCK_HEADER_SIZE = 32,
};

enum : uint8_t { BLOCK_KIND_FREE = 0, BLOCK_KIND_LOGICAL_FILE = 4, BLOCK_KIND_DICTIONARY = 5 };

constexpr uint32_t BLOCK_NONE = 0xFFFFFFFF;

// Used length of a block: its end of used bytes rounded up to 4.
uint32_t block_used_length(const uint8_t* block);
// The checksum over the first length bytes (the stored checksum bytes cancel out).
uint16_t block_checksum(const uint8_t* block, uint32_t length);
// Computes the checksum over the used length (never past blockSize) and
// stores it in bytes 0 and 31.
void block_checksum_set(uint8_t* block, uint32_t blockSize);
// True when the block's end of used bytes fits blockSize and its checksum is
// right (or absent).
bool block_checksum_ok(const uint8_t* block, uint32_t blockSize);
// Enciphers (encipher = true) or deciphers bytes 32..length of the block under
// the 8-byte key, the block's address and its transaction number. The data part
// must be a whole number of words, at least one: else 0xC028 (encipher) or
// 0xC025 (decipher).
ErrorCode block_scramble(uint8_t* block, uint32_t length, const uint8_t key[8], bool encipher);
// Enciphers two blocks of the same length as block_scramble does each, with
// their keystreams interleaved: each is a chain of dependent operations, and
// the processor runs the two chains side by side.
ErrorCode block_scramble_two(uint8_t* a, uint8_t* b, uint32_t length, const uint8_t key[8]);
