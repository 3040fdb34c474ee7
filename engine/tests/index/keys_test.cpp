// Index keys: keys of each value type, words, and the key entries a record
// change produces (value, each-word, field-presence and compound keys), and
// records rebuilt from keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "text_helpers.h"

namespace {

// Checks index keys in both directions: values become key bytes whose plain byte order gives the
// sort order, and keys become values and records again. The first tests call key_build through a
// wrapper that cuts the buffer to the reported length, which on failure is 0 or the part that
// fitted. The fixture tests build records in a node pool, collect keys for index definitions and
// read the entries from a list that keeps growing until it is freed. Decoded records come from the
// same pool and end with it.
Bytes value_key(const Bytes& value, uint32_t options, ErrorCode* rc = nullptr, uint16_t cap = KEY_BUFFER_SIZE,
                uint8_t language = 0) {
    Bytes key(KEY_BUFFER_SIZE);
    uint16_t len = cap, post = 0;
    ErrorCode r = key_build(key.data(), &len, value.data(), static_cast<uint16_t>(value.size()), options,
                            &post, language);
    if (rc) *rc = r;
    else EXPECT_EQ(r, 0u);
    key.resize(len);
    return key;
}

// Magnitude and sign go in separately, so v may run from -4294967295 to 4294967295; a larger
// magnitude would lose its high bits in the cast.
Bytes bcd(int64_t v) {
    uint8_t out[BCD_MAX_U32];
    size_t n = bcd_from_integer(static_cast<uint32_t>(v < 0 ? -v : v), v < 0, out);
    return Bytes(out, out + n);
}

TEST(ValueKey, NumbersSortNumerically) {
    const int64_t order[] = {-1000, -99, -10, -9, -1, 0, 1, 9, 10, 99, 100, 4294967295};
    // Comparing neighbours is enough because less-than is transitive. Vectors compare byte by byte
    // as unsigned numbers, with a prefix before the longer key.
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        EXPECT_LT(value_key(bcd(order[i]), NODE_NUMBER), value_key(bcd(order[i + 1]), NODE_NUMBER))
            << order[i] << " " << order[i + 1];
    // 10: header 0x80|65, digits 1+5, 0+5; -9: header 0x7F & ~64, digit 14-9 and the filler.
    EXPECT_EQ(value_key(bcd(10), NODE_NUMBER), (Bytes{0xC1, 0x65}));
    // The clear top bit puts negatives below positives, and the complement reverses magnitudes:
    // -10 would have the header 0x7F & ~65 = 0x3E, below the 0x3F of -9.
    EXPECT_EQ(value_key(bcd(-9), NODE_NUMBER), (Bytes{0x3F, 0x5F}));
    // Reserved nibbles are skipped.
    EXPECT_EQ(value_key(Bytes{0x1A, 0x0F}, NODE_NUMBER), value_key(bcd(10), NODE_NUMBER));
}

TEST(ValueKey, FixedTypesAndErrors) {
    // The value is stored low byte first; the key reverses it behind 0x1F, so that byte order
    // equals numeric order.
    Bytes ctx{0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(value_key(ctx, NODE_CONTEXT), (Bytes{0x1F, 1, 2, 3, 4}));
    Bytes date{0x07, 0xCD, 0x03, 0x05};
    EXPECT_EQ(value_key(date, NODE_DATE), (Bytes{0x1F, 0x07, 0xCD, 0x03, 0x05}));
    Bytes stamp{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(value_key(stamp, NODE_TMSTAMP), (Bytes{0x1F, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Each half byte becomes one key byte, 0x20 plus its value, high half first. The key is twice
    // as long as the value and contains no zero byte.
    EXPECT_EQ(value_key(Bytes{0xAB, 0x01}, NODE_BINARY), (Bytes{0x2A, 0x2B, 0x20, 0x21}));

    struct Case {
        Bytes value;
        uint32_t options;
        uint16_t cap;
        ErrorCode rc;
        size_t length;
    };
    // Fixed-size keys are written whole or not at all: the time stamp needs 1 + 8 = 9 bytes, so a
    // capacity of 8 leaves length 0. Binary and number keys keep what fits. Three binary bytes
    // need 6 key bytes; with 5 allowed, two complete pairs remain and the length is 4.
    const Case cases[] = {
        {Bytes(8, 0), NODE_REAL, 640, ERR_BAD_KEY_TYPE, 0},
        {Bytes{1}, 9, 640, ERR_BAD_KEY_TYPE, 0},
        {Bytes{1}, 15, 640, ERR_BAD_KEY_TYPE, 0},
        {stamp, NODE_TMSTAMP, 8, ERR_BUFFER_TOO_SMALL, 0},
        {ctx, NODE_CONTEXT, 4, ERR_BUFFER_TOO_SMALL, 0},
        {Bytes{1, 2, 3}, NODE_CONTEXT, 640, ERR_DATA_ERROR, 0},
        {Bytes{1, 2, 3}, NODE_BINARY, 5, ERR_BUFFER_TOO_SMALL, 4},
        {bcd(123456789), NODE_NUMBER, 3, ERR_BUFFER_TOO_SMALL, 3},
        {Bytes(400, 0x55), NODE_BINARY, 640, ERR_BUFFER_TOO_SMALL, 638},
    };
    for (const Case& c : cases) {
        ErrorCode rc = 0;
        // Passing rc turns off the wrapper's own success check, so that the status and the length
        // left behind can both be compared.
        Bytes key = value_key(c.value, c.options, &rc, c.cap);
        EXPECT_EQ(rc, c.rc) << "type " << c.options;
        EXPECT_EQ(key.size(), c.length) << "type " << c.options;
    }
}

TEST(ValueKey, IndexKeysStayBelowTheBufferSize) {
    // A capacity of the whole buffer is held to 639 bytes, so no stored key is 640 long.
    Bytes text(700, 'a');
    ErrorCode rc = 0;
    Bytes key = value_key(text, NODE_TEXT, &rc);
    EXPECT_EQ(rc, ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(key.size(), KEY_MAX_LENGTH);
    // Binary keys grow by pairs and 639 is odd, so this one stops a byte earlier than the text key
    // above.
    EXPECT_EQ(value_key(Bytes(400, 0x55), NODE_BINARY, &rc).size(), 638u);
}

TEST(Words, SplitsAtDelimitersKeepsHyphens) {
    Bytes text = stored(u"  hello, big-world\u00E9 x.");
    // A formatting code inside a word stays in it; one outside is dropped.
    text.insert(text.begin() + 4, {0xF2, 0x01});
    // This insertion has to come second: done first, it would shift the text by two bytes, and
    // offset 4 above would fall before the h instead of inside the word.
    text.insert(text.begin(), {0xF2, 0x02});
    std::vector<Bytes> words;
    const uint8_t* p = text.data();
    auto left = static_cast<uint16_t>(text.size());
    Bytes word(text.size());
    uint16_t n = 0;
    // key_next_word moves p and left past what it has read, so each call resumes where the last
    // one stopped. The closing full stop is consumed too, hence left ends at 0.
    while (key_next_word(&p, &left, word.data(), &n))
        words.emplace_back(word.begin(), word.begin() + n);
    Bytes hello = stored(u"hello");
    hello.insert(hello.begin() + 2, {0xF2, 0x01});
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], hello);
    EXPECT_EQ(words[1], stored(u"big-world\u00E9"));
    EXPECT_EQ(words[2], stored(u"x"));
    EXPECT_EQ(left, 0);
}

// A small dictionary: container 1, fields 10 (Parent, number), 11 (Name,
// text), 12 (Keyword, text, repeated), 20 with child 21.
struct Records : ::testing::Test {
    NodePool pool;
    KeyEntryList list;
    void SetUp() override {
        pool_init(&pool, 1024);
        key_list_init(&list);
    }
    void TearDown() override {
        key_list_free(&list);
        pool_free(&pool);
    }

    // Position 32767 puts the new node after its siblings, so values are met in the order a test
    // adds them. EXPECT is used because gtest's ASSERT macros need a function that returns void.
    Node* child(Node* parent, uint16_t tag) {
        ErrorCode rc = 0;
        Node* n = node_create(&pool, tag, 0, &rc);
        EXPECT_NE(n, nullptr);
        EXPECT_NE(node_add_child(parent, n, 32767), nullptr);
        return n;
    }
    Node* record() {
        ErrorCode rc = 0;
        return node_create(&pool, 1000, 0, &rc);
    }
    Node* text(Node* parent, uint16_t tag, const char* s) {
        Node* n = child(parent, tag);
        EXPECT_EQ(node_set_text(&pool, n, s), 0u);
        return n;
    }
    Node* number(Node* parent, uint16_t tag, uint32_t v) {
        Node* n = child(parent, tag);
        EXPECT_EQ(node_set_u32(&pool, n, v), 0u);
        return n;
    }
    // Index 0 selects the entries of all indexes, so a definition numbered 0 could not be filtered
    // out on its own.
    std::vector<Bytes> keys(uint16_t index = 0) const {
        std::vector<Bytes> out;
        for (uint32_t i = 0; i < list.count; ++i)
            if (!index || list.entries[i]->index == index)
                out.emplace_back(list.entries[i]->key, list.entries[i]->key + list.entries[i]->key_length);
        return out;
    }
    // The change is for container 1, so definitions of another container yield nothing. Entries
    // are appended: a second call leaves those of the first in the list.
    ErrorCode collect(const IndexDef* defs, uint16_t count, Node* rec, uint32_t number = 7,
                      bool deleting = false) {
        KeyChange change{defs, count, 0xABCD, 1, number, 3};
        return key_collect_record(&list, &change, rec, deleting);
    }
};

// A path lists tags from the outside in; kInner matches a 21 only where it stands under a 20.
const uint16_t kParent[] = {10}, kName[] = {11}, kKeyword[] = {12}, kInner[] = {20, 21};

TEST_F(Records, UpperIndexListsBothCasesUnderOneKey) {
    IndexFieldDef f{kName, 1, 0, NODE_TEXT | IXF_UPPER};
    IndexDef ix{500, 1, 0, INDEX_UNIQUE, 1, &f};
    Node* a = record();
    text(a, 11, "abc");
    Node* b = record();
    text(b, 11, "ABC");
    ASSERT_EQ(collect(&ix, 1, a, 1), 0u);
    ASSERT_EQ(collect(&ix, 1, b, 2), 0u);
    // Collecting does not reject the duplicate in a unique index. It keeps both records, and the
    // entry carries the unique flag for whoever applies it.
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(keys()[0], keys()[1]);
    const KeyEntry& e = *list.entries[1];
    EXPECT_EQ(e.file_id, 0xABCDu);
    EXPECT_EQ(e.index, 500);
    EXPECT_EQ(e.record_number, 2u);
    EXPECT_EQ(e.sequence, 3);
    EXPECT_EQ(e.flags, KEY_ENTRY_UNIQUE);
    // The byte behind the key is zero and is not counted in key_length.
    EXPECT_EQ(e.key[e.key_length], 0);
}

TEST_F(Records, PathsContainersAndTypes) {
    IndexFieldDef inner{kInner, 2, 0, NODE_TEXT};
    IndexFieldDef parent{kParent, 1, 0, NODE_NUMBER};
    IndexFieldDef name_as_number{kName, 1, 0, NODE_NUMBER};
    IndexDef ix[] = {{501, 1, 0, 0, 1, &inner}, {502, 2, 0, 0, 1, &parent}, {503, 1, 0, 0, 1, &parent},
                     {504, 1, 0, 0, 1, &name_as_number}};
    Node* r = record();
    text(r, 21, "top-level 21");          // wrong path: not under 20
    text(child(r, 20), 21, "under 20");  // matches 20 21
    number(r, 10, 42);
    text(r, 11, "12");
    ASSERT_EQ(collect(ix, 4, r), 0u);
    EXPECT_EQ(keys(501), (std::vector<Bytes>{value_key(stored(u"under 20"), NODE_TEXT)}));
    EXPECT_TRUE(keys(502).empty()); // another container
    EXPECT_EQ(keys(503), (std::vector<Bytes>{value_key(bcd(42), NODE_NUMBER)}));
    EXPECT_EQ(keys(504), (std::vector<Bytes>{value_key(bcd(12), NODE_NUMBER)}));
    // A path may name the root's tag first: an index of one kind of record.
    const uint16_t kRootName[] = {1000, 11}, kOtherRootName[] = {999, 11};
    IndexFieldDef rootName{kRootName, 2, 0, NODE_NUMBER};
    IndexFieldDef otherRootName{kOtherRootName, 2, 0, NODE_NUMBER};
    IndexDef byRoot[] = {{506, 1, 0, 0, 1, &rootName}, {507, 1, 0, 0, 1, &otherRootName}};
    // Both paths end in 11, but the root is tagged 1000, so only the first can match. The earlier
    // entries are still listed, which is why keys() is given a number.
    ASSERT_EQ(collect(byRoot, 2, r), 0u);
    EXPECT_EQ(keys(506), (std::vector<Bytes>{value_key(bcd(12), NODE_NUMBER)}));
    EXPECT_TRUE(keys(507).empty());
    // A real value cannot be keyed: the update fails.
    IndexFieldDef real{kName, 1, 0, NODE_REAL};
    IndexDef bad{505, 1, 0, 0, 1, &real};
    Node* rr = record();
    Node* n = child(rr, 11);
    uint8_t* v = static_cast<uint8_t*>(node_alloc_value(&pool, n, NODE_REAL, 8));
    std::memset(v, 0, 8);
    EXPECT_EQ(collect(&bad, 1, rr), ERR_BAD_KEY_TYPE);
}

TEST_F(Records, EachWordAndPresenceKeys) {
    // Both indexes look at the same field: two occurrences with three words give three word keys
    // but two presence keys, since IXF_CONTEXT alone ignores the value.
    IndexFieldDef words{kKeyword, 1, 0, NODE_TEXT | IXF_EACH};
    IndexFieldDef presence{kKeyword, 1, 0, IXF_CONTEXT};
    IndexDef ix[] = {{600, 1, 0, 0, 1, &words}, {601, 1, 0, 0, 1, &presence}};
    Node* r = record();
    text(r, 12, "red apple");
    text(r, 12, "green");
    ASSERT_EQ(collect(ix, 2, r), 0u);
    std::vector<Bytes> w = keys(600);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], value_key(stored(u"red"), NODE_TEXT));
    EXPECT_EQ(w[1], value_key(stored(u"apple"), NODE_TEXT));
    EXPECT_EQ(w[2], value_key(stored(u"green"), NODE_TEXT));
    // Presence: once per occurrence, the key is 0x1E and the tag.
    EXPECT_EQ(keys(601), (std::vector<Bytes>{{0x1E, 0, 12}, {0x1E, 0, 12}}));
    // A record without the field is not listed.
    Node* none = record();
    text(none, 11, "x");
    // The list still holds five entries from the first record, so the count before is the
    // reference, not 0.
    uint32_t before = list.count;
    ASSERT_EQ(collect(ix, 2, none), 0u);
    EXPECT_EQ(list.count, before);
}

TEST_F(Records, CompoundKeys) {
    IndexFieldDef comp[] = {{kParent, 1, 0, NODE_NUMBER | IXF_COMPOUND},
                            {kName, 1, 1, NODE_TEXT | IXF_COMPOUND}};
    IndexDef ix{700, 1, 0, 0, 2, comp};
    // No Name: no key at all.
    Node* r = record();
    number(r, 10, 5);
    ASSERT_EQ(collect(&ix, 1, r), 0u);
    EXPECT_EQ(list.count, 0u);
    // With Name: number key, separator, text key.
    text(r, 11, "b");
    ASSERT_EQ(collect(&ix, 1, r), 0u);
    Bytes expect = value_key(bcd(5), NODE_NUMBER);
    expect.push_back(2);
    Bytes name = value_key(stored(u"b"), NODE_TEXT);
    expect.insert(expect.end(), name.begin(), name.end());
    EXPECT_EQ(keys(), (std::vector<Bytes>{expect}));
    // Two parents and two names (one repeated): every combination once.
    key_list_free(&list);
    // The entry for 5 and b has to go, or the count below would be one too high. Parents 5 and 6
    // with names b, a, b make 2 * 3 = 6 combinations; the second b repeats two of them, which
    // leaves 4.
    key_list_init(&list);
    number(r, 10, 6);
    text(r, 11, "a");
    text(r, 11, "b");
    ASSERT_EQ(collect(&ix, 1, r), 0u);
    EXPECT_EQ(list.count, 4u);
    // An optional Name may be missing: the key ends in an empty component.
    IndexFieldDef opt[] = {comp[0], {kName, 1, 1, NODE_TEXT | IXF_COMPOUND | IXF_OPTIONAL}};
    IndexDef ixo{701, 1, 0, 0, 2, opt};
    Node* o = record();
    number(o, 10, 5);
    ASSERT_EQ(collect(&ixo, 1, o), 0u);
    Bytes only = value_key(bcd(5), NODE_NUMBER);
    // The separator stays although nothing follows it. This key is therefore a prefix of the keys
    // with parent 5 and a name, and sorts before them.
    only.push_back(2);
    EXPECT_EQ(keys(701), (std::vector<Bytes>{only}));
}

TEST_F(Records, PostPartPutsCaseAfterAllLetters) {
    IndexFieldDef post[] = {{kName, 1, 0, NODE_TEXT | IXF_COMPOUND | IXF_POST},
                            {kKeyword, 1, 1, NODE_TEXT | IXF_COMPOUND | IXF_POST}};
    IndexFieldDef plain[] = {{kName, 1, 0, NODE_TEXT | IXF_COMPOUND},
                             {kKeyword, 1, 1, NODE_TEXT | IXF_COMPOUND}};
    IndexDef ix[] = {{800, 1, 0, 0, 2, post}, {801, 1, 0, 0, 2, plain}};
    Node* upper = record();
    text(upper, 11, "AB");
    text(upper, 12, "x");
    Node* lower = record();
    text(lower, 11, "ab");
    text(lower, 12, "y");
    ASSERT_EQ(collect(ix, 2, upper, 1), 0u);
    ASSERT_EQ(collect(ix, 2, lower, 2), 0u);
    std::vector<Bytes> with_post = keys(800), without = keys(801);
    ASSERT_EQ(with_post.size(), 2u);
    // With post parts the letters of both components decide first: AB x < ab y.
    EXPECT_LT(with_post[0], with_post[1]);
    // Without, the first component's case decides first: ab y < AB x.
    EXPECT_GT(without[0], without[1]);
    // Layout: letters a b, separator, y, then 1, the case parts (5 0x00; 6), their length.
    EXPECT_EQ(with_post[1], (Bytes{128, 130, 2, 162, 1, 5, 0x00, 5, 0x00, 4}));
}

TEST_F(Records, ChangeGivesDeletesForOldAndAddsForNew) {
    IndexFieldDef f{kName, 1, 0, NODE_TEXT};
    IndexDef ix{900, 1, 0, 0, 1, &f};
    Node* old_rec = record();
    text(old_rec, 11, "old");
    Node* new_rec = record();
    text(new_rec, 11, "new");
    KeyChange change{&ix, 1, 1, 1, 9, 4};
    // One KeyChange covers both versions of record 9. The delete is listed before the add, so
    // applying the entries in order removes the old key first.
    ASSERT_EQ(key_collect_change(&list, &change, old_rec, new_rec), 0u);
    ASSERT_EQ(list.count, 2u);
    EXPECT_EQ(list.entries[0]->flags, KEY_ENTRY_DELETE);
    EXPECT_EQ(keys()[0], value_key(stored(u"old"), NODE_TEXT));
    EXPECT_EQ(list.entries[1]->flags, 0);
    EXPECT_EQ(keys()[1], value_key(stored(u"new"), NODE_TEXT));
}

TEST_F(Records, LongTextStillGivesAnEntry) {
    IndexFieldDef f{kName, 1, 0, NODE_TEXT};
    IndexDef ix{901, 1, 0, 0, 1, &f};
    Node* r = record();
    std::string long_text(1000, 'q');
    text(r, 11, long_text.c_str());
    // key_build reports ERR_BUFFER_TOO_SMALL for a text this long, but collecting accepts the cut
    // key and returns 0. A type that cannot be keyed, in contrast, fails the call.
    ASSERT_EQ(collect(&ix, 1, r), 0u);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.entries[0]->key_length, KEY_MAX_LENGTH);
}

TEST_F(Records, EntryArrayHasALimit) {
    IndexDef ix{1, 1, 0, 0, 0, nullptr};
    KeyChange change{&ix, 1, 1, 1, 1, 1};
    const uint8_t key[] = {1, 2, 3};
    ErrorCode rc = 0;
    uint32_t added = 0;
    while ((rc = key_entry_add(&list, &change, &ix, key, 3, false)) == 0)
        ++added;
    EXPECT_EQ(rc, ERR_POOL_MEMORY);
    // Room is counted in blocks of 32, so the integer division rounds the limit down: a maximum of
    // 100, for example, would admit 96.
    EXPECT_EQ(added, KEY_ENTRY_MAX / 32 * 32);
    // The list is full by now, yet the status is ERR_BAD_ARGUMENT, so the length is judged before
    // the room. It must also be refused before any copy, as the array holds 3 bytes.
    EXPECT_EQ(key_entry_add(&list, &change, &ix, key, KEY_BUFFER_SIZE, false), ERR_BAD_ARGUMENT);
}

TEST_F(Records, RecordFromCompoundKey) {
    IndexFieldDef comp[] = {{kParent, 1, 0, NODE_NUMBER | IXF_COMPOUND | IXF_POST},
                            {kName, 1, 1, NODE_TEXT | IXF_COMPOUND | IXF_POST},
                            {kKeyword, 1, 2, IXF_CONTEXT | IXF_COMPOUND | IXF_POST},
                            {kInner, 2, 3, NODE_TEXT | IXF_COMPOUND | IXF_POST}};
    IndexDef ix{1000, 1, 16, 0, 4, comp};
    Node* r = record();
    number(r, 10, 0);
    // The literal is split because e is a hex digit and would otherwise be read as part of the
    // escape.
    text(r, 11, "Stra\xDF" "e");
    text(r, 12, "kw");
    text(child(r, 20), 21, "Zz");
    ASSERT_EQ(collect(&ix, 1, r), 0u);
    ASSERT_EQ(list.count, 1u);
    Node* back = nullptr;
    ASSERT_EQ(key_decode_record(&ix, list.entries[0]->key, list.entries[0]->key_length, &pool, &back), 0u);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->tag, KEY_RECORD_TAG);
    // Decoded fields are direct children of the new root, in component order, and carry the last
    // tag of their path. The 21 is therefore a sibling of the others, not a child of a 20.
    Node* c = node_first_child(back);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->tag, 10);
    int32_t v = -1;
    EXPECT_EQ(node_get_i32(c, &v), 0u);
    EXPECT_EQ(v, 0);
    c = node_next_sibling(c);
    ASSERT_NE(c, nullptr);
    char buf[32];
    uint16_t size = sizeof buf;
    ASSERT_EQ(node_get_text(c, buf, &size), 0u);
    EXPECT_STREQ(buf, "Stra\xDF" "e");
    c = node_next_sibling(c);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->tag, 12); // the presence component: a field tagged 12
    c = node_next_sibling(c);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->tag, 21);
    size = sizeof buf;
    ASSERT_EQ(node_get_text(c, buf, &size), 0u);
    EXPECT_STREQ(buf, "Zz");
}

