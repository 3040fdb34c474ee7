// The record stream: each header form, level changes, the header item, the
// cut into elements, and streams that do not decode.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "dict/compiled.h"
#include "record/record.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint8_t dict_types(void*, uint16_t tag) {
    return tag == 7 ? NODE_NUMBER : NODE_TEXT;
}

StreamContext context(bool newer) {
    return StreamContext{newer, newer, dict_types, nullptr};
}

class Stream : public ::testing::Test {
  protected:
    void SetUp() override { pool_init(&pool_, 1024); }
    void TearDown() override { pool_free(&pool_); }

    // A node with the value bytes and type, at a level, appended to the list.
    Node* add(uint16_t tag, uint8_t level, uint8_t type, const Bytes& value) {
        ErrorCode e = 0;
        Node* n = node_create(&pool_, tag, 0, &e);
        if (!value.empty())
            std::memcpy(node_alloc_value(&pool_, n, type, uint16_t(value.size())), value.data(),
                        value.size());
        else
            n->type = type;
        n->level = level;
        if (last_) {
            last_->next = n;
            n->prev = last_;
        } else {
            first_ = n;
        }
        last_ = n;
        return n;
    }
    Bytes stream(bool newer = true, const RecordHeaderInfo* h = nullptr) {
        std::vector<Bytes> els;
        StreamContext c = context(newer);
        EXPECT_EQ(0u, record_encode(&c, first_, h, &els));
        Bytes all;
        for (auto& e : els)
            all.insert(all.end(), e.begin(), e.end());
        return all;
    }
    std::vector<size_t> element_sizes() {
        std::vector<Bytes> els;
        StreamContext c = context(true);
        EXPECT_EQ(0u, record_encode(&c, first_, nullptr, &els));
        std::vector<size_t> sizes;
        for (auto& e : els)
            sizes.push_back(e.size());
        return sizes;
    }
    // Decodes and compares tag, level, type and value of every node: into
    // the fixture's pool, and into one whose blocks hold only a few nodes
    // (the record's nodes then come from many blocks).
    void expect_round_trip(bool newer = true) {
        expect_round_trip_into(newer, &pool_);
        NodePool small{};
        pool_init(&small, 64);
        expect_round_trip_into(newer, &small);
        pool_free(&small);
    }
    void expect_round_trip_into(bool newer, NodePool* pool) {
        Bytes s = stream(newer);
        Node* back = nullptr;
        StreamContext c = context(newer);
        ASSERT_EQ(0u, record_decode(&c, s.data(), s.size(), 42, pool, &back, nullptr));
        EXPECT_EQ(42u, node_record_number(back));
        const Node* a = first_;
        const Node* b = back;
        for (; a && b; a = a->next, b = b->next) {
            EXPECT_EQ(a->tag, b->tag);
            EXPECT_EQ(a->level, b->level) << "tag " << a->tag;
            EXPECT_EQ(a->length, b->length) << "tag " << a->tag;
            if (a->length) {
                EXPECT_EQ(node_type(a), node_type(b)) << "tag " << a->tag;
                EXPECT_EQ(0, std::memcmp(node_value_ptr(a), node_value_ptr(b), a->length));
            }
        }
        EXPECT_EQ(nullptr, a);
        EXPECT_EQ(nullptr, b);
        expect_fields_match(s, back, c);
    }

    // The fields read in place agree with the decoded tree, with types
    // looked up at once or later.
    void expect_fields_match(const Bytes& s, const Node* tree, const StreamContext& c) {
        for (bool lazy : {false, true}) {
            std::vector<RecordField> fields;
            ASSERT_EQ(0u, record_fields(&c, s.data(), s.size(), &fields, lazy));
            size_t i = 0;
            for (const Node* n = tree; n; n = n->next, ++i) {
                ASSERT_LT(i, fields.size());
                const RecordField& f = fields[i];
                EXPECT_EQ(n->tag, f.tag);
                EXPECT_EQ(n->level, f.level) << "tag " << n->tag;
                EXPECT_EQ(n->length, f.length) << "tag " << n->tag;
                EXPECT_EQ(node_type(n), record_field_type(&c, f)) << "tag " << n->tag;
                if (n->length) {
                    EXPECT_EQ(0, std::memcmp(node_value_ptr(n), f.value, n->length));
                }
            }
            EXPECT_EQ(fields.size(), i);
        }
    }

