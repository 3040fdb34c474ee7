// Text keys are built from per-language tables; stored keys were built by the
// general rules, so both must give the same bytes, status and post length for
// every text, language, upper flag and capacity. These tests set the two side
// by side over hand-picked texts, every single character of every set, the
// characters the language rules and right-to-left diacritics look at in
// pairs, and generated texts (including plain byte noise).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "index/collate.h"
#include "text_helpers.h"

namespace {

constexpr uint8_t kLanguagesPlusOne = 41; // 40 is out of range and taken as 0

struct Built {
    Bytes buffer; // the whole buffer: nothing may be written past the key
    uint16_t length = 0, post = 0xABCD;
    ErrorCode rc = 0;
};

using Builder = ErrorCode (*)(const uint8_t*, uint16_t, uint8_t*, uint16_t*, uint32_t, uint16_t*, uint8_t);

Built build_with(Builder f, const Bytes& text, uint8_t language, uint32_t upper, uint16_t cap) {
    Built b;
    b.buffer.assign(size_t{cap} + 8, 0x5A);
    b.length = cap;
    b.rc = f(text.data(), static_cast<uint16_t>(text.size()), b.buffer.data(), &b.length, upper, &b.post,
             language);
    return b;
}

std::string hex(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

// Fails (with the text and settings) when the two builders differ.
::testing::AssertionResult same_key(const Bytes& text, uint8_t language, uint32_t upper,
                                    uint16_t cap = KEY_MAX_LENGTH) {
    Built fast = build_with(key_build_text, text, language, upper, cap);
    Built general = build_with(key_build_text_general, text, language, upper, cap);
    if (fast.rc == general.rc && fast.length == general.length && fast.post == general.post &&
        fast.buffer == general.buffer)
        return ::testing::AssertionSuccess();
    Bytes a(fast.buffer.begin(), fast.buffer.begin() + std::min<size_t>(fast.length, fast.buffer.size()));
    Bytes b(general.buffer.begin(),
            general.buffer.begin() + std::min<size_t>(general.length, general.buffer.size()));
    return ::testing::AssertionFailure()
           << "text " << hex(text) << "language " << int(language) << " upper " << upper << " cap " << cap
           << "\n  tables:  rc " << fast.rc << " post " << fast.post << " key " << hex(a)
           << "\n  general: rc " << general.rc << " post " << general.post << " key " << hex(b);
}

Bytes codes_text(std::initializer_list<uint16_t> codes) {
    return stored_codes(codes);
}

void append_code(Bytes& text, uint16_t code) {
    uint8_t buf[4];
    size_t n = text_put_char(buf, code);
    text.insert(text.end(), buf, buf + n);
}

TEST(TextKeyTables, HandPickedTexts) {
    const uint16_t lam = unicode_to_char(0x0644), alef = unicode_to_char(0x0627);
    const std::vector<Bytes> texts = {
        {},
        stored(u" "),
        stored(u"  "),
        stored(u"item0012345"),
        stored(u"folder0042"),
        stored(u"Hello, World 42!"),
        stored(u"abC"),
        stored(u"ABC"),
        stored(u"chico CHICO Chico cHico"),
        stored(u"llama LLAMA Llama lL"),
        stored(u"co\u0140la l\u00B7l L\u013Fl"),
        stored(u"\u010Desk\u00E1 chata CH"),
        stored(u"Stra\u00DFe STRASSE"),
        stored(u"c\u0153ur \u0152uvre \u00C6 \u00E6"),
        stored(u"\u0133s \u0132SSEL"),
        stored(u"\u00C6r\u00F8 \u00E5 \u00DCber \u00C4\u00D6"),
        stored(u"\u00DEor \u00D0 \u00FE"),
        stored(u"\u0391\u03B8\u03AE\u03BD\u03B1 \u03C2"),
        stored(u"\u041F\u0440\u0438\u0432\u0435\u0442 \u042D\u0435\u0404\u0451"),
        stored(u"\u05E9\u05B8\u05DC\u05D5\u05B9\u05DD"),
        stored(u"\u0633\u0644\u0627\u0645 \u0644\u0623 \u0644\u06A5"),
        stored(u"\u201Cquoted\u201D \u2018it\u2019s\u2019"),
        codes_text({lam, alef, lam, unicode_to_char(0x0625), lam, char_code(13, 165), lam, char_code(13, 190)}),
        codes_text({char_code(13, 64), char_code(13, 46), char_code(13, 181), char_code(14, 70), char_code(14, 3)}),
        codes_text({char_code(8, 52), char_code(8, 0x04), char_code(8, 0x26), char_code(9, 84), char_code(10, 150)}),
        codes_text({char_code(43, 0), char_code(37, 104), char_code(38, 10), char_code(11, 0x15), char_code(200, 7)}),
        codes_text({char_code(0, 127), char_code(0, 129), char_code(0, 0xE9), char_code(0, 200), '\t', '\n', '\r'}),
        // Unmapped characters, formatting codes, an embedded object, space and hyphen forms.
        Bytes{'a', 0xEA, 0x12, 0x34, 'B', 0xEA, 0x00, 0x41},
        Bytes{0xF2, 0x01, 'x', 0xF3, 0x07, 'y', 0xE0, 0x02, 0x00, 0x55, 0x66, 'z'},
        Bytes{'a', 0xC3, 'b', 0xC0, 'c', 0xC5, 0xC4, 'D', 0xDF, 'e'},
        Bytes{0xF8, 0x02, 0x01, 0x02, 'q', 0xF2, 0x09},
        // Elements cut off by the end of the text, and unknown lead bytes.
        Bytes{'a', 0x81},
        Bytes{'a', 0xE8, 0x01},
        Bytes{'a', 0xEA},
        Bytes{'a', 0xEC, 'b', 0xE1, 0x05},
        Bytes{0, 0, 'a', 0, 'b'},
    };
    for (const Bytes& t : texts)
        for (uint8_t language = 0; language < kLanguagesPlusOne; ++language)
            for (uint32_t upper : {0u, 1u, IXF_UPPER}) {
                EXPECT_TRUE(same_key(t, language, upper));
                EXPECT_TRUE(same_key(t, language, upper, 0xFFFF));
            }
}

TEST(TextKeyTables, EverySingleCharacter) {
    // Every index of sets 0-14 (valid or not) and a spread of East-Asian codes.
    std::vector<uint16_t> codes;
    for (uint32_t c = 1; c < 15 * 256; ++c)
        codes.push_back(static_cast<uint16_t>(c));
    for (uint32_t set = 15; set < 256; ++set)
        for (uint32_t index : {0u, 1u, 94u, 187u, 255u})
            codes.push_back(static_cast<uint16_t>(set << 8 | index));
    for (uint16_t code : codes) {
        Bytes text;
        append_code(text, code);
        for (uint8_t language = 0; language < kLanguagesPlusOne; ++language) {
            ASSERT_TRUE(same_key(text, language, 0));
            ASSERT_TRUE(same_key(text, language, 1));
        }
    }
}

TEST(TextKeyTables, PairsTheRulesLookAt) {
    // Each character that may start a language rule, and the right-to-left
    // letter whose follower takes a diacritic, followed by every character of
    // the Latin, Arabic and Arabic-script sets, in both cases.
    std::vector<uint16_t> firsts = {'c', 'C', 'l', 'L', 's', 'a', 'o', 'i', unicode_to_char(0x0644)};
    for (uint16_t u : {0x0140, 0x013F, 0x00E6, 0x00C6, 0x0153, 0x0152, 0x00DF, 0x0133, 0x0132, 0x00B7})
        firsts.push_back(unicode_to_char(u));
    for (uint16_t first : firsts)
        for (uint16_t set : {0, 1, 13, 14})
            for (uint32_t index = 0; index < 256; ++index) {
                Bytes text;
                append_code(text, first);
                append_code(text, static_cast<uint16_t>(set << 8 | index));
                append_code(text, 'h');
                for (uint8_t language = 0; language < kLanguagesPlusOne; ++language)
                    ASSERT_TRUE(same_key(text, language, index & 1));
            }
}

// Random texts from pools of characters that weigh differently: ASCII, the
// letters the rules name, accented Latin, Greek, Cyrillic, Hebrew, Arabic,
// symbols, East-Asian codes, and elements that are no characters.
Bytes random_text(std::mt19937& rng, size_t max_chars) {
    static const std::u16string pools[] = {
        u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
        u"0123456789 .,:;!?\"'`(){}$+-*/^<=>%#&@\\_|~[]",
        u"cChHlLsS\u0140\u013F\u00B7\u00E6\u00C6\u0153\u0152\u00DF\u0133\u0132",
        u"\u00E1\u00C0\u00E4\u00C5\u00E7\u00E9\u00F1\u00F8\u00D6\u00FC\u010C\u0159\u0161\u017E\u0142\u0151\u00FE\u00D0\u01EF\u1E83",
        u"\u0391\u03B1\u03C2\u03AC\u1F00\u0386\u03CA\u0387\u037E",
        u"\u0410\u0430\u0451\u0401\u042D\u044D\u0404\u0454\u0490\u04D8",
        u"\u05D0\u05D1\u05E9\u05B8\u05B9\u05F0\uFB1D",
        u"\u0627\u0628\u0644\u0644\u0644\u0623\u0625\u06A5\u06A9\u064B\u0660\u06F1\uFE8D",
        u"\u201C\u201D\u2018\u2019\u2022\u00A9\u2190\u2500\u2700\uE000",
    };
    Bytes text;
    size_t n = rng() % (max_chars + 1);
    for (size_t i = 0; i < n; ++i) {
        uint32_t pick = rng() % 24;
        uint8_t buf[4];
        if (pick < 12) {
            const std::u16string& pool = pools[pick < 4 ? 0 : pick - 3];
            uint16_t code = unicode_to_char(pool[rng() % pool.size()]);
            text.insert(text.end(), buf, buf + text_put_char(buf, code));
        } else if (pick < 17) {
            const std::u16string& pool = pools[pick < 15 ? 0 : 1];
            text.push_back(static_cast<uint8_t>(pool[rng() % pool.size()]));
        } else if (pick < 19) {
            auto code = static_cast<uint16_t>(rng() % (15 * 256));
            text.insert(text.end(), buf, buf + text_put_char(buf, code));
        } else if (pick == 19) {
            auto code = static_cast<uint16_t>((36 + rng() % 188) << 8 | rng() % 188);
            text.insert(text.end(), buf, buf + text_put_char(buf, code));
        } else if (pick == 20) {
            text.insert(text.end(), buf, buf + text_put_unmapped(buf, static_cast<uint16_t>(rng())));
        } else if (pick == 21) {
            const Bytes forms[] = {{0xC0}, {0xC3}, {0xCC}, {0xF2, 0x01}, {0xF4, 0x00}, {0xE0, 0x01, 0x00, 0x7F}};
            const Bytes& f = forms[rng() % std::size(forms)];
            text.insert(text.end(), f.begin(), f.end());
        } else {
            text.push_back(static_cast<uint8_t>('a' + rng() % 26));
        }
    }
    return text;
}

TEST(TextKeyTables, RandomTexts) {
    std::mt19937 rng(20261214);
    for (int round = 0; round < 20000; ++round) {
        Bytes text = random_text(rng, round % 10 == 0 ? 60 : 16);
        auto language = static_cast<uint8_t>(rng() % kLanguagesPlusOne);
        uint32_t upper = rng() % 3 == 0 ? IXF_UPPER : 0;
        ASSERT_TRUE(same_key(text, language, upper));
    }
}

TEST(TextKeyTables, ByteNoise) {
    // Any bytes are a stored text to the builders, malformed elements included.
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        Bytes text(rng() % 24);
        for (uint8_t& b : text)
            b = static_cast<uint8_t>(rng() % 4 == 0 ? 0x80 | rng() % 128 : rng());
        auto language = static_cast<uint8_t>(rng() % kLanguagesPlusOne);
        ASSERT_TRUE(same_key(text, language, rng() % 2));
    }
}

TEST(TextKeyTables, ShortenedKeys) {
    // Capacities around and below the key's size: the shortened keys (and the
    // "no room" result) are the same too. Long texts reach the 639-byte limit.
    std::mt19937 rng(99);
    for (int round = 0; round < 3000; ++round) {
        Bytes text = random_text(rng, round % 3 == 0 ? 900 : 40);
        auto language = static_cast<uint8_t>(rng() % kLanguagesPlusOne);
        uint32_t upper = rng() % 2;
        Built full = build_with(key_build_text_general, text, language, upper, 0xFFFF);
        ASSERT_EQ(full.rc, 0u);
        const uint16_t caps[] = {0, 1, 2, static_cast<uint16_t>(full.length / 2),
                                 static_cast<uint16_t>(full.length - 1), full.length,
                                 static_cast<uint16_t>(full.length + 1), KEY_MAX_LENGTH};
        for (uint16_t cap : caps)
            ASSERT_TRUE(same_key(text, language, upper, cap));
    }
}

TEST(TextKeyTables, KeyBuildUsesThem) {
    // key_build and the collated comparison go through the same builder.
    std::mt19937 rng(3);
    for (int round = 0; round < 2000; ++round) {
        Bytes text = random_text(rng, 20);
        auto language = static_cast<uint8_t>(rng() % 34);
        uint32_t options = NODE_TEXT | (rng() % 2 ? IXF_UPPER : 0);
        uint8_t key[KEY_BUFFER_SIZE];
        uint16_t len = KEY_MAX_LENGTH, post = 0;
        ASSERT_EQ(key_build(key, &len, text.data(), static_cast<uint16_t>(text.size()), options, &post, language),
                  0u);
        Built general = build_with(key_build_text_general, text, language, options & IXF_UPPER, KEY_MAX_LENGTH);
        ASSERT_EQ(Bytes(key, key + len), Bytes(general.buffer.begin(), general.buffer.begin() + general.length))
            << hex(text);
        ASSERT_EQ(post, general.post);
    }
}

} // namespace
