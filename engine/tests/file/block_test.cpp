// The block checksum, the block scrambler and the log header checksums.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/byteorder.h"
#include "file/block.h"
#include "file/header.h"

namespace {

// Checks the block checksum, the scrambler and the log header checksums on buffers built in
// memory, without a database file. empty_block makes a zeroed block whose 32-byte header carries
// an address, an end of used bytes of 32 and a transaction number; tests that need contents fill
// the bytes from 32 on with a pattern. The routines work in place, so a test copies the buffer
// first wherever it needs the earlier bytes for comparison. No state passes from one test to the
// next.
std::vector<uint8_t> empty_block(uint32_t size, uint32_t address, uint32_t trans) {
    std::vector<uint8_t> b(size, 0);
    le_put32(&b[BLOCK_ADDRESS], address);
    le_put16(&b[BLOCK_END], 32);
    le_put32(&b[BLOCK_TRANS], trans);
    return b;
}

TEST(BlockChecksum, WorkedExamples) {
    // Only byte 14 (end of used bytes = 32) is set: sum 32, xor 32.
    auto b = empty_block(1024, 0, 0);
    EXPECT_EQ(0x2020, block_checksum(b.data(), 32));
    // Sum and xor wrap at 8 bits; 0 becomes 1.
    std::vector<uint8_t> z(32, 0);
    // The replacement applies to the 16-bit result as a whole, giving 0x0001 and not 0x0101. It
    // keeps a computed checksum distinct from two stored zero bytes, which block_checksum_ok takes
    // as no checksum.
    EXPECT_EQ(1, block_checksum(z.data(), 32));
    z[1] = 0x80;
    z[2] = 0x80;
    EXPECT_EQ(1, block_checksum(z.data(), 32)); // sum 0x00, xor 0x00
    z[3] = 0x01;
    EXPECT_EQ(0x0101, block_checksum(z.data(), 32));
}

TEST(BlockChecksum, StoredBytesCancelOutAndDamageShows) {
    // The address ends in a zero byte because byte 0 is shared: the checksum's low half is stored
    // there, its high half in byte 31.
    auto b = empty_block(2048, 0x12345600, 7);
    le_put16(&b[BLOCK_END], 100); // used length rounds up to 100
    for (int i = 32; i < 100; ++i)
        b[i] = uint8_t(i * 7);
    uint16_t before = block_checksum(b.data(), 100);
    block_checksum_set(b.data(), 2048);
    EXPECT_EQ(before, uint16_t((b[31] << 8) | b[0]));
    EXPECT_EQ(before, block_checksum(b.data(), 100));
    EXPECT_TRUE(block_checksum_ok(b.data(), 2048));
    // Damage inside the used length shows; beyond it does not count.
    for (size_t at : {1u, 14u, 40u, 99u}) {
        auto d = b;
        // At byte 14 the flip turns the end of used bytes from 100 into 96, so the length being
        // summed changes too. Byte 99 is the last one covered.
        d[at] ^= 0x04;
        EXPECT_FALSE(block_checksum_ok(d.data(), 2048)) << at;
    }
    auto beyond = b;
    beyond[100] ^= 0xFF;
    EXPECT_TRUE(block_checksum_ok(beyond.data(), 2048));
    // No checksum stored: accepted. An end of used bytes beyond the block: refused.
    auto none = b;
    none[0] = none[31] = 0;
    none[50] ^= 1;
    EXPECT_TRUE(block_checksum_ok(none.data(), 2048));
    auto tooLong = b;
    le_put16(&tooLong[BLOCK_END], 2049);
    // The refusal must hold even after this call, since an end of 2049 would make the sum read
    // past the 2048-byte buffer.
    block_checksum_set(tooLong.data(), 2048);
    EXPECT_FALSE(block_checksum_ok(tooLong.data(), 2048));
}

TEST(BlockScramble, IsItsOwnInverseAndDependsOnKeyAddressAndTransaction) {
    const uint8_t key[8] = {'k', 'e', 'y', '1', '2', '3', '4', '5'};
    auto plain = empty_block(1024, 0x00010800, 42);
    for (size_t i = 32; i < plain.size(); ++i)
        plain[i] = uint8_t(i);
    auto enc = plain;
    ASSERT_EQ(0u, block_scramble(enc.data(), 1024, key, true));
    EXPECT_EQ(1, enc[BLOCK_SCRAMBLED]);
    // The comparison stops at byte 30 because the scrambled flag, now 1, lies beyond it.
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 30, enc.begin())); // header untouched
    size_t same = 0;
    for (size_t i = 32; i < 1024; ++i)
        same += plain[i] == enc[i];
    // Of 992 data bytes about 4 would match by pure chance (992 / 256), so 20 leaves room without
    // accepting data left largely unchanged.
    EXPECT_LT(same, 20u);
    auto dec = enc;
    ASSERT_EQ(0u, block_scramble(dec.data(), 1024, key, false));
    EXPECT_EQ(0, dec[BLOCK_SCRAMBLED]);
    EXPECT_EQ(plain, dec);

    // The address's low byte (the checksum's) does not matter; the rest does.
    auto lowByte = plain;
    // The checksum can therefore change byte 0 without altering how the data is scrambled or
    // restored.
    lowByte[0] = 0x5C;
    ASSERT_EQ(0u, block_scramble(lowByte.data(), 1024, key, true));
    EXPECT_TRUE(std::equal(enc.begin() + 32, enc.end(), lowByte.begin() + 32));
    // Tells whether one changed input gives different data. Only bytes from 32 on are compared, so
    // the edited header byte cannot count as the difference itself. With at 0 the header stays as
    // it is and only the key varies.
    auto variants = [&](size_t at, uint8_t value, const uint8_t* k) {
        auto v = plain;
        if (at) v[at] = value;
        EXPECT_EQ(0u, block_scramble(v.data(), 1024, k, true));
        return !std::equal(enc.begin() + 32, enc.end(), v.begin() + 32);
    };
    const uint8_t otherKey[8] = {'k', 'e', 'y', '1', '2', '3', '4', '6'};
    // Byte 1 goes from 0x08 to 0x09, which makes the address 0x00010900 instead of 0x00010800.
    EXPECT_TRUE(variants(1, 0x09, key));         // another address
    EXPECT_TRUE(variants(BLOCK_TRANS, 43, key)); // another transaction number
    EXPECT_TRUE(variants(0, 0, otherKey));       // another key
}

