// The character sets and the Unicode-to-character table.
//
// Each set is written down once, index by index, as the Unicode unit of every
// character; the reverse table is computed from those lists at compile time,
// sorted, and checked to hold every unit at most once. Nothing here may move:
// stored texts and index keys hold these codes.
#include "data/charset.h"

#include <algorithm>
#include <array>

#include "platform/codepage.h"

namespace {

// Lays down a set's Unicode units in index order.
template <size_t N> struct SetBuilder {
    std::array<uint16_t, N> unit{};
    size_t at = 0;
    constexpr SetBuilder& one(uint16_t u) {
        if (at < N) unit[at] = u;
        ++at;
        return *this;
    }
    constexpr SetBuilder& run(uint16_t first, uint16_t last) {
        for (uint32_t u = first; u <= last; ++u)
            one(static_cast<uint16_t>(u));
        return *this;
    }
    // Case pairs: upper at the even index, lower at the odd one.
    constexpr SetBuilder& pair(uint16_t upper, uint16_t lower) { return one(upper).one(lower); }
    // Case pairs from two parallel runs of capitals and small letters.
    constexpr SetBuilder& parallel(uint16_t upper, uint16_t lower, uint16_t count) {
        for (uint16_t k = 0; k < count; ++k)
            pair(static_cast<uint16_t>(upper + k), static_cast<uint16_t>(lower + k));
        return *this;
    }
    // Runs of pairs laid out as U, u, U+2, u+2 ... (Unicode's alternating blocks).
    constexpr SetBuilder& alternating(uint16_t first, uint16_t last) {
        for (uint32_t u = first; u <= last; u += 2)
            pair(static_cast<uint16_t>(u), static_cast<uint16_t>(u + 1));
        return *this;
    }
};

// Set 1: Latin letters with diacritics. Indexes 0-25 are caseless (spacing
// diacritics, ordinal indicators, letters without a capital); 26-241 are case
// pairs. The first five pairs are the A letters; the places of the middle dot
// (1), sharp s (23), ae (37), ij (139), l with middle dot (151), oe (167) and
// of the language-sorted pairs (A/a diaeresis 30, A/a ring 34, O/o slash 62,
// O/o diaeresis 70, U/u diaeresis 80, C/c caron 98, R/r caron 170, S/s caron
// 176, Z/z caron 206, thorn 238) are fixed by the collation rules.
constexpr auto build_set1() {
    SetBuilder<242> b;
    b.one(0x02BC).one(0x00B7).one(0x00A8).one(0x00B4).one(0x02C6).one(0x02DC).one(0x00AF);
    b.one(0x02D8).one(0x02D9).one(0x02DA).one(0x00B8).one(0x02DD).one(0x02DB).one(0x02C7);
    b.one(0x00AA).one(0x00BA).one(0x02BB).one(0x02BD).one(0x02B9).one(0x02C9).one(0x02CB);
    b.one(0x017F).one(0x01F0).one(0x00DF).one(0x0138).one(0x0149);
    // 26: A grave, A acute, A diaeresis, A circumflex, A ring, AE, C cedilla
    b.pair(0xC0, 0xE0).pair(0xC1, 0xE1).pair(0xC4, 0xE4).pair(0xC2, 0xE2).pair(0xC5, 0xE5);
    b.pair(0xC6, 0xE6).pair(0xC7, 0xE7);
    // 40: E, I, N, O letters of Latin-1 (62 O slash, 70 O diaeresis)
    b.pair(0xC9, 0xE9).pair(0xC8, 0xE8).pair(0xCA, 0xEA).pair(0xCB, 0xEB);
    b.pair(0xCD, 0xED).pair(0xCC, 0xEC).pair(0xCE, 0xEE).pair(0xCF, 0xEF).pair(0xD1, 0xF1);
    b.pair(0xD3, 0xF3).pair(0xD2, 0xF2).pair(0xD8, 0xF8).pair(0xD4, 0xF4).pair(0xD5, 0xF5);
    b.pair(0xD0, 0xF0).pair(0xD6, 0xF6);
    // 72: U and Y letters of Latin-1 (80 U diaeresis), A tilde
    b.pair(0xDA, 0xFA).pair(0xD9, 0xF9).pair(0xDB, 0xFB).pair(0xDD, 0xFD).pair(0xDC, 0xFC);
    b.pair(0x0178, 0xFF).pair(0xC3, 0xE3);
    // 86: Latin Extended-A in its own order, with the fixed places kept
    b.alternating(0x0100, 0x010C); // A macron .. C caron (98)
    b.alternating(0x010E, 0x0130); // D caron .. I dot / dotless i
    b.pair(0x0134, 0x0135).pair(0x0132, 0x0133).pair(0x0136, 0x0137); // J circ, IJ (138), K
    b.pair(0x0139, 0x013A).pair(0x013B, 0x013C).pair(0x013D, 0x013E).pair(0x0141, 0x0142);
    b.pair(0x013F, 0x0140); // L middle dot (150)
    b.pair(0x0143, 0x0144).pair(0x0145, 0x0146).pair(0x0147, 0x0148).pair(0x014A, 0x014B);
    b.pair(0x014C, 0x014D).pair(0x014E, 0x014F).pair(0x0150, 0x0151).pair(0x0152, 0x0153);
    b.pair(0x0154, 0x0155).pair(0x0158, 0x0159).pair(0x0156, 0x0157).pair(0x015A, 0x015B);
    b.pair(0x0160, 0x0161).pair(0x015C, 0x015D).pair(0x015E, 0x015F).pair(0x0218, 0x0219);
    b.pair(0x0164, 0x0165).pair(0x0162, 0x0163).pair(0x021A, 0x021B).pair(0x0166, 0x0167);
    b.alternating(0x0168, 0x0172); // U tilde .. U ogonek
    b.pair(0x0179, 0x017A).pair(0x017D, 0x017E).pair(0x017B, 0x017C).pair(0x0174, 0x0175);
    b.pair(0x0176, 0x0177);
    // 214: Latin Extended-B and Additional letters of living languages, thorn (238)
    b.pair(0x01CD, 0x01CE).pair(0x01CF, 0x01D0).pair(0x01D1, 0x01D2).pair(0x01D3, 0x01D4);
    b.pair(0x01EE, 0x01EF).pair(0x01A0, 0x01A1).pair(0x01AF, 0x01B0).pair(0x01E6, 0x01E7);
    b.pair(0x1E80, 0x1E81).pair(0x1E82, 0x1E83).pair(0x1E84, 0x1E85).pair(0x1EF2, 0x1EF3);
    b.pair(0xDE, 0xFE).pair(0x01EA, 0x01EB);
    return b;
}

// Set 2: phonetic letters and combining diacritics.
constexpr auto build_set2() {
    SetBuilder<145> b;
    b.run(0x0250, 0x02AF).run(0x0300, 0x0330);
    return b;
}

// Set 3: box drawing.
constexpr auto build_set3() {
    SetBuilder<88> b;
    b.run(0x2500, 0x2557);
    return b;
}

// Set 4: typographic symbols. Indexes 11-19 are the typographic quotes, which
// collate with the ASCII quotes.
constexpr auto build_set4() {
    SetBuilder<102> b;
    b.one(0x2022).one(0x25E6).one(0x25AA).one(0x25AB).one(0x00B6).one(0x00A7).one(0x00A1);
    b.one(0x00BF).one(0x00AB).one(0x00BB).one(0x00A6);
    b.one(0x2018).one(0x2019).one(0x201A).one(0x201C).one(0x201D).one(0x201E).one(0x2039);
    b.one(0x203A).one(0x201B);
    b.one(0x2013).one(0x2014).one(0x2026).one(0x2020).one(0x2021).one(0x2030).one(0x2122);
    b.one(0x00A9).one(0x00AE).one(0x00B0);
    b.one(0x00A2).one(0x00A3).one(0x00A4).one(0x00A5).one(0x20AC).one(0x0192).one(0x20A3);
    b.one(0x20A4).one(0x20A7).one(0x20A9).one(0x20AA).one(0x20AB);
    b.one(0x00B9).one(0x00B2).one(0x00B3).run(0x2074, 0x2079).one(0x2070).one(0x207F);
    b.run(0x2080, 0x2089);
    b.one(0x00BC).one(0x00BD).one(0x00BE).one(0x2153).one(0x2154).run(0x215B, 0x215E);
    b.run(0x2010, 0x2012).one(0x2015).one(0x2016).run(0x2032, 0x2035).one(0x203B).one(0x203C);
    b.one(0x2044).one(0x2017).run(0x2023, 0x2025).one(0x2027).one(0x2105).one(0x2113);
    b.one(0x2116).one(0x2117).one(0x2120).one(0x212E).one(0x25A0).one(0x25A1).one(0x25CF);
    b.one(0x25CB).one(0x25CA).one(0x203E).one(0x2042);
    return b;
}

// Set 5: iconic symbols (dingbats, then miscellaneous symbols).
constexpr auto build_set5() {
    SetBuilder<255> b;
    b.run(0x2700, 0x27BF).run(0x2600, 0x263E);
    return b;
}

// Set 6: mathematical signs of Latin-1, arrows, mathematical operators.
constexpr auto build_set6() {
    SetBuilder<238> b;
    b.one(0x00B1).one(0x00D7).one(0x00F7).one(0x00AC).one(0x00B5);
    b.run(0x2190, 0x21FF).run(0x2200, 0x2278);
    return b;
}

// Set 7: the remaining mathematical operators and technical symbols.
constexpr auto build_set7() {
    SetBuilder<229> b;
    b.run(0x2279, 0x22FF).run(0x2300, 0x235D);
    return b;
}

// Set 8: Greek. Indexes 0-51 are the letters in alphabetical order with the
// archaic digamma (4) and lunate sigma (38) beside their neighbours; 52-69 the
// accented capitals with their small letters; 70 and above caseless forms and
// the polytonic letters.
constexpr auto build_set8() {
    SetBuilder<219> b;
    b.pair(0x0391, 0x03B1).pair(0x0392, 0x03B2).pair(0x03DC, 0x03DD);
    b.parallel(0x0393, 0x03B3, 15); // Gamma .. Rho
    b.pair(0x03A3, 0x03C3).pair(0x03F9, 0x03F2);
    b.parallel(0x03A4, 0x03C4, 6); // Tau .. Omega
    b.pair(0x0386, 0x03AC).parallel(0x0388, 0x03AD, 3).pair(0x038C, 0x03CC);
    b.pair(0x038E, 0x03CD).pair(0x038F, 0x03CE).pair(0x03AA, 0x03CA).pair(0x03AB, 0x03CB);
    b.one(0x03C2).one(0x0390).one(0x03B0).one(0x03D0).one(0x03D1).one(0x03D2).one(0x03D5);
    b.one(0x03D6).one(0x03F0).one(0x03F1).one(0x03F5).one(0x0384).one(0x0385).one(0x0387);
    b.one(0x037E);
    b.run(0x1F00, 0x1F15).run(0x1F18, 0x1F1D).run(0x1F20, 0x1F45).run(0x1F48, 0x1F4D);
    b.run(0x1F50, 0x1F57).one(0x1F59).one(0x1F5B).one(0x1F5D).run(0x1F5F, 0x1F7D);
    b.run(0x1F80, 0x1F93);
    return b;
}

// Set 9: Hebrew. Letters 0-26, points and accents, punctuation, then the
// ligatures and presentation forms (84 and above).
constexpr auto build_set9() {
    SetBuilder<119> b;
    b.run(0x05D0, 0x05EA).run(0x0591, 0x05C7).one(0x05F3).one(0x05F4).run(0x05F0, 0x05F2);
    b.run(0xFB1D, 0xFB36).run(0xFB38, 0xFB3C).one(0xFB3E);
    return b;
}

// Set 10: Cyrillic. 100 case pairs (Russian alphabet first), then caseless
// signs and further letters.
constexpr auto build_set10() {
    SetBuilder<250> b;
    b.parallel(0x0410, 0x0430, 32).parallel(0x0400, 0x0450, 16);
    b.alternating(0x0460, 0x0480).alternating(0x048A, 0x04BE).alternating(0x04C1, 0x04CD);
    b.pair(0x04C0, 0x04CF);
    b.run(0x0482, 0x0489).run(0x04D0, 0x04F9);
    return b;
}

// Set 11: half-width katakana and its punctuation.
constexpr auto build_set11() {
    SetBuilder<63> b;
    b.run(0xFF61, 0xFF9F);
    return b;
}

// Set 12: the user-defined set, carried in Unicode's private use area.
constexpr auto build_set12() {
    SetBuilder<255> b;
    b.run(0xE000, 0xE0FE);
    return b;
}

// Set 13: Arabic, in Unicode order from U+0600 (letters from index 33).
constexpr auto build_set13() {
    SetBuilder<196> b;
    b.run(0x0600, 0x06C3);
    return b;
}

// Set 14: Arabic script: the rest of the Arabic block, the supplement, and the
// presentation forms.
constexpr auto build_set14() {
    SetBuilder<220> b;
    b.run(0x06C4, 0x06FF).run(0x0750, 0x077F).run(0xFE70, 0xFE74).run(0xFE76, 0xFEE0);
    return b;
}

constexpr auto kSet1 = build_set1();
constexpr auto kSet2 = build_set2();
constexpr auto kSet3 = build_set3();
constexpr auto kSet4 = build_set4();
constexpr auto kSet5 = build_set5();
constexpr auto kSet6 = build_set6();
constexpr auto kSet7 = build_set7();
constexpr auto kSet8 = build_set8();
constexpr auto kSet9 = build_set9();
constexpr auto kSet10 = build_set10();
constexpr auto kSet11 = build_set11();
constexpr auto kSet12 = build_set12();
constexpr auto kSet13 = build_set13();
constexpr auto kSet14 = build_set14();

// Every set is filled exactly to its size.
static_assert(kSet1.at == 242 && kSet2.at == 145 && kSet3.at == 88 && kSet4.at == 102);
static_assert(kSet5.at == 255 && kSet6.at == 238 && kSet7.at == 229 && kSet8.at == 219);
static_assert(kSet9.at == 119 && kSet10.at == 250 && kSet11.at == 63 && kSet12.at == 255);
static_assert(kSet13.at == 196 && kSet14.at == 220);

// The places the collation rules name.
static_assert(kSet1.unit[0x01] == 0x00B7 && kSet1.unit[0x17] == 0x00DF);
static_assert(kSet1.unit[0x25] == 0x00E6 && kSet1.unit[0x8B] == 0x0133);
static_assert(kSet1.unit[0x97] == 0x0140 && kSet1.unit[0xA7] == 0x0153);
static_assert(kSet1.unit[0x1E] == 0x00C4 && kSet1.unit[0x22] == 0x00C5);
static_assert(kSet1.unit[0x3E] == 0x00D8 && kSet1.unit[0x46] == 0x00D6);
static_assert(kSet1.unit[0x50] == 0x00DC && kSet1.unit[0x62] == 0x010C);
static_assert(kSet1.unit[0xAA] == 0x0158 && kSet1.unit[0xB0] == 0x0160);
static_assert(kSet1.unit[0xCE] == 0x017D && kSet1.unit[0xEE] == 0x00DE);
static_assert(kSet8.unit[4] == 0x03DC && kSet8.unit[38] == 0x03F9 && kSet8.unit[51] == 0x03C9);

struct SetInfo {
    const uint16_t* unit;
    uint16_t size;
};

constexpr SetInfo kSets[15] = {
    {nullptr, 95},
    {kSet1.unit.data(), 242},
    {kSet2.unit.data(), 145},
    {kSet3.unit.data(), 88},
    {kSet4.unit.data(), 102},
    {kSet5.unit.data(), 255},
    {kSet6.unit.data(), 238},
    {kSet7.unit.data(), 229},
    {kSet8.unit.data(), 219},
    {kSet9.unit.data(), 119},
    {kSet10.unit.data(), 250},
    {kSet11.unit.data(), 63},
    {kSet12.unit.data(), 255},
    {kSet13.unit.data(), 196},
    {kSet14.unit.data(), 220},
};

// Set 0 contributes DEL and the hard space (index 129, stored as a
// formatting code); units 32-126 are handled without the table.
constexpr size_t kTableSize =
    2 + 242 + 145 + 88 + 102 + 255 + 238 + 229 + 219 + 119 + 250 + 63 + 255 + 196 + 220;

constexpr std::array<UnicodePair, kTableSize> build_table() {
    std::array<UnicodePair, kTableSize> t{};
    size_t n = 0;
    t[n++] = {0x007F, char_code(0, 127)};
    t[n++] = {0x00A0, char_code(0, 129)};
    for (int s = 1; s <= 14; ++s)
        for (uint16_t i = 0; i < kSets[s].size; ++i)
            t[n++] = {kSets[s].unit[i],
                      char_code(static_cast<uint8_t>(s), static_cast<uint8_t>(i))};
    std::sort(t.begin(), t.end(),
              [](const UnicodePair& a, const UnicodePair& b) { return a.unit < b.unit; });
    return t;
}

constexpr auto kTable = build_table();

constexpr bool table_is_one_to_one() {
    for (size_t i = 0; i < kTable.size(); ++i) {
        uint16_t u = kTable[i].unit;
        if (u < 0x7F || u == 0xFFFD || u == 0xFFFE || u == 0xFFFF) return false;
        if (i > 0 && kTable[i - 1].unit == u) return false;
    }
    return true;
}
static_assert(table_is_one_to_one(), "a Unicode unit is given to two characters");

bool in_bicameral_range(uint16_t code) {
    uint8_t set = char_set(code), index = char_index(code);
    return (set == 1 && index >= 26 && index <= 241) || (set == 8 && index <= 69) ||
           (set == 10 && index <= 199);
}

} // namespace

