// Text values: every caller form in and out of the stored encoding.
#include <cstring>
#include <string>
#include <vector>

#include "data/charset.h"
#include "tree_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using NodeText = TreeFixture;

// Copies the raw encoded bytes, so a test can check the stored form apart from what the getters
// make of it. The count comes from length, which leaves out a text's terminating zero; a node
// without a value gives an empty vector.
Bytes stored(const Node* n) {
    auto* v = static_cast<const uint8_t*>(node_value_ptr(n));
    return v ? Bytes(v, v + n->length) : Bytes();
}

// size goes in as the buffer's capacity and comes back as the bytes needed, ending zero included,
// hence size - 1 for the string. When an error is expected the buffer is ignored and an empty
// string returned, so a caller can use this for the check alone.
std::string get_text(const Node* n, ErrorCode expect = 0) {
    char buf[512];
    uint16_t size = sizeof buf;
    EXPECT_EQ(node_get_text(n, buf, &size), expect);
    return expect == 0 ? std::string(buf, size - 1) : std::string();
}

// Here size counts bytes, not units: 8000 units go in as 16000, and a two-letter text comes back
// as 6. The ending zero must sit in the last unit, index size / 2 - 1, and is dropped from the
// result.
std::u16string get_unicode(const Node* n) {
    std::vector<uint16_t> buf(8000);
    uint16_t size = static_cast<uint16_t>(buf.size() * 2);
    EXPECT_EQ(node_get_text_unicode(n, buf.data(), &size), 0u);
    EXPECT_EQ(size % 2, 0);
    EXPECT_EQ(buf[size / 2 - 1], 0);
    return std::u16string(buf.begin(), buf.begin() + size / 2 - 1);
}

// Printable ASCII is stored as itself, tab, newline and return as one code each, the other control
// bytes behind 0xF2, and bytes from 127 up behind 0xE9. The last row's five bytes therefore take
// ten.
TEST_F(NodeText, NativeSingleByteText) {
    struct Case {
        std::string in;
        Bytes stored;
    } cases[] = {
        {"Az ~", {'A', 'z', ' ', '~'}},
        {"a\tb\nc\rd", {'a', 0xCC, 'b', 0xCD, 'c', 0xC7, 'd'}},
        {"\x01\x1F", {0xF2, 0x01, 0xF2, 0x1F}},
        {"\x7F\x80\x81\xE9\xFF", {0xE9, 0x7F, 0xE9, 0x80, 0xE9, 0x81, 0xE9, 0xE9, 0xE9, 0xFF}},
    };
    for (const auto& c : cases) {
        Node* n = tree({{0, 1}});
        ASSERT_EQ(node_set_text(&pool, n, c.in.c_str()), 0u);
        EXPECT_EQ(n->type, NODE_TEXT);
        EXPECT_EQ(stored(n), c.stored);
        EXPECT_EQ(get_text(n), c.in); // and back, byte for byte
    }
    // Empty and null text both succeed and leave a text node of length 0.
    Node* n = tree({{0, 1}});
    ASSERT_EQ(node_set_text(&pool, n, ""), 0u);
    EXPECT_EQ(n->type, NODE_TEXT);
    EXPECT_EQ(n->length, 0);
    ASSERT_EQ(node_set_text(&pool, n, nullptr), 0u);
    EXPECT_EQ(n->length, 0);
    // The buffer starts filled so that the check below proves an ending zero is written even
    // though the call reports ERR_NO_VALUE.
    char buf[4] = "xyz";
    uint16_t size = sizeof buf;
    EXPECT_EQ(node_get_text(n, buf, &size), ERR_NO_VALUE);
    EXPECT_STREQ(buf, ""); // an empty text all the same
}

