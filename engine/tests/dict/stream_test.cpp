// The stored compiled dictionary: round trips of both forms, and every way a
// stream can be malformed.
#include <gtest/gtest.h>

#include "compile_helpers.h"
#include "dict/stream.h"
#include "platform/byteorder.h"

namespace {

using namespace dicttest;

// A dictionary with one of everything: the gallery's schema, a record
// template, a key-form index with nested fields and a path of three, a path
// whose parent is an extension tag, and areas with location lists.
const char* const kRich =
    "0 @20@ field Title\n 1 type text\n 1 isa 3\n"
    "0 @21@ field Count\n 1 type number\n 1 obsolete\n"
    "0 @22@ record Entry\n 1 type context\n 1 hasa Title\n  2 check value\n 1 hasa Count\n"
    "  2 minoccurs 1\n  2 maxoccurs 4\n"
    "0 @60@ area Files\n 1 machine PC\n  2 drive C:\n   3 dir \\data\n"
    "0 @61@ area Sub\n 1 base Files\n  2 subdir pics\n 1 subnames\n  2 prefix IMG\n  2 suffix 16\n"
    "0 @70@ index Deep\n 1 area Sub\n 1 count keys\n 1 key EACH\n  2 field 22 20 21\n"
    "   3 case none\n   3 field Title\n  2 field 32769 20\n   3 pair\n  2 base Title\n"
    "  2 granularity para\n";

TEST_F(CompileTest, StreamRoundTrip) {
    CompiledDict d;
    // The two texts can be compiled as one because their numbers do not overlap: the gallery uses
    // 1 to 4, 10 to 19, 30, 32, 40 and 100, kRich uses 20 to 22, 60, 61 and 70.
    ASSERT_EQ(0, compile(kRich + gallery_schema(), &d))
        << failure_.definition << " " << failure_.tag;
    std::vector<uint8_t> bytes;
    ASSERT_EQ(0, dict_stream_encode(d, &bytes));
    // Items 13, 6, 7, 8, 15, 12, 9, 10 and one 11 per location list (no shared
    // fields: item 14 is not written).
    std::vector<uint8_t> types;
    // Walks the items by their 7-byte headers: type at byte 0, count at 2, entry size at 4, and at
    // 6 the length of an extra part that precedes or follows the entries. An item with 6 extra
    // bytes and 10 bytes of entries is 7 + 6 + 10 = 23 long. The cast makes the product a size_t,
    // as two large 16-bit values could overflow an int.
    for (size_t at = 0; at < bytes.size();) {
        types.push_back(bytes[at]);
        at += 7 + bytes[at + 6] + size_t(le_get16(&bytes[at + 2])) * le_get16(&bytes[at + 4]);
    }
    EXPECT_EQ((std::vector<uint8_t>{13, 6, 7, 8, 15, 12, 9, 10, 11, 11}), types);
    CompiledDict back;
    ASSERT_EQ(0, dict_stream_decode(bytes.data(), bytes.size(), &back));
    expect_same(d, back);
    std::vector<uint8_t> again;
    ASSERT_EQ(0, dict_stream_encode(back, &again));
    // Encoding the decoded tables must give the same bytes, which also covers what expect_same
    // might not compare.
    EXPECT_EQ(bytes, again);
}

TEST_F(CompileTest, EmptyStreamIsAnEmptyDictionary) {
    CompiledDict d;
    ASSERT_EQ(0, dict_stream_decode(nullptr, 0, &d));
    EXPECT_TRUE(d.fields.empty());
    EXPECT_TRUE(d.indexes.empty());
    // The decoder adds no containers of its own; whatever a dictionary holds has to be in the
    // stream.
    EXPECT_TRUE(d.containers.empty());
}

TEST_F(CompileTest, Version113RoundTrip) {
    CompiledDict d;
    ASSERT_EQ(0,
              compile("0 @1@ field A\n 1 type number\n0 @2@ field B\n0 @5@ container C\n"
                      "0 @7@ index I\n 1 type compound upper\n 1 unique\n 1 field 1\n 1 field 2\n"
                      "  2 options\n",
                      &d, 113));
    std::vector<uint8_t> bytes;
    ASSERT_EQ(0, dict_stream_encode_113(d, &bytes));
    // One type byte per tag from 1 to 7: fields, a container, an index.
    ASSERT_GE(bytes.size(), 11u);
    // The type byte of tag n is at offset 4 + n - 1. Tags 1 and 2 are the fields with and without
    // a number type, 3, 4 and 6 are unused and hold 0, 5 is the container '@' and 7 the index ' '.
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x10, 0, 0, '@', 0, ' '}),
              std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 11));
    CompiledDict back;
    ASSERT_EQ(0, dict_stream_decode_113(bytes.data(), bytes.size(), &back));
    expect_same(d, back);
    // One byte too many is refused: the stream has to end exactly where its tables do.
    bytes.push_back(0);
    EXPECT_EQ(ERR_BAD_COMPILED_DICT, dict_stream_decode_113(bytes.data(), bytes.size(), &back));
    // Takes off the added byte and two more, so the stream is now two bytes shorter than the good
    // one.
    bytes.resize(bytes.size() - 3);
    EXPECT_EQ(ERR_BAD_COMPILED_DICT, dict_stream_decode_113(bytes.data(), bytes.size(), &back));
}