TEST_F(Records, EastAsianCompoundKey) {
    IndexFieldDef comp[] = {{kName, 1, 0, NODE_TEXT | IXF_COMPOUND | IXF_POST},
                            {kParent, 1, 1, NODE_NUMBER | IXF_COMPOUND | IXF_POST},
                            {kKeyword, 1, 2, NODE_TEXT | IXF_COMPOUND | IXF_POST}};
    // Language 34 lies in the range 34 to 39, for which text_key in text_helpers.h picks the Asian
    // builder. Text weights take two bytes here, a 0 and then the value.
    IndexDef ix{1100, 1, 34, 0, 3, comp};
    Node* r = record();
    text(r, 11, "Ab");
    number(r, 10, 3);
    text(r, 12, "c");
    ASSERT_EQ(collect(&ix, 1, r), 0u);
    ASSERT_EQ(list.count, 1u);
    Bytes key = keys()[0];
    // A: 0 128, b: 0 130, then 0 and the separator after a text component.
    EXPECT_EQ(Bytes(key.begin(), key.begin() + 6), (Bytes{0, 128, 0, 130, 0, 2}));
    Node* back = nullptr;
    // With a number between two texts, decoding has to switch from two-byte weights to number
    // bytes and back. The capital A shows that case was restored as well.
    ASSERT_EQ(key_decode_record(&ix, key.data(), static_cast<uint16_t>(key.size()), &pool, &back), 0u);
    Node* c = node_first_child(back);
    char buf[16];
    uint16_t size = sizeof buf;
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(node_get_text(c, buf, &size), 0u);
    EXPECT_STREQ(buf, "Ab");
    c = node_next_sibling(c);
    uint32_t v = 0;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(node_get_u32(c, &v), 0u);
    EXPECT_EQ(v, 3u);
    c = node_next_sibling(c);
    ASSERT_NE(c, nullptr);
    size = sizeof buf;
    ASSERT_EQ(node_get_text(c, buf, &size), 0u);
    EXPECT_STREQ(buf, "c");
}

