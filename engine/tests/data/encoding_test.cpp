// Value encodings: BCD numbers, conversions to and from text, stored text
// elements, native multibyte and double-byte text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/charset.h"
#include "data/values.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks how values are encoded and read back, with small helpers that build byte vectors and
// tables that pair input with the expected bytes, text or error. BCD numbers are streams of half
// bytes, high half first, in which F ends the number, B is a minus, A a point, D a fraction bar
// and E an exponent. Stored text is read element by element, the first byte deciding kind and
// length, and the multibyte and double-byte tests do the same for zero-terminated text. Sizes are
// checked along with contents, because callers step through the data by them.
Bytes bytes(std::initializer_list<int> list) {
    Bytes b;
    for (int v : list)
        b.push_back(static_cast<uint8_t>(v));
    return b;
}

// Adds no terminating zero, as the functions it feeds are given a length.
Bytes ascii(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::string text_of_number(const Bytes& bcd) {
    uint8_t out[CONVERTED_TEXT_MAX];
    size_t n = 0;
    // A fatal assertion needs a void function, so a failure is only recorded here and the helper
    // still returns a string.
    EXPECT_EQ(number_to_text(bcd.data(), bcd.size(), out, sizeof out, &n), 0u);
    return std::string(out, out + n);
}

// The terminator F is followed by a filler 0 when the count of half bytes is odd: 10 becomes 1, 0,
// F, 0, while 100 becomes 1, 0, 0, F and needs none. The magnitude is unsigned with a separate
// sign, so -2147483648 can be passed without overflow.
TEST(Bcd, LayoutOfEdgeValues) {
    struct Case {
        uint32_t magnitude;
        bool negative;
        Bytes expect;
    } cases[] = {
        {0, false, bytes({0x0F})},
        {7, false, bytes({0x7F})},
        {7, true, bytes({0xB7, 0xF0})},
        {10, false, bytes({0x10, 0xF0})},
        {100, false, bytes({0x10, 0x0F})},
        {2147483648u, true, bytes({0xB2, 0x14, 0x74, 0x83, 0x64, 0x8F})},
        {4294967295u, false, bytes({0x42, 0x94, 0x96, 0x72, 0x95, 0xF0})},
        {0, true, bytes({0x0F})}, // no negative zero
    };
    for (const auto& c : cases) {
        uint8_t out[BCD_MAX_U32];
        size_t n = bcd_from_integer(c.magnitude, c.negative, out);
        EXPECT_EQ(Bytes(out, out + n), c.expect) << c.magnitude;
        bool negative;
        uint64_t magnitude;
        ASSERT_EQ(bcd_to_integer(out, n, &negative, &magnitude), 0u);
        EXPECT_EQ(magnitude, c.magnitude);
        // Zero loses its sign when written, so it reads back as not negative even if the flag was
        // set.
        EXPECT_EQ(negative, c.negative && c.magnitude != 0);
    }
}

TEST(Bcd, ReadingIntegersFromOtherForms) {
    struct Case {
        Bytes bcd;
        ErrorCode rc;
        bool negative;
        uint64_t magnitude;
    } cases[] = {
        {bytes({0x12, 0xA5, 0xF0}), 0, false, 12}, // 12.5: fraction dropped
        {bytes({0x1C, 0x2F}), 0, false, 12},       // reserved C skipped
        {bytes({0x12}), 0, false, 12},             // end of value ends it
        {bytes({0x42, 0x94, 0x96, 0x72, 0x96, 0xF0}), 0, false, 4294967296u},
        {bytes({0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0xF0}), 0, false,
         uint64_t(1) << 40},                             // held at 2^40
        {bytes({0x1D, 0x2F}), ERR_WRONG_TYPE, false, 0}, // 1/2
        {bytes({0x1E, 0x5F}), ERR_WRONG_TYPE, false, 0}, // 1E+5
        {bytes({0x1B, 0x2F}), ERR_DATA_ERROR, false, 0}, // sign inside
        {bytes({0xFF}), ERR_DATA_ERROR, false, 0},       // no digit
        {bytes({0x1A, 0xAF}), ERR_DATA_ERROR, false, 0}, // two points
    };
    // Twenty nines exceed 64 bits, so the reader holds the magnitude at 2^40 instead of wrapping,
    // while 4294967296, just past 32 bits, still comes back exactly. A fraction part is dropped,
    // but a fraction bar or an exponent is refused as a wrong type.
    for (const auto& c : cases) {
        bool negative = false;
        uint64_t magnitude = 0;
        EXPECT_EQ(bcd_to_integer(c.bcd.data(), c.bcd.size(), &negative, &magnitude), c.rc);
        // The outputs are compared on success only, so nothing is required of them after an error.
        if (c.rc == 0) {
            EXPECT_EQ(magnitude, c.magnitude);
            EXPECT_EQ(negative, c.negative);
        }
    }
}

TEST(Bcd, NumberReadAsText) {
    struct Case {
        Bytes bcd;
        std::string text;
    } cases[] = {
        {bytes({0x0F}), "0"},
        {bytes({0xB7, 0xF0}), "-7"},
        {bytes({0x12, 0xA5, 0xF0}), "12.5"},
        {bytes({0x1D, 0x2F}), "1/2"},
        {bytes({0x1C, 0x2F}), "12"},
        {bytes({0x1E, 0x5F}), "1E+5"},
        {bytes({0x1E, 0xB5, 0xF0}), "1E-5"},
        {bytes({0x12, 0x34}), "1234"}, // no terminator: the value's end
    };
    // An exponent gets a plus unless a minus follows it: 1, E, 5 reads as 1E+5, and 1, E, B, 5 as
    // 1E-5.
    for (const auto& c : cases)
        EXPECT_EQ(text_of_number(c.bcd), c.text);
    Bytes long_number(50, 0x11); // 100 digits do not fit the 80 bytes of a conversion
    uint8_t out[CONVERTED_TEXT_MAX];
    size_t n;
    EXPECT_EQ(number_to_text(long_number.data(), long_number.size(), out, sizeof out, &n),
              ERR_BUFFER_TOO_SMALL);
}

TEST(Bcd, TextReadAsNumber) {
    struct Case {
        Bytes text;
        ErrorCode rc;
        Bytes bcd;
    } cases[] = {
        {ascii("42"), 0, bytes({0x42, 0xF0})},
        {ascii("-42"), 0, bytes({0xB4, 0x2F})},
        {ascii("+0042"), 0, bytes({0x42, 0xF0})},
        {ascii("-0"), 0, bytes({0x0F})},
        {ascii(""), 0, bytes({0x0F})},
        {ascii("7 apples"), 0, bytes({0x7F})},        // a blank ends the number
        {bytes({'1', 0xCC, 'x'}), 0, bytes({0x1F})},  // so does a stored TAB
        {bytes({0xC4, '5'}), 0, bytes({0xB5, 0xF0})}, // a hyphen form is a minus
        {ascii("4294967296"), 0, bytes({0x42, 0x94, 0x96, 0x72, 0x96, 0xF0})},
        {ascii("--1"), ERR_BAD_NUMBER_TEXT, {}},
        {ascii("1-"), ERR_BAD_NUMBER_TEXT, {}},
        {ascii("0-1"), ERR_BAD_NUMBER_TEXT, {}},
        {ascii("1.5"), ERR_BAD_NUMBER_TEXT, {}},
        {ascii("x"), ERR_BAD_NUMBER_TEXT, {}},
        {bytes({'1', 0x81, 0x05}), ERR_BAD_NUMBER_TEXT, {}}, // a set-1 letter
        {bytes({'1', 0xE9}), ERR_BAD_NUMBER_TEXT, {}},       // cut-off element
    };
    // A sign is accepted only ahead of the first digit, and a leading zero counts as a digit, so
    // 0-1 fails. Plus signs and leading zeros are not stored: +0042 becomes 4, 2, F, 0, and -42
    // becomes B, 4, 2, F. Empty text gives zero.
    for (const auto& c : cases) {
        uint8_t out[12];
        size_t n = 0;
        ErrorCode rc = text_to_number(c.text.data(), c.text.size(), out, sizeof out, &n);
        EXPECT_EQ(rc, c.rc) << std::string(c.text.begin(), c.text.end());
        if (rc == 0) {
            EXPECT_EQ(Bytes(out, out + n), c.bcd);
        }
    }
    // Thirty digits and the terminator are 31 half bytes, which need 16 bytes, so the 12 here are
    // too few.
    Bytes digits = ascii(std::string(30, '9'));
    uint8_t small[12];
    size_t n;
    EXPECT_EQ(text_to_number(digits.data(), digits.size(), small, sizeof small, &n),
              ERR_BUFFER_TOO_SMALL);
}

TEST(Encodings, TextReadAsBinary) {
    struct Case {
        Bytes text;
        ErrorCode rc;
        Bytes out;
    } cases[] = {
        {ascii("0aFf"), 0, bytes({0x0A, 0xFF})},
        {ascii("12 34\t5"), 0, bytes({0x12, 0x34, 0x50})}, // odd digit: low nibble 0
        {bytes({'1', 0xCD, '2', 0xC0, 0xEA, 0x4E, 0x00}), 0, bytes({0x12})},
        {ascii("12g"), ERR_BAD_NUMBER_TEXT, {}},
        {bytes({'1', 0x81, 0x05}), ERR_BAD_NUMBER_TEXT, {}},
        {bytes({'1', 0xE9, 0xE9}), ERR_BAD_NUMBER_TEXT, {}},
    };
    // Digits pair up across blanks, tabs and line breaks: 12 34, a tab and 5 give 0x12, 0x34 and
    // 0x50. An unmapped element (0xEA) is passed over as well, but a real character that is no hex
    // digit is an error.
    for (const auto& c : cases) {
        uint8_t out[8];
        size_t n = 0;
        ErrorCode rc = text_to_binary(c.text.data(), c.text.size(), out, sizeof out, &n);
        EXPECT_EQ(rc, c.rc);
        if (rc == 0) {
            EXPECT_EQ(Bytes(out, out + n), c.out);
        }
    }
    // Ten hex digits make five bytes, more than the two available.
    Bytes many = ascii("0102030405");
    uint8_t two[2];
    size_t n;
    EXPECT_EQ(text_to_binary(many.data(), many.size(), two, sizeof two, &n), ERR_BUFFER_TOO_SMALL);
}

TEST(Encodings, DatesAndTimesReadAsText) {
    struct Case {
        uint8_t type;
        Bytes value;
        std::string text;
    } cases[] = {
        {7, bytes({0x07, 0xCD, 3, 5, 9, 5, 7, 25}), "1997-03-05 9:05:07.25"},
        {7, bytes({0x07, 0xD0, 1, 1, 0, 0, 0, 0}), "2000-01-01 0:00"},
        {7, bytes({0x07, 0xD0, 1, 1, 23, 59, 0, 5}), "2000-01-01 23:59:00.05"},
        {5, bytes({0x07, 0xD0, 0, 0}), "2000"},
        {5, bytes({0x07, 0xD0, 4, 0}), "2000-04"},
        {5, bytes({0x07, 0xD0, 0, 9}), "2000-00-09"},
        {6, bytes({12, 30, 15, 0}), "12:30:15"},
    };
    // The year takes two bytes, high byte first: 0x07, 0xCD is 7 * 256 + 205 = 1997. Hours are not
    // padded. Seconds are left out only when hundredths are zero too, so 23:59 with 5 hundredths
    // prints 23:59:00.05. In a date, trailing zero parts are dropped, but a day without a month
    // keeps 00 for the month.
    for (const auto& c : cases) {
        uint8_t out[CONVERTED_TEXT_MAX];
        size_t n = 0;
        ASSERT_EQ(datetime_to_text(c.type, c.value.data(), c.value.size(), out, sizeof out, &n),
                  0u);
        EXPECT_EQ(std::string(out, out + n), c.text);
    }
    uint8_t out[CONVERTED_TEXT_MAX];
    size_t n;
    // Four bytes are enough for the dates of type 5 above but not for a timestamp of type 7, which
    // takes eight.
    Bytes short_stamp = bytes({7, 0xD0, 1, 1});
    EXPECT_EQ(datetime_to_text(7, short_stamp.data(), 4, out, sizeof out, &n), ERR_DATA_ERROR);
}

TEST(StoredText, ElementsByFirstByte) {
    struct Case {
        Bytes in;
        TextElementKind kind;
        uint16_t code;
        size_t length;
    } cases[] = {
        {bytes({'A'}), TEXT_CHAR, 'A', 1},
        {bytes({0x81, 0x25}), TEXT_CHAR, 0x0125, 2},
        {bytes({0xE8, 0x40, 0x10}), TEXT_CHAR, 0x4010, 3},
        {bytes({0xE9, 0xE9}), TEXT_CHAR, 0x00E9, 2},
        {bytes({0xEA, 0x4E, 0x2D}), TEXT_UNMAPPED, 0x4E2D, 3},
        {bytes({0xCC}), TEXT_CONTROL, '\t', 1},
        {bytes({0xCD}), TEXT_CONTROL, '\n', 1},
        {bytes({0xC7}), TEXT_CONTROL, '\r', 1},
        {bytes({0xF2, 0x07}), TEXT_CONTROL, 7, 2},
        {bytes({0xC3}), TEXT_HYPHEN, 0, 1},
        {bytes({0xC5}), TEXT_HYPHEN, 0, 1},
        {bytes({0xC2}), TEXT_SPACE, 0, 1},
        {bytes({0xDF}), TEXT_SPACE, 0, 1},
        {bytes({0xE0, 2, 0, 9, 9}), TEXT_SKIP, 0, 5},
        {bytes({0xF5, 1}), TEXT_SKIP, 0, 2},
        {bytes({0xF8, 1, 9}), TEXT_SKIP, 0, 3},
        {bytes({0xEB}), TEXT_BAD, 0, 1},
        {bytes({0x81}), TEXT_BAD, 0, 1},          // cut off
        {bytes({0xE0, 9, 0, 1}), TEXT_BAD, 0, 4}, // object longer than the value
        {bytes({0xF8, 5, 1}), TEXT_BAD, 0, 3},
    };
    // The length covers the whole element, header included: 0xE0 with length bytes 2, 0 is 3 + 2 =
    // 5 bytes, and 0xF8 with 1 is 2 + 1 = 3. When the stated length runs past the value, the
    // element is bad and the length returned is what is left, as with 0xE0, 9, 0, 1, which returns
    // 4 and not 12.
    for (const auto& c : cases) {
        TextElement e;
        size_t n = text_read_element(c.in.data(), c.in.size(), &e);
        EXPECT_EQ(e.kind, c.kind) << std::hex << int(c.in[0]);
        EXPECT_EQ(n, c.length) << std::hex << int(c.in[0]);
        // The zero codes listed for these kinds are placeholders, so they are not compared.
        if (c.kind != TEXT_SKIP && c.kind != TEXT_BAD && c.kind != TEXT_SPACE &&
            c.kind != TEXT_HYPHEN) {
            EXPECT_EQ(e.code, c.code) << std::hex << int(c.in[0]);
        }
    }
}

TEST(StoredText, ReadingCharacterByCharacter) {
    // A text of formatting codes only yields no characters but spaces and
    // hyphens; controls given as 0xF2 and embedded objects are skipped.
    Bytes text = bytes({'a', 0xCC, 0xC4, 0xF2, 0x01, 0xE0, 1, 0, 'x', 0xEA, 0x4E, 0x2D, 0xE8,
                        0x40, 0x01, 0xF9, 0});
    std::vector<uint16_t> chars;
    // Advancing by the returned length keeps the loop on element starts. The x belongs to the
    // embedded object (3 header bytes and 1 of content), so it must not show up as text.
    for (size_t pos = 0; pos < text.size();) {
        TextElement e;
        pos += text_read_element(text.data() + pos, text.size() - pos, &e);
        // Zero means the element has no character. A tab element is a control when read but
        // becomes a space here.
        if (uint16_t c = text_element_char(e)) chars.push_back(c);
    }
    EXPECT_EQ(chars, (std::vector<uint16_t>{'a', ' ', '-', CHAR_UNMAPPED, 0x4001}));
}

TEST(StoredText, WritersChooseTheShortestElement) {
    struct Case {
        uint16_t code;
        Bytes out;
    } cases[] = {
        {'a', bytes({'a'})},
        {'\t', bytes({0xCC})},
        {'\n', bytes({0xCD})},
        {'\r', bytes({0xC7})},
        {1, bytes({0xF2, 1})},
        {127, bytes({0xE9, 127})},
        {129, bytes({0xC2})},
        {0x00FF, bytes({0xE9, 0xFF})},
        {0x0125, bytes({0x81, 0x25})},
        {0x3F05, bytes({0xBF, 0x05})},
        {0x4005, bytes({0xE8, 0x40, 0x05})},
        {0, {}},
    };
    // Up to set 0x3F a code fits in two bytes, the first being 0x80 plus the set: 0x3F05 becomes
    // 0xBF, 0x05. From 0x4005 on it takes 0xE8 and both bytes, the longest form, which the 3-byte
    // buffer just holds. Code 0 writes nothing.
    for (const auto& c : cases) {
        uint8_t out[3];
        size_t n = text_put_char(out, c.code);
        EXPECT_EQ(Bytes(out, out + n), c.out) << std::hex << c.code;
        // The size function has to agree with the writer, so that space reckoned beforehand
        // matches what is written.
        EXPECT_EQ(text_char_size(c.code), n);
    }
}

TEST(Multibyte, ElementsAndTheirLengths) {
    // 'A', a space form, a hyphen form, a skipped code, a variable-length code
    // of 5 bytes, an F0 character (set 1 index 0x25), a fixed 3-byte code.
    Bytes text = bytes(
        {'A', 0x80, 0x83, 0x90, 0xD5, 9, 5, 0, 7, 0xF0, 0x25, 0x01, 0xF0, 0xF3, 1, 2, 'z', 0});
    // The code 0xD5, 9, 5, 0, 7 has a zero inside it, so the length must be found element by
    // element; stopping at the first zero byte would give 7 instead of 17.
    EXPECT_EQ(multibyte_length(text.data()), text.size() - 1);
    std::vector<uint16_t> seen;
    const uint8_t* p = text.data();
    for (uint16_t c; (c = text_next_char(&p, 0)) != 0;)
        seen.push_back(c);
    EXPECT_EQ(seen, (std::vector<uint16_t>{'A', ' ', '-', 0x0125, 'z'}));
    EXPECT_EQ(p, text.data() + text.size() - 1); // stopped on the terminator
    // At the terminator the pointer does not move on, so another call gives 0 again.
    EXPECT_EQ(text_next_char(&p, 0), 0);
    EXPECT_EQ(multibyte_char_count(text.data()), 5);

    Bytes wide_chars = bytes({'a', 0xF0, 0x10, 40, 0xF0, 0});
    EXPECT_EQ(multibyte_char_count(wide_chars.data()), 3); // East-Asian counts twice
}

TEST(Multibyte, BoundedReadingRefusesCutOffElements) {
    struct Case {
        Bytes in;
    } cases[] = {
        {bytes({0xF0, 0x25, 0x01})},       // F0 without its closing byte
        {bytes({0xF0, 0x25, 0x01, 0x00})}, // closing byte is not F0
        {bytes({0xD0, 1, 3, 0})},          // variable code shorter than its header
        {bytes({0xD0, 1, 9, 0, 1})},       // longer than the text
        {bytes({0xFC, 1, 2})},             // fixed 6-byte code cut off
    };
    // The length of a variable code includes its 4-byte header, so 3 is impossible and 9 runs past
    // the 5 bytes given. Accepting either would leave the pointer inside an element or beyond the
    // end.
    for (const auto& c : cases) {
        const uint8_t* p = c.in.data();
        uint16_t code;
        EXPECT_EQ(multibyte_next(&p, c.in.data() + c.in.size(), &code), ERR_BAD_CHARACTER)
            << std::hex << int(c.in[0]);
    }
}

TEST(Multibyte, UpperCasingInPlace) {
    Bytes text = bytes({'a', 'B', 0xF0, 0x27, 0x01, 0xF0, 0xF0, 0x01, 0x08, 0xF0, '1', 0});
    // Returns the number of characters, not bytes. Only the index byte of a 0xF0 element changes
    // (0x27 to 0x26, 0x01 to 0x00), because a pair lies within one set, so the text keeps its
    // length.
    EXPECT_EQ(multibyte_to_upper(text.data()), 5);
    EXPECT_EQ(text, bytes({'A', 'B', 0xF0, 0x26, 0x01, 0xF0, 0xF0, 0x00, 0x08, 0xF0, '1', 0}));
}

TEST(Multibyte, SixteenBitText) {
    const uint16_t text[] = {0x0125, 'a', 0};
    // The length is in bytes without the terminator: two units of 2 bytes.
    EXPECT_EQ(wide_length(text), 4);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    EXPECT_EQ(text_next_char(&p, 1), 0x0125);
    EXPECT_EQ(text_next_char(&p, 1), 'a');
    EXPECT_EQ(text_next_char(&p, 1), 0);
    EXPECT_EQ(text_next_char(nullptr, 1), 0);
    EXPECT_EQ(multibyte_length(nullptr), 0);
}

// Lead bytes 0x81 to 0x9F map to sets 36 to 66 and 0xE0 to 0xEF to sets 67 to 82. Trail byte 0x7F
// is left out, so 0x7E is index 62 and 0x80 is index 63, up to 187 for 0xFC.
TEST(DoubleByte, ConversionBothWays) {
    struct Case {
        uint8_t lead, trail;
        uint16_t code;
    } cases[] = {
        {0x81, 0x40, char_code(36, 0)},
        {0x81, 0x7E, char_code(36, 62)},
        {0x81, 0x80, char_code(36, 63)},
        {0x81, 0xFC, char_code(36, 187)},
        {0x9F, 0x40, char_code(66, 0)},
        {0xE0, 0x40, char_code(67, 0)},
        {0xEF, 0xFC, char_code(82, 187)},
        {0xF0, 0x40, char_code(43, 188)},
        {0xF0, 0x7F + 1, char_code(43, 188 + 63)},
        {0xF0, 0x81, char_code(44, 188)},
        {0xFC, 0xFC, char_code(43 + 2443 / 64, 188 + 2443 % 64)},
    };
    // Leads from 0xF0 are numbered straight through, 188 trails each, then spread 64 to a set from
    // set 43, index 188. For 0xFC, 0xFC that is 12 * 188 + 187 = 2443, or set 81, index 199.
    for (const auto& c : cases) {
        EXPECT_EQ(dbcs_to_code(c.lead, c.trail), c.code) << std::hex << int(c.lead) << int(c.trail);
        uint8_t out[2];
        ASSERT_EQ(dbcs_from_code(c.code, out), 2u);
        EXPECT_EQ(out[0], c.lead);
        EXPECT_EQ(out[1], c.trail);
    }
    // Single bytes: ASCII, half-width kana as set 11.
    Bytes text = bytes({'A', 0xB1, 0x82, 0xA0, 0x81, 0x7F, 0});
    const uint8_t* p = text.data();
    EXPECT_EQ(text_next_char(&p, 2), 'A');
    EXPECT_EQ(text_next_char(&p, 2), char_code(11, 0xB1 - 0xA1));
    EXPECT_EQ(text_next_char(&p, 2), dbcs_to_code(0x82, 0xA0));
    // A bad pair yields CHAR_NONE and not 0, so it cannot be taken for the end of the text.
    EXPECT_EQ(text_next_char(&p, 2), CHAR_NONE); // 0x81 0x7F: no such trail
    uint8_t one[2];
    EXPECT_EQ(dbcs_from_code(char_code(11, 16), one), 1u);
    EXPECT_EQ(one[0], 0xB1);
    // A code with no double-byte form yields length 0, which callers must check before using the
    // bytes.
    EXPECT_EQ(dbcs_from_code(char_code(1, 5), one), 0u);
    // The last code of the upper range is set 81, index 199, so index 255 lies beyond it.
    EXPECT_EQ(dbcs_from_code(char_code(81, 255), one), 0u);
}

} // namespace
