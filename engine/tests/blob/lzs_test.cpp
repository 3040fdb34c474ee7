// LZS: round trips over the kinds of data blobs hold, the bit layout of the
// tokens, and decompression of damaged input that must end in a status.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "blob/lzs.h"

namespace {

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(g());
    return v;
}

std::vector<uint8_t> text_like(size_t n, uint32_t seed) {
    static const char* words[] = {"gallery ", "clip ", "art ",     "picture ", "keyword ",
                                  "the ",     "of ",   "folder\n", "media ",   "item "};
    std::mt19937 g(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const char* w = words[g() % 10];
        while (*w && v.size() < n)
            v.push_back(uint8_t(*w++));
    }
    return v;
}

std::vector<uint8_t> repetitive(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t("ABCAB"[i % 5]);
    return v;
}

// Runs of one byte, copies of earlier bytes (offsets up to 2047, lengths up
// to 91) and noise, as pictures hold them.
std::vector<uint8_t> picture_like(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const uint32_t pick = g();
        if (pick % 3 == 0) {
            v.insert(v.end(), 8 + pick % 120, uint8_t(pick >> 8));
        } else if (pick % 3 == 1 && v.size() > 2100) {
            const size_t from = v.size() - 1 - (pick >> 8) % 2047;
            const size_t len = 2 + (pick >> 19) % 90;
            for (size_t k = 0; k < len; ++k)
                v.push_back(v[from + k]);
        } else {
            for (int k = 0; k < 8; ++k)
                v.push_back(uint8_t(g()));
        }
    }
    v.resize(n);
    return v;
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& in, LzsStatus* status = nullptr) {
    auto work = std::make_unique<LzsWork>();
    std::vector<uint8_t> out(in.size() * 9 / 8 + 16);
    uint32_t written = 0;
    LzsStatus st = lzs_compress(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size()),
                                &written, work.get());
    if (status) *status = st;
    out.resize(written);
    return out;
}

// Decompresses into a buffer of exactly capacity bytes (AddressSanitizer sees
// any write past it).
LzsStatus decompress(const std::vector<uint8_t>& in, size_t capacity, std::vector<uint8_t>* out,
                     uint32_t* consumed = nullptr) {
    out->assign(capacity, 0);
    auto src = std::make_unique<uint8_t[]>(in.size() ? in.size() : 1);
    std::copy(in.begin(), in.end(), src.get());
    uint32_t written = 0, used = 0;
    LzsStatus st = lzs_decompress(src.get(), uint32_t(in.size()), out->data(), uint32_t(capacity),
                                  &written, &used);
    out->resize(written);
    if (consumed) *consumed = used;
    return st;
}

TEST(Lzs, RoundTripsEveryKindOfDataAndSize) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    std::vector<Case> cases;
    for (size_t n : {0, 1, 2, 3, 127, 128, 2047, 2048, 2049, 4096, 32768}) {
        cases.push_back({"random", random_bytes(n, uint32_t(n))});
        cases.push_back({"text", text_like(n, uint32_t(n))});
        cases.push_back({"repetitive", repetitive(n)});
        cases.push_back({"zeros", std::vector<uint8_t>(n, 0)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.data.size()));
        LzsStatus st = LZS_FULL;
        std::vector<uint8_t> packed = compress(c.data, &st);
        ASSERT_EQ(LZS_OK, st);
        std::vector<uint8_t> back;
        uint32_t consumed = 0;
        ASSERT_EQ(LZS_OK, decompress(packed, c.data.size(), &back, &consumed));
        EXPECT_EQ(packed.size(), consumed);
        EXPECT_EQ(c.data, back);
    }
}

TEST(Lzs, CompressesRepetitiveAndTextButNotRandom) {
    // A long run costs four bits per 15 bytes of its length.
    EXPECT_LT(compress(repetitive(32768)).size(), 32768u / 25);
    EXPECT_LT(compress(text_like(32768, 7)).size(), 32768u / 2);
    // Random bytes cost nine bits each as literals.
    EXPECT_GT(compress(random_bytes(32768, 7)).size(), 32768u);
}