TEST_F(Records, RecordFromValueKeys) {
    struct Case {
        uint32_t options;
        Bytes value;
    };
    const Case cases[] = {
        {NODE_NUMBER, bcd(-1234)}, {NODE_NUMBER, bcd(98765)}, {NODE_BINARY, Bytes{0, 0xFF, 0x10}},
        {NODE_CONTEXT, Bytes{1, 2, 3, 4}}, {NODE_DATE, Bytes{7, 0xCD, 3, 5}},
        {NODE_TMSTAMP, Bytes{1, 2, 3, 4, 5, 6, 7, 8}}, {NODE_TEXT, stored(u"Mixed Case \u00E9")},
    };
    for (const Case& c : cases) {
        // The options hold a bare type without IXF_ flags, so the decoded node's type can be
        // compared with them directly.
        IndexFieldDef f{kName, 1, 0, c.options};
        IndexDef ix{1, 1, 0, 0, 1, &f};
        Bytes key = value_key(c.value, c.options);
        Node* back = nullptr;
        ASSERT_EQ(key_decode_record(&ix, key.data(), static_cast<uint16_t>(key.size()), &pool, &back), 0u);
        Node* v = node_first_child(back);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->tag, 11);
        EXPECT_EQ(node_type(v), c.options);
        auto* p = static_cast<const uint8_t*>(node_value_ptr(v));
        EXPECT_EQ(Bytes(p, p + v->length), c.value) << "type " << c.options;
    }
}

