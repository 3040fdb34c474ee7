// The password record: DES from nettle, packing and check words of our own.
#include "crypt/password.h"

#include <nettle/des.h>

#include <cstdlib>
#include <cstring>

#include "platform/byteorder.h"
#include "core/fileio.h"

namespace {

constexpr unsigned kWords = 30;     // packed words before the two check words
constexpr unsigned kBlocks = 8;     // 8-byte password blocks
constexpr unsigned kBlockWord = 3;  // first word of the blocks in the packed record
constexpr unsigned kLengthWord = 1; // length (low half) and two spare bytes (high half)
constexpr unsigned kCallerWord = 2;

// The fixed constants of the record. They never change: stored records depend
// on every one of them.
constexpr uint32_t kKeySumStart = 0x6C8E9CF5; // starting value of the key's second word
constexpr uint32_t kMask[8] = {0x9D2C5680, 0x3E8F4A1B, 0xC4B1D7E2, 0x5A17F36D,
                               0x81E94C07, 0x2F6BA5D8, 0xE73058B4, 0x14D2CE9F};
constexpr uint32_t kMaskStep = 0x9E3779B9;  // spreads positions apart before mixing
constexpr uint32_t kCheckTime = 0xA5C3E10F; // first check word = stamp xor this
constexpr uint32_t kCheckSum = 0x3B9ACA07;  // added to the word sum in the second
// Three orders of the 30 words: packed position p holds word (p * mul + add) mod 30.
// Both multipliers are prime to 30, so each formula is a permutation.
constexpr uint32_t kOrderMul[3] = {7, 11, 13};
constexpr uint32_t kOrderAdd[3] = {3, 5, 17};

// A bijective mixing of 32 bits: different stamps give different masks at
// every position.
uint32_t mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6B;
    h ^= h >> 13;
    h *= 0xC2B2AE35;
    h ^= h >> 16;
    return h;
}

uint32_t rotl(uint32_t v, unsigned n) {
    return (v << n) | (v >> (32 - n));
}

uint32_t word_mask(uint32_t stamp, unsigned word) {
    return kMask[word & 7] ^ mix(stamp + word * kMaskStep);
}

unsigned order_source(uint32_t stamp, unsigned position) {
    unsigned r = (stamp & 0xFFFF) % 3;
    return (position * kOrderMul[r] + kOrderAdd[r]) % kWords;
}

uint32_t check_sum_word(uint32_t stamp, const uint8_t* record) {
    uint32_t sum = 0;
    for (unsigned p = 0; p < kWords; ++p)
        sum += le_get32(record + 4 * p);
    return (sum + kCheckSum) ^ rotl(stamp, 11);
}

// Enciphers the password's blocks as the record keeps them: blocks[k] gets the
// padded password block k (first word plus k) under the key summed from the
// stamp and the blocks. Returns the number of blocks.
unsigned encipher_password(uint32_t stamp, uint16_t length, const uint8_t* password,
                           uint8_t blocks[kBlocks][8]) {
    unsigned n = (length + 7u) / 8u;
    uint8_t padded[kBlocks * 8] = {};
    if (length) std::memcpy(padded, password, length);
    uint32_t a = ~stamp, b = kKeySumStart;
    for (unsigned k = 0; k < n; ++k) {
        a += le_get32(padded + 8 * k);
        b += le_get32(padded + 8 * k + 4);
    }
    // The key's 64 bits: the first sum's bytes low first, then the second's.
    uint8_t key[8];
    le_put32(key, a);
    le_put32(key + 4, b);
    des_ctx ctx;
    des_set_key(&ctx, key); // weak keys are as good as any here: the result only has to repeat
    for (unsigned k = 0; k < n; ++k) {
        uint8_t in[8];
        le_put32(in, le_get32(padded + 8 * k) + k);
        std::memcpy(in + 4, padded + 8 * k + 4, 4);
        des_encrypt(&ctx, 8, blocks[k], in);
    }
    return n;
}

} // namespace