    NodePool pool_{};
    Node* first_ = nullptr;
    Node* last_ = nullptr;
};

struct FormCase {
    const char* what;
    uint16_t tag;
    uint8_t type;
    size_t length;
    bool child;
    bool newer;
    Bytes header; // the field's header bytes
};

TEST_F(Stream, EachFieldTakesItsForm) {
    const FormCase cases[] = {
        {"short", 5, NODE_TEXT, 10, false, true, {0x0A, 5}},
        {"short child", 5, NODE_TEXT, 63, true, true, {0x40 | 63, 5}},
        {"short without value", 5, NODE_TEXT, 0, false, true, {0x00, 5}},
        {"long one-byte tag", 5, NODE_TEXT, 70, false, true, {0x90, 5, 70}},
        {"long two-byte length", 5, NODE_TEXT, 300, true, true, {0x99, 5, 0x2C, 0x01}},
        {"long two-byte tag", 300, NODE_TEXT, 10, false, true, {0x92, 0x2C, 0x01, 10}},
        {"no value two-byte tag", 300, NODE_TEXT, 0, true, true, {0xAE, 0x2C, 0x01}},
        {"typed high tag", 32769, NODE_TEXT, 2, false, true, {0x80, 0, 1, 2}},
        {"typed high tag, old file", 32769, NODE_BINARY, 2, true, false, {0x88, 2, 1, 2}},
        {"typed keyword of number type",
         32110,
         NODE_NUMBER,
         2,
         false,
         true,
         {0x82, 1, 0x6E, 0xFD, 2}},
        {"keyword text is untyped", 32110, NODE_TEXT, 2, false, true, {0x92, 0x6E, 0x7D, 2}},
        {"keyword context is untyped", 32110, NODE_CONTEXT, 4, false, true, {0x92, 0x6E, 0x7D, 4}},
        {"old file: keyword number untyped",
         32110,
         NODE_NUMBER,
         2,
         false,
         false,
         {0x92, 0x6E, 0x7D, 2}},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.what);
        first_ = last_ = nullptr;
        add(1, 0, NODE_CONTEXT, {});
        Bytes value(c.length, 0x41);
        if (c.type == NODE_NUMBER) value.assign(c.length, 0x1F);
        if (!c.child) add(2, 1, NODE_TEXT, {}); // a sibling before, at the field's level
        add(c.tag, 1, c.type, value);
        Bytes s = stream(c.newer);
        const size_t at = c.child ? 2 : 4;
        ASSERT_GE(s.size(), at + c.header.size());
        EXPECT_EQ(c.header,
                  Bytes(s.begin() + ptrdiff_t(at), s.begin() + ptrdiff_t(at + c.header.size())));
        EXPECT_EQ(s.size(), at + c.header.size() + c.length);
        if (c.tag < 32100 || c.type == NODE_TEXT || (c.tag >= 32769) ||
            (c.newer && c.type != NODE_CONTEXT))
            expect_round_trip(c.newer);
    }
}

TEST_F(Stream, UntypedKeywordFieldsReadBackAsText) {
    add(1, 0, NODE_CONTEXT, {});
    add(32110, 1, NODE_NUMBER, {0x1F});
    Bytes s = stream(false);
    Node* back = nullptr;
    StreamContext c = context(false);
    ASSERT_EQ(0u, record_decode(&c, s.data(), s.size(), 1, &pool_, &back, nullptr));
    EXPECT_EQ(NODE_TEXT, node_type(back->next));
}