uint16_t charset_size(uint8_t set) {
    if (set <= 14) return kSets[set].size;
    if (set >= 36 && set <= 223) return 188;
    return 0;
}

bool char_code_valid(uint16_t code) {
    uint8_t set = char_set(code), index = char_index(code);
    if (set == 0) return (index >= 32 && index <= 127) || index == 129;
    if (set <= 14) return index < kSets[set].size;
    return set >= 36 && set <= 223 && index <= 187;
}

uint16_t char_to_upper(uint16_t code) {
    if (code >= 'a' && code <= 'z') return code & ~0x20;
    if (in_bicameral_range(code)) return code & ~1;
    return code;
}

uint16_t char_to_lower(uint16_t code) {
    if (code >= 'A' && code <= 'Z') return code | 0x20;
    if (in_bicameral_range(code)) return code | 1;
    return code;
}

bool char_is_upper(uint16_t code) {
    if (code >= 'a' && code <= 'z') return false;
    return !(in_bicameral_range(code) && (code & 1));
}

int char_word_class(uint8_t set, uint8_t index) {
    if (set == 0) {
        bool word = (index >= '0' && index <= '9') || index == '@' ||
                    (index >= 'A' && index <= 'Z') || (index >= 'a' && index <= 'z');
        return word ? CHAR_WORD : CHAR_DELIMITER;
    }
    if (set == 1 || set == 2 || (set >= 8 && set <= 11)) return CHAR_WORD;
    return CHAR_DELIMITER;
}

uint16_t char_to_unicode(uint16_t code) {
    uint8_t set = char_set(code), index = char_index(code);
    if (set == 0) {
        if (index == 129) return 0x00A0;
        if (index < 128) return index;
        return platform::cp1252_to_unicode(index);
    }
    if (set <= 14 && index < kSets[set].size) return kSets[set].unit[index];
    return 0xFFFD;
}

uint16_t unicode_to_char(uint16_t unit) {
    if (unit >= 32 && unit <= 126) return unit;
    auto it = std::lower_bound(kTable.begin(), kTable.end(), unit,
                               [](const UnicodePair& p, uint16_t u) { return p.unit < u; });
    if (it != kTable.end() && it->unit == unit) return it->code;
    return CHAR_NONE;
}

const UnicodePair* unicode_table(size_t* count) {
    if (count) *count = kTable.size();
    return kTable.data();
}