// Each case damages the encoding of a small dictionary; every one is 0xC043.
TEST_F(CompileTest, MalformedStreams) {
    CompiledDict d;
    ASSERT_EQ(0, compile("0 @1@ field A\n0 @2@ area Z\n 1 base\n  2 subdir s\n"
                         "0 @7@ index I\n 1 field 1\n",
                         &d));
    std::vector<uint8_t> good;
    ASSERT_EQ(0, dict_stream_encode(d, &good));
    // Offsets of the items: 13 (5 x 2 entries + 6), then 6, 7, 15, 10, 11.
    std::vector<size_t> at;
    // Same walk as in StreamRoundTrip, but it keeps the offsets. The first item takes 23 bytes, so
    // the second starts at 23.
    for (size_t p = 0; p < good.size();
         p += 7 + good[p + 6] + size_t(le_get16(&good[p + 2])) * le_get16(&good[p + 4]))
        at.push_back(p);
    // The indexes into at below rely on exactly six items in this order; a change to the
    // dictionary text above may shift them.
    ASSERT_EQ(6u, at.size());
    const size_t fields = at[0], index = at[1], indexFields = at[2], locations = at[5];
    using Edit = void (*)(std::vector<uint8_t>&, size_t);
    // Each edit gets the stream and the offset of its item. Edits are plain function pointers, so
    // the lambdas cannot capture anything. The values are chosen against the small dictionary: its
    // only index is 7, so an index field of 8 has no owner, and its only area is 2, so locations
    // of 3 have none. Cases that change the end of the stream ignore the offset and pass 0.
    const struct {
        const char* what;
        size_t item;
        Edit edit;
    } cases[] = {
        {"type below 6", fields, [](std::vector<uint8_t>& b, size_t p) { b[p] = 5; }},
        {"type above 15", fields, [](std::vector<uint8_t>& b, size_t p) { b[p] = 16; }},
        {"second byte not 0", fields, [](std::vector<uint8_t>& b, size_t p) { b[p + 1] = 1; }},
        {"count 0", fields, [](std::vector<uint8_t>& b, size_t p) { le_put16(&b[p + 2], 0); }},
        {"count above 32000", fields,
         [](std::vector<uint8_t>& b, size_t p) { le_put16(&b[p + 2], 32001); }},
        {"entry size 0", fields, [](std::vector<uint8_t>& b, size_t p) { le_put16(&b[p + 4], 0); }},
        {"entry size above 20", index,
         [](std::vector<uint8_t>& b, size_t p) { le_put16(&b[p + 4], 21); }},
        {"wrong entry size", index,
         [](std::vector<uint8_t>& b, size_t p) { le_put16(&b[p + 4], 11); }},
        {"field range and count disagree", fields,
         [](std::vector<uint8_t>& b, size_t p) { le_put16(&b[p + 9], 3); }},
        {"index past its fields", index,
         [](std::vector<uint8_t>& b, size_t p) { b[p + 7 + 7] = 9; }},
        {"index field of another index", indexFields,
         [](std::vector<uint8_t>& b, size_t p) { le_put16(&b[p + 7 + 12], 8); }},
        {"locations of no area", locations,
         [](std::vector<uint8_t>& b, size_t p) { le_put16(&b[p + 7], 3); }},
        {"a table twice", index, [](std::vector<uint8_t>& b, size_t p) { b[p] = 13; }},
        {"cut short", 0, [](std::vector<uint8_t>& b, size_t) { b.pop_back(); }},
        {"a partial header at the end", 0,
         [](std::vector<uint8_t>& b, size_t) { b.push_back(15); }},
    };
    for (const auto& c : cases) {
        // A fresh copy for every case, so that one damage cannot hide or cause the failure of the
        // next.
        std::vector<uint8_t> bad = good;
        c.edit(bad, c.item);
        CompiledDict out;
        EXPECT_EQ(ERR_BAD_COMPILED_DICT, dict_stream_decode(bad.data(), bad.size(), &out))
            << c.what;
    }
    // A table that an item cannot count is not written.
    CompiledDict big;
    // One entry more than the 32000 that the decoder accepts as a count, so the encoder must
    // refuse what could not be read back.
    big.templateEntries.assign(32001, TemplateEntry{1, 0, 1, 0});
    std::vector<uint8_t> out;
    EXPECT_EQ(ERR_BAD_COMPILED_DICT, dict_stream_encode(big, &out));
}