TEST_F(Stream, LevelsRiseInStepsOfAtMostSeven) {
    add(1, 0, NODE_CONTEXT, {});
    for (uint8_t level = 1; level <= 10; ++level)
        add(uint16_t(10 + level), level, NODE_TEXT, {'a'});
    add(30, 1, NODE_TEXT, {'b'}); // up nine levels
    add(31, 2, NODE_TEXT, {'c'});
    add(32, 1, NODE_TEXT, {'d'}); // up one
    Bytes s = stream();
    const Bytes up9 = {0xA7, 0xA2, 0x01, 30, 'b'};
    EXPECT_NE(s.end(), std::search(s.begin(), s.end(), up9.begin(), up9.end()));
    const Bytes up1 = {0xA1, 0x01, 32, 'd'};
    EXPECT_TRUE(std::equal(up1.begin(), up1.end(), s.end() - 4));
    expect_round_trip();
}

TEST_F(Stream, HeaderItemCarriesTheSequenceNumber) {
    add(1, 0, NODE_CONTEXT, {});
    for (auto [seq, item] : std::vector<std::pair<uint32_t, Bytes>>{
             {5, {0xB0, 2, 1, 5}},
             {200, {0xB0, 3, 1, 0x80, 200}},
             {0x123456, {0xB0, 5, 1, 0xD0, 0x12, 0x34, 0x56}}}) {
        RecordHeaderInfo h{seq};
        Bytes s = stream(true, &h);
        EXPECT_EQ(item, Bytes(s.begin(), s.begin() + ptrdiff_t(item.size())));
        Node* back = nullptr;
        uint32_t got = 0;
        StreamContext c = context(true);
        ASSERT_EQ(0u, record_decode(&c, s.data(), s.size(), 1, &pool_, &back, &got));
        EXPECT_EQ(seq, got);
        expect_fields_match(s, back, c); // the item is no field
        // Old files write no header item, and one found there is damage.
        RecordHeaderInfo h2{seq};
        EXPECT_EQ(2u, stream(false, &h2).size());
        StreamContext old = context(false);
        EXPECT_EQ(ERR_DATA_ERROR,
                  record_decode(&old, s.data(), s.size(), 1, &pool_, &back, nullptr));
        std::vector<RecordField> fields;
        EXPECT_EQ(ERR_DATA_ERROR, record_fields(&old, s.data(), s.size(), &fields));
    }
}

TEST_F(Stream, ElementsHoldAtMost255BytesAndNeverSplitAHeader) {
    struct Case {
        const char* what;
        std::vector<size_t> values; // value lengths of children of the root
        std::vector<size_t> sizes;  // element sizes
    };
    // The root takes 2 bytes; a child of 64-255 bytes has a 3-byte header, a
    // short sibling 2 bytes.
    const Case cases[] = {
        {"255 bytes: one element", {250}, {255}},
        {"256 bytes: two", {251}, {255, 1}},
        {"header 9 bytes before the end stays", {241, 1}, {249}},
        {"header 8 bytes before the end moves", {242, 1}, {247, 3}},
        {"600 bytes: three", {594}, {255, 255, 90}},
        {"two-byte lengths", {300, 300}, {255, 255, 100}},
    };
    // One list filled again case after case (more elements, then fewer)
    // holds what a fresh list gets.
    std::vector<Bytes> reused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        first_ = last_ = nullptr;
        add(1, 0, NODE_CONTEXT, {});
        for (size_t n : c.values)
            add(2, 1, NODE_TEXT, Bytes(n, 'y'));
        StreamContext ctx = context(true);
        ASSERT_EQ(0u, record_encode(&ctx, first_, nullptr, &reused));
        first_ = last_ = nullptr;
        add(1, 0, NODE_CONTEXT, {});
        for (size_t n : c.values)
            add(2, 1, NODE_TEXT, Bytes(n, 'x'));
        EXPECT_EQ(c.sizes, element_sizes());
        expect_round_trip();
        std::vector<Bytes> fresh;
        ASSERT_EQ(0u, record_encode(&ctx, first_, nullptr, &fresh));
        ASSERT_EQ(0u, record_encode(&ctx, first_, nullptr, &reused));
        EXPECT_EQ(fresh, reused);
    }
}

