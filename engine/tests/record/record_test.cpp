// The record operations against a database with a hand-built dictionary, in
// both file versions: numbers, elements, every value type, validation,
// unique keys, versions, containers, reads, counting indexes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>

#include "fixture.h"

namespace recordtest {
namespace {

// Puts the record calls through their scenarios on a new database, once in version 200 and once in
// version 113. Records::SetUp makes the database, the helpers build trees and add them, and the
// tests look at the result from several sides: the error code, the record read back, its elements
// in the tree, the index contents and a structure check. Where the versions differ, newer() picks
// the expectation. kImplicit carries TFLAG_IMPLICIT for changes made without begin and commit
// around them; add_item passes it inside an open transaction too.
constexpr uint16_t kImplicit = 5 | TFLAG_IMPLICIT;

// A fatal failure in make keeps the test body from running, since it happens during SetUp. The
// helpers are public because the build functions of CheckCase call them through a Records pointer.
class Records : public RecordTest, public ::testing::WithParamInterface<uint16_t> {
  public:
    void SetUp() override {
        RecordTest::SetUp();
        make(GetParam());
    }
    bool newer() const { return GetParam() == 200; }

    // *number is both request and answer: 0 asks for the next number and gets it back, another
    // value is the number to use.
    ErrorCode add(uint16_t container, Node* tree, uint32_t* number) {
        return record_add(db_, 0, container, number, tree, kImplicit);
    }
    uint32_t add_item(const Item& it) {
        uint32_t n = 0;
        EXPECT_EQ(0u, add(C_ITEMS, item_tree(it), &n)) << it.name;
        return n;
    }
    // A plain record with one text child of the given length.
    Node* plain(size_t length, char fill = 'x') {
        Node* root = node(T_PLAIN);
        text_child(root, F_LONG, std::string(length, fill));
        return root;
    }
};

TEST_P(Records, NumbersStartAtOneAndTheNextNumberIsKept) {
    uint32_t n = 0;
    ASSERT_EQ(0u, add(C_PLAIN, plain(3), &n));
    EXPECT_EQ(1u, n);
    n = 0;
    ASSERT_EQ(0u, add(C_PLAIN, plain(3), &n));
    EXPECT_EQ(2u, n);
    // A given number above the next one moves the next number past it, here to 11.
    n = 10;
    ASSERT_EQ(0u, add(C_PLAIN, plain(3), &n));
    EXPECT_EQ(10u, n);
    n = 5; // below the next number: used as given, next stays 11
    ASSERT_EQ(0u, add(C_PLAIN, plain(3), &n));
    n = 10;
    EXPECT_EQ(ERR_EXISTS, add(C_PLAIN, plain(3), &n));
    for (uint32_t k : {1u, 2u, 5u, 10u})
        ASSERT_EQ(0u, record_delete(db_, 0, C_PLAIN, k, kImplicit));
    EXPECT_EQ(ERR_NOT_FOUND, record_delete(db_, 0, C_PLAIN, 10, kImplicit));
    // Reopening makes sure the number comes from the file and not from memory.
    reopen();
    n = 0;
    ASSERT_EQ(0u, add(C_PLAIN, plain(3), &n));
    EXPECT_EQ(11u, n) << "the next number outlives an emptied container";
    EXPECT_EQ(0u, tree_problems());
}

TEST_P(Records, WhereTheNextNumberIsKept) {
    // Three adds use the numbers 1 to 3 in both containers, so 4 is the next number wherever it is
    // kept.
    for (int i = 0; i < 3; ++i) {
        uint32_t n = 0;
        ASSERT_EQ(0u, add(32001, plain(2), &n));
        ASSERT_EQ(0u, add(C_PLAIN, plain(2), &n));
    }
    {
        transtest::Frame fr(db_, NEED_READ);
        for (uint16_t c : {uint16_t(32001), uint16_t(C_PLAIN)}) {
            SCOPED_TRACE(c);
            LogicalFile lf{};
            ASSERT_EQ(0u, logical_file_find(&fr.f, c, &lf));
            if (newer()) {
                // In the tree's 0xFFFFFFFF element; the entry keeps its first value.
                uint32_t next = 0;
                ASSERT_EQ(0u, btree_next_record_get(&fr.f, &lf, &next));
                EXPECT_EQ(4u, next);
                EXPECT_EQ(1u, lf.nextRecord);
            } else {
                EXPECT_EQ(4u, lf.nextRecord);
            }
        }
        if (!newer()) { // the default data container's number sits in the log header
            EXPECT_EQ(4u, le_get32(fr.f.db->shared->logHeader + 32));
        }
    }
    reopen();
    uint32_t n = 0;
    ASSERT_EQ(0u, add(32001, plain(2), &n));
    EXPECT_EQ(4u, n);
}

TEST_P(Records, RecordNumbersOutOfRange) {
    uint32_t n = 0xFFFFFFFF;
    EXPECT_EQ(ERR_BAD_RECORD_NUMBER, add(C_PLAIN, plain(1), &n));
    n = 0xFFFFFFFE;
    EXPECT_EQ(ERR_BAD_RECORD_NUMBER, add(C_PLAIN, plain(1), &n));
    // 0 asks an add for a new number, but names no record to a modify.
    EXPECT_EQ(ERR_BAD_RECORD_NUMBER, record_modify(db_, 0, C_PLAIN, 0, plain(1), kImplicit));
    EXPECT_EQ(ERR_BAD_RECORD_NUMBER, record_delete(db_, 0, C_PLAIN, 0xFFFFFFFF, kImplicit));
    n = 0;
    EXPECT_EQ(ERR_NO_RECORD, add(C_PLAIN, nullptr, &n));
    EXPECT_EQ(ERR_NO_RECORD, record_modify(db_, 0, C_PLAIN, 1, nullptr, kImplicit));
    // The highest number may be given; after it the container has no more.
    n = RECORD_NUMBER_MAX;
    ASSERT_EQ(0u, add(C_PLAIN, plain(1), &n));
    n = 0;
    EXPECT_EQ(ERR_NO_MORE_NUMBERS, add(C_PLAIN, plain(1), &n));
}

TEST_P(Records, ElementsFollowTheRecordsLength) {
    // Root (2 bytes) and a child of L bytes with a 3- or 4-byte header, plus
    // the header item in newer files.
    const size_t item = newer() ? 4 : 0; // B0 len 01 seq (sequence below 128)
    uint32_t n = 0;
    // The text is 589 bytes in newer files and 593 in older ones. With 7 bytes of overhead, and
    // the 4-byte item where there is one, that makes 600 bytes, cut into 255, 255 and 90.
    ASSERT_EQ(0u, add(C_PLAIN, plain(600 - 7 - item), &n));
    std::vector<std::pair<uint8_t, size_t>> want = {{BT_FIRST, 255}, {0, 255}, {BT_LAST, 90}};
    EXPECT_EQ(want, elements(C_PLAIN, n));
    Node* back = read(C_PLAIN, n);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(std::string(593 - item, 'x'), text_of(back->next));

    // Fewer elements, then more than ever.
    ASSERT_EQ(0u, record_modify(db_, 0, C_PLAIN, n, plain(10, 'y'), kImplicit));
    // A short text has 6 bytes of overhead, one less than the long one, so the record fits one
    // element that is both first and last: 20 bytes in newer files, 16 in older ones.
    want = {{BT_FIRST | BT_LAST, 2 + 4 + 10 + item}};
    EXPECT_EQ(want, elements(C_PLAIN, n));
    EXPECT_EQ(std::string(10, 'y'), text_of(read(C_PLAIN, n)->next));
    ASSERT_EQ(0u, record_modify(db_, 0, C_PLAIN, n, plain(1200, 'z'), kImplicit));
    // 1200 bytes of text make 1211 or 1207 in all, which is five elements of up to 255; the 300
    // bytes further down make 311 or 307, which is two.
    EXPECT_EQ(5u, elements(C_PLAIN, n).size());
    EXPECT_EQ(std::string(1200, 'z'), text_of(read(C_PLAIN, n)->next));
    ASSERT_EQ(0u, record_modify(db_, 0, C_PLAIN, n, plain(300, 'w'), kImplicit));
    EXPECT_EQ(2u, elements(C_PLAIN, n).size());
    EXPECT_EQ(std::string(300, 'w'), text_of(read(C_PLAIN, n)->next));
    EXPECT_EQ(0u, tree_problems());
}

// Values of many kilobytes (a picture kept inside its reference) take dozens
// of elements, more than one block holds; neighbours stay untouched.
TEST_P(Records, RecordsLargerThanABlock) {
    // Compares the value in place, since the longer texts here outgrow the buffer of text_of.
    auto holds = [&](uint32_t number, size_t length, char c) {
        Node* back = read(C_PLAIN, number);
        if (!back || !back->next || back->next->length != length) return false;
        const auto* v = static_cast<const char*>(node_value_ptr(back->next));
        return std::string(v, length) == std::string(length, c);
    };
    uint32_t before = 0, big = 0, after = 0;
    ASSERT_EQ(0u, add(C_PLAIN, plain(20, 'a'), &before));
    ASSERT_EQ(0u, add(C_PLAIN, plain(9000, 'b'), &big));
    ASSERT_EQ(0u, add(C_PLAIN, plain(20, 'c'), &after));
    // 9011 or 9007 bytes divided by 255 round up to 36.
    EXPECT_EQ(36u, elements(C_PLAIN, big).size());
    EXPECT_TRUE(holds(big, 9000, 'b'));
    // Growing, shrinking and growing again: at least 118, then 16, then 236 elements. The
    // neighbours on both sides show whether a change took or overwrote elements that are not its
    // own.
    for (size_t length : {30000u, 4000u, 60000u}) {
        SCOPED_TRACE(length);
        ASSERT_EQ(0u, record_modify(db_, 0, C_PLAIN, big, plain(length, 'd'), kImplicit));
        EXPECT_TRUE(holds(big, length, 'd'));
        EXPECT_TRUE(holds(before, 20, 'a'));
        EXPECT_TRUE(holds(after, 20, 'c'));
        EXPECT_EQ(0u, tree_problems());
    }
    ASSERT_EQ(0u, record_delete(db_, 0, C_PLAIN, big, kImplicit));
    ErrorCode status = 0;
    EXPECT_EQ(nullptr, read(C_PLAIN, big, &status));
    EXPECT_EQ(ERR_NOT_FOUND, status);
    EXPECT_TRUE(holds(after, 20, 'c'));
    EXPECT_EQ(0u, tree_problems());
}

// Records of many elements added at the end of a container, one after
// another and across the leaf splits they cause: each keeps its number, its
// elements in order and its bytes, the tree holds together after every add,
// and the next number follows. Some numbers are given (above the next one, or
// in a gap below it, which takes the general path).
TEST_P(Records, LargeRecordsAddedAtTheEndKeepOrderAndBytes) {
    struct Case {
        size_t length;
        uint32_t given; // 0: the next number; else added to the last number
    };
    const Case cases[] = {{5000, 0}, {1800, 0}, {9000, 0},  {260, 0},   {7000, 3},
                          {253, 0},  {3000, 0}, {20000, 0}, {5000, 40}, {600, 0},
                          {5100, 0}, {5200, 0}, {5300, 0},  {12000, 0}};
    // Letters depend on the position so that a lost, repeated or exchanged element shows, which a
    // single fill letter would hide. k * 7 alone repeats after 26 letters; k / 251 breaks that,
    // and a shift by one full element of 255 bytes moves a letter 18 or 19 places.
    auto text = [](size_t length, size_t seed) {
        std::string t(length, ' ');
        for (size_t k = 0; k < length; ++k)
            t[k] = char('a' + (k * 7 + k / 251 + seed) % 26);
        return t;
    };
    auto holds = [&](uint32_t number, const std::string& want) {
        Node* back = read(C_PLAIN, number);
        if (!back || !back->next || back->next->length != want.size()) return false;
        return std::string(static_cast<const char*>(node_value_ptr(back->next)), want.size()) == want;
    };
    // The first element alone carries BT_FIRST and the last alone BT_LAST, so three elements read
    // BT_FIRST, 0, BT_LAST and a single one has both. No elements at all counts as a failure.
    auto in_order = [&](uint32_t number) {
        const auto els = elements(C_PLAIN, number);
        for (size_t k = 0; k < els.size(); ++k) {
            const uint8_t flags = uint8_t((k == 0 ? BT_FIRST : 0) | (k + 1 == els.size() ? BT_LAST : 0));
            if (els[k].first != flags) return false;
        }
        return !els.empty();
    };
    // The fixture's small blocks take two elements per edit, blocks of 2048
    // bytes (the gallery's) seven.
    for (const uint16_t blockSize : {uint16_t(1024), uint16_t(2048)}) {
        SCOPED_TRACE(blockSize);
        // SetUp has already made the database with 1024-byte blocks. For the other size it is
        // closed and its file removed first, so that numbering starts again from 1.
        if (blockSize != 1024) {
            ASSERT_EQ(0u, db_close(&db_));
            std::remove(path("t.db").c_str());
            make(GetParam(), blockSize);
        }
        // The counter is not reset here, so the check further down measures its growth from this
        // value.
        const uint64_t splitsBefore = btree_counters().splits;
        std::vector<std::pair<uint32_t, std::string>> added;
        for (size_t c = 0; c < std::size(cases); ++c) {
            SCOPED_TRACE(c);
            // The fifth case follows number 4 and gives 3, so it becomes 7; the ninth follows 10
            // and gives 40, so it becomes 50.
            uint32_t n = cases[c].given && !added.empty() ? added.back().first + cases[c].given : 0;
            const std::string t = text(cases[c].length, c);
            Node* root = node(T_PLAIN);
            text_child(root, F_LONG, t);
            ASSERT_EQ(0u, add(C_PLAIN, root, &n));
            if (!added.empty() && !cases[c].given) {
                EXPECT_EQ(added.back().first + 1, n);
            }
            added.emplace_back(n, t);
            ASSERT_EQ(0u, tree_problems());
            EXPECT_TRUE(in_order(n));
            EXPECT_TRUE(holds(n, t));
        }
        // A gap below the next number takes a large record between two others.
        {
            // added[4] is record 7, so this takes 6, between 4 and 7, while the next number stays
            // where it was.
            uint32_t n = added[4].first - 1;
            const std::string t = text(6000, 99);
            Node* root = node(T_PLAIN);
            text_child(root, F_LONG, t);
            ASSERT_EQ(0u, add(C_PLAIN, root, &n));
            added.emplace_back(n, t);
            ASSERT_EQ(0u, tree_problems());
        }
        EXPECT_LT(splitsBefore + 20, btree_counters().splits);
        reopen();
        for (const auto& [n, t] : added) {
            SCOPED_TRACE(n);
            EXPECT_TRUE(in_order(n));
            EXPECT_TRUE(holds(n, t));
        }
        uint32_t n = 0;
        ASSERT_EQ(0u, add(C_PLAIN, plain(3), &n));
        // The last entry of added is the gap record 6, so the highest number, 55, is the one
        // before it and this add gets 56.
        EXPECT_EQ(added[added.size() - 2].first + 1, n);
        EXPECT_EQ(0u, tree_problems());
    }
}

TEST_P(Records, EveryValueTypeReadsBack) {
    Node* root = node(T_PLAIN);
    text_child(root, F_LONG, "a text");
    ASSERT_EQ(0u, node_set_u32(&pool_, child(root, F_NUM), 123456789));
    const uint8_t bin[] = {0, 1, 2, 0xFF, 0x80};
    ASSERT_EQ(0u, node_set_binary(&pool_, child(root, F_BIN), bin, sizeof bin));
    ASSERT_EQ(0u, node_set_context(&pool_, child(root, F_REF), 77));
    const double real = 2.5;
    // The 8 bytes of the real are copied straight into the allocated value; memcpy asks for no
    // alignment of the target.
    std::memcpy(node_alloc_value(&pool_, child(root, F_REAL), NODE_REAL, 8), &real, 8);
    DbDate date{2000, 2, 29};
    ASSERT_EQ(0u, node_set_date(&pool_, child(root, F_DATE), &date));
    DbTime time{23, 59, 58, 99};
    ASSERT_EQ(0u, node_set_time(&pool_, child(root, F_TIME), &time));
    DbTmstamp stamp{1999, 12, 31, 1, 2, 3, 4};
    ASSERT_EQ(0u, node_set_tmstamp(&pool_, child(root, F_STAMP), &stamp));
    const uint8_t ref[] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    ASSERT_EQ(0u, node_set_blob_ref(&pool_, child(root, F_BLOB), ref, sizeof ref));
    Node* empty = child(root, F_WORDS); // a field without a value
    (void)empty;
    // The dictionary's tags end at 400, but this one is still expected to be stored.
    text_child(root, 32769, "high tag");
    // A keyword-range field of number type keeps its type in newer files only.
    ASSERT_EQ(0u, node_set_u32(&pool_, child(root, 32110), 42));
    Node* deep = text_child(root, F_LONG, "parent");
    text_child(text_child(deep, F_LONG, "child"), F_LONG, "grandchild");
    text_child(root, F_LONG, "last");

    uint32_t n = 0;
    ASSERT_EQ(0u, add(C_PLAIN, root, &n));
    Node* back = read(C_PLAIN, n);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(n, node_record_number(back));
    const Node* a = root;
    const Node* b = back;
    // Both trees are walked as flat lists. Comparing the levels covers the nesting, and both
    // pointers being null at the end shows that neither list is longer.
    for (; a && b; a = a->next, b = b->next) {
        SCOPED_TRACE(a->tag);
        EXPECT_EQ(a->tag, b->tag);
        EXPECT_EQ(a->level, b->level);
        // Fatal, because the memcmp below uses the length of a for both values.
        ASSERT_EQ(a->length, b->length);
        if (a->tag == 32110 && !newer()) {
            EXPECT_EQ(NODE_TEXT, node_type(b)); // no type travels in old files
        } else if (a->length) {
            EXPECT_EQ(node_type(a), node_type(b));
        }
        if (a->length) {
            EXPECT_EQ(0, std::memcmp(node_value_ptr(a), node_value_ptr(b), a->length));
        }
    }
    EXPECT_EQ(nullptr, a);
    EXPECT_EQ(nullptr, b);
    if (newer()) {
        uint32_t v = 0;
        EXPECT_EQ(0u, node_get_u32(node_find(1, back, 32110, 1), &v));
        EXPECT_EQ(42u, v);
    }
}

// One tree that breaks one rule. It is built late, by a function given the running test, because
// its nodes come from that test's pool.
struct CheckCase {
    const char* what;
    ErrorCode status;
    uint16_t tag; // the failing tag reported
    std::function<Node*(Records*)> build;
};

TEST_P(Records, ValidationAgainstTheDictionary) {
    const CheckCase cases[] = {
        {"undefined tag", ERR_BAD_FIELD, 399,
         [](Records* t) {
             Node* r = t->item_tree({"a"});
             t->text_child(r, 399, "?");
             return r;
         }},
        {"wrong type", ERR_BAD_FIELD_TYPE, F_SIZE,
         [](Records* t) {
             Node* r = t->item_tree({"a"});
             t->text_child(r, F_SIZE, "12");
             return r;
         }},
        {"missing name", ERR_TOO_FEW, F_NAME,
         [](Records* t) {
             Node* r = t->node(T_ITEM);
             t->text_child(r, F_WORDS, "w");
             return r;
         }},
        {"two sizes", ERR_TOO_MANY, F_SIZE,
         [](Records* t) {
             Node* r = t->item_tree({"a", 1});
             EXPECT_EQ(0u, node_set_u32(&t->pool_, t->child(r, F_SIZE), 2));
             return r;
         }},
        {"four words", ERR_TOO_MANY, F_WORDS,
         [](Records* t) {
             return t->item_tree({"a", -1, {"w", "x", "y", "z"}});
         }},
        {"name without value", ERR_VALUE_REQUIRED, F_NAME,
         [](Records* t) {
             Node* r = t->node(T_ITEM);
             // This child satisfies the count of one; its missing value is what TPL_VALUE_REQUIRED
             // refuses.
             t->child(r, F_NAME);
             return r;
         }},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t n = 0;
        EXPECT_EQ(c.status, add(C_ITEMS, c.build(this), &n));
        uint16_t tag = 0;
        // Tells about the latest failure, so it is read before another record call is made.
        record_failure_info(&tag, nullptr);
        EXPECT_EQ(c.tag, tag);
    }
    // Unlisted children are free, and the checks passed leave a record.
    Node* r = item_tree({"ok", 3, {"w"}});
    text_child(r, F_LONG, "unlisted");
    uint32_t n = 0;
    EXPECT_EQ(0u, add(C_ITEMS, r, &n));
    EXPECT_EQ(1u, n) << "no failed add stored anything";
}

TEST_P(Records, ADuplicateUniqueKeyChangesNothing) {
    const uint32_t first = add_item({"Alpha", 1, {"one two"}, true});
    auto before = index_contents();
    begin();
    uint32_t n = 0;
    EXPECT_EQ(ERR_NOT_UNIQUE,
              record_add(db_, 0, C_ITEMS, &n, item_tree({"Alpha", 2, {"three"}}), 0));
    uint16_t tag = 0;
    record_failure_info(&tag, nullptr);
    // For a unique clash the number reported is that of the index, not of a field.
    EXPECT_EQ(IX_NAME, tag);
    // The transaction goes on: the index and the container are untouched.
    EXPECT_EQ(before, index_contents());
    ErrorCode e = 0;
    // The refused add used up no number: nothing is found at the next one, and the following add
    // gets it.
    read(C_ITEMS, first + 1, &e);
    EXPECT_EQ(ERR_NOT_FOUND, e);
    const uint32_t second = add_item({"Beta", 2});
    commit();
    EXPECT_EQ(first + 1, second);
    // Changing a record to another's unique key fails the same way.
    Node* clash = item_tree({"Alpha", 2});
    // With the matching version set, the duplicate name is the reason left for a refusal.
    ASSERT_EQ(0u, node_set_context(&pool_, clash, 1));
    EXPECT_EQ(ERR_NOT_UNIQUE, record_modify(db_, 0, C_ITEMS, second, clash, kImplicit));
    Node* back = read(C_ITEMS, second);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ("Beta", item_of(back).name);
    std::map<uint32_t, Item> model = {{first, {"Alpha", 1, {"one two"}, true}},
                                      {second, {"Beta", 2}}};
    EXPECT_EQ(expected_keys(model), index_contents());
}

TEST_P(Records, ModifyingWithoutAnIndexChangeCancelsTheKeyEntries) {
    const uint32_t n = add_item({"Same", 5, {"red green"}});
    // Delete entries for the old record and add entries for a new one with the
    // same indexed values cancel out, whatever else changed.
    Node* old = read(C_ITEMS, n);
    ASSERT_NE(nullptr, old);
    Node* changed = item_tree({"Same", 5, {"green red"}});
    begin();
    {
        transtest::Frame fr(db_, NEED_UPDATE);
        RecordKeys keys;
        record_keys_init(&keys);
        // Both calls append to one list. The delete entries stay in it, so the count doubles;
        // cancelling is left to keys_flush.
        ASSERT_EQ(0u, record_check_and_keys(&fr.f, &keys, C_ITEMS, n, old, CHECK_DELETE));
        const uint32_t deletes = keys.list.count;
        ASSERT_EQ(0u, record_check_and_keys(&fr.f, &keys, C_ITEMS, n, changed, CHECK_ADD));
        EXPECT_GT(deletes, 0u);
        EXPECT_EQ(2 * deletes, keys.list.count);
        // Nothing is left to apply: the statistics of the counting index stay.
        ASSERT_EQ(0u, keys_flush(&fr.f, &keys));
        EXPECT_EQ(0u, keys.list.count);
        record_keys_free(&keys);
    }
    commit();
    auto stats = [this]() {
        Node* s = read(STATS_CONTAINER, IX_SIZE);
        // First the number of different keys, then the number of entries under them.
        return s ? std::make_pair(number_of(node_find(1, s, STATS_KEYS_TAG, 1)),
                                  number_of(node_find(1, s, STATS_REFS_TAG, 1)))
                 : std::make_pair(0u, 0u);
    };
    if (!newer()) return; // version 113 files have no container 32002
    EXPECT_EQ(std::make_pair(1u, 1u), stats());
    Node* version = read(C_ITEMS, n);
    Node* tree = item_tree({"Same", 5, {"blue"}});
    uint32_t v = 0;
    ASSERT_EQ(0u, node_get_context(version, &v));
    ASSERT_EQ(0u, node_set_context(&pool_, tree, v));
    // The Words keys change here, but the old and new Size entries cancel, so the counts must not
    // move.
    ASSERT_EQ(0u, record_modify(db_, 0, C_ITEMS, n, tree, kImplicit));
    EXPECT_EQ(std::make_pair(1u, 1u), stats());
}

// Written by the hook, which captures nothing and so cannot reach the test's own variables.
std::vector<std::pair<uint16_t, bool>> g_blobCalls;

TEST_P(Records, BlobFieldsGoThroughTheBlobHook) {
    record_blob_hook_set([](CallFrame*, Node* field, bool deleting) -> ErrorCode {
        g_blobCalls.emplace_back(field->tag, deleting);
        return field->length == 1 ? ERR_BLOB_CORRUPT : 0; // a refusal stops the change
    });
    // The list outlives a test and the test runs once for each version, so the calls of an earlier
    // run are removed.
    g_blobCalls.clear();
    auto with_blob = [this](uint16_t length) {
        Node* root = plain(3);
        const uint8_t ref[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(0u, node_set_blob_ref(&pool_, child(root, F_BLOB), ref, length));
        return root;
    };
    uint32_t n = 0;
    EXPECT_EQ(0u, add(C_PLAIN, with_blob(8), &n));
    // A modify calls the hook twice: for the old reference with deleting set, then for the new one
    // without it.
    EXPECT_EQ(0u, record_modify(db_, 0, C_PLAIN, n, with_blob(6), kImplicit));
    EXPECT_EQ(0u, record_delete(db_, 0, C_PLAIN, n, kImplicit));
    uint32_t m = 0;
    // A refusal by the hook comes back as the result of the add, and no record is found
    // afterwards.
    EXPECT_EQ(ERR_BLOB_CORRUPT, add(C_PLAIN, with_blob(1), &m));
    // Taken out again here, or later changes to blob fields would still reach this hook.
    record_blob_hook_set(nullptr);
    const std::vector<std::pair<uint16_t, bool>> want = {
        {F_BLOB, false}, {F_BLOB, true}, {F_BLOB, false}, {F_BLOB, true}, {F_BLOB, false}};
    EXPECT_EQ(want, g_blobCalls);
    ErrorCode e = 0;
    read(C_PLAIN, n + 1, &e);
    EXPECT_EQ(ERR_NOT_FOUND, e);
}

TEST_P(Records, FillingOneIndexCollectsOnlyItsEntries) {
    begin();
    {
        transtest::Frame fr(db_, NEED_UPDATE);
        RecordKeys keys;
        record_keys_init(&keys);
        // Limits the collection to one index, so the values of Name, Size and Flag give no
        // entries. Record 9 is not stored; the keys come from the tree alone, two from the first
        // Words value and one from the second.
        keys.onlyIndex = IX_WORDS;
        ASSERT_EQ(0u, record_check_and_keys(&fr.f, &keys, C_ITEMS, 9,
                                            item_tree({"n", 1, {"two words", "three"}, true}),
                                            CHECK_ADD));
        ASSERT_EQ(3u, keys.list.count);
        for (uint32_t i = 0; i < keys.list.count; ++i)
            EXPECT_EQ(IX_WORDS, keys.list.entries[i]->index);
        record_keys_free(&keys);
    }
    abort();
}

TEST_P(Records, CountingIndexesKeepTheirStatistics) {
    if (!newer()) return; // version 113 files have no container 32002
    auto stats = [this]() {
        ErrorCode e = 0;
        Node* s = read(STATS_CONTAINER, IX_SIZE, &e);
        // A missing record gives a pair that no count reaches here, so it differs from the stored
        // zeros expected after the last delete.
        if (!s) return std::make_pair(~0u, ~0u);
        EXPECT_EQ(STATS_ROOT_TAG, s->tag);
        return std::make_pair(number_of(node_find(1, s, STATS_KEYS_TAG, 1)),
                              number_of(node_find(1, s, STATS_REFS_TAG, 1)));
    };
    const uint32_t a = add_item({"a", 7});
    EXPECT_EQ(std::make_pair(1u, 1u), stats());
    const uint32_t b = add_item({"b", 7});
    EXPECT_EQ(std::make_pair(1u, 2u), stats());
    const uint32_t c = add_item({"c", 8});
    EXPECT_EQ(std::make_pair(2u, 3u), stats());
    add_item({"d"}); // no Size: no entry
    EXPECT_EQ(std::make_pair(2u, 3u), stats());
    // Record b still holds the key 7, so the entries drop to 2 and the keys stay at 2. Deleting b
    // and c then brings both to 0.
    ASSERT_EQ(0u, record_delete(db_, 0, C_ITEMS, a, kImplicit));
    EXPECT_EQ(std::make_pair(2u, 2u), stats());
    ASSERT_EQ(0u, record_delete(db_, 0, C_ITEMS, b, kImplicit));
    ASSERT_EQ(0u, record_delete(db_, 0, C_ITEMS, c, kImplicit));
    EXPECT_EQ(std::make_pair(0u, 0u), stats());
    EXPECT_EQ(0u, tree_problems());
}

TEST_P(Records, VersionedRecordsRefuseStaleChanges) {
    Item it{"v", -1};
    const uint32_t n = add_item(it);
    Node* stored = read(C_ITEMS, n);
    ASSERT_NE(nullptr, stored);
    uint32_t version = 0;
    ASSERT_EQ(0u, node_get_context(stored, &version));
    EXPECT_EQ(1u, version);

    // The clone carries version 1 in its root's value; stored itself stays as it is for the stale
    // attempt below.
    Node* fresh = clone(stored);
    ASSERT_EQ(0u, node_set_u32(&pool_, child(fresh, F_SIZE), 4));
    ASSERT_EQ(0u, record_modify(db_, 0, C_ITEMS, n, fresh, kImplicit));
    ASSERT_EQ(0u, node_get_context(fresh, &version));
    EXPECT_EQ(2u, version) << "the caller's tree carries the new version";

    Node* stale = clone(stored); // still version 1
    text_child(stale, F_WORDS, "late");
    EXPECT_EQ(ERR_STALE_VERSION, record_modify(db_, 0, C_ITEMS, n, stale, kImplicit));
    ASSERT_EQ(0u, node_get_context(stale, &version));
    EXPECT_EQ(1u, version) << "a refused change leaves the caller's tree alone";
    Node* now = read(C_ITEMS, n);
    EXPECT_EQ(4, item_of(now).size);
    EXPECT_TRUE(item_of(now).words.empty());

    Node* other = node(T_PLAIN);
    // The version is the current one, so the different root tag is what gets refused.
    ASSERT_EQ(0u, node_set_context(&pool_, other, 2));
    EXPECT_EQ(ERR_ROOT_CHANGED, record_modify(db_, 0, C_ITEMS, n, other, kImplicit));
}

TEST_P(Records, OnlyDefinedContainersTakeRecords) {
    uint32_t n = 0;
    // The first two are in the dictionary's container list and still refuse records, 999 is not in
    // it, and IX_NAME is a logical file, but of an index.
    for (uint16_t c : {uint16_t(32004), uint16_t(32005), uint16_t(999), uint16_t(IX_NAME)}) {
        SCOPED_TRACE(c);
        n = 0;
        EXPECT_EQ(ERR_NOT_CONTAINER, add(c, plain(1), &n));
        EXPECT_EQ(ERR_NOT_CONTAINER, record_delete(db_, 0, c, 1, kImplicit));
    }
    uint32_t list[] = {1, 0};
    RecordBuffer b;
    record_buffer_init(&b, 0);
    EXPECT_EQ(ERR_NOT_CONTAINER, record_read(db_, 0, 999, list, &b));
    record_buffer_free(&b);
}

TEST_P(Records, ReadsListsAndCallbacks) {
    for (int i = 0; i < 5; ++i) {
        uint32_t n = 0;
        ASSERT_EQ(0u, add(C_PLAIN, plain(size_t(10 + i), char('a' + i)), &n));
    }
    RecordBuffer b;
    record_buffer_init(&b, 0);
    // The 0 ends the list. Records come back in the order asked for, not in key order, with their
    // roots as siblings.
    const uint32_t list[] = {3, 1, 5, 0};
    ASSERT_EQ(0u, record_read(db_, 0, C_PLAIN, list, &b));
    EXPECT_EQ(3u, b.count);
    std::vector<uint32_t> got;
    for (Node* r = b.tree; r; r = node_next_sibling(r))
        got.push_back(node_record_number(r));
    EXPECT_EQ((std::vector<uint32_t>{3, 1, 5}), got);
    EXPECT_EQ(std::string(12, 'c'), text_of(b.tree->next));

    record_buffer_reset(&b, 1 | 4);
    const uint32_t missing[] = {2, 9, 4, 0};
    EXPECT_EQ(ERR_NOT_FOUND, record_read(db_, 0, C_PLAIN, missing, &b));
    // Reading stops at 9: record 2 is kept and 4 is not reached.
    EXPECT_EQ(1u, b.count);

    record_buffer_reset(&b, 1 | 4);
    got.clear();
    b.user = &got;
    b.callback = [](Node* r, void* user) -> int32_t {
        auto* seen = static_cast<std::vector<uint32_t>*>(user);
        seen->push_back(node_record_number(r));
        // A nonzero return stops the read, here after the second record. That record has been
        // handed over, but with a callback set the buffer gathers no tree.
        return seen->size() == 2;
    };
    const uint32_t all[] = {1, 2, 3, 4, 5, 0};
    EXPECT_EQ(ERR_READ_STOPPED, record_read(db_, 0, C_PLAIN, all, &b));
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), got);
    EXPECT_EQ(nullptr, b.tree);
    record_buffer_free(&b);
}

TEST_P(Records, AStreamThatDoesNotDecodeIsADataError) {
    uint32_t n = 0;
    ASSERT_EQ(0u, add(C_PLAIN, plain(5), &n));
    begin();
    {
        transtest::Frame fr(db_, NEED_UPDATE);
        LogicalFile lf{};
        ASSERT_EQ(0u, logical_file_find(&fr.f, C_PLAIN, &lf));
        // The key of record 1, the number the first add to a new container gets.
        const uint8_t key[4] = {0, 0, 0, 1};
        BTreeStack s{};
        // The search puts the stack on the record's one element, which btree_replace then
        // exchanges directly, past the encoding that record_add does.
        ASSERT_EQ(0u, btree_search(&fr.f, &lf, &s, key, 4, 0));
        const uint8_t bad[] = {0xA0, 1};
        auto el = btree_leaf_element(BT_FIRST | BT_LAST, key, 4, bad, 2);
        ASSERT_EQ(0u, btree_replace(&fr.f, &lf, &s, el.data(), uint16_t(el.size())));
    }
    commit();
    ErrorCode e = 0;
    EXPECT_EQ(nullptr, read(C_PLAIN, n, &e));
    EXPECT_EQ(ERR_DATA_ERROR, e);
}

// A logical file reads as its transaction left it: a root grown by this
// update is seen at once, and one grown by an update that was given up is
// gone afterwards, for a reader (which sees the number the update took) and
// for the next update.
TEST_P(Records, ALogicalFileReadsAsItsTransactionLeftIt) {
    auto find = [&](LogicalFile* lf, uint8_t need = NEED_UPDATE) {
        transtest::Frame fr(db_, need);
        ASSERT_EQ(0u, logical_file_find(&fr.f, C_PLAIN, lf));
    };
    uint32_t n = 0;
    ASSERT_EQ(0u, add(C_PLAIN, plain(5), &n));
    begin();
    LogicalFile before{}, now{};
    find(&before);
    // The limit ends the loop if the tree never grows; the ASSERT_GT after it then fails.
    for (int k = 0; k < 400 && now.height <= before.height; ++k) {
        n = 0;
        ASSERT_EQ(0u, record_add(db_, 0, C_PLAIN, &n, plain(300), 0));
        find(&now);
    }
    ASSERT_GT(now.height, before.height);
    EXPECT_NE(before.root, now.root);
    abort();
    // The reader looks outside a transaction; the update pass opens one, which the commit after
    // the loop closes.
    for (uint8_t need : {NEED_READ, NEED_UPDATE}) {
        if (need == NEED_UPDATE) begin();
        find(&now, need);
        EXPECT_EQ(before.height, now.height) << int(need);
        EXPECT_EQ(before.root, now.root) << int(need);
    }
    commit();
}

INSTANTIATE_TEST_SUITE_P(Versions, Records, ::testing::Values(uint16_t(200), uint16_t(113)),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

} // namespace
} // namespace recordtest
