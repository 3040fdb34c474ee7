// The collation tables: primary weights, diacritic decompositions, the
// per-language columns, the language state machine and the decoding tables.
//
// Letters are described by their Unicode form and matched to the engine's
// character sets through char_to_unicode once, at first use, so the tables
// follow the sets' layout without repeating it. Weight plan (one byte):
//   32-87 punctuation and symbols, 118-127 digits, 128-169 Latin letters with
//   gaps for contractions and language letters (132 Spanish ch, 133 Czech c
//   caron, 139 Czech ch, 145 Spanish ll, 150 Turkish o diaeresis, 154/156/164
//   Czech r/s/z caron), 170-190 letters some languages sort after Z, 191-214
//   Greek, 215-248 Cyrillic; right-to-left languages: 175-205 Arabic (lam at
//   199), 208-234 Hebrew, 235-252 further Arabic-script letters.
#include <array>

#include "data/charset.h"
#include "index/collate.h"

namespace {

// Diacritic indexes (0-25) and their ranks through the order table.
enum : uint8_t {
    D_CIRC = 0, D_COMMA = 1, D_CEDILLA = 2, D_TILDE = 3, D_DOT = 4, D_BREVE = 5, D_GRAVE = 6,
    D_CARON = 7, D_HORN = 8, D_HOOK = 9, D_OGONEK = 14, D_DACUTE = 15, D_MACRON = 17,
    D_STROKE = 18, D_RING = 19, D_MIDDOT = 20, D_DIAER = 22, D_ACUTE = 23, D_NONE = 0xFF,
};
constexpr uint8_t kRankOrder[26] = {2,  16, 7,  4, 12, 10, 1, 6, 17, 18, 19, 20, 21,
                                    22, 8,  13, 23, 11, 14, 5, 15, 24, 3, 0,  25, 26};

struct Decomp {
    uint16_t unit; // upper-case Unicode form (or the caseless letter)
    char base;     // 'A'-'Z'
    uint8_t diac;  // D_NONE: no decomposition, weighted as base and kept by code
};
constexpr Decomp kLatin[] = {
    {0xC0, 'A', D_GRAVE}, {0xC1, 'A', D_ACUTE}, {0xC4, 'A', D_DIAER}, {0xC2, 'A', D_CIRC},
    {0xC5, 'A', D_RING}, {0xC6, 'A', D_NONE}, {0xC7, 'C', D_CEDILLA}, {0xC9, 'E', D_ACUTE},
    {0xC8, 'E', D_GRAVE}, {0xCA, 'E', D_CIRC}, {0xCB, 'E', D_DIAER}, {0xCD, 'I', D_ACUTE},
    {0xCC, 'I', D_GRAVE}, {0xCE, 'I', D_CIRC}, {0xCF, 'I', D_DIAER}, {0xD1, 'N', D_TILDE},
    {0xD3, 'O', D_ACUTE}, {0xD2, 'O', D_GRAVE}, {0xD8, 'O', D_STROKE}, {0xD4, 'O', D_CIRC},
    {0xD5, 'O', D_TILDE}, {0xD0, 'D', D_NONE}, {0xD6, 'O', D_DIAER}, {0xDA, 'U', D_ACUTE},
    {0xD9, 'U', D_GRAVE}, {0xDB, 'U', D_CIRC}, {0xDD, 'Y', D_ACUTE}, {0xDC, 'U', D_DIAER},
    {0x178, 'Y', D_DIAER}, {0xC3, 'A', D_TILDE}, {0x100, 'A', D_MACRON}, {0x102, 'A', D_BREVE},
    {0x104, 'A', D_OGONEK}, {0x106, 'C', D_ACUTE}, {0x108, 'C', D_CIRC}, {0x10A, 'C', D_DOT},
    {0x10C, 'C', D_CARON}, {0x10E, 'D', D_CARON}, {0x110, 'D', D_STROKE}, {0x112, 'E', D_MACRON},
    {0x114, 'E', D_BREVE}, {0x116, 'E', D_DOT}, {0x118, 'E', D_OGONEK}, {0x11A, 'E', D_CARON},
    {0x11C, 'G', D_CIRC}, {0x11E, 'G', D_BREVE}, {0x120, 'G', D_DOT}, {0x122, 'G', D_CEDILLA},
    {0x124, 'H', D_CIRC}, {0x126, 'H', D_STROKE}, {0x128, 'I', D_TILDE}, {0x12A, 'I', D_MACRON},
    {0x12C, 'I', D_BREVE}, {0x12E, 'I', D_OGONEK}, {0x130, 'I', D_DOT}, {0x134, 'J', D_CIRC},
    {0x132, 'I', D_NONE}, {0x136, 'K', D_CEDILLA}, {0x139, 'L', D_ACUTE}, {0x13B, 'L', D_CEDILLA},
    {0x13D, 'L', D_CARON}, {0x141, 'L', D_STROKE}, {0x13F, 'L', D_MIDDOT}, {0x143, 'N', D_ACUTE},
    {0x145, 'N', D_CEDILLA}, {0x147, 'N', D_CARON}, {0x14A, 'N', D_NONE}, {0x14C, 'O', D_MACRON},
    {0x14E, 'O', D_BREVE}, {0x150, 'O', D_DACUTE}, {0x152, 'O', D_NONE}, {0x154, 'R', D_ACUTE},
    {0x158, 'R', D_CARON}, {0x156, 'R', D_CEDILLA}, {0x15A, 'S', D_ACUTE}, {0x160, 'S', D_CARON},
    {0x15C, 'S', D_CIRC}, {0x15E, 'S', D_CEDILLA}, {0x218, 'S', D_COMMA}, {0x164, 'T', D_CARON},
    {0x162, 'T', D_CEDILLA}, {0x21A, 'T', D_COMMA}, {0x166, 'T', D_STROKE}, {0x168, 'U', D_TILDE},
    {0x16A, 'U', D_MACRON}, {0x16C, 'U', D_BREVE}, {0x16E, 'U', D_RING}, {0x170, 'U', D_DACUTE},
    {0x172, 'U', D_OGONEK}, {0x179, 'Z', D_ACUTE}, {0x17D, 'Z', D_CARON}, {0x17B, 'Z', D_DOT},
    {0x174, 'W', D_CIRC}, {0x176, 'Y', D_CIRC}, {0x1CD, 'A', D_CARON}, {0x1CF, 'I', D_CARON},
    {0x1D1, 'O', D_CARON}, {0x1D3, 'U', D_CARON}, {0x1EE, 'Z', D_NONE}, {0x1A0, 'O', D_HORN},
    {0x1AF, 'U', D_HORN}, {0x1E6, 'G', D_CARON}, {0x1E80, 'W', D_GRAVE}, {0x1E82, 'W', D_ACUTE},
    {0x1E84, 'W', D_DIAER}, {0x1EF2, 'Y', D_GRAVE}, {0xDE, 'T', D_NONE}, {0x1EA, 'O', D_OGONEK},
    // caseless letters
    {0xDF, 'S', D_NONE}, {0x138, 'K', D_NONE}, {0x149, 'N', D_NONE}, {0x17F, 'S', D_NONE},
    {0x1F0, 'J', D_CARON}, {0xAA, 'A', D_NONE}, {0xBA, 'O', D_NONE},
};

// ASCII weights, indexes 32-126.
constexpr uint8_t kAsciiLetter[26] = {128, 130, 131, 134, 135, 136, 137, 138, 140,
                                      142, 143, 144, 146, 147, 149, 151, 152, 153,
                                      155, 157, 158, 159, 160, 161, 162, 163};
constexpr uint8_t ascii_weight(uint8_t c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(118 + c - '0');
    if (c >= 'A' && c <= 'Z') return kAsciiLetter[c - 'A'];
    if (c >= 'a' && c <= 'z') return kAsciiLetter[c - 'a'];
    constexpr char punct[] = " .,:;!?\"'`(){}$+-*/^<=>%#&@\\_|~[]";
    constexpr uint8_t weight[] = {32, 33, 34, 35, 36, 37, 39, 41, 42, 43, 46, 47,
                                  50, 51, 52, 58, 59, 60, 61, 62, 66, 68, 70, 80,
                                  81, 82, 83, 84, 85, 86, 87, 168, 169};
    for (size_t i = 0; i < sizeof weight; ++i)
        if (punct[i] == c) return weight[i];
    return WEIGHT_NONE;
}

// The twelve language-weighted pairs (upper-case codes) and their columns:
// default, Danish, Icelandic, Norwegian, Finnish/Swedish, YK, Turkish, Czech/Slovak.
constexpr uint16_t kPairs[12] = {0x011E, 0x0122, 0x0124, 0x013E, 0x0146, 0x0150,
                                 0x0A3A, 0x01EE, 0x0162, 0x01AA, 0x01B0, 0x01CE};
constexpr uint8_t kColumns[12][8] = {
    // dflt  DK   IS   NO  FI/SV YK   TK  CZ/SK
    {128, 180, 128, 180, 176, 128, 128, 128}, // A diaeresis
    {128, 183, 128, 183, 175, 128, 128, 128}, // A ring
    {128, 180, 185, 180, 176, 128, 128, 128}, // AE
    {149, 181, 186, 181, 177, 149, 149, 149}, // O slash
    {149, 181, 186, 181, 177, 149, 150, 149}, // O diaeresis
    {158, 162, 158, 162, 162, 158, 158, 158}, // U diaeresis
    {245, 245, 245, 245, 245, 220, 245, 245}, // Cyrillic E (reversed)
    {170, 170, 184, 170, 170, 170, 170, 170}, // thorn
    {131, 131, 131, 131, 131, 131, 131, 133}, // C caron
    {153, 153, 153, 153, 153, 153, 153, 154}, // R caron
    {155, 155, 155, 155, 155, 155, 155, 156}, // S caron
    {163, 163, 163, 163, 163, 163, 163, 164}, // Z caron
};

int language_column(uint8_t language) {
    switch (language) {
    case 6: return 1;
    case 21: return 2;
    case 23: return 3;
    case 12:
    case 30: return 4;
    case 31: return 5;
    case 33: return 6;
    case 5:
    case 28: return 7;
    default: return 0;
    }
}

// Greek: the base capital of a set-8 character's Unicode form, 0 for none.
uint16_t greek_base(uint16_t u) {
    if (u >= 0x0391 && u <= 0x03A9 && u != 0x03A2) return u;
    if (u >= 0x03B1 && u <= 0x03C9 && u != 0x03C2) return static_cast<uint16_t>(u - 0x20);
    struct Map { uint16_t unit, base; };
    static constexpr Map single[] = {
        {0x03C2, 0x03A3}, {0x03DC, 0x0395}, {0x03DD, 0x0395}, {0x03F9, 0x03A3}, {0x03F2, 0x03A3},
        {0x0386, 0x0391}, {0x03AC, 0x0391}, {0x0388, 0x0395}, {0x03AD, 0x0395}, {0x0389, 0x0397},
        {0x03AE, 0x0397}, {0x038A, 0x0399}, {0x03AF, 0x0399}, {0x038C, 0x039F}, {0x03CC, 0x039F},
        {0x038E, 0x03A5}, {0x03CD, 0x03A5}, {0x038F, 0x03A9}, {0x03CE, 0x03A9}, {0x03AA, 0x0399},
        {0x03CA, 0x0399}, {0x03AB, 0x03A5}, {0x03CB, 0x03A5}, {0x0390, 0x0399}, {0x03B0, 0x03A5},
        {0x03D0, 0x0392}, {0x03D1, 0x0398}, {0x03D2, 0x03A5}, {0x03D5, 0x03A6}, {0x03D6, 0x03A0},
        {0x03F0, 0x039A}, {0x03F1, 0x03A1}, {0x03F5, 0x0395},
    };
    for (const Map& m : single)
        if (m.unit == u) return m.base;
    // Polytonic letters by block.
    struct Range { uint16_t first, last, base; };
    static constexpr Range ranges[] = {
        {0x1F00, 0x1F0F, 0x0391}, {0x1F10, 0x1F1D, 0x0395}, {0x1F20, 0x1F2F, 0x0397},
        {0x1F30, 0x1F3F, 0x0399}, {0x1F40, 0x1F4D, 0x039F}, {0x1F50, 0x1F5F, 0x03A5},
        {0x1F60, 0x1F6F, 0x03A9}, {0x1F70, 0x1F71, 0x0391}, {0x1F72, 0x1F73, 0x0395},
        {0x1F74, 0x1F75, 0x0397}, {0x1F76, 0x1F77, 0x0399}, {0x1F78, 0x1F79, 0x039F},
        {0x1F7A, 0x1F7B, 0x03A5}, {0x1F7C, 0x1F7D, 0x03A9}, {0x1F80, 0x1F8F, 0x0391},
        {0x1F90, 0x1F93, 0x0397},
    };
    for (const Range& r : ranges)
        if (u >= r.first && u <= r.last) return r.base;
    return 0;
}
uint8_t greek_weight(uint16_t capital) {
    int rank = capital - 0x0391 - (capital > 0x03A2 ? 1 : 0);
    return static_cast<uint8_t>(191 + rank);
}

// Cyrillic: the Russian alphabet (with IO after IE) in 215-247; other letters of
// U+0400-040F weigh as the Russian letter they sort with; everything else 248.
uint8_t cyrillic_weight(uint16_t u) {
    uint16_t up = u >= 0x0430 && u <= 0x044F ? static_cast<uint16_t>(u - 0x20)
                  : u >= 0x0450 && u <= 0x045F ? static_cast<uint16_t>(u - 0x50)
                                               : u;
    auto russian = [](uint16_t c) {
        int k = c - 0x0410;
        return static_cast<uint8_t>(215 + k + (k > 5 ? 1 : 0));
    };
    if (up >= 0x0410 && up <= 0x042F) return russian(up);
    if (up == 0x0401) return 221;
    static constexpr uint16_t sorts_with[16] = {0x0415, 0, 0x0414, 0x0413, 0x0415, 0x0417,
                                                0x0418, 0x0418, 0x0419, 0x041B, 0x041D, 0x0422,
                                                0x041A, 0x0418, 0x0423, 0x0426};
    if (up >= 0x0400 && up <= 0x040F) return russian(sorts_with[up - 0x0400]);
    return 248;
}

// Right-to-left letters beyond the basic Arabic alphabet, in weight order from 235.
constexpr uint16_t kArabicMore[18] = {0x067E, 0x0686, 0x0698, 0x06A9, 0x06AF, 0x0679,
                                      0x0688, 0x0691, 0x06BA, 0x06C1, 0x06BE, 0x06C0,
                                      0x0671, 0x06A4, 0x06AD, 0x067A, 0x067B, 0x0680};

struct Tables {
    uint8_t set1[242];       // default-column weights (WEIGHT_NONE below 23)
    uint8_t set1_diac[242];  // diacritic index or D_NONE
    char set1_base[242];     // base letter or 0
    uint8_t set4[102];
    uint8_t set8[219];
    uint8_t set10[200];
    uint8_t rtl9[119];
    uint8_t rtl13[196];
    uint16_t decode[256];
    uint16_t decode_rtl[256];
    int pair_row[256];       // set-1 index -> row of kPairs (or -1); set 10 handled apart