TEST(Lzs, TokenBitLayout) {
    // "AAAAA": literal A (0 01000001), then a string at offset 1 of length 4
    // (1 1 0000001 10), then the end marker (1 1 0000000), zero padded.
    std::vector<uint8_t> packed = compress({'A', 'A', 'A', 'A', 'A'});
    const std::vector<uint8_t> expected = {0x20, 0xE0, 0x6C, 0x00};
    EXPECT_EQ(expected, packed);
    // Nothing at all is the end marker alone.
    EXPECT_EQ((std::vector<uint8_t>{0xC0, 0x00}), compress({}));
}

// Stored segments hold the compressor's exact choices: the same input must
// always give the same bytes (lengths and FNV-1a hashes of the output).
TEST(Lzs, CompressedBytesStayTheSame) {
    struct Case {
        size_t size;
        uint32_t seed; // 0: a run of one byte
        size_t packed;
        uint64_t hash;
    };
    const Case cases[] = {
        {20480, 1, 3406, 0xd043eb40db4a1951ull}, {32768, 2, 5724, 0x1347a637c6cbfd2eull},
        {4099, 3, 898, 0xa3e860ee35c8cc1full},   {32768, 4, 5371, 0x358471a529172915ull},
        {5000, 0, 171, 0x56855c3dd0080177ull},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> in =
            c.seed ? picture_like(c.size, c.seed) : std::vector<uint8_t>(c.size, 'x');
        const std::vector<uint8_t> packed = compress(in);
        uint64_t hash = 14695981039346656037ull;
        for (uint8_t b : packed) {
            hash ^= b;
            hash *= 1099511628211ull;
        }
        EXPECT_EQ(c.packed, packed.size()) << c.seed;
        EXPECT_EQ(c.hash, hash) << c.seed;
        std::vector<uint8_t> back;
        ASSERT_EQ(LZS_OK, decompress(packed, in.size(), &back)) << c.seed;
        EXPECT_EQ(in, back) << c.seed;
    }
}

TEST(Lzs, LongLengthsAndFarOffsets) {
    // A run of 8 + 15 + 15 + 3 bytes and a match 2000 bytes back.
    std::vector<uint8_t> data = random_bytes(2000, 3);
    std::vector<uint8_t> head(data.begin(), data.begin() + 100);
    data.insert(data.end(), head.begin(), head.end());
    data.insert(data.end(), 41, 'z');
    std::vector<uint8_t> packed = compress(data);
    std::vector<uint8_t> back;
    ASSERT_EQ(LZS_OK, decompress(packed, data.size(), &back));
    EXPECT_EQ(data, back);
}

TEST(Lzs, StringsOfEveryOffsetEndingAtTheBufferEnd) {
    // A string copies from offset bytes back: a fill (1), overlapping copies
    // (2-7) and whole words (8 on). Each ends the data, so the output buffer
    // of exactly the data's size leaves no room past the copy.
    for (uint32_t offset : {1u, 2u, 3u, 7u, 8u, 9u, 64u, 127u, 128u, 2047u}) {
        for (uint32_t length : {2u, 5u, 8u, 9u, 17u, 40u, 300u}) {
            std::vector<uint8_t> data = random_bytes(offset, offset * 7 + length);
            for (uint32_t k = 0; k < length; ++k)
                data.push_back(data[data.size() - offset]);
            const std::vector<uint8_t> packed = compress(data);
            std::vector<uint8_t> back;
            uint32_t consumed = 0;
            ASSERT_EQ(LZS_OK, decompress(packed, data.size(), &back, &consumed))
                << offset << "/" << length;
            EXPECT_EQ(data, back) << offset << "/" << length;
            EXPECT_EQ(packed.size(), consumed) << offset << "/" << length;
        }
    }
}