TEST_F(NodeText, SingleByteOutputOfOtherCharacters) {
    Node* n = tree({{0, 1}});
    // A set-1 letter, a hyphen form, a hard space, another space form, an
    // embedded object, a Unicode-kept character, a skipped formatting code.
    Bytes value = {'a', 0x81, 0x25, 0xC3, 0xC2, 0xD0, 0xE0, 1,
                   0,   'x',  0xEA, 0x4E, 0x2D, 0xF8, 0,    'b'};
    // Reserving the value and copying bytes in goes round the setters, so each code stands exactly
    // as listed. The two bytes after 0xE0 are a length, low byte first: here 1, covering the 'x'
    // that shows up in neither output.
    auto* v = static_cast<uint8_t*>(
        node_alloc_value(&pool, n, NODE_TEXT, static_cast<uint16_t>(value.size())));
    std::memcpy(v, value.data(), value.size());
    // The set-1 letter and the kept 0x4E2D each come out as 0xFF, and the hard space becomes an
    // ordinary one. The literal is split because a b right after \xFF would be read as a further
    // hex digit.
    EXPECT_EQ(get_text(n), std::string("a\xFF-  \xFF"
                                       "b"));
    // The 16-bit form keeps the letter, the hard space and 0x4E2D, but the hyphen form and the
    // other space form still turn into plain characters.
    EXPECT_EQ(get_unicode(n), u"a\u00E6-\u00A0 \u4E2Db");
}