TEST_F(Stream, DamagedStreamsAreDataErrors) {
    const Bytes cases[] = {
        {0xA0, 1},                         // unknown first byte
        {0xB2, 0},                         // unknown first byte
        {0xFF},                            // unknown first byte
        {0x05, 1, 'a'},                    // value cut short
        {0x00},                            // tag missing
        {0x00, 1, 0x41, 2},                // a child whose value is cut off
        {0x00, 1, 0x00, 2},                // a second root
        {0x00, 1, 0xA1, 0x00, 2},          // a rise above the root
        {0x40, 1},                         // the first field cannot be a child
        {0x80, 9, 1, 0},                   // typed with an unknown type
        {0x00, 1, 0xA1},                   // ends after a rise
        {0x00, 1, 0x40, 2, 0xA1, 0x40, 3}, // a child right after a rise
        {0x00, 1, 0x40, 2, 0x41},          // a field's tag missing after others
        {},                                // no field at all
    };
    StreamContext c = context(true);
    for (const Bytes& s : cases) {
        Node* out = nullptr;
        ErrorCode e = record_decode(&c, s.data(), s.size(), 1, &pool_, &out, nullptr);
        EXPECT_EQ(ERR_DATA_ERROR, e)
            << "stream of " << s.size() << " bytes, first " << (s.empty() ? 0 : s[0]);
        std::vector<RecordField> fields;
        EXPECT_EQ(ERR_DATA_ERROR, record_fields(&c, s.data(), s.size(), &fields))
            << "fields of a stream of " << s.size() << " bytes, first " << (s.empty() ? 0 : s[0]);
    }
}

TEST_F(Stream, DecodedNodesAreOrdinaryNodes) {
    // Values around the size kept inside a node, and enough fields (some of
    // them long) that the nodes come from several allocations.
    add(1, 0, NODE_CONTEXT, {});
    const size_t lengths[] = {0, 1, 3, 4, 5, 7, 8, 9, 16, 17, 63, 64, 65, 1000, 5000};
    for (int round = 0; round < 8; ++round)
        for (size_t n : lengths) {
            add(2, 1, NODE_TEXT, Bytes(n, uint8_t('a' + round)));
            add(7, 2, NODE_NUMBER, Bytes(n ? n : 1, 0x1F)); // numbers: tag 7
            add(300, 1, NODE_TEXT, {});
        }
    expect_round_trip();

    Bytes s = stream();
    Node* back = nullptr;
    StreamContext c = context(true);
    ASSERT_EQ(0u, record_decode(&c, s.data(), s.size(), 9, &pool_, &back, nullptr));
    size_t textFields = 0;
    for (Node* n = back->next; n; n = n->next) {
        if (n->tag != 2) continue;
        const size_t want = lengths[textFields % std::size(lengths)];
        std::vector<char> text(want + 1, 'z');
        uint16_t size = uint16_t(text.size());
        if (want) {
            ASSERT_EQ(0u, node_get_text(n, text.data(), &size)) << "length " << want;
            EXPECT_EQ(want + 1, size_t(size));
            EXPECT_EQ('\0', text[want]);
            EXPECT_EQ(std::string(want, char('a' + textFields / std::size(lengths))),
                      std::string(text.data()));
        } else {
            EXPECT_EQ(0u, n->length);
        }
        ++textFields;
    }
    EXPECT_EQ(8 * std::size(lengths), textFields);

    // A decoded value can be replaced by a longer or a shorter one.
    Node* field = back->next;
    ASSERT_EQ(0u, node_set_text(&pool_, field, "a longer value than before"));
    ASSERT_EQ(0u, node_set_text(&pool_, field->next, "ab"));
    char out[64];
    uint16_t size = sizeof out;
    ASSERT_EQ(0u, node_get_text(field, out, &size));
    EXPECT_STREQ("a longer value than before", out);
    size = sizeof out;
    ASSERT_EQ(0u, node_get_text(field->next, out, &size));
    EXPECT_STREQ("ab", out);
}