// Two record templates of one tag, or two areas of one number, do not hold
// together: 0xC043, where the tables' order (and which one a look-up finds)
// would otherwise be anyone's guess, and a stream decoded and encoded again
// came out in another order.
TEST_F(CompileTest, ATemplateOrAnAreaNamedTwiceIsMalformed) {
    CompiledDict d;
    ASSERT_EQ(0, compile("0 @1@ field A\n 1 type text\n"
                         "0 @5@ record R\n 1 type context\n 1 hasa A\n"
                         "0 @6@ record S\n 1 type context\n 1 hasa A\n"
                         "0 @40@ area X\n 1 blob\n0 @41@ area Y\n 1 blob\n",
                         &d))
        << failure_.definition << " " << failure_.tag;
    std::vector<uint8_t> good;
    ASSERT_EQ(0, dict_stream_encode(d, &good));
    CompiledDict out;
    ASSERT_EQ(0, dict_stream_decode(good.data(), good.size(), &out));
    // The first entry of item type's table: the second one gets its key.
    for (const uint8_t type : {uint8_t(12), uint8_t(10)}) {
        std::vector<uint8_t> bad = good;
        size_t p = 0;
        while (p < bad.size() && bad[p] != type)
            p += 7 + bad[p + 6] + size_t(le_get16(&bad[p + 2])) * le_get16(&bad[p + 4]);
        ASSERT_LT(p, bad.size()) << int(type);
        ASSERT_EQ(2, le_get16(&bad[p + 2])) << int(type);
        const size_t first = p + 7 + bad[p + 6], size = le_get16(&bad[p + 4]);
        bad[first + size] = bad[first];
        bad[first + size + 1] = bad[first + 1];
        EXPECT_EQ(ERR_BAD_COMPILED_DICT, dict_stream_decode(bad.data(), bad.size(), &out))
            << int(type);
    }
}

} // namespace