TEST(BlockScramble, LengthsMustBeWholeWords) {
    const uint8_t key[8] = {};
    auto b = empty_block(1024, 2048, 0);
    // 0 and 32 leave no data after the header; the others are not multiples of 4. The error code
    // tells the direction: 0xC028 for scrambling, 0xC025 for the reverse.
    for (uint32_t length : {0u, 32u, 33u, 35u, 38u, 1023u}) {
        EXPECT_EQ(0xC028u, block_scramble(b.data(), length, key, true)) << length;
        EXPECT_EQ(0xC025u, block_scramble(b.data(), length, key, false)) << length;
    }
    EXPECT_EQ(0u, block_scramble(b.data(), 36, key, true));
}

TEST(BlockScramble, TwoAtOnceGiveWhatEachGivesAlone) {
    const uint8_t key[8] = {'k', 'e', 'y', '1', '2', '3', '4', '5'};
    struct Case {
        uint32_t length, addressA, transA, addressB, transB;
    };
    const Case cases[] = {
        {2048, 0x00010800, 42, 0x00011000, 42}, // neighbours of one run
        {4096, 0x00020000, 7, 0x00021000, 9},
        {36, 2048, 0, 4096, 0},                 // one data word
        {1024, 0x00100400, 0xFFFFFFFF, 0x00100800, 1},
    };
    for (const Case& c : cases) {
        auto a = empty_block(c.length, c.addressA, c.transA);
        auto b = empty_block(c.length, c.addressB, c.transB);
        // Different patterns in the two blocks make a mix-up of their data or results show.
        for (size_t i = 32; i < c.length; ++i)
            a[i] = uint8_t(i * 7), b[i] = uint8_t(i * 13 + 1);
        auto alone = a, alsoAlone = b;
        ASSERT_EQ(0u, block_scramble(alone.data(), c.length, key, true));
        ASSERT_EQ(0u, block_scramble(alsoAlone.data(), c.length, key, true));
        ASSERT_EQ(0u, block_scramble_two(a.data(), b.data(), c.length, key));
        EXPECT_EQ(alone, a) << c.length;
        EXPECT_EQ(alsoAlone, b) << c.length;
    }
    auto a = empty_block(1024, 2048, 0), b = a;
    EXPECT_EQ(0xC028u, block_scramble_two(a.data(), b.data(), 35, key));
}

TEST(LogHeaderChecksums, CoverBothRanges) {
    std::vector<uint8_t> lh(512, 0);
    for (size_t i = 0; i < lh.size(); ++i)
        lh[i] = uint8_t(i * 13);
    // Must follow the fill, as bytes changed afterwards would no longer match the stored sums.
    log_header_checksums_set(lh.data());
    EXPECT_TRUE(log_header_checksums_ok(lh.data()));
    for (size_t at : {0u, 45u, 46u, 87u, 88u, 511u}) {
        auto d = lh;
        d[at] ^= 0x20;
        EXPECT_FALSE(log_header_checksums_ok(d.data())) << at;
    }
    // A 16-bit sum of words: bytes swapped between two even positions keep it.
    auto swapped = lh;
    // The two bytes differ, 20 and 46, so one word grows by 26 and the other shrinks by 26.
    std::swap(swapped[100], swapped[102]);
    EXPECT_TRUE(log_header_checksums_ok(swapped.data()));
}

} // namespace