TEST_F(NodeText, BufferProtocol) {
    Node* n = tree({{0, 1}});
    ASSERT_EQ(node_set_text(&pool, n, "hello"), 0u);
    uint16_t size = 0;
    // With a null buffer and size 0 the call succeeds and reports the room needed: five letters
    // and the ending zero make 6.
    EXPECT_EQ(node_get_text(n, nullptr, &size), 0u);
    EXPECT_EQ(size, 6);
    // Five bytes hold the letters but not the ending zero, so the call must fail, report 6 and
    // write nothing.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    size = sizeof small;
    EXPECT_EQ(node_get_text(n, small, &size), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 6);
    EXPECT_EQ(small[0], 'x'); // untouched
    // Five units are 10 bytes, one unit short of the 12 that five letters and a zero unit take.
    uint16_t wide[5];
    size = sizeof wide;
    EXPECT_EQ(node_get_text_unicode(n, wide, &size), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(node_get_text(n, small, nullptr), ERR_BAD_ARGUMENT);
}

TEST_F(NodeText, EveryMappedUnicodeUnitSurvives) {
    size_t count = 0;
    const UnicodePair* table = unicode_table(&count);
    std::u16string all;
    // The text is built from the table itself, so new mappings are covered without changing the
    // test. The units must not include 0, which would end the text early; for the same reason the
    // ASCII loop below starts at 1.
    for (size_t i = 0; i < count; ++i)
        all += static_cast<char16_t>(table[i].unit);
    for (char16_t u = 1; u < 127; ++u)
        all += u;
    Node* n = tree({{0, 1}});
    ASSERT_EQ(node_set_text_unicode(&pool, n, reinterpret_cast<const uint16_t*>(all.c_str())), 0u);
    // Mapped units are stored as characters, never as kept Unicode.
    for (size_t pos = 0; pos < n->length;) {
        // Walks the stored bytes character by character, since a second byte may well equal 0xEA
        // without being a lead. A wrong step would put the check on the middle of a character.
        uint8_t lead = stored(n)[pos];
        ASSERT_NE(lead, 0xEA) << "at " << pos;
        // Leads below 0x80 and from 0xC0 to 0xDF stand alone, 0xE8 has two bytes after it and the
        // other leads met here have one: 0x81 0x25 advances by 2. 0xEA also takes three bytes, but
        // the assertion has already stopped the test there.
        pos += lead < 0x80 || (lead >= 0xC0 && lead < 0xE0) ? 1 : lead == 0xE8 ? 3 : 2;
    }
    // Comparing the whole string also catches two units that share one stored character, because
    // one of them would come back changed.
    EXPECT_EQ(get_unicode(n), all);
}

TEST_F(NodeText, UnicodeStorageForms) {
    struct Case {
        std::u16string in;
        Bytes stored;
    } cases[] = {
        {u"A\u00E6", {'A', 0x81, 0x25}}, // set 1 as two bytes
        {u"\u00A0", {0xC2}},             // hard space
        {u"\u007F", {0xE9, 0x7F}},
        {u"\t\u0001", {0xCC, 0xF2, 0x01}},
        {u"\u4E2D", {0xEA, 0x4E, 0x2D}}, // no mapping: kept, high byte first
        {u"\xD83D\xDE00", {0xEA, 0xD8, 0x3D, 0xEA, 0xDE, 0x00}}, // surrogates unit by unit
        {u"\uFFFD", {0xEA, 0xFF, 0xFD}},
    };
    for (const auto& c : cases) {
        Node* n = tree({{0, 1}});
        // The setter takes no length and reads up to the zero unit that c_str supplies, so no case
        // may contain a zero unit.
        ASSERT_EQ(node_set_text_unicode(&pool, n, reinterpret_cast<const uint16_t*>(c.in.c_str())),
                  0u);
        EXPECT_EQ(stored(n), c.stored);
        EXPECT_EQ(get_unicode(n), c.in); // unmapped units come back unchanged
    }
}

// Each character is a byte followed by its set number. Low sets are stored as 0x80 plus the set
// and then the byte, so (187, 36) becomes 0xA4 187, while (187, 223) becomes 0xE8 with the set
// ahead of the byte.
TEST_F(NodeText, CharacterPairs) {
    struct Case {
        // A zero byte is a valid character in a set other than 0, as (0, 5) shows, so just the
        // pair (0, 0) ends the text.
        Bytes pairs; // without the ending (0, 0)
        ErrorCode rc;
        Bytes stored;
    } cases[] = {
        {{'a', 0, 0x25, 1}, 0, {'a', 0x81, 0x25}},
        {{127, 0, 129, 0}, 0, {0xE9, 0x7F, 0xC2}},
        {{0, 5, 187, 36, 187, 223}, 0, {0x85, 0x00, 0xA4, 187, 0xE8, 223, 187}},
        {{31, 0}, ERR_BAD_CHARACTER, {}},
        {{128, 0}, ERR_BAD_CHARACTER, {}},
        {{130, 0}, ERR_BAD_CHARACTER, {}},
        {{242, 1}, ERR_BAD_CHARACTER, {}},
        {{63, 11}, ERR_BAD_CHARACTER, {}},
        {{0, 15}, ERR_BAD_CHARACTER, {}},
        {{0, 35}, ERR_BAD_CHARACTER, {}},
        {{188, 36}, ERR_BAD_CHARACTER, {}},
        {{0, 224}, ERR_BAD_CHARACTER, {}},
        {{'a', 0, 0, 255}, ERR_BAD_CHARACTER, {}},
    };
    for (const auto& c : cases) {
        Node* n = tree({{0, 1}});
        // An earlier value makes a partial store visible. In the last row the first pair is good
        // and the second is not, and still nothing may be replaced.
        ASSERT_EQ(node_set_text(&pool, n, "old"), 0u);
        Bytes in = c.pairs;
        in.push_back(0);
        in.push_back(0);
        EXPECT_EQ(node_set_char_pairs(&pool, n, in.data()), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(get_text(n), "old"); // nothing stored
            continue;
        }
        EXPECT_EQ(stored(n), c.stored);
        uint8_t out[64];
        uint16_t size = sizeof out;
        ASSERT_EQ(node_get_char_pairs(n, out, &size), 0u);
        // The size counts the ending pair, so the output is compared with the whole input,
        // terminator included.
        EXPECT_EQ(Bytes(out, out + size), in);
    }
}

TEST_F(NodeText, MultibyteText) {
    Node* n = tree({{0, 1}});
    // ASCII, a set-1 character, a set-0 byte above 127, an East-Asian
    // character, a space form and a hyphen form, codes to skip.
    Bytes in = {'a',  0xF0, 0x25, 0x01, 0xF0, 0xF0, 0xE9, 0x00, 0xF0, 0xF0, 0x05, 40, 0xF0,
                0x80, 0x84, 0x90, 0xD0, 1,    4,    0,    0xF3, 1,    1,    'z',  0};
    // A zero ends the text just between characters: the bytes 0xF0 0xE9 0x00 0xF0 and the skipped
    // group 0xD0 1 4 0 hold zeros of their own. A plain string length would cut this input short.
    ASSERT_EQ(node_set_multibyte(&pool, n, in.data()), 0u);
    // 0x80 is stored as a space and 0x84 as a hyphen. 0x90, the four-byte group from 0xD0 and the
    // three-byte group from 0xF3 leave no trace.
    EXPECT_EQ(stored(n), (Bytes{'a', 0x81, 0x25, 0xE9, 0xE9, 0xA8, 0x05, ' ', '-', 'z'}));
    uint8_t out[64];
    uint16_t size = sizeof out;
    // Set characters regain their 0xF0 brackets, but the space and hyphen return as ASCII because
    // the store did not keep which form they had.
    ASSERT_EQ(node_get_multibyte(n, out, &size), 0u);
    Bytes expect = {'a',  0xF0, 0x25, 0x01, 0xF0, 0xF0, 0xE9, 0x00, 0xF0,
                    0xF0, 0x05, 40,   0xF0, ' ',  '-',  'z',  0};
    EXPECT_EQ(Bytes(out, out + size), expect);

    Node* same = tree({{0, 2}}); // the bounded form reads the same text
    // The length passed leaves out the ending zero, so the bounded form has to stop by count.
    ASSERT_EQ(node_set_multibyte_n(&pool, same, in.data(), static_cast<uint32_t>(in.size() - 1)),
              0u);
    EXPECT_EQ(stored(same), stored(n));
}

TEST_F(NodeText, MultibyteRefusesBadCharacters) {
    struct Case {
        Bytes in;
    } cases[] = {
        {{'a', 0xF0, 0x25, 0x01, 0x00}}, // closing byte missing
        {{0xF0, 0x00, 0x0F, 0xF0}},      // set 15
        {{0xF0, 0xF2, 0x01, 0xF0}},      // beyond set 1's size
        {{0xF0, 0x00, 0x00, 0xF0}},      // no character
        {{0xF0, 0xFF, 0xFF, 0xF0}},      // the no-character code
        {{0xF0, 0xBC, 30, 0xF0}},        // user area only in sets 43-81
        {{0xD0, 1, 2, 0}},               // length below its own header
        {{0xD0, 1, 200, 0, 'a'}},        // longer than the text
    };
    for (const auto& c : cases) {
        Node* n = tree({{0, 1}});
        ASSERT_EQ(node_set_text(&pool, n, "old"), 0u);
        // The bounded form is needed here: several cases have no ending zero, and the count keeps
        // the reader inside the vector when a closing byte is missing or a length is too large.
        EXPECT_EQ(node_set_multibyte_n(&pool, n, c.in.data(), static_cast<uint32_t>(c.in.size())),
                  ERR_BAD_CHARACTER)
            << std::hex << int(c.in[0]) << " " << int(c.in[1]);
        EXPECT_EQ(get_text(n), "old");
    }
    Node* n = tree({{0, 1}});
    Bytes user_area = {0xF0, 0xBC, 43, 0xF0, 0};
    EXPECT_EQ(node_set_multibyte(&pool, n, user_area.data()), 0u);
    Bytes unmapped = {0xEA, 0x4E, 0x2D}; // comes out as the no-character code
    std::memcpy(node_alloc_value(&pool, n, NODE_TEXT, 3), unmapped.data(), 3);
    uint8_t out[8];
    uint16_t size = sizeof out;
    ASSERT_EQ(node_get_multibyte(n, out, &size), 0u);
    // The getter can thus write a sequence that the setter refuses in the table above, so text
    // with unmapped characters does not survive a round trip in this form.
    EXPECT_EQ(Bytes(out, out + size), (Bytes{0xF0, 0xFF, 0xFF, 0xF0, 0}));
}

TEST_F(NodeText, OtherTypesReadAsText) {
    Node* n = tree({{0, 1}});
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would give a wider type.
    ASSERT_EQ(node_set_i32(&pool, n, -2147483647 - 1), 0u);
    EXPECT_EQ(get_text(n), "-2147483648");
    DbTmstamp stamp{1997, 3, 5, 9, 5, 7, 25};
    ASSERT_EQ(node_set_tmstamp(&pool, n, &stamp), 0u);
    // Month, day, minute and second are padded to two digits but the hour is not: 9:05:07, not
    // 09:05:07.
    EXPECT_EQ(get_text(n), "1997-03-05 9:05:07.25");
    EXPECT_EQ(get_unicode(n), u"1997-03-05 9:05:07.25");
    DbDate date{2000, 1, 1};
    ASSERT_EQ(node_set_date(&pool, n, &date), 0u);
    uint8_t pairs[32];
    uint16_t size = sizeof pairs;
    ASSERT_EQ(node_get_char_pairs(n, pairs, &size), 0u);
    // Ten characters at two bytes each and the ending pair make 22.
    EXPECT_EQ(size, 2 * 10 + 2);
    EXPECT_EQ(pairs[0], '2');
    EXPECT_EQ(pairs[1], 0);

    ASSERT_EQ(node_set_context(&pool, n, 5), 0u);
    get_text(n, ERR_WRONG_TYPE);
    ASSERT_EQ(node_set_binary(&pool, n, "ab", 2), 0u);
    get_text(n, ERR_WRONG_TYPE);
    // The eight bytes are left unfilled, since the type alone must lead to the refusal.
    node_alloc_value(&pool, n, NODE_REAL, 8);
    get_text(n, ERR_WRONG_TYPE);
}

TEST_F(NodeText, DamagedStoredTextIsReported) {
    // These values stop after a lead byte, hold the lone byte 0xEB, claim five object bytes with
    // none following, or lack the last byte of a kept unit. Two begin with a good 'a', so the
    // error has to be found midway.
    Bytes damaged[] = {{'a', 0x81}, {0xEB}, {0xE0, 5, 0}, {'a', 0xEA, 0x4E}};
    for (const auto& value : damaged) {
        Node* n = tree({{0, 1}});
        std::memcpy(node_alloc_value(&pool, n, NODE_TEXT, static_cast<uint16_t>(value.size())),
                    value.data(), value.size());
        get_text(n, ERR_DATA_ERROR);
        uint16_t wide[16];
        uint16_t size = sizeof wide;
        EXPECT_EQ(node_get_text_unicode(n, wide, &size), ERR_DATA_ERROR);
    }
}

TEST_F(NodeText, OverLongTextIsRefusedWhole) {
    Node* n = tree({{0, 1}});
    ASSERT_EQ(node_set_text(&pool, n, "kept"), 0u);
    // A node's length is limited to 65535: 40000 bytes stored as two each need 80000. The 30000
    // kept units further down need three each, 90000.
    std::string high(40000, '\xE9'); // two bytes each when stored: past a value's limit
    EXPECT_EQ(node_set_text(&pool, n, high.c_str()), ERR_POOL_MEMORY);
    EXPECT_EQ(get_text(n), "kept");
    std::string plain(70000, 'a'); // plain text past the limit as well
    EXPECT_EQ(node_set_text(&pool, n, plain.c_str()), ERR_POOL_MEMORY);
    EXPECT_EQ(get_text(n), "kept");
    std::u16string cjk(30000, u'\u4E2D');
    EXPECT_EQ(node_set_text_unicode(&pool, n, reinterpret_cast<const uint16_t*>(cjk.c_str())),
              ERR_POOL_MEMORY);
    EXPECT_EQ(get_text(n), "kept");
    // The same byte 30000 times needs 60000 and fits, which shows that the stored size counts and
    // not the character.
    std::string fits(30000, '\xE9');
    EXPECT_EQ(node_set_text(&pool, n, fits.c_str()), 0u);
    EXPECT_EQ(n->length, 60000);
    // Its 16-bit form needs more than a 16-bit size can say.
    uint16_t size = 0;
    // 30000 units and the ending zero unit take 60002 bytes, still within what size can report.
    EXPECT_EQ(node_get_text_unicode(n, nullptr, &size), 0u);
    EXPECT_EQ(size, 60002);
    std::string wide_source(40000, 'a');
    ASSERT_EQ(node_set_text(&pool, n, wide_source.c_str()), 0u);
    size = 0;
    // 40000 letters fit when stored, but as units they need 80002 bytes. That cannot be reported
    // in size, so even the null-buffer query fails instead of giving a wrapped number.
    EXPECT_EQ(node_get_text_unicode(n, nullptr, &size), ERR_BUFFER_TOO_SMALL);
}

} // namespace
