// Character codes: set sizes, case and word rules, and the Unicode table.
#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <set>

#include "data/charset.h"

namespace {

// Checks the character-code functions, where a code carries its set number in the high byte and
// its index within the set in the low byte. Set sizes decide which indexes are valid, and the
// case, word and Unicode tests then work on codes from those sets. Most expected values are
// written out as case tables, while case pairs are compared with the C library and the Unicode
// table with the lookups in both directions. One test switches the process's LC_CTYPE locale and
// leaves it switched.
TEST(Charset, SetSizesDecideValidity) {
    const uint16_t sizes[15] = {95,  242, 145, 88, 102, 255, 238, 229,
                                219, 119, 250, 63, 255, 196, 220};
    // Starts at set 1 because set 0 follows its own validity rule, covered by the cases further
    // down.
    for (int s = 1; s <= 14; ++s) {
        EXPECT_EQ(charset_size(static_cast<uint8_t>(s)), sizes[s]) << s;
        EXPECT_TRUE(char_code_valid(char_code(s, static_cast<uint8_t>(sizes[s] - 1)))) << s;
        // A size of 256 would wrap to index 0 in the cast. The largest size listed is 255, so the
        // check runs for all 14 sets.
        if (sizes[s] < 256) {
            EXPECT_FALSE(char_code_valid(char_code(s, static_cast<uint8_t>(sizes[s])))) << s;
        }
    }
    // The size of set 0 does not bound its codes: 127 and 129 are valid although the size is 95,
    // while 31, 128 and 130 are not.
    EXPECT_EQ(charset_size(0), 95);
    struct Case {
        uint16_t code;
        bool valid;
    } cases[] = {
        {char_code(0, 31), false},  {char_code(0, 32), true},    {char_code(0, 127), true},
        {char_code(0, 128), false}, {char_code(0, 129), true},   {char_code(0, 130), false},
        {char_code(15, 0), false},  {char_code(35, 0), false},   {char_code(36, 0), true},
        {char_code(36, 187), true}, {char_code(36, 188), false}, {char_code(223, 187), true},
        {char_code(224, 0), false}, {char_code(255, 0), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(char_code_valid(c.code), c.valid) << std::hex << c.code;
    EXPECT_EQ(charset_size(15), 0);
    EXPECT_EQ(charset_size(36), 188);
}

TEST(Charset, CaseRuleFollowsTheBicameralRanges) {
    struct Case {
        uint16_t code;
        bool upper;
        uint16_t to_upper, to_lower;
    } cases[] = {
        {'a', false, 'A', 'a'},          {'Z', true, 'Z', 'z'},           {'5', true, '5', '5'},
        {0x0119, true, 0x0119, 0x0119}, // set 1 index 25: before the range
        {0x011A, true, 0x011A, 0x011B}, // index 26: first pair
        {0x011B, false, 0x011A, 0x011B}, {0x01F1, false, 0x01F0, 0x01F1}, // index 241: last lower
        {0x0845, false, 0x0844, 0x0845},                                  // set 8 index 69
        {0x0846, true, 0x0846, 0x0846},                                   // index 70: caseless
        {0x0AC7, false, 0x0AC6, 0x0AC7},                                  // set 10 index 199
        {0x0AC9, true, 0x0AC9, 0x0AC9},                                   // index 201: caseless
        {0x0203, true, 0x0203, 0x0203},                                   // set 2 has no case
        {0x0901, true, 0x0901, 0x0901},                                   // nor set 9
    };
    // A code counts as upper when upper-casing leaves it alone, so digits and caseless letters do
    // too. Within a range the capital has the even index: 0x011A is index 26 and its small letter
    // 0x011B is index 27.
    for (const auto& c : cases) {
        EXPECT_EQ(char_is_upper(c.code), c.upper) << std::hex << c.code;
        EXPECT_EQ(char_to_upper(c.code), c.to_upper) << std::hex << c.code;
        EXPECT_EQ(char_to_lower(c.code), c.to_lower) << std::hex << c.code;
    }
}

TEST(Charset, CasePairsAreUnicodeCasePairs) {
    // Every pair in the bicameral ranges holds a capital and its own small
    // letter (the Turkish dotted capital I pairs with the dotless i).
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    // Both ends are inclusive. Each range starts on an even index and ends on an odd one, so i + 1
    // stays inside: the last pair of set 1 is 240 and 241.
    struct Range {
        uint8_t set, first, last;
    } ranges[] = {{1, 26, 241}, {8, 0, 69}, {10, 0, 199}};
    for (const auto& r : ranges)
        for (int i = r.first; i <= r.last; i += 2) {
            uint16_t upper = char_to_unicode(char_code(r.set, static_cast<uint8_t>(i)));
            uint16_t lower = char_to_unicode(char_code(r.set, static_cast<uint8_t>(i + 1)));
            if (upper == 0x0130) {
                EXPECT_EQ(lower, 0x0131);
                continue;
            }
            EXPECT_EQ(std::towlower(upper), lower) << std::hex << upper;
            EXPECT_EQ(std::towupper(lower), upper) << std::hex << lower;
        }
}

// In set 0 the class depends on the character, with @ part of a word but - and _ splitting words.
// Each other set is sampled at a single index.
TEST(Charset, WordCharacters) {
    struct Case {
        uint8_t set, index;
        int cls;
    } cases[] = {
        {0, '0', CHAR_WORD},      {0, '9', CHAR_WORD},      {0, '@', CHAR_WORD},
        {0, 'q', CHAR_WORD},      {0, 'Q', CHAR_WORD},      {0, ' ', CHAR_DELIMITER},
        {0, '-', CHAR_DELIMITER}, {0, '_', CHAR_DELIMITER}, {1, 0, CHAR_WORD},
        {2, 9, CHAR_WORD},        {3, 1, CHAR_DELIMITER},   {7, 1, CHAR_DELIMITER},
        {8, 1, CHAR_WORD},        {11, 1, CHAR_WORD},       {12, 1, CHAR_DELIMITER},
        {14, 1, CHAR_DELIMITER},  {40, 1, CHAR_DELIMITER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(char_word_class(c.set, c.index), c.cls) << int(c.set) << "/" << int(c.index);
}

TEST(Charset, CollationLettersSitAtTheirCodes) {
    struct Case {
        uint16_t code, unit;
    } cases[] = {
        {0x0101, 0x00B7}, // middle dot (Catalan l.l)
        {0x0117, 0x00DF}, // sharp s
        {0x0125, 0x00E6}, // ae
        {0x018B, 0x0133}, // ij
        {0x0197, 0x0140}, // l with middle dot
        {0x01A7, 0x0153}, // oe
        {0x011E, 0x00C4}, {0x0122, 0x00C5}, {0x013E, 0x00D8}, {0x0162, 0x010C},
    };
    for (const auto& c : cases)
        EXPECT_EQ(char_to_unicode(c.code), c.unit) << std::hex << c.code;
    // Set 1 indexes 26-35 are all A letters.
    for (int i = 26; i <= 35; ++i) {
        uint16_t u = char_to_unicode(char_code(1, static_cast<uint8_t>(i)));
        // Accepts A with its accents at 0xC0 to 0xC5 and the small forms 0x20 higher. Index 30,
        // for example, is code 0x011E, listed above as 0x00C4.
        bool a_letter = (u >= 0xC0 && u <= 0xC5) || (u >= 0xE0 && u <= 0xE5);
        EXPECT_TRUE(a_letter) << i << " " << std::hex << u;
    }
}

TEST(Charset, UnicodeTableIsSortedOneToOneAndAgreesWithTheSets) {
    size_t count = 0;
    const UnicodePair* table = unicode_table(&count);
    ASSERT_GT(count, 2000u);
    std::set<uint16_t> codes;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            // Strictly rising units rule out duplicates as well as disorder. Together with the
            // unique codes checked next, this makes the mapping one-to-one.
            EXPECT_LT(table[i - 1].unit, table[i].unit);
        }
        // insert reports false in second when the code was already there. The filled set also
        // serves the coverage check after the loop.
        EXPECT_TRUE(codes.insert(table[i].code).second) << std::hex << table[i].code;
        EXPECT_EQ(unicode_to_char(table[i].unit), table[i].code);
        EXPECT_EQ(char_to_unicode(table[i].code), table[i].unit);
    }
    // Every character of sets 1-14 has its Unicode form in the table.
    for (int s = 1; s <= 14; ++s)
        for (int i = 0; i < charset_size(static_cast<uint8_t>(s)); ++i)
            EXPECT_TRUE(codes.count(char_code(s, static_cast<uint8_t>(i)))) << s << "/" << i;
    EXPECT_EQ(unicode_to_char('A'), 'A');
    EXPECT_EQ(unicode_to_char(0x4E00), CHAR_NONE); // CJK has no set mapping here
    // 0xFFFD is the Unicode replacement character, returned here for a code that has no Unicode
    // form.
    EXPECT_EQ(char_to_unicode(char_code(40, 5)), 0xFFFD);
    // Code 128 is not valid according to the first test, yet it still converts, since byte 0x80 is
    // the euro sign in Windows-1252.
    EXPECT_EQ(char_to_unicode(char_code(0, 0x80)), 0x20AC); // native bytes read as Windows-1252
}

} // namespace
