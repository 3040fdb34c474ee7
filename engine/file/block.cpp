#include "file/block.h"

#include "platform/byteorder.h"

namespace {
// The scrambler's table of eight words. Stored keyed blocks depend on it: it
// never changes.
constexpr uint32_t kScramble[8] = {0x7F4A7C15, 0xB5297A4D, 0x68E31DA4, 0x1B56C4E9,
                                   0xD1B54A32, 0x3C6EF372, 0xA54FF53A, 0x510E527F};

// One block's keystream: each word's key comes from a chain of dependent
// operations (about five cycles a word), so two blocks go through it side by
// side, each as on its own.
struct Keystream {
    uint32_t lo, hi;
    Keystream(const uint8_t* block, const uint8_t key[8])
        : lo(le_get32(key) ^ (le_get32(block + BLOCK_ADDRESS) & ~0xFFu)),
          hi(le_get32(key + 4) ^ le_get32(block + BLOCK_TRANS)) {}
    uint32_t next(uint32_t i) {
        uint32_t s = hi + lo;
        s = ~((i << 16) ^ s) + ~i;
        hi ^= s;
        lo ^= s;
        return (i & 1) ? (kScramble[hi & 7] ^ hi) : (kScramble[lo & 7] ^ lo);
    }
};

bool scramble_length_ok(const uint8_t* block, uint32_t length) {
    return block && length >= BLOCK_HEADER_SIZE + 4 && (length - BLOCK_HEADER_SIZE) % 4 == 0;
}
} // namespace

uint32_t block_used_length(const uint8_t* block) {
    // An end of 33 gives 36; 32 stays 32.
    return (uint32_t(le_get16(block + BLOCK_END)) + 3u) & ~3u;
}

uint16_t block_checksum(const uint8_t* block, uint32_t length) {
    // Starting from minus the two stored bytes cancels them in the loop, provided length is at
    // least 32.
    uint8_t s = uint8_t(-(block[BLOCK_CHECK_HIGH] + block[0]));
    uint8_t x = uint8_t(block[BLOCK_CHECK_HIGH] ^ block[0]);
    for (uint32_t i = 0; i < length; ++i) {
        s = uint8_t(s + block[i]);
        x ^= block[i];
    }
    uint16_t c = uint16_t((s << 8) | x);
    // A computed 0 becomes 1, because a stored 0 would turn checking off.
    return c ? c : 1;
}

// A block always has its 32-byte header, whatever its end of used bytes says,
// and never more than its size.
static uint32_t checksum_length(const uint8_t* block, uint32_t blockSize) {
    uint32_t used = block_used_length(block);
    if (used > blockSize) used = blockSize;
    return used < BLOCK_HEADER_SIZE ? BLOCK_HEADER_SIZE : used;
}

void block_checksum_set(uint8_t* block, uint32_t blockSize) {
    uint16_t c = block_checksum(block, checksum_length(block, blockSize));
    block[0] = uint8_t(c);
    block[BLOCK_CHECK_HIGH] = uint8_t(c >> 8);
}

bool block_checksum_ok(const uint8_t* block, uint32_t blockSize) {
    // Tests the raw end, before checksum_length clamps an overlong one.
    if (le_get16(block + BLOCK_END) > blockSize) return false;
    uint16_t stored = uint16_t((block[BLOCK_CHECK_HIGH] << 8) | block[0]);
    if (stored == 0) return true;
    return block_checksum(block, checksum_length(block, blockSize)) == stored;
}


ErrorCode block_scramble_two(uint8_t* a, uint8_t* b, uint32_t length, const uint8_t key[8]) {
    if (!key || !scramble_length_ok(a, length) || !scramble_length_ok(b, length)) return 0xC028;
    Keystream ka(a, key), kb(b, key);
    const uint32_t words = (length - BLOCK_HEADER_SIZE) / 4;
    for (uint32_t i = 0; i < words; ++i) {
        uint8_t* wa = a + BLOCK_HEADER_SIZE + 4 * i;
        uint8_t* wb = b + BLOCK_HEADER_SIZE + 4 * i;
        const uint32_t x = ka.next(i), y = kb.next(i);
        le_put32(wa, le_get32(wa) ^ x);
        le_put32(wb, le_get32(wb) ^ y);
    }
    a[BLOCK_SCRAMBLED] = 1;
    b[BLOCK_SCRAMBLED] = 1;
    return 0;
}

ErrorCode block_scramble(uint8_t* block, uint32_t length, const uint8_t key[8], bool encipher) {
    if (!key || !scramble_length_ok(block, length)) return encipher ? 0xC028 : 0xC025;
    Keystream k(block, key);
    const uint32_t words = (length - BLOCK_HEADER_SIZE) / 4;
    for (uint32_t i = 0; i < words; ++i) {
        uint8_t* w = block + BLOCK_HEADER_SIZE + 4 * i;
        le_put32(w, le_get32(w) ^ k.next(i));
    }
    block[BLOCK_SCRAMBLED] = encipher ? 1 : 0;
    return 0;
}
