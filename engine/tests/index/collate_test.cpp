// Text collation: language codes, key order per language, the key layout,
// shortened keys, decoding and the comparison without keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text_helpers.h"

namespace {

enum : uint8_t {
    EN = 0, AR = 2, CA = 3, CZ = 5, DK = 6, NL = 7, FI = 12, FR = 14, DE = 16, GR = 18, HE = 19,
    IS = 21, NO = 23, RU = 27, SK = 28, ES = 29, SV = 30, YK = 31, TK = 33, JP = 34,
};

TEST(LanguageCodes, EveryCodeRoundTrips) {
    const char* list = "USAFARCAHRCZDKNLOZCEUKFASUCFFRGADESDGRHEMAISITNOPLBRPORUSLESSVYKURTKJPKOCTCSLATA";
    for (uint8_t n = 0; n < 40; ++n) {
        char code[3];
        language_to_code(n, code);
        EXPECT_EQ(std::string(code), std::string(list + 2 * n, 2));
        EXPECT_EQ(language_from_code(code), n) << code;
    }
}

TEST(LanguageCodes, UnknownCodesAndNumbers) {
    char code[3];
    for (uint8_t n : {40, 45, 255}) {
        language_to_code(n, code);
        EXPECT_STREQ(code, "US");
    }
    // The match is exact and case-sensitive.
    for (const char* unknown : {"XX", "sv", "S", "", "sV"})
        EXPECT_EQ(language_from_code(unknown), 0) << unknown;
    EXPECT_EQ(language_from_code(nullptr), 0);
    EXPECT_EQ(language_from_code("SVX"), 30);
}

struct Order {
    uint8_t language;
    const char16_t* lesser;
    const char16_t* greater;
};

class KeyOrder : public ::testing::TestWithParam<Order> {};

TEST_P(KeyOrder, LesserKeySortsFirst) {
    const Order& o = GetParam();
    TextKey a = text_key(o.lesser, o.language), b = text_key(o.greater, o.language);
    ASSERT_EQ(a.rc, 0u);
    ASSERT_EQ(b.rc, 0u);
    EXPECT_LT(a.key, b.key);
    // The comparison without keys agrees.
    std::vector<uint16_t> ca = codes16(o.lesser), cb = codes16(o.greater);
    EXPECT_EQ(text_collate_compare(ca.data(), cb.data(), 0, o.language, false, 1), -1);
    EXPECT_EQ(text_collate_compare(cb.data(), ca.data(), 0, o.language, false, 1), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, KeyOrder,
    ::testing::Values(
        // Spanish and Catalan: ch after every other c, ll after every other l.
        Order{ES, u"cuna", u"chico"}, Order{ES, u"chico", u"dado"}, Order{CA, u"lz", u"llama"},
        Order{CA, u"llama", u"ma"}, Order{CA, u"lz", u"\u0140la"}, Order{EN, u"cesta", u"chico"},
        Order{EN, u"chico", u"cuna"}, Order{EN, u"lla", u"lz"},
        // Czech and Slovak: ch after h, c caron between c and d.
        Order{CZ, u"hz", u"chata"}, Order{CZ, u"chata", u"i"}, Order{SK, u"cz", u"\u010Da"},
        Order{SK, u"\u010Da", u"d"}, Order{EN, u"\u010Da", u"cb"},
        // Expansions: sort as the letter pair, then after it.
        Order{DE, u"Strasse", u"Stra\u00DFe"}, Order{DE, u"Stra\u00DFe", u"Strasset"},
        Order{FR, u"coeur", u"c\u0153ur"}, Order{FR, u"c\u0153ur", u"coeurs"},
        Order{FR, u"ae", u"\u00E6"}, Order{FR, u"\u00E6", u"af"}, Order{NL, u"ij", u"\u0133"},
        Order{NL, u"\u0133", u"ik"}, Order{EN, u"\u0133", u"ia"},
        // Language-weighted pairs.
        Order{DK, u"zz", u"\u00E6"}, Order{DK, u"\u00E6", u"\u00F8"}, Order{DK, u"\u00F8", u"\u00E5"},
        Order{NO, u"zz", u"\u00E5"}, Order{SV, u"zz", u"\u00E5"}, Order{SV, u"\u00E5", u"\u00E4"},
        Order{SV, u"\u00E4", u"\u00F6"}, Order{FI, u"z", u"\u00E4"}, Order{EN, u"\u00E5", u"ab"},
        Order{EN, u"\u00F8", u"ob"}, Order{IS, u"z", u"\u00FE"}, Order{IS, u"\u00FE", u"\u00E6"},
        Order{IS, u"\u00E6", u"\u00F6"}, Order{TK, u"oz", u"\u00F6"}, Order{TK, u"\u00F6", u"p"},
        Order{EN, u"\u00F6", u"oa"}, Order{CZ, u"rz", u"\u0159"}, Order{CZ, u"sz", u"\u0161"},
        Order{CZ, u"zz", u"\u017E"},
        // Diacritics decide before case; lower case before upper (Greek: upper first).
        Order{EN, u"abc", u"ABC"}, Order{EN, u"Ab", u"\u00E1b"}, Order{EN, u"ab", u"Ab"},
        Order{EN, u"aB", u"Ab"}, Order{EN, u"Ab", u"AB"}, Order{GR, u"\u0391\u0392", u"\u03B1\u03B2"},
        Order{EN, u"\u03B1\u03B2", u"\u0391\u0392"}, Order{GR, u"\u0391\u0392", u"\u0391\u0393"},
        // Caron ranks after ogonek in Czech, before it elsewhere.
        Order{EN, u"\u011B", u"\u0119"}, Order{CZ, u"\u0119", u"\u011B"},
        // Prefixes first, digits before letters, Cyrillic in alphabet order.
        Order{EN, u"ab", u"abc"}, Order{EN, u"a", u"a b"}, Order{EN, u"9", u"a"},
        Order{RU, u"\u0435", u"\u0451"}, Order{RU, u"\u0451", u"\u0436"},
        Order{RU, u"\u0430", u"\u044F"}, Order{RU, u"\u0436", u"\u044D"},
        Order{YK, u"\u0435", u"\u044D"}, Order{YK, u"\u044D", u"\u0436"},
        // Right to left: Hebrew letters in order, points do not count first.
        Order{HE, u"\u05D0\u05D1", u"\u05D1"}, Order{HE, u"\u05D1", u"\u05D1\u05B0"},
        Order{AR, u"\u0628", u"\u062A"}));

TEST(TextKey, LanguageWeightedPairs) {
    struct Row {
        uint8_t language;
        char16_t letter;
        uint8_t weight;
    };
    const Row rows[] = {
        {EN, u'\u00E5', 128}, {EN, u'\u00F8', 149}, {DK, u'\u00C5', 183}, {DK, u'\u00F8', 181},
        {NO, u'\u00E5', 183}, {FI, u'\u00E4', 176}, {SV, u'\u00C4', 176}, {CZ, u'\u010C', 133},
        {SK, u'\u010D', 133}, {EN, u'\u010D', 131}, {IS, u'\u00FE', 184}, {EN, u'\u00FE', 170},
        {TK, u'\u00F6', 150}, {DK, u'\u00FC', 162},
        // Right-to-left languages skip the columns.
        {AR, u'\u00C5', 128},
    };
    for (const Row& r : rows) {
        char16_t text[2] = {r.letter, 0};
        TextKey k = text_key(text, r.language, true);
        ASSERT_FALSE(k.key.empty());
        EXPECT_EQ(k.key[0], r.weight) << "language " << int(r.language) << " U+" << std::hex << int(r.letter);
    }
}

TEST(TextKey, UpperFlagJoinsCases) {
    TextKey lower = text_key(u"abc", EN, true), upper = text_key(u"ABC", EN, true);
    EXPECT_EQ(lower.key, upper.key);
    EXPECT_EQ(lower.key, (Bytes{128, 130, 131, 6}));
    EXPECT_EQ(lower.post, 1);
    TextKey mixed = text_key(u"abC", EN);
    // Marker 5, then case bits 001 (1 = upper) padded.
    EXPECT_EQ(mixed.key, (Bytes{128, 130, 131, 5, 0x20}));
    EXPECT_EQ(mixed.post, 2);
    // Greek inverts the case bits and marks all-upper text with 4.
    EXPECT_EQ(text_key(u"\u03B1\u0392", GR).key, (Bytes{191, 192, 5, 0x80}));
    EXPECT_EQ(text_key(u"\u0391\u0392", GR).key, (Bytes{191, 192, 4}));
}

TEST(TextKey, EmptyTextIsOneSpace) {
    Bytes space{0x20, 6};
    EXPECT_EQ(text_key(Bytes{}, EN).key, space);
    EXPECT_EQ(text_key(u" ", EN).key, space);
    // Only formatting codes and an embedded object: no characters either.
    EXPECT_EQ(text_key(Bytes{0xF2, 0x01, 0xE0, 0x01, 0x00, 0x55}, EN).key, space);
    EXPECT_GT(text_key(u"  ", EN).key.size(), space.size());
}

TEST(TextKey, DiacriticSection) {
    // e acute: "10" then rank 0 -> 1000 0000; the byte 7 opens the section.
    EXPECT_EQ(text_key(u"\u00E9", EN, true).key, (Bytes{135, 7, 0x80, 6}));
    // b plain, then a grave ("10" + rank 1): 0 10 00001 -> 0100 0001.
    EXPECT_EQ(text_key(u"b\u00E0", EN, true).key, (Bytes{130, 128, 7, 0x41, 6}));
    // A character without a set mapping is kept by its code after "11" and padding.
    Bytes unmapped{'a', 0xEA, 0x12, 0x34};
    EXPECT_EQ(text_key(unmapped, EN, true).key, (Bytes{128, 255, 7, 0x60, 0x12, 0x34, 6}));
}

TEST(TextKey, TooLongIsShortenedWholeCharacters) {
    // 700 accented letters: one primary byte and 7 diacritic bits each.
    Bytes text;
    for (int i = 0; i < 700; ++i) {
        Bytes c = stored(u"\u00E1");
        text.insert(text.end(), c.begin(), c.end());
    }
    TextKey k = text_key(text, EN, false, KEY_MAX_LENGTH);
    EXPECT_EQ(k.rc, ERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(k.key.size(), KEY_MAX_LENGTH);
    size_t primaries = 0;
    while (k.key[primaries] == 128)
        ++primaries;
    EXPECT_EQ(k.key[primaries], 7);
    EXPECT_GT(primaries, 500u);
    // What the shortened key holds is the key of a shorter text, cut in its
    // diacritic and case bytes: its letters agree with the full text's.
    Bytes prefix(text.begin(), text.begin() + 2 * static_cast<long>(primaries));
    TextKey exact = text_key(prefix, EN, false, 0xFFFF);
    EXPECT_EQ(exact.rc, 0u);
    EXPECT_TRUE(std::equal(k.key.begin(), k.key.begin() + static_cast<long>(primaries) + 1, exact.key.begin()));
    // A key that fits exactly is not shortened.
    Bytes ascii(KEY_MAX_LENGTH - 1, 'A');
    TextKey fits = text_key(ascii, EN, false, KEY_MAX_LENGTH);
    EXPECT_EQ(fits.rc, 0u);
    EXPECT_EQ(fits.key.size(), KEY_MAX_LENGTH);
    // No room even for one character and the marker.
    EXPECT_EQ(text_key(ascii, EN, false, 1).rc, ERR_BUFFER_TOO_SMALL);
}

struct RoundTrip {
    uint8_t language;
    const char16_t* text;
};

class KeyDecode : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(KeyDecode, GivesTheTextBack) {
    const RoundTrip& t = GetParam();
    Bytes text = stored(t.text);
    TextKey k = text_key(text, t.language);
    ASSERT_EQ(k.rc, 0u);
    Bytes back(4 * text.size() + 8);
    uint16_t len = static_cast<uint16_t>(back.size()), used = 0;
    ASSERT_EQ(key_decode_text(k.key.data(), static_cast<uint16_t>(k.key.size()), t.language, nullptr, 0,
                              false, back.data(), &len, &used),
              0u);
    back.resize(len);
    EXPECT_EQ(back, text);
    EXPECT_EQ(used, k.key.size());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, KeyDecode,
    ::testing::Values(RoundTrip{EN, u"Hello, World 42!"}, RoundTrip{DE, u"Stra\u00DFe"},
                      RoundTrip{ES, u"Chico llama \u00D1and\u00FA"}, RoundTrip{CZ, u"\u010Desk\u00E1 chata"},
                      RoundTrip{DK, u"\u00C6r\u00F8 \u00E5 \u00DCber \u00C4"},
                      RoundTrip{CA, u"co\u0140la l\u00B7l"}, RoundTrip{IS, u"\u00DEor \u00D0"}, RoundTrip{FR, u"c\u0153ur \u00C6"},
                      RoundTrip{GR, u"\u0391\u03B8\u03AE\u03BD\u03B1"}, RoundTrip{RU, u"\u041F\u0440\u0438\u0432\u0435\u0442"}, RoundTrip{YK, u"\u042D\u0435\u0404"},
                      RoundTrip{HE, u"\u05E9\u05B8\u05DC\u05D5\u05B9\u05DD"}, RoundTrip{AR, u"\u0633\u0644\u0627\u0645"},
                      RoundTrip{JP, u"Abc"}));

TEST(KeyDecode, LettersComeBackUpperWithoutCase) {
    // Russian letters are plain: their weights alone give them back.
    EXPECT_EQ(text_key(u"\u0415\u042D", RU, true).key, (Bytes{220, 245, 6}));
    TextKey k = text_key(u"abc", EN, true);
    uint8_t back[8];
    uint16_t len = sizeof back, used = 0;
    ASSERT_EQ(key_decode_text(k.key.data(), static_cast<uint16_t>(k.key.size()), EN, nullptr, 0, false,
                              back, &len, &used),
              0u);
    EXPECT_EQ(Bytes(back, back + len), (Bytes{'A', 'B', 'C'}));
}

TEST(AsianKey, KanaOrderAndForms) {
    auto hira = [](uint8_t offset) { return char_code(37, static_cast<uint8_t>(94 + offset)); };
    auto kata = [](uint8_t offset) { return char_code(38, offset); };
    // ka (10) < ga (11) < ki (12); katakana ka equals hiragana ka in letters,
    // differs in its flag; kanji after kana; Latin before kana.
    TextKey ka = text_key(stored_codes({hira(10)}), JP), ga = text_key(stored_codes({hira(11)}), JP),
            ki = text_key(stored_codes({hira(12)}), JP), kka = text_key(stored_codes({kata(10)}), JP),
            kanji = text_key(stored_codes({char_code(43, 0)}), JP), latin = text_key(u"z", JP);
    EXPECT_LT(ka.key, ga.key);
    EXPECT_LT(ga.key, ki.key);
    EXPECT_LT(ka.key, kka.key);
    EXPECT_LT(kka.key, ga.key);
    EXPECT_LT(ki.key, kanji.key);
    EXPECT_LT(latin.key, ka.key);
    EXPECT_EQ(ka.key, (Bytes{1, 5, 0, 5, 0x00}));
    EXPECT_EQ(kanji.key, (Bytes{0x02, 0x00, 0, 5, 0x00}));
    EXPECT_EQ(ka.post, 3);
    // Half-width katakana ka: same letters, single-byte flag.
    TextKey half = text_key(stored_codes({char_code(11, 0x15)}), JP);
    EXPECT_EQ(half.key, (Bytes{1, 5, 0, 5, 0xC0}));
    EXPECT_EQ(text_key(Bytes{}, JP).key, text_key(u" ", JP).key);
}

TEST(Compare, NativeAnd16BitForms) {
    const uint8_t chico[] = "chico", cuna[] = "cuna";
    EXPECT_EQ(text_collate_compare(chico, cuna, 0, ES, false, 0), 1);
    EXPECT_EQ(text_collate_compare(chico, cuna, 0, EN, false, 0), -1);
    const uint8_t abc[] = "abc", ABC[] = "ABC";
    EXPECT_EQ(text_collate_compare(abc, ABC, 0, EN, true, 0), 0);
    EXPECT_EQ(text_collate_compare(abc, ABC, 0, EN, false, 0), -1);
    EXPECT_EQ(text_collate_compare(ABC, abc, 0, GR, false, 0), -1);
    // A length bounds both texts: "abX" and "abY" agree in their first 2 bytes.
    EXPECT_EQ(text_collate_compare("abX", "abY", 2, EN, false, 0), 0);
    // Native multibyte text carries other sets as 0xF0 elements.
    const uint8_t e_acute[] = {0xF0, 40 + 1, 1, 0xF0, 0}, e[] = {'e', 0};
    EXPECT_EQ(text_collate_compare(e, e_acute, 0, EN, false, 0), -1);
    // 16-bit character codes: a-acute (set 1) after plain a.
    const uint16_t a[] = {'a', 0}, a_acute[] = {unicode_to_char(0xE1), 0};
    EXPECT_EQ(text_collate_compare(a, a_acute, 0, EN, false, 1), -1);
    EXPECT_EQ(text_collate_compare(a_acute, a, 0, EN, false, 1), 1);
}

} // namespace