TEST(Lzs, CompressorStopsAtTheDestinationCapacity) {
    std::vector<uint8_t> data = random_bytes(5000, 9);
    auto work = std::make_unique<LzsWork>();
    for (uint32_t cap : {0u, 1u, 100u, 4999u, 5000u}) {
        auto dst = std::make_unique<uint8_t[]>(cap ? cap : 1);
        uint32_t written = 0;
        EXPECT_EQ(LZS_FULL, lzs_compress(data.data(), 5000, dst.get(), cap, &written, work.get()));
        EXPECT_LE(written, cap);
    }
}

// The work area keeps positions of earlier calls; they must never reach into
// the next call's data: a kept work area packs exactly as a fresh one.
TEST(Lzs, KeptWorkAreaPacksLikeAFreshOne) {
    auto kept = std::make_unique<LzsWork>();
    const std::vector<std::vector<uint8_t>> inputs = {
        text_like(32768, 1), repetitive(5000), text_like(3000, 2), std::vector<uint8_t>(2, 'A'),
        random_bytes(4096, 3), text_like(32768, 1)};
    for (size_t k = 0; k < inputs.size(); ++k) {
        const std::vector<uint8_t>& in = inputs[k];
        std::vector<uint8_t> again(in.size() * 9 / 8 + 16);
        uint32_t written = 0;
        ASSERT_EQ(LZS_OK, lzs_compress(in.data(), uint32_t(in.size()), again.data(),
                                       uint32_t(again.size()), &written, kept.get()))
            << k;
        again.resize(written);
        EXPECT_EQ(compress(in), again) << k;
    }
}

TEST(Lzs, TruncatedInputEndsInAStatus) {
    // Long strings cut in their length nibbles too (picture-like data).
    for (const std::vector<uint8_t>& data : {text_like(3000, 5), picture_like(3000, 6)}) {
        std::vector<uint8_t> packed = compress(data);
        for (size_t n = 0; n < packed.size(); ++n) {
            std::vector<uint8_t> cut(packed.begin(), packed.begin() + long(n));
            std::vector<uint8_t> back;
            uint32_t consumed = 0;
            EXPECT_EQ(LZS_TRUNCATED, decompress(cut, data.size(), &back, &consumed)) << n;
            EXPECT_EQ(n, consumed) << n;
        }
    }
}

TEST(Lzs, BadStringsAndSmallOutputsEndInAStatus) {
    struct Case {
        std::vector<uint8_t> bits;
        size_t capacity;
        LzsStatus expected;
    };
    const Case cases[] = {
        {{0xC0, 0xB0, 0x00}, 10, LZS_BAD_OFFSET},       // offset 1 with nothing written
        {{0x80, 0x00, 0x00, 0x00}, 10, LZS_BAD_OFFSET}, // 11-bit offset 0
        {{0x20, 0xE0, 0x6C, 0x00}, 4, LZS_FULL},        // "AAAAA" into four bytes
        {{0x20, 0xE0, 0x6C, 0x00}, 0, LZS_FULL},
        {compress(std::vector<uint8_t>(200, 'A')), 100, LZS_FULL}, // one long string
        {{0x20, 0xFF, 0xFF, 0xFF, 0xFF}, 100, LZS_BAD_OFFSET},     // 127 back after one byte
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> back;
        EXPECT_EQ(int(c.expected), int(decompress(c.bits, c.capacity, &back)));
        EXPECT_LE(back.size(), c.capacity);
    }
}

TEST(Lzs, DamagedInputNeverLeavesItsBuffers) {
    std::vector<uint8_t> data = text_like(8000, 11);
    std::vector<uint8_t> packed = compress(data);
    std::mt19937 g(1);
    int failures = 0;
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bad = packed;
        bad[g() % bad.size()] ^= uint8_t(1u << (g() % 8));
        std::vector<uint8_t> back;
        uint32_t consumed = 0;
        LzsStatus st = decompress(bad, data.size(), &back, &consumed);
        EXPECT_LE(consumed, bad.size());
        if (st != LZS_OK || consumed != bad.size() || back != data) ++failures;
    }
    // A flipped bit almost always shows; the blob layer's checksum catches the rest.
    EXPECT_GT(failures, 1900);
}

} // namespace
