// Node values: space for values, record numbers, numbers, context, binary,
// dates and times.
#include <cstring>

#include "tree_fixture.h"

namespace {

using NodeValues = TreeFixture;

// Tells whether a value lies within the node's own bytes or in a separate pool buffer, by
// comparing addresses. The end is exclusive, so a pointer just past the node counts as outside.
bool inside(const Node* node, const void* p) {
    auto* b = reinterpret_cast<const uint8_t*>(node);
    auto* q = static_cast<const uint8_t*>(p);
    return q >= b && q < b + sizeof(Node);
}

TEST_F(NodeValues, NewNodesAreEmptyContextFields) {
    // rc starts as an error so that the check below proves a successful creation sets it to 0.
    ErrorCode rc = 1;
    Node* n = node_create(&pool, 42, 0, &rc);
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(n->tag, 42);
    EXPECT_EQ(n->level, 0);
    EXPECT_EQ(n->type, NODE_CONTEXT);
    EXPECT_EQ(n->length, 0);
    EXPECT_EQ(node_value_ptr(n), nullptr);
    EXPECT_EQ(node_record_number(n), 0u);

    Node* numbered = node_create(&pool, 7, 1234, &rc);
    // The record number is announced by a flag combined with the type, so a numbered node's type
    // does not equal NODE_CONTEXT. Without the flag the number reads as 0, as above.
    EXPECT_EQ(numbered->type, NODE_CONTEXT | NODE_HAS_RECORD_NUMBER);
    EXPECT_EQ(node_record_number(numbered), 1234u);

    // A null pool gives both a null node and an error code, so a caller can test either.
    EXPECT_EQ(node_create(nullptr, 1, 0, &rc), nullptr);
    EXPECT_EQ(rc, ERR_POOL_MEMORY);
}

TEST_F(NodeValues, RecordNumberGrowsTheNodeInPlaceOfTheOld) {
    Node* root = tree({{0, 1}, {1, 2}, {1, 3}});
    Node* middle = root->next;
    ASSERT_EQ(node_set_text(&pool, middle, "abc"), 0u); // an inline value travels along
    // The call replaces the pointer it is given, so it works on a copy while middle keeps the old
    // address for comparison.
    Node* moved = middle;
    ASSERT_EQ(node_set_record_number(&pool, &moved, 77), 0u);
    EXPECT_NE(moved, middle);
    EXPECT_EQ(node_record_number(moved), 77u);
    EXPECT_EQ(shape(root), "0:1 1:2 1:3");
    // The predecessor's link must now lead to the new node; otherwise the list would still run
    // through the old one.
    EXPECT_EQ(root->next, moved);
    char text[8];
    uint16_t size = sizeof text;
    ASSERT_EQ(node_get_text(moved, text, &size), 0u);
    EXPECT_STREQ(text, "abc");
    // The first call left size at 4, three letters and the ending zero, so this one passes a
    // buffer size that fits exactly.
    EXPECT_EQ(node_get_text(moved, text, &size), 0u);

    Node* again = moved; // room already there: the node stays
    ASSERT_EQ(node_set_record_number(&pool, &again, 78), 0u);
    EXPECT_EQ(again, moved);
    EXPECT_EQ(node_record_number(moved), 78u);
    EXPECT_EQ(node_set_record_number(&pool, nullptr, 1), ERR_NULL_NODE);
}

// A node has room for four value bytes of its own. Text is kept with an ending zero that length
// does not count, so three characters stay inside, while "abcd" needs five bytes and goes to the
// pool.
TEST_F(NodeValues, ShortValuesLiveInTheNode) {
    Node* n = tree({{0, 1}});
    ASSERT_EQ(node_set_text(&pool, n, "abc"), 0u);
    EXPECT_TRUE(inside(n, node_value_ptr(n)));
    EXPECT_EQ(n->length, 3);
    EXPECT_EQ(std::memcmp(node_value_ptr(n), "abc", 4), 0); // with its terminating zero

    ASSERT_EQ(node_set_text(&pool, n, "abcd"), 0u);
    EXPECT_FALSE(inside(n, node_value_ptr(n)));
    EXPECT_EQ(std::memcmp(node_value_ptr(n), "abcd", 5), 0);

    ASSERT_EQ(node_set_binary(&pool, n, "wxyz", 4), 0u); // non-text: 4 bytes inline
    EXPECT_TRUE(inside(n, node_value_ptr(n)));
    ASSERT_EQ(node_set_binary(&pool, n, "vwxyz", 5), 0u);
    EXPECT_FALSE(inside(n, node_value_ptr(n)));
}

TEST_F(NodeValues, PoolBufferIsReusedWhenLongEnough) {
    Node* n = tree({{0, 1}});
    ASSERT_EQ(node_set_text(&pool, n, "a longer text"), 0u);
    // The first text has 13 characters. Seven fit in the same buffer, so the address stays, and 30
    // need a new one. A value pointer fetched earlier may thus show new contents or point at a
    // buffer no longer used after the next store.
    void* first = node_value_ptr(n);
    ASSERT_EQ(node_set_text(&pool, n, "shorter"), 0u);
    EXPECT_EQ(node_value_ptr(n), first);
    ASSERT_EQ(node_set_text(&pool, n, "a much longer text than before"), 0u);
    EXPECT_NE(node_value_ptr(n), first);
    EXPECT_EQ(node_alloc_value(&pool, nullptr, NODE_TEXT, 3), nullptr);
}

TEST_F(NodeValues, IntegerGettersCheckTheirRange) {
    enum Source { U32, I32, TEXT, CONTEXT };
    struct Case {
        Source source;
        // Sixty-four bits are needed since the cases go past both 32-bit ranges, such as
        // 4294967296 and -2147483649.
        int64_t value;
        const char* text;
        ErrorCode u8, u16, u32, i32;
    } cases[] = {
        {U32, 0, nullptr, 0, 0, 0, 0},
        {U32, 255, nullptr, 0, 0, 0, 0},
        {U32, 256, nullptr, ERR_NUMBER_OVERFLOW, 0, 0, 0},
        {U32, 65536, nullptr, ERR_NUMBER_OVERFLOW, ERR_NUMBER_OVERFLOW, 0, 0},
        {U32, 2147483648, nullptr, ERR_NUMBER_OVERFLOW, ERR_NUMBER_OVERFLOW, 0,
         ERR_NUMBER_OVERFLOW},
        {U32, 4294967295, nullptr, ERR_NUMBER_OVERFLOW, ERR_NUMBER_OVERFLOW, 0,
         ERR_NUMBER_OVERFLOW},
        {I32, -1, nullptr, ERR_NUMBER_UNDERFLOW, ERR_NUMBER_UNDERFLOW, ERR_NUMBER_UNDERFLOW, 0},
        {I32, -2147483648, nullptr, ERR_NUMBER_UNDERFLOW, ERR_NUMBER_UNDERFLOW,
         ERR_NUMBER_UNDERFLOW, 0},
        {TEXT, 4294967296, "4294967296", ERR_NUMBER_OVERFLOW, ERR_NUMBER_OVERFLOW,
         ERR_NUMBER_OVERFLOW, ERR_NUMBER_OVERFLOW},
        {TEXT, -2147483649, "-2147483649", ERR_NUMBER_UNDERFLOW, ERR_NUMBER_UNDERFLOW,
         ERR_NUMBER_UNDERFLOW, ERR_NUMBER_UNDERFLOW},
        {TEXT, 42, "  ", 0, 0, 0, 0}, // only blanks: 0, checked below
        {TEXT, 0, "99999999999999999999999999999", ERR_NUMBER_OVERFLOW, ERR_NUMBER_OVERFLOW,
         ERR_NUMBER_OVERFLOW, ERR_NUMBER_OVERFLOW},
        {TEXT, 0, "12a", ERR_BAD_NUMBER_TEXT, ERR_BAD_NUMBER_TEXT, ERR_BAD_NUMBER_TEXT,
         ERR_BAD_NUMBER_TEXT},
        {CONTEXT, 70000, nullptr, ERR_NUMBER_OVERFLOW, ERR_NUMBER_OVERFLOW, 0, 0},
        {CONTEXT, 4294967295, nullptr, ERR_NUMBER_OVERFLOW, ERR_NUMBER_OVERFLOW, 0,
         ERR_NUMBER_OVERFLOW},
    };
    // Every row is read through all four getters. A value above a getter's range gives overflow
    // and one below it underflow: 256 fails just for 8 bits, and -1 fails for the three unsigned
    // getters but reads as a signed number.
    for (const auto& c : cases) {
        Node* n = tree({{0, 1}});
        if (c.source == U32) {
            ASSERT_EQ(node_set_u32(&pool, n, uint32_t(c.value)), 0u);
        }
        if (c.source == I32) {
            ASSERT_EQ(node_set_i32(&pool, n, int32_t(c.value)), 0u);
        }
        if (c.source == TEXT) {
            ASSERT_EQ(node_set_text(&pool, n, c.text), 0u);
        }
        // The integer getters accept context values as unsigned numbers, so 70000 overflows 16
        // bits and 4294967295 overflows the signed getter instead of reading as -1.
        if (c.source == CONTEXT) {
            ASSERT_EQ(node_set_context(&pool, n, uint32_t(c.value)), 0u);
        }
        // The row of blanks carries 42 as its value, which is replaced by 0 here. Text of blanks
        // is a valid zero, unlike "12a", which is refused.
        int64_t expect = c.source == TEXT && std::strcmp(c.text, "  ") == 0 ? 0 : c.value;
        uint8_t u8 = 0;
        uint16_t u16 = 0;
        uint32_t u32 = 0;
        int32_t i32 = 0;
        SCOPED_TRACE(c.value);
        EXPECT_EQ(node_get_u8(n, &u8), c.u8);
        EXPECT_EQ(node_get_u16(n, &u16), c.u16);
        EXPECT_EQ(node_get_u32(n, &u32), c.u32);
        EXPECT_EQ(node_get_i32(n, &i32), c.i32);
        // An output is compared just where its getter should succeed; after an error its contents
        // are left unchecked.
        if (c.u8 == 0) {
            EXPECT_EQ(u8, expect);
        }
        if (c.u16 == 0) {
            EXPECT_EQ(u16, expect);
        }
        if (c.u32 == 0) {
            EXPECT_EQ(u32, expect);
        }
        if (c.i32 == 0) {
            EXPECT_EQ(i32, expect);
        }
    }
}

TEST_F(NodeValues, IntegerGettersRefuseOtherTypesAndDamage) {
    Node* n = tree({{0, 1}});
    uint32_t v;
    // A fresh node has the context type but no length, so it reports a missing value and not a
    // wrong type. A null node gives the same code.
    EXPECT_EQ(node_get_u32(n, &v), ERR_NO_VALUE);
    EXPECT_EQ(node_get_u32(nullptr, &v), ERR_NO_VALUE);
    ASSERT_EQ(node_set_binary(&pool, n, "\x12\xF0", 2), 0u);
    EXPECT_EQ(node_get_u32(n, &v), ERR_WRONG_TYPE);
    DbDate d{2000, 1, 1};
    ASSERT_EQ(node_set_date(&pool, n, &d), 0u);
    EXPECT_EQ(node_get_u32(n, &v), ERR_WRONG_TYPE);
    ASSERT_EQ(node_set_u32(&pool, n, 5), 0u);
    EXPECT_EQ(node_get_u32(n, nullptr), ERR_BAD_ARGUMENT);
    // The bytes are written directly to build a number the setters do not produce. Read by half
    // bytes they are 1, B, 2, F: the minus sign B belongs ahead of the digits.
    uint8_t* bcd = static_cast<uint8_t*>(node_alloc_value(&pool, n, NODE_NUMBER, 2));
    bcd[0] = 0x1B; // a sign nibble after a digit
    bcd[1] = 0x2F;
    EXPECT_EQ(node_get_u32(n, &v), ERR_DATA_ERROR);
    // A context value is four bytes long, so with three the length alone is enough for the error.
    node_alloc_value(&pool, n, NODE_CONTEXT, 3); // a context value of the wrong length
    EXPECT_EQ(node_get_u32(n, &v), ERR_DATA_ERROR);
}

// Numbers are stored one digit to a half byte and closed by F, with B in front for a minus. Zero
// is 0x0F in one byte; -7 gives B, 7, F and needs a second byte.
TEST_F(NodeValues, NumberLayoutStoredBySetters) {
    Node* n = tree({{0, 1}});
    ASSERT_EQ(node_set_u32(&pool, n, 0), 0u);
    EXPECT_EQ(n->type, NODE_NUMBER);
    ASSERT_EQ(n->length, 1);
    EXPECT_EQ(static_cast<uint8_t*>(node_value_ptr(n))[0], 0x0F);
    ASSERT_EQ(node_set_i32(&pool, n, -7), 0u);
    ASSERT_EQ(n->length, 2);
    EXPECT_EQ(static_cast<uint8_t*>(node_value_ptr(n))[0], 0xB7);
    // Just the upper half is checked, because F closes the number there and the lower half carries
    // no digit.
    EXPECT_EQ(static_cast<uint8_t*>(node_value_ptr(n))[1] >> 4, 0xF);
}

TEST_F(NodeValues, ContextValues) {
    Node* n = tree({{0, 1}});
    uint32_t v = 0;
    EXPECT_EQ(node_get_context(n, &v), ERR_NO_VALUE);
    // On failure the output is set to 0xFFFFFFFF, not left alone. That number can also be stored
    // as a context value, so callers must look at the return code.
    EXPECT_EQ(v, 0xFFFFFFFFu);
    ASSERT_EQ(node_set_context(&pool, n, 0x01020304), 0u);
    EXPECT_EQ(node_get_context(n, &v), 0u);
    EXPECT_EQ(v, 0x01020304u);
    // The expected bytes are those of a little-endian machine, lowest byte first; this check would
    // fail on a big-endian one.
    EXPECT_EQ(std::memcmp(node_value_ptr(n), "\x04\x03\x02\x01", 4), 0); // machine order
    ASSERT_EQ(node_set_u32(&pool, n, 5), 0u);
    // The conversion goes one way: the integer getters read context values, but this getter
    // refuses a number even if it would fit.
    EXPECT_EQ(node_get_context(n, &v), ERR_WRONG_TYPE); // only type 3
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(node_set_context(&pool, nullptr, 1), ERR_NULL_NODE);
}

TEST_F(NodeValues, BinaryValues) {
    Node* n = tree({{0, 1}});
    ASSERT_EQ(node_set_binary(&pool, n, "0123456789", 10), 0u);
    char small[3] = {'x', 'x', 'x'};
    // Three bytes are too few for ten, so the call reports the full length and leaves the buffer
    // as it was, with no partial copy.
    uint16_t len = sizeof small;
    EXPECT_EQ(node_get_binary(n, small, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(small[0], 'x');
    len = 0;
    EXPECT_EQ(node_get_binary(n, small, &len), 0u); // size 0 asks for the length
    EXPECT_EQ(len, 10);
    char big[16];
    len = sizeof big;
    EXPECT_EQ(node_get_binary(n, big, &len), 0u);
    EXPECT_EQ(len, 10);
    EXPECT_EQ(std::memcmp(big, "0123456789", 10), 0);

    // A null source stores an empty value whatever the length says, so the 5 is not used to read
    // from it.
    ASSERT_EQ(node_set_blob_ref(&pool, n, nullptr, 5), 0u); // empty value of type 8
    EXPECT_EQ(n->type, NODE_BLOB);
    EXPECT_EQ(n->length, 0);
    ASSERT_EQ(node_set_blob_ref(&pool, n, "ref", 3), 0u);
    EXPECT_EQ(node_get_binary(n, big, &len), ERR_WRONG_TYPE);

    ASSERT_EQ(node_set_text(&pool, n, "t\xE9xt"), 0u); // text comes out as native text
    len = sizeof big;
    EXPECT_EQ(node_get_binary(n, big, &len), 0u);
    // The stored text takes five bytes because \xE9 has a lead byte before it, but four native
    // bytes come out. Unlike node_get_text, the length counts no ending zero.
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::memcmp(big, "t\xE9xt", 4), 0);
    EXPECT_EQ(node_get_binary(n, big, nullptr), ERR_BAD_ARGUMENT);
}

// The leap-year rows cover each branch of the rule: 2004 divides by 4, 1900 by 100 and is no leap
// year, 2000 by 400 and is one. The time rows sit on both sides of the limits 23, 59 and 99.
TEST_F(NodeValues, TmstampValidation) {
    struct Case {
        DbTmstamp stamp;
        bool ok;
    } cases[] = {
        {{2000, 2, 29, 12, 0, 0, 0}, true},
        {{1900, 2, 29, 12, 0, 0, 0}, false},
        {{2001, 2, 29, 12, 0, 0, 0}, false},
        {{2004, 2, 29, 0, 0, 0, 0}, true},
        {{2001, 2, 28, 0, 0, 0, 0}, true},
        {{2000, 1, 1, 24, 0, 0, 0}, false},
        {{2000, 1, 1, 23, 59, 59, 99}, true},
        {{2000, 1, 1, 23, 60, 0, 0}, false},
        {{2000, 1, 1, 23, 0, 60, 0}, false},
        {{2000, 1, 1, 23, 0, 0, 100}, false},
        {{2000, 4, 31, 0, 0, 0, 0}, false},
        {{2000, 12, 31, 0, 0, 0, 0}, true},
        {{2000, 13, 1, 0, 0, 0, 0}, false},
        {{2000, 0, 31, 0, 0, 0, 0}, true}, // month 0 counts 31 days
        {{2000, 0, 32, 0, 0, 0, 0}, false},
        {{9999, 12, 31, 0, 0, 0, 0}, true},
        {{10000, 1, 1, 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        Node* n = tree({{0, 1}});
        ErrorCode rc = node_set_tmstamp(&pool, n, &c.stamp);
        SCOPED_TRACE(testing::Message() << c.stamp.year << "-" << int(c.stamp.month) << "-"
                                        << int(c.stamp.day) << " " << int(c.stamp.hour));
        if (!c.ok) {
            EXPECT_EQ(rc, ERR_WRONG_TYPE);
            // Validation has to come before the store, so a refused stamp leaves the fresh node
            // empty.
            EXPECT_EQ(n->length, 0); // nothing stored
            continue;
        }
        ASSERT_EQ(rc, 0u);
        EXPECT_EQ(n->type, NODE_TMSTAMP);
        ASSERT_EQ(n->length, 8);
        auto* v = static_cast<uint8_t*>(node_value_ptr(n));
        // Year 2000 is 0x07D0 and is stored as 0x07 0xD0, whatever the machine's own byte order.
        EXPECT_EQ(v[0] << 8 | v[1], c.stamp.year); // year high byte first
        DbTmstamp back{};
        ASSERT_EQ(node_get_tmstamp(n, &back), 0u);
        EXPECT_EQ(std::memcmp(&back, &c.stamp, sizeof back), 0);
    }
}

TEST_F(NodeValues, DatesAndTimesAcrossTypes) {
    Node* n = tree({{0, 1}});
    DbTmstamp stamp{1997, 3, 5, 9, 5, 7, 25};
    ASSERT_EQ(node_set_tmstamp(&pool, n, &stamp), 0u);
    DbDate d{};
    DbTime t{};
    // A tmstamp holds both parts, so the date getter and the time getter can each take theirs from
    // it.
    ASSERT_EQ(node_get_date(n, &d), 0u);
    EXPECT_EQ(d.year, 1997);
    EXPECT_EQ(d.day, 5);
    ASSERT_EQ(node_get_time(n, &t), 0u);
    EXPECT_EQ(t.hour, 9);
    EXPECT_EQ(t.hundredths, 25);

    DbDate date{2000, 2, 29};
    ASSERT_EQ(node_set_date(&pool, n, &date), 0u);
    // A date has no time to give, yet it can be read as a tmstamp, where the time becomes
    // midnight.
    EXPECT_EQ(node_get_time(n, &t), ERR_WRONG_TYPE);
    DbTmstamp midnight{};
    ASSERT_EQ(node_get_tmstamp(n, &midnight), 0u);
    EXPECT_EQ(midnight.day, 29);
    EXPECT_EQ(midnight.hour, 0);
    DbDate bad_date{2001, 2, 29};
    EXPECT_EQ(node_set_date(&pool, n, &bad_date), ERR_WRONG_TYPE);

    DbTime time{23, 59, 0, 0};
    ASSERT_EQ(node_set_time(&pool, n, &time), 0u);
    // A time names no day, so it converts neither to a date nor to a tmstamp.
    EXPECT_EQ(node_get_date(n, &d), ERR_WRONG_TYPE);
    EXPECT_EQ(node_get_tmstamp(n, &midnight), ERR_WRONG_TYPE);
    DbTime bad_time{24, 0, 0, 0};
    EXPECT_EQ(node_set_time(&pool, n, &bad_time), ERR_WRONG_TYPE);

    // The type is right but four bytes are half of what a tmstamp needs, which makes this a data
    // error and not a wrong type.
    node_alloc_value(&pool, n, NODE_TMSTAMP, 4); // damaged: too short for a tmstamp
    EXPECT_EQ(node_get_tmstamp(n, &midnight), ERR_DATA_ERROR);
    ASSERT_EQ(node_set_u32(&pool, n, 1), 0u);
    EXPECT_EQ(node_get_date(n, &d), ERR_WRONG_TYPE);
    // The node still holds a number, which gave ERR_WRONG_TYPE just above, so the null output
    // pointer must be checked before the type.
    EXPECT_EQ(node_get_date(n, nullptr), ERR_BAD_ARGUMENT);
    EXPECT_EQ(node_set_date(&pool, n, nullptr), ERR_BAD_ARGUMENT);
}

TEST_F(NodeValues, NullNodesAndPools) {
    uint8_t u8;
    uint16_t u16, size = 4;
    uint32_t u32;
    int32_t i32;
    DbDate d{2000, 1, 1};
    DbTime t{};
    DbTmstamp s{2000, 1, 1, 0, 0, 0, 0};
    char buf[4];
    const uint16_t wide[] = {'a', 0};
    const uint8_t pairs[] = {'a', 0, 0, 0};
    // The other arguments are valid, so the null node alone decides the result. Setters report it
    // as ERR_NULL_NODE.
    ErrorCode setters[] = {
        node_set_u32(&pool, nullptr, 1),
        node_set_i32(&pool, nullptr, 1),
        node_set_context(&pool, nullptr, 1),
        node_set_binary(&pool, nullptr, "a", 1),
        node_set_blob_ref(&pool, nullptr, "a", 1),
        node_set_date(&pool, nullptr, &d),
        node_set_time(&pool, nullptr, &t),
        node_set_tmstamp(&pool, nullptr, &s),
        node_set_text(&pool, nullptr, "a"),
        node_set_multibyte(&pool, nullptr, reinterpret_cast<const uint8_t*>("a")),
        node_set_multibyte_n(&pool, nullptr, reinterpret_cast<const uint8_t*>("a"), 1),
        node_set_char_pairs(&pool, nullptr, pairs),
        node_set_text_unicode(&pool, nullptr, wide),
    };
    for (ErrorCode rc : setters)
        EXPECT_EQ(rc, ERR_NULL_NODE);
    // Getters treat a null node like an empty one and report ERR_NO_VALUE, so reading the result
    // of a failed search needs no separate null check.
    ErrorCode getters[] = {
        node_get_u8(nullptr, &u8),       node_get_u16(nullptr, &u16),
        node_get_u32(nullptr, &u32),     node_get_i32(nullptr, &i32),
        node_get_context(nullptr, &u32), node_get_binary(nullptr, buf, &size),
        node_get_date(nullptr, &d),      node_get_time(nullptr, &t),
        node_get_tmstamp(nullptr, &s),   node_get_text(nullptr, buf, &size),
    };
    for (ErrorCode rc : getters)
        EXPECT_EQ(rc, ERR_NO_VALUE);
    // A node whose value needs pool space, without a pool.
    Node* n = tree({{0, 1}});
    // Eleven characters and the ending zero need 12 bytes, more than the node's four, so a pool is
    // required. The failure leaves the node empty.
    EXPECT_EQ(node_set_text(nullptr, n, "long enough"), ERR_POOL_MEMORY);
    EXPECT_EQ(n->length, 0);
    // The digits 1 and 2 and the closing F take two bytes, so the missing pool does not matter.
    EXPECT_EQ(node_set_u32(nullptr, n, 12), 0u); // fits inline
}

TEST(RecordBufferTest, InitAndReset) {
    RecordBuffer rb;
    // Size 0 selects the default of 1024 for the record blocks; the 300 passed at the end is used
    // as given.
    record_buffer_init(&rb, 0);
    EXPECT_EQ(rb.records.block_size, 1024);
    EXPECT_EQ(rb.work.block_size, 685);
    ErrorCode rc;
    // The tree's nodes live in the records pool, so the tree pointer must not outlive that pool's
    // contents.
    rb.tree = node_create(&rb.records, 5, 9, &rc);
    rb.count = 1;
    pool_alloc(&rb.work, 10);
    // Mode 1 drops the tree but keeps the count, while mode 4 below also sets the count to 0.
    record_buffer_reset(&rb, 1);
    EXPECT_EQ(rb.tree, nullptr);
    EXPECT_EQ(rb.count, 1u);
    record_buffer_reset(&rb, 4);
    EXPECT_EQ(rb.count, 0u);
    // Freeing empties both pools, after which the same buffer can be initialised again with
    // another block size.
    record_buffer_free(&rb);
    EXPECT_EQ(rb.records.head, nullptr);
    EXPECT_EQ(rb.work.head, nullptr);
    record_buffer_init(&rb, 300);
    EXPECT_EQ(rb.records.block_size, 300);
    record_buffer_free(&rb);
}

} // namespace