TEST_F(Records, DamagedKeysGiveAStatus) {
    IndexFieldDef f{kName, 1, 0, NODE_CONTEXT};
    IndexDef ix{1, 1, 0, 0, 1, &f};
    Node* back = nullptr;
    // A context key is 0x1F and four bytes, so three bytes in all are too few.
    const uint8_t short_key[] = {0x1F, 1, 2};
    EXPECT_EQ(key_decode_record(&ix, short_key, 3, &pool, &back), ERR_DATA_ERROR);
    IndexFieldDef n{kName, 1, 0, NODE_NUMBER};
    IndexDef ixn{1, 1, 0, 0, 1, &n};
    // 0xC0 is 0x80 | 64, the header of a positive one-digit number. Digits are stored with 5
    // added, so a half byte of 0 is no digit.
    const uint8_t bad_digit[] = {0xC0, 0x00};
    EXPECT_EQ(key_decode_record(&ixn, bad_digit, 2, &pool, &back), ERR_DATA_ERROR);
    // The header grows by one per digit, 64 for one and 65 for two, so 0x80 | 127 announces 64
    // digits, and no digit bytes follow.
    const uint8_t too_many[] = {0xFF};
    EXPECT_EQ(key_decode_record(&ixn, too_many, 1, &pool, &back), ERR_DATA_ERROR);
    EXPECT_EQ(key_decode_record(nullptr, too_many, 1, &pool, &back), ERR_BAD_ARGUMENT);
}

} // namespace