int16_t password_record_make_at(uint32_t stamp, uint16_t length, const uint32_t* callerValue,
                                const uint8_t* password, uint8_t record[PASSWORD_RECORD_SIZE]) {
    if (!record || (length && !password)) return PWREC_MISSING_ARGUMENT;
    if (length > PASSWORD_MAX_LENGTH) return PWREC_TOO_LONG;
    uint8_t blocks[kBlocks][8] = {};
    unsigned n = encipher_password(stamp, length, password, blocks);
    // The rest is filler that the check never looks at; it only has to vary.
    RandomState rnd;
    random_seed(&rnd, stamp & 0xFFFF);
    for (unsigned k = n; k < kBlocks; ++k)
        for (unsigned w = 0; w < 2; ++w)
            le_put32(blocks[k] + 4 * w,
                     (uint32_t(random_next(&rnd)) << 16) ^ uint32_t(random_next(&rnd)));

    uint32_t plain[kWords] = {};
    plain[0] = stamp;
    plain[kLengthWord] = length;
    plain[kCallerWord] = callerValue ? *callerValue : 0;
    for (unsigned k = 0; k < kBlocks; ++k) {
        plain[kBlockWord + 2 * k] = le_get32(blocks[k]);
        plain[kBlockWord + 2 * k + 1] = le_get32(blocks[k] + 4);
    }
    for (unsigned p = 0; p < kWords; ++p) {
        unsigned src = order_source(stamp, p);
        le_put32(record + 4 * p, plain[src] ^ word_mask(stamp, src));
    }
    le_put32(record + 4 * kWords, stamp ^ kCheckTime);
    le_put32(record + 4 * kWords + 4, check_sum_word(stamp, record));
    return PWREC_OK;
}

int16_t password_record_make(uint16_t length, const uint32_t* callerValue, const uint8_t* password,
                             uint8_t record[PASSWORD_RECORD_SIZE]) {
    uint32_t stamp = 0;
    time_now(&stamp, nullptr);
    return password_record_make_at(stamp, length, callerValue, password, record);
}

int16_t password_record_check(uint16_t length, uint16_t version, const uint8_t* password,
                              const uint8_t record[PASSWORD_RECORD_SIZE], uint16_t* valid) {
    if (valid) *valid = 0;
    if (version != PASSWORD_RECORD_VERSION) return PWREC_UNKNOWN_VERSION;
    if (!record || !valid || (length && !password)) return PWREC_MISSING_ARGUMENT;
    if (length > PASSWORD_MAX_LENGTH) return PWREC_TOO_LONG;

    uint32_t stamp = le_get32(record + 4 * kWords) ^ kCheckTime;
    if (check_sum_word(stamp, record) != le_get32(record + 4 * kWords + 4)) return PWREC_DAMAGED;
    uint32_t plain[kWords];
    for (unsigned p = 0; p < kWords; ++p) {
        unsigned src = order_source(stamp, p);
        plain[src] = le_get32(record + 4 * p) ^ word_mask(stamp, src);
    }
    uint32_t storedLength = plain[kLengthWord] & 0xFFFF;
    if (plain[0] != stamp || storedLength > PASSWORD_MAX_LENGTH) return PWREC_DAMAGED;
    if (storedLength != length) return PWREC_MISMATCH;

    uint8_t blocks[kBlocks][8] = {};
    unsigned n = encipher_password(stamp, length, password, blocks);
    for (unsigned k = 0; k < n; ++k) {
        if (le_get32(blocks[k]) != plain[kBlockWord + 2 * k] ||
            le_get32(blocks[k] + 4) != plain[kBlockWord + 2 * k + 1])
            return PWREC_MISMATCH;
    }
    *valid = 1;
    return PWREC_OK;
}

uint16_t password_record_version() {
    return PASSWORD_RECORD_VERSION;
}

// The built-in default value. Changing it makes every database made without a
// password unreadable, so it is fixed; a deployment that wants its own sets
// ENGINE_DEFAULT_KEY instead (and then reads only its own files).
namespace {
constexpr char kBuiltInDefault[9] = "q7Lm2Xe9";
}

ErrorCode password_default_value(uint8_t value[8], uint16_t* length) {
    if (!value || !length) return ERR_BAD_ARGUMENT;
    const char* setting = std::getenv("ENGINE_DEFAULT_KEY");
    const char* text = (setting && *setting) ? setting : kBuiltInDefault;
    size_t n = std::strlen(text);
    if (n > 8) return ERR_BAD_ARGUMENT;
    std::memset(value, 0, 8);
    std::memcpy(value, text, n);
    *length = uint16_t(n);
    return 0;
}