    Tables() {
        for (int i = 0; i < 242; ++i) {
            set1[i] = WEIGHT_NONE;
            set1_diac[i] = D_NONE;
            set1_base[i] = 0;
            uint16_t unit = char_to_unicode(char_code(1, static_cast<uint8_t>(i)));
            if (i >= 26 && (i & 1)) unit = char_to_unicode(char_code(1, static_cast<uint8_t>(i - 1)));
            for (const Decomp& d : kLatin)
                if (d.unit == unit) {
                    set1_diac[i] = d.diac;
                    set1_base[i] = d.base;
                    if (i >= 23) set1[i] = ascii_weight(static_cast<uint8_t>(d.base));
                }
        }
        for (int& r : pair_row)
            r = -1;
        for (int r = 0; r < 12; ++r)
            if (char_set(kPairs[r]) == 1) {
                pair_row[char_index(kPairs[r])] = r;
                pair_row[char_index(kPairs[r]) + 1] = r;
            }
        // Thorn weighs as its column says even by default; its base is none.
        for (int i = 0; i < 102; ++i)
            set4[i] = WEIGHT_NONE;
        constexpr uint8_t quotes[9] = {42, 42, 42, 41, 41, 41, 66, 70, 42};
        for (int i = 0; i < 9; ++i)
            set4[11 + i] = quotes[i];
        for (int i = 0; i < 219; ++i) {
            uint16_t u = char_to_unicode(char_code(8, static_cast<uint8_t>(i)));
            uint16_t base = greek_base(u);
            set8[i] = base ? greek_weight(base)
                      : u == 0x0387 ? ascii_weight(';')
                      : u == 0x037E ? ascii_weight('?')
                                    : WEIGHT_NONE;
        }
        for (int i = 0; i < 200; ++i)
            set10[i] = cyrillic_weight(char_to_unicode(char_code(10, static_cast<uint8_t>(i))));
        for (int i = 0; i < 119; ++i)
            rtl9[i] = i <= 26 ? static_cast<uint8_t>(208 + i) : WEIGHT_IGNORED;
        for (int i = 0; i < 196; ++i) {
            uint16_t u = static_cast<uint16_t>(0x0600 + i);
            uint8_t w = WEIGHT_IGNORED;
            if (u >= 0x0626 && u <= 0x063A) w = static_cast<uint8_t>(175 + (u - 0x0626));
            else if (u >= 0x0641 && u <= 0x064A) w = static_cast<uint8_t>(196 + (u - 0x0641));
            else if (u >= 0x0660 && u <= 0x0669) w = static_cast<uint8_t>(118 + (u - 0x0660));
            for (int k = 0; k < 18; ++k)
                if (kArabicMore[k] == u) w = static_cast<uint8_t>(235 + k);
            rtl13[i] = w;
        }
        build_decode();
    }