// Values kept inside the node come back as the node layer keeps them, the
// bytes past their length clear: in the middle of a stream (read with one
// load) and as its last field (read byte by byte).
TEST_F(Stream, InlineValuesKeepTheRestOfTheirRoomClear) {
    for (uint8_t type : {uint8_t(NODE_TEXT), uint8_t(NODE_NUMBER)}) {
        const uint16_t tag = type == NODE_TEXT ? 2 : 7;
        for (size_t n = 1; n <= (type == NODE_TEXT ? 3u : 4u); ++n) {
            for (bool atEnd : {false, true}) {
                first_ = last_ = nullptr;
                add(1, 0, NODE_CONTEXT, {});
                add(tag, 1, type, Bytes(n, 0xA5));
                if (!atEnd) add(2, 1, NODE_TEXT, {'x', 'y', 'z', 'w', 'v'});
                Bytes s = stream();
                Node* back = nullptr;
                StreamContext c = context(true);
                ASSERT_EQ(0u, record_decode(&c, s.data(), s.size(), 1, &pool_, &back, nullptr));
                ErrorCode e = 0;
                Node* made = node_create(&pool_, tag, 0, &e);
                std::memcpy(node_alloc_value(&pool_, made, type, uint16_t(n)), Bytes(n, 0xA5).data(),
                            n);
                const Node* got = back->next;
                ASSERT_NE(nullptr, got);
                EXPECT_EQ(made->length, got->length);
                EXPECT_EQ(0, std::memcmp(made->value.bytes, got->value.bytes, sizeof made->value))
                    << "type " << int(type) << " length " << n << (atEnd ? " at the end" : "");
                pool_reset(&pool_, nullptr);
            }
        }
    }
}

// The root is carved with the other nodes: it must come back as
// node_create and node_alloc_value make one, with or without a record
// number and a value, inline or not, and stay editable.
TEST_F(Stream, DecodedRootIsAnOrdinaryRoot) {
    struct RootCase {
        uint16_t tag;
        uint8_t type;
        size_t length;
        uint32_t number;
    };
    const RootCase cases[] = {
        {1, NODE_TEXT, 0, 42},  {1, NODE_TEXT, 0, 0},   {2, NODE_TEXT, 3, 42},
        {2, NODE_TEXT, 4, 0},   {2, NODE_TEXT, 40, 9},  {7, NODE_NUMBER, 4, 42},
        {7, NODE_NUMBER, 5, 0}, {7, NODE_NUMBER, 8, 5}, {2, NODE_TEXT, 300, 77},
    };
    for (const RootCase& rc : cases) {
        first_ = last_ = nullptr;
        Bytes value(rc.length);
        for (size_t i = 0; i < rc.length; ++i)
            value[i] = uint8_t(rc.type == NODE_TEXT ? 'a' + i % 26 : i + 1);
        add(rc.tag, 0, rc.type, value);
        add(2, 1, NODE_TEXT, {'x', 'y', 'z', 'w', 'v'});
        add(7, 1, NODE_NUMBER, {1, 2});
        Bytes s = stream();
        Node* back = nullptr;
        StreamContext c = context(true);
        const std::string what = "tag " + std::to_string(rc.tag) + " length " +
                                 std::to_string(rc.length) + " number " + std::to_string(rc.number);
        ASSERT_EQ(0u, record_decode(&c, s.data(), s.size(), rc.number, &pool_, &back, nullptr))
            << what;
        ErrorCode e = 0;
        Node* made = node_create(&pool_, rc.tag, rc.number, &e);
        if (rc.length)
            std::memcpy(node_alloc_value(&pool_, made, rc.type, uint16_t(rc.length)), value.data(),
                        rc.length);
        else
            made->type = uint8_t((made->type & NODE_HAS_RECORD_NUMBER) | rc.type);
        EXPECT_EQ(made->tag, back->tag) << what;
        EXPECT_EQ(made->type, back->type) << what;
        EXPECT_EQ(made->length, back->length) << what;
        EXPECT_EQ(0u, back->level) << what;
        EXPECT_EQ(nullptr, back->prev) << what;
        EXPECT_EQ(rc.number, node_record_number(back)) << what;
        if (rc.length) {
            EXPECT_EQ(0, std::memcmp(node_value_ptr(made), node_value_ptr(back), rc.length))
                << what;
            if (rc.type == NODE_TEXT) {
                EXPECT_EQ('\0', static_cast<const char*>(node_value_ptr(back))[rc.length]) << what;
            }
        }
        ASSERT_NE(nullptr, back->next) << what;
        EXPECT_EQ(back, back->next->prev) << what;
        EXPECT_EQ(5u, back->next->length) << what;
        // Still editable: a new value, and a record number set afterwards.
        ASSERT_EQ(0u, node_set_text(&pool_, back, "a root value longer than any before it"));
        char out[64];
        uint16_t size = sizeof out;
        ASSERT_EQ(0u, node_get_text(back, out, &size)) << what;
        EXPECT_STREQ("a root value longer than any before it", out);
        ASSERT_EQ(0u, node_set_record_number(&pool_, &back, 1234)) << what;
        EXPECT_EQ(1234u, node_record_number(back)) << what;
        EXPECT_EQ(back, back->next->prev) << what;
        pool_reset(&pool_, nullptr);
    }
}

