// The password record: matching, mismatching, damage, and what the record
// reveals about its contents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/byteorder.h"
#include "crypt/password.h"

namespace {

using Record = uint8_t[PASSWORD_RECORD_SIZE];

const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

int16_t check(const std::string& candidate, const Record& rec, uint16_t* valid) {
    return password_record_check(uint16_t(candidate.size()), PASSWORD_RECORD_VERSION,
                                 bytes(candidate), rec, valid);
}

void make_at(uint32_t stamp, const std::string& pw, Record& rec) {
    ASSERT_EQ(PWREC_OK,
              password_record_make_at(stamp, uint16_t(pw.size()), nullptr, bytes(pw), rec));
}

int words_differing(const Record& a, const Record& b, unsigned from, unsigned to) {
    int n = 0;
    for (unsigned w = from; w < to; ++w)
        n += le_get32(a + 4 * w) != le_get32(b + 4 * w);
    return n;
}

TEST(PasswordRecord, ChecksCandidates) {
    Record rec;
    ASSERT_EQ(PWREC_OK, password_record_make(6, nullptr, bytes("secret"), rec));
    struct {
        std::string candidate;
        int16_t result;
        uint16_t valid;
    } cases[] = {
        {"secret", PWREC_OK, 1},        {"Secret", PWREC_MISMATCH, 0}, {"secre", PWREC_MISMATCH, 0},
        {"secret!", PWREC_MISMATCH, 0}, {"", PWREC_MISMATCH, 0},
    };
    for (const auto& c : cases) {
        uint16_t valid = 7;
        EXPECT_EQ(c.result, check(c.candidate, rec, &valid)) << c.candidate;
        EXPECT_EQ(c.valid, valid) << c.candidate;
    }
}

TEST(PasswordRecord, LengthsUpToSixtyFour) {
    std::string longest(64, 'x');
    longest[63] = 'y';
    Record rec;
    make_at(1000, longest, rec);
    uint16_t valid = 0;
    EXPECT_EQ(PWREC_OK, check(longest, rec, &valid));
    // The last block counts: changing only the 64th character is a mismatch.
    std::string other = longest;
    other[63] = 'z';
    EXPECT_EQ(PWREC_MISMATCH, check(other, rec, &valid));

    std::string tooLong(65, 'x');
    EXPECT_EQ(PWREC_TOO_LONG, password_record_make(65, nullptr, bytes(tooLong), rec));
    EXPECT_EQ(PWREC_TOO_LONG, check(tooLong, rec, &valid));
}

TEST(PasswordRecord, RefusesMissingArgumentsAndUnknownVersions) {
    Record rec;
    make_at(5, "abc", rec);
    uint16_t valid = 0;
    EXPECT_EQ(PWREC_MISSING_ARGUMENT, password_record_make(3, nullptr, nullptr, rec));
    EXPECT_EQ(PWREC_MISSING_ARGUMENT, password_record_make(3, nullptr, bytes("abc"), nullptr));
    EXPECT_EQ(PWREC_MISSING_ARGUMENT,
              password_record_check(3, PASSWORD_RECORD_VERSION, nullptr, rec, &valid));
    EXPECT_EQ(PWREC_MISSING_ARGUMENT,
              password_record_check(3, PASSWORD_RECORD_VERSION, bytes("abc"), rec, nullptr));
    for (uint16_t version : {0, 511, 513, 0x2000})
        EXPECT_EQ(PWREC_UNKNOWN_VERSION,
                  password_record_check(3, version, bytes("abc"), rec, &valid));
    EXPECT_EQ(512, password_record_version());
}

// Two records of the same instant share their layout and filler, so the words
// that differ between them are exactly the enciphered blocks: one block (two
// words) for an 8-character password, two blocks for a 9-character one (the
// key is summed from every block, so a change anywhere changes both). DES
// ignores the lowest bit of each key byte, so the changed characters here
// move the key sums by more than that bit.
TEST(PasswordRecord, EightCharactersMakeOneBlockNineMakeTwo) {
    struct {
        std::string a, b;
        int words;
    } cases[] = {
        {"abcdefgh", "abcdefgX", 2},
        {"abcdefghi", "abcdefghq", 4},
        {"abcdefghi", "Xbcdefghi", 4},
    };
    for (const auto& c : cases) {
        Record ra, rb;
        make_at(777777, c.a, ra);
        make_at(777777, c.b, rb);
        EXPECT_EQ(c.words, words_differing(ra, rb, 0, 30)) << c.a << " / " << c.b;
    }
}

TEST(PasswordRecord, RecordsOfDifferentTimesDifferInEveryWord) {
    const uint32_t base = 1765000000;
    for (uint32_t later : {base + 1, base + 3, base + 60, base + 86400}) {
        Record a, b;
        make_at(base, "same password", a);
        make_at(later, "same password", b);
        EXPECT_EQ(32, words_differing(a, b, 0, 32)) << later - base;
        uint16_t valid = 0;
        EXPECT_EQ(PWREC_OK, check("same password", b, &valid));
    }
}

TEST(PasswordRecord, AnyFlippedBitIsDamage) {
    Record rec;
    make_at(123456789, "password", rec);
    // Every bit of both check words, and a sample of the packed words.
    for (unsigned bit = 0; bit < 8 * PASSWORD_RECORD_SIZE; ++bit) {
        if (bit < 30 * 32 && bit % 29 != 0) continue;
        Record bad;
        std::memcpy(bad, rec, sizeof rec);
        bad[bit / 8] ^= uint8_t(1u << (bit % 8));
        uint16_t valid = 1;
        EXPECT_EQ(PWREC_DAMAGED, check("password", bad, &valid)) << "bit " << bit;
        EXPECT_EQ(0, valid);
    }
}

TEST(PasswordRecord, CallerValueDoesNotChangeTheCheck) {
    Record a, b;
    uint32_t value = 0xDEADBEEF;
    ASSERT_EQ(PWREC_OK, password_record_make_at(42, 4, &value, bytes("pass"), a));
    make_at(42, "pass", b);
    EXPECT_EQ(1, words_differing(a, b, 0, 30));
    uint16_t valid = 0;
    EXPECT_EQ(PWREC_OK, check("pass", a, &valid));
}

class DefaultValue : public ::testing::Test {
  protected:
    void TearDown() override { unsetenv("ENGINE_DEFAULT_KEY"); }
    std::string value() {
        uint8_t v[8];
        uint16_t n = 0;
        EXPECT_EQ(0u, password_default_value(v, &n));
        return std::string(reinterpret_cast<char*>(v), n);
    }
};

TEST_F(DefaultValue, BuiltInUnlessSet) {
    unsetenv("ENGINE_DEFAULT_KEY");
    const std::string builtIn = value();
    EXPECT_EQ(8u, builtIn.size());
    setenv("ENGINE_DEFAULT_KEY", "", 1);
    EXPECT_EQ(builtIn, value());
    setenv("ENGINE_DEFAULT_KEY", "site7", 1);
    EXPECT_EQ("site7", value());
    setenv("ENGINE_DEFAULT_KEY", "ninechars", 1);
    uint8_t v[8];
    uint16_t n = 0;
    EXPECT_EQ(ERR_BAD_ARGUMENT, password_default_value(v, &n));
}

} // namespace