    void claim(uint16_t* table, uint8_t weight, uint16_t code) {
        if (weight < WEIGHT_IGNORED && table[weight] == 0) table[weight] = code;
    }
    void build_decode() {
        for (int w = 0; w < 256; ++w)
            decode[w] = decode_rtl[w] = 0;
        for (int c = 32; c <= 126; ++c)
            if (c < 'a' || c > 'z') claim(decode, ascii_weight(static_cast<uint8_t>(c)), static_cast<uint16_t>(c));
        // Greek and Cyrillic before the columns: a letter a column moves onto
        // another's weight (YK's reversed E onto E) must not take its place.
        for (int i = 0; i < 52; i += 2)
            claim(decode, set8[i], char_code(8, static_cast<uint8_t>(i)));
        for (int i = 0; i < 144; i += 2)
            claim(decode, set10[i], char_code(10, static_cast<uint8_t>(i)));
        for (int col = 0; col < 8; ++col)
            for (int r = 0; r < 12; ++r)
                claim(decode, kColumns[r][col], kPairs[r]);
        for (int w = 0; w < 170; ++w)
            decode_rtl[w] = decode[w];
        for (int i = 0; i < 27; ++i)
            claim(decode_rtl, rtl9[i], char_code(9, static_cast<uint8_t>(i)));
        for (int i = 38; i < 196; ++i)
            claim(decode_rtl, rtl13[i], char_code(13, static_cast<uint8_t>(i)));
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// ---- Language state machine ------------------------------------------------

struct Pair {
    uint16_t input;
    uint8_t next;
};
struct State {
    uint8_t first, count; // slice of kPairsOfStates
};
constexpr Pair kStatePairs[] = {
    {'c', 4}, {'l', 6}, {0x0197, 6}, // 1
    {'c', 5},                        // 2
    {0x0125, 15}, {0x01A7, 16},      // 3
    {'h', 12},                       // 4
    {'h', 13},                       // 5
    {'l', 14}, {0x0101, 7},          // 6
    {'l', 6},                        // 7
    {0x0117, 17},                    // 8
    {0x018B, 18},                    // 9
};
constexpr State kStates[10] = {{0, 0}, {0, 3}, {3, 1}, {4, 2}, {6, 1},
                               {7, 1}, {8, 2}, {10, 1}, {11, 1}, {12, 1}};

uint8_t start_state(uint8_t language) {
    switch (language) {
    case 3:
    case 29: return 1;
    case 5:
    case 28: return 2;
    case 13:
    case 14: return 3;
    case 16:
    case 17: return 8;
    case 7: return 9;
    default: return 0;
    }
}

uint16_t lower(uint16_t code) {
    return char_to_lower(code);
}

} // namespace

bool language_is_rtl(uint8_t language) {
    return language == 2 || language == 11 || language == 19 || language == 32;
}
bool language_is_asian(uint8_t language) {
    return language >= 34 && language <= 39;
}

uint8_t collate_weight(uint16_t code, uint8_t language) {
    const Tables& t = tables();
    uint8_t set = char_set(code), index = char_index(code);
    bool rtl = language_is_rtl(language);
    int column = rtl ? 0 : language_column(language);
    switch (set) {
    case 0:
        return index >= 32 && index <= 126 ? ascii_weight(index) : WEIGHT_NONE;
    case 1:
        if (index < 23 || index > 241) return WEIGHT_NONE;
        if (t.pair_row[index] >= 0) return kColumns[t.pair_row[index]][column];
        return t.set1[index];
    case 4:
        return index < 102 ? t.set4[index] : WEIGHT_NONE;
    case 8:
        return index < 219 ? t.set8[index] : WEIGHT_NONE;
    case 9:
        if (rtl) return index < 119 ? t.rtl9[index] : WEIGHT_IGNORED;
        return WEIGHT_NONE;
    case 10:
        if (rtl || index >= 200) return WEIGHT_NONE;
        if ((index & 0xFE) == char_index(kPairs[6])) return kColumns[6][column];
        return t.set10[index];
    case 13:
        if (rtl) return index >= 38 && index < 196 ? t.rtl13[index] : WEIGHT_IGNORED;
        return WEIGHT_NONE;
    case 14:
        return rtl ? WEIGHT_IGNORED : WEIGHT_NONE;
    default:
        return WEIGHT_NONE;
    }
}

Diacritic collate_diacritic(uint16_t code, uint8_t weight, uint8_t language, uint8_t prev_primary) {
    const Diacritic plain{DIAC_PLAIN, 0}, kept{DIAC_KEPT, 0};
    if (weight == WEIGHT_NONE || weight == WEIGHT_IGNORED) return kept;
    const Tables& t = tables();
    uint8_t set = char_set(code), index = char_index(code);
    switch (set) {
    case 1: {
        uint8_t d = index < 242 ? t.set1_diac[index] : uint8_t{D_NONE};
        if (d == D_NONE) return kept;
        uint8_t rank = kRankOrder[d];
        if (d == D_CARON && (language == 5 || language == 28 || language == 12 || language == 30))
            rank = static_cast<uint8_t>(kRankOrder[14] + 1);
        return {DIAC_RANK, rank};
    }
    case 8:
        return index >= 52 || code == 0x0804 || code == 0x0826 ? kept : plain;
    case 9:
        return index >= 84 ? kept : plain;
    case 10: {
        // A letter is plain only when its weight gives it back; letters that
        // share a Russian letter's weight are kept so that no two texts share a key.
        if (index >= 144) return kept;
        uint16_t rep = collate_weight_char(weight, language);
        return rep == char_to_upper(code) ? plain : kept;
    }
    case 13:
        if (index < 47 || (prev_primary != WEIGHT_LAM && index >= 181)) return kept;
        if (prev_primary == WEIGHT_LAM)
            return {DIAC_RANK, static_cast<uint8_t>(index >= 165 ? 20 + (index - 165) % 8 : 7)};
        return index == 64 ? Diacritic{DIAC_RANK, 8} : plain;
    case 14:
        return index >= 64 ? kept : plain;
    default:
        return plain;
    }
}

RuleResult collate_rule(const uint16_t* text, uint32_t n, uint8_t language) {
    RuleResult none{RULE_NONE, 0, 0, 0};
    if (language_is_rtl(language)) return none;
    uint8_t state = start_state(language);
    if (state == 0) return none;
    for (uint32_t j = 0; j < n && j < 8; ++j) {
        uint16_t c = lower(text[j]);
        const State& s = kStates[state];
        uint8_t next = 0;
        for (uint8_t k = 0; k < s.count; ++k)
            if (kStatePairs[s.first + k].input == c) {
                next = kStatePairs[s.first + k].next;
                break;
            }
        if (next == 0) return none;
        auto consumed = static_cast<uint8_t>(j + 1);
        auto w = [&](char letter) { return ascii_weight(static_cast<uint8_t>(letter)); };
        switch (next) {
        case 12: return {RULE_CONTRACTION, consumed, static_cast<uint8_t>(w('c') + 1), static_cast<uint8_t>(w('c') + 1)};
        case 13: return {RULE_CONTRACTION, consumed, static_cast<uint8_t>(w('h') + 1), static_cast<uint8_t>(w('h') + 1)};
        case 14: return {RULE_CONTRACTION, consumed, static_cast<uint8_t>(w('l') + 1), static_cast<uint8_t>(w('l') + 1)};
        case 15: return {RULE_EXPANSION, consumed, w('a'), w('e')};
        case 16: return {RULE_EXPANSION, consumed, w('o'), w('e')};
        case 17: return {RULE_EXPANSION, consumed, w('s'), w('s')};
        case 18: return {RULE_EXPANSION, consumed, w('i'), w('j')};
        default: state = next;
        }
    }
    return none;
}

bool collate_rule_may_start(uint16_t code, uint8_t language) {
    if (language_is_rtl(language)) return false;
    uint8_t state = start_state(language);
    if (state == 0) return false;
    uint16_t c = lower(code);
    const State& s = kStates[state];
    for (uint8_t k = 0; k < s.count; ++k)
        if (kStatePairs[s.first + k].input == c) return true;
    return false;
}

bool collate_is_expansion(uint16_t code, uint8_t language) {
    RuleResult r = collate_rule(&code, 1, language);
    return r.effect == RULE_EXPANSION;
}

uint16_t collate_weight_char(uint8_t weight, uint8_t language) {
    const Tables& t = tables();
    return language_is_rtl(language) ? t.decode_rtl[weight] : t.decode[weight];
}

uint16_t collate_compose(uint8_t weight, uint8_t rank, uint8_t language) {
    // The letter that encodes as this weight and rank: the inverse of the key's
    // rules, so a language's own letters (Danish U diaeresis weighs as Y) come back.
    for (int i = 23; i < 242; ++i) {
        if (i >= 26 && (i & 1)) continue;
        uint16_t code = char_code(1, static_cast<uint8_t>(i));
        if (collate_weight(code, language) != weight) continue;
        Diacritic d = collate_diacritic(code, weight, language, 0);
        if (d.kind == DIAC_RANK && d.rank == rank) return code;
    }
    return 0;
}

// ---- East-Asian weights ----------------------------------------------------

namespace {

// Kana in Unicode order from U+3041 (hiragana) / U+30A1 (katakana): the position
// of the plain kana it belongs to and its form (0 plain, 1 small, 2 voiced,
// 3 semi-voiced). Encoded per character as position * 4 + form.
constexpr uint16_t kana_entry(uint16_t offset) {
    // a i u e o (small + plain), k.. s.. t.. (plain + voiced), ...
    constexpr uint8_t table[] = {
        // ぁ あ ぃ い ぅ う ぇ え ぉ お
        0 * 4 + 1, 0 * 4, 1 * 4 + 1, 1 * 4, 2 * 4 + 1, 2 * 4, 3 * 4 + 1, 3 * 4, 4 * 4 + 1, 4 * 4,
        // か が き ぎ く ぐ け げ こ ご
        5 * 4, 5 * 4 + 2, 6 * 4, 6 * 4 + 2, 7 * 4, 7 * 4 + 2, 8 * 4, 8 * 4 + 2, 9 * 4, 9 * 4 + 2,
        // さ ざ し じ す ず せ ぜ そ ぞ
        10 * 4, 10 * 4 + 2, 11 * 4, 11 * 4 + 2, 12 * 4, 12 * 4 + 2, 13 * 4, 13 * 4 + 2, 14 * 4,
        14 * 4 + 2,
        // た だ ち ぢ っ つ づ て で と ど
        15 * 4, 15 * 4 + 2, 16 * 4, 16 * 4 + 2, 17 * 4 + 1, 17 * 4, 17 * 4 + 2, 18 * 4, 18 * 4 + 2,
        19 * 4, 19 * 4 + 2,
        // な に ぬ ね の
        20 * 4, 21 * 4, 22 * 4, 23 * 4, 24 * 4,
        // は ば ぱ ひ び ぴ ふ ぶ ぷ へ べ ぺ ほ ぼ ぽ
        25 * 4, 25 * 4 + 2, 25 * 4 + 3, 26 * 4, 26 * 4 + 2, 26 * 4 + 3, 27 * 4, 27 * 4 + 2,
        27 * 4 + 3, 28 * 4, 28 * 4 + 2, 28 * 4 + 3, 29 * 4, 29 * 4 + 2, 29 * 4 + 3,
        // ま み む め も
        30 * 4, 31 * 4, 32 * 4, 33 * 4, 34 * 4,
        // ゃ や ゅ ゆ ょ よ
        35 * 4 + 1, 35 * 4, 36 * 4 + 1, 36 * 4, 37 * 4 + 1, 37 * 4,
        // ら り る れ ろ
        38 * 4, 39 * 4, 40 * 4, 41 * 4, 42 * 4,
        // ゎ わ ゐ ゑ を ん ゔ ゕ ゖ
        43 * 4 + 1, 43 * 4, 44 * 4, 45 * 4, 46 * 4, 47 * 4, 2 * 4 + 2, 5 * 4 + 1, 8 * 4 + 1,
    };
    return offset < sizeof table ? table[offset] : 0xFFFF;
}
constexpr uint16_t kKanaCount = 86;

// Half-width katakana (set 11, U+FF61-FF9F) as offsets into the kana list, or
// 0xFF for the marks and punctuation.
constexpr uint8_t kHalfWidth[63] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 81,                           // FF61-FF65 punctuation, wo
    0,    2,    4,    6,    8,    66,   68,   70,   34,   0xFF, // ァ..ォ ャ ュ ョ ッ ー
    1,    3,    5,    7,    9,    10,   12,   14,   16,   18,   // ア..コ
    20,   22,   24,   26,   28,   30,   32,   35,   37,   39,   // サ..ト
    41,   42,   43,   44,   45,   46,   49,   52,   55,   58,   // ナ..ホ
    61,   62,   63,   64,   65,   67,   69,   71,   72,   73,   // マ..ル
    74,   75,   76,   78,   82,   0xFF, 0xFF,                   // レ ロ ワ ン ゙ ゚
};

// Kana of the double-byte sets: hiragana in set 37 from index 94, katakana in
// set 38 from index 0 (the double-byte conversion's layout).
bool kana_offset(uint16_t code, uint16_t* offset, bool* katakana) {
    uint8_t set = char_set(code), index = char_index(code);
    if (set == 37 && index >= 94 && index < 94 + 83) {
        *offset = static_cast<uint16_t>(index - 94);
        *katakana = false;
        return true;
    }
    if (set == 38 && index < kKanaCount) {
        *offset = index;
        *katakana = true;
        return true;
    }
    return false;
}

} // namespace

AsianWeight collate_asian(uint16_t code, uint8_t language, bool upper_flag) {
    AsianWeight a{0xFFFF, 0, false, false, false};
    uint8_t set = char_set(code);
    uint16_t offset = 0;
    bool katakana = false;
    if (set == 11 && char_index(code) < 63 && kHalfWidth[char_index(code)] != 0xFF) {
        offset = kHalfWidth[char_index(code)];
        katakana = true;
        a.single_byte = true;
    } else if (code != CHAR_UNMAPPED && set >= 43 && set <= 223) {
        a.weight = static_cast<uint16_t>(code - 0x2900);
        return a;
    } else if (code == CHAR_UNMAPPED || !kana_offset(code, &offset, &katakana)) {
        if (code != CHAR_UNMAPPED && (set < 36 || set > 42)) {
            uint8_t w = collate_weight(code, 0);
            if (w != WEIGHT_NONE) {
                a.weight = w;
                Diacritic d = collate_diacritic(code, w, language, 0);
                if (d.kind == DIAC_RANK) {
                    a.has_sub = true;
                    a.sub = d.rank;
                } else if (d.kind == DIAC_KEPT) {
                    a.has_sub = true;
                    a.sub = code;
                }
                a.single_byte = set == 11;
                a.second_script = !upper_flag && char_is_upper(code) && char_to_lower(code) != code;
                return a;
            }
        }
        a.has_sub = true;
        a.sub = code; // kept by code (0xFFFE stands for a Unicode-kept character)
        return a;
    }
    uint16_t e = kana_entry(offset);
    a.weight = static_cast<uint16_t>(256 + e / 4);
    if (e % 4) {
        a.has_sub = true;
        a.sub = e % 4;
    }
    a.second_script = katakana;
    return a;
}

uint16_t collate_asian_char(uint16_t weight, uint8_t sub, bool single_byte, bool second_script) {
    if (weight >= 0x0200 && weight < 0xFFFF) return static_cast<uint16_t>(weight + 0x2900);
    if (weight >= 256) {
        uint16_t entry = static_cast<uint16_t>((weight - 256) * 4 + sub);
        for (uint16_t off = 0; off < kKanaCount; ++off)
            if (kana_entry(off) == entry) {
                if (single_byte)
                    for (uint8_t i = 0; i < 63; ++i)
                        if (kHalfWidth[i] == off) return char_code(11, i);
                return second_script ? char_code(38, static_cast<uint8_t>(off))
                                     : char_code(37, static_cast<uint8_t>(94 + off));
            }
        return 0;
    }
    uint16_t c = collate_weight_char(static_cast<uint8_t>(weight), 0);
    if (c && !second_script) c = char_to_lower(c);
    return c;
}