TEST_F(Stream, TreesWhoseLevelsJumpAreRefused) {
    add(1, 0, NODE_CONTEXT, {});
    add(2, 2, NODE_TEXT, {'a'});
    std::vector<Bytes> els;
    StreamContext c = context(true);
    EXPECT_EQ(ERR_BAD_ARGUMENT, record_encode(&c, first_, nullptr, &els));
}

// Untyped fields take their type from the dictionaries, the shared one
// first: through the tables dict_finish makes, and the same without them.
TEST_F(Stream, DictionariesGiveTheTypesOfUntypedFields) {
    auto make = [](uint16_t low, std::vector<uint8_t> bytes) {
        CompiledDict d;
        d.lowTag = low;
        d.highTag = uint16_t(low + bytes.size() - 1);
        for (uint8_t b : bytes)
            d.fields.push_back(FieldEntry{b, 0});
        return d;
    };
    const uint8_t NONE = FIELD_TYPE_NONE;
    // Shared: 5 number, 6 undefined. Local: 5 text (the shared one wins),
    // 6 date, 7 undefined (binary), 300 time (a tag of the long form).
    CompiledDict shared = make(5, {uint8_t(NODE_NUMBER | unsigned(FIELD_INDEXED)), NONE});
    std::vector<uint8_t> local(296, NONE);
    local[0] = NODE_TEXT;
    local[1] = NODE_DATE;
    local[295] = uint8_t(NODE_TIME | unsigned(FIELD_TEMPLATE));
    CompiledDict own = make(5, local);
    struct Want {
        uint16_t tag;
        uint8_t type;
    };
    const Want wants[] = {{5, NODE_NUMBER}, {6, NODE_DATE},   {7, NODE_BINARY},
                          {4, NODE_BINARY}, {300, NODE_TIME}, {301, NODE_BINARY}};
    add(1, 0, NODE_CONTEXT, {});
    for (const Want& w : wants)
        add(w.tag, 1, NODE_BINARY, Bytes(4, 0x11));
    for (bool finished : {false, true}) {
        if (finished) {
            dict_finish(&shared);
            dict_finish(&own);
        }
        StreamContext c{true, true, nullptr, nullptr, {&shared, &own}};
        std::vector<Bytes> els;
        ASSERT_EQ(0u, record_encode(&c, first_, nullptr, &els));
        Bytes all;
        for (auto& e : els)
            all.insert(all.end(), e.begin(), e.end());
        Node* back = nullptr;
        ASSERT_EQ(0u, record_decode(&c, all.data(), all.size(), 1, &pool_, &back, nullptr));
        size_t i = 0;
        for (Node* n = back->next; n; n = n->next, ++i) {
            ASSERT_LT(i, std::size(wants));
            EXPECT_EQ(wants[i].tag, n->tag);
            EXPECT_EQ(wants[i].type, node_type(n)) << "tag " << n->tag << " finished " << finished;
            EXPECT_EQ(wants[i].type, record_untyped_type(&c, n->tag)) << "tag " << n->tag;
        }
        EXPECT_EQ(std::size(wants), i);
        // Without the shared dictionary the local one decides alone.
        StreamContext alone{true, true, nullptr, nullptr, {nullptr, &own}};
        ASSERT_EQ(0u, record_decode(&alone, all.data(), all.size(), 1, &pool_, &back, nullptr));
        EXPECT_EQ(NODE_TEXT, node_type(back->next)) << "finished " << finished;
    }
}

} // namespace
