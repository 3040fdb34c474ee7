// Helpers of the record tests: a database with a hand-built dictionary (the
// compiler does not make one for these tests), record trees, and the index
// trees read back by a scan.
//
// The dictionary: container 1000 holds "items" (root tag 10, a record
// template: one Name, at most one Size, at most three Words), container 1001
// holds plain records of root tag 5 with one field of every value type.
// Indexes over container 1000: 500 unique Name, 501 Size (counting in
// version 200 files), 502
// each word of Words, 503 presence of Flag, 504 compound Name + Size.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dict/build.h"
#include "dict/compiled.h"
#include "engine/engine.h"
#include "index/btree_fixture.h"
#include "record/record.h"

namespace recordtest {

// Builds a test database around a dictionary made in memory and gives the record tests two views
// of the same data: Item values and the engine's node trees. An Item goes through item_tree into a
// record call, comes back through read, which clones the stored tree, and item_of turns it into an
// Item again for comparison. The indexes are checked beside this: index_contents scans what is
// stored, expected_keys works out what a set of Items should give. Call make before touching
// records; nodes live in pool_ until it is reset or freed.
enum : uint16_t {
    C_ITEMS = 1000,
    C_PLAIN = 1001,
    T_PLAIN = 5,
    T_ITEM = 10,
    F_NAME = 11,
    F_SIZE = 12,
    F_WORDS = 13,
    F_FLAG = 14,
    F_DATE = 15,
    F_TIME = 16,
    F_STAMP = 17,
    F_BIN = 18,
    F_REAL = 19,
    F_REF = 20,
    F_BLOB = 21,
    F_NUM = 22,
    F_LONG = 300,
    IX_NAME = 500,
    IX_SIZE = 501,
    IX_WORDS = 502,
    IX_FLAG = 503,
    IX_COMPOUND = 504,
};

// counting: the Size index keeps statistics (newer files only have 32002).
inline CompiledDict* make_dictionary(bool counting) {
    // The caller owns the result: make hands it on to dict_install, expected_keys keeps it in a
    // unique_ptr.
    auto* d = new CompiledDict;
    d->sequence = 1;
    d->lowTag = 1;
    d->highTag = 400;
    // Entries are stored at tag - 1, so tag 300 sits in fields[299]. Tags without a set call keep
    // an empty entry, which is what the undefined tag 399 of the validation test runs into.
    d->fields.assign(400, FieldEntry{});
    auto set = [d](uint16_t tag, uint8_t type, uint8_t marks = 0) {
        d->fields[tag - 1].byte = uint8_t(type | marks);
    };
    set(T_PLAIN, NODE_CONTEXT);
    set(T_ITEM, NODE_CONTEXT, FIELD_TEMPLATE);
    set(F_NAME, NODE_TEXT, FIELD_INDEXED);
    set(F_SIZE, NODE_NUMBER, FIELD_INDEXED);
    set(F_WORDS, NODE_TEXT, FIELD_INDEXED);
    set(F_FLAG, NODE_TEXT, FIELD_INDEXED);
    set(F_DATE, NODE_DATE);
    set(F_TIME, NODE_TIME);
    set(F_STAMP, NODE_TMSTAMP);
    set(F_BIN, NODE_BINARY);
    set(F_REAL, NODE_REAL);
    set(F_REF, NODE_CONTEXT);
    set(F_BLOB, NODE_BLOB);
    set(F_NUM, NODE_NUMBER);
    set(F_LONG, NODE_TEXT);
    d->containers = {32000, 32001, 32002, 32003, 32004, 32005, C_ITEMS, C_PLAIN};
    d->templates.push_back(RecordTemplate{T_ITEM, 0, 4, {0, 0}});
    // The last two numbers of an entry are the most and the fewest occurrences: 3, 0 lets Words
    // appear up to three times or not at all, 1, 1 makes Name obligatory.
    d->templateEntries = {
        TemplateEntry{F_NAME, uint16_t(unsigned(NODE_TEXT) | unsigned(TPL_VALUE_REQUIRED)), 1, 1},
        TemplateEntry{F_SIZE, NODE_NUMBER, 1, 0},
        TemplateEntry{F_WORDS, NODE_TEXT, 3, 0},
        TemplateEntry{F_FLAG, NODE_TEXT, 1, 0},
    };
    // Fills several tables in step. indexFieldFirst is taken before the fields are pushed, so it
    // gives the position of the index's first one: the four single-field indexes start at 0 to 3,
    // the compound index at 4, with its components 0 and 1 in slots 4 and 5.
    auto index = [d](uint16_t number, uint8_t flags,
                     std::vector<std::pair<uint16_t, uint32_t>> fields) {
        d->indexes.push_back(IndexDef{number, C_ITEMS, 0, flags, uint16_t(fields.size()), nullptr});
        d->indexExtra.push_back(IndexExtra{uint16_t(flags & INDEX_UNIQUE), 0, 0});
        d->indexFieldFirst.push_back(uint16_t(d->indexFields.size()));
        uint8_t component = 0;
        for (auto& f : fields) {
            d->indexFields.push_back(IndexFieldDef{nullptr, 0, component++, f.second});
            d->paths.push_back({f.first});
        }
    };
    index(IX_NAME, INDEX_UNIQUE, {{F_NAME, NODE_TEXT}});
    index(IX_SIZE, counting ? INDEX_COUNT : 0, {{F_SIZE, NODE_NUMBER}});
    index(IX_WORDS, 0, {{F_WORDS, NODE_TEXT | IXF_EACH}});
    index(IX_FLAG, 0, {{F_FLAG, IXF_CONTEXT}});
    index(IX_COMPOUND, 0,
          {{F_NAME, NODE_TEXT | IXF_COMPOUND}, {F_SIZE, NODE_NUMBER | IXF_COMPOUND}});
    // Comes after the last push_back, since a vector that grows may move its elements and the
    // definitions above still hold null pointers.
    dict_finish(d);
    return d;
}

constexpr uint16_t kIndexes[] = {IX_NAME, IX_SIZE, IX_WORDS, IX_FLAG, IX_COMPOUND};

// One item's values; an empty optional value is left out of the record.
struct Item {
    Item() = default;
    Item(std::string n, int s = -1, std::vector<std::string> w = {}, bool f = false,
         std::string t = {})
        : name(std::move(n)), size(s), words(std::move(w)), flag(f), note(std::move(t)) {}
    std::string name;
    int size = -1; // -1: no Size field
    std::vector<std::string> words;
    bool flag = false;
    std::string note; // an unlisted, unindexed child (long records)
    // Words are compared in order, so a record has to come back with its repeated fields in the
    // order they were added.
    bool operator==(const Item&) const = default;
};

class RecordTest : public btreetest::BTreeTest {
  public:
    void SetUp() override {
        btreetest::BTreeTest::SetUp();
        pool_init(&pool_, 1024);
    }
    void TearDown() override {
        pool_free(&pool_);
        btreetest::BTreeTest::TearDown();
    }

    // A database of the version with the dictionary and its logical files.
    void make(uint16_t version = 200, uint16_t blockSize = 1024) {
        open(blockSize, version);
        begin();
        {
            // The inner block ends the frame before commit. A failed ASSERT in here leaves make,
            // not the test body that called it.
            transtest::Frame fr(db_, NEED_UPDATE);
            ASSERT_EQ(0u, fr.status);
            ASSERT_EQ(0u, dict_install(&fr.f, make_dictionary(version == 200)));
            LogicalFile lf{};
            for (uint16_t c : {C_ITEMS, C_PLAIN})
                ASSERT_EQ(0u, logical_file_create(&fr.f, c, LF_CONTAINER, &lf));
            for (uint16_t ix : kIndexes)
                ASSERT_EQ(0u, logical_file_create(&fr.f, ix, LF_INDEX, &lf));
        }
        commit();
    }

    Node* node(uint16_t tag) {
        ErrorCode e = 0;
        Node* n = node_create(&pool_, tag, 0, &e);
        EXPECT_NE(nullptr, n);
        return n;
    }
    Node* child(Node* parent, uint16_t tag) {
        Node* n = node(tag);
        // 32767 is beyond the number of children used here, so the new child goes last and
        // repeated fields keep their order.
        EXPECT_NE(nullptr, node_add_child(parent, n, 32767));
        return n;
    }
    Node* text_child(Node* parent, uint16_t tag, const std::string& text) {
        Node* n = child(parent, tag);
        EXPECT_EQ(0u, node_set_text(&pool_, n, text.c_str()));
        return n;
    }
    Node* item_tree(const Item& it) {
        Node* root = node(T_ITEM);
        text_child(root, F_NAME, it.name);
        // A size of 0 is a real value and gets a field; a negative one leaves the field out.
        if (it.size >= 0) {
            EXPECT_EQ(0u, node_set_u32(&pool_, child(root, F_SIZE), uint32_t(it.size)));
        }
        for (const std::string& w : it.words)
            text_child(root, F_WORDS, w);
        if (it.flag) text_child(root, F_FLAG, "yes");
        if (!it.note.empty()) text_child(root, F_LONG, it.note);
        return root;
    }

    static std::string text_of(const Node* n) {
        char buf[4096];
        uint16_t size = sizeof buf;
        if (node_get_text(n, buf, &size)) return "<no text>";
        return buf;
    }
    static uint32_t number_of(const Node* n) {
        uint32_t v = 0;
        EXPECT_EQ(0u, node_get_u32(n, &v));
        return v;
    }

    // Reads one record in its own read call; null when it fails.
    Node* read(uint16_t container, uint32_t number, ErrorCode* status = nullptr) {
        RecordBuffer b;
        record_buffer_init(&b, 0);
        uint32_t list[2] = {number, 0};
        ErrorCode e = record_read(db_, 0, container, list, &b);
        if (status) *status = e;
        Node* copy = nullptr;
        // The tree is the buffer's, so it is copied before record_buffer_free releases it.
        if (!e) copy = clone(b.tree);
        record_buffer_free(&b);
        return copy;
    }
    // A copy of one record in the fixture's pool.
    Node* clone(const Node* src) {
        Node* first = nullptr;
        Node* last = nullptr;
        // Nodes form one list in tree order with the depth in level, so the copy needs no
        // recursion. Another node at level 0 is the root of the next record and ends the loop.
        for (const Node* n = src; n; n = n->next) {
            if (n != src && n->level == 0) break;
            ErrorCode e = 0;
            Node* c = node_create(&pool_, n->tag, n == src ? node_record_number(n) : 0, &e);
            // A value brings its type with it through node_alloc_value. A node without a value
            // gets the type by hand, and the record number mark already in the byte is kept.
            if (n->length)
                std::memcpy(node_alloc_value(&pool_, c, node_type(n), n->length), node_value_ptr(n),
                            n->length);
            else
                c->type = uint8_t((c->type & NODE_HAS_RECORD_NUMBER) | node_type(n));
            c->level = n->level;
            if (last) {
                last->next = c;
                c->prev = last;
            } else {
                first = c;
            }
            last = c;
        }
        return first;
    }

    Item item_of(const Node* root) {
        Item it;
        for (Node* n = node_first_child(const_cast<Node*>(root)); n; n = node_next_sibling(n)) {
            if (n->tag == F_NAME) it.name = text_of(n);
            if (n->tag == F_SIZE) it.size = int(number_of(n));
            if (n->tag == F_WORDS) it.words.push_back(text_of(n));
            if (n->tag == F_FLAG) it.flag = true;
            if (n->tag == F_LONG) it.note = text_of(n);
        }
        return it;
    }

    // The data of every element of a record in the container, with flags.
    std::vector<std::pair<uint8_t, size_t>> elements(uint16_t container, uint32_t number) {
        std::vector<std::pair<uint8_t, size_t>> out;
        transtest::Frame fr(db_, NEED_READ);
        LogicalFile lf{};
        EXPECT_EQ(0u, logical_file_find(&fr.f, container, &lf));
        // Record keys are the number with its high byte first, so 258 becomes 0, 0, 1, 2 and the
        // keys sort in number order.
        uint8_t key[4] = {uint8_t(number >> 24), uint8_t(number >> 16), uint8_t(number >> 8),
                          uint8_t(number)};
        BTreeStack s{};
        EXPECT_EQ(0u, btree_search(&fr.f, &lf, &s, key, 4, 0));
        // A record's elements share its key and follow one another. A different key or the end of
        // the tree stops the walk, so an absent number gives an empty result.
        while (s.leaf().result != BTREE_END) {
            BTreeElem el;
            if (btree_current(&fr.f, &lf, &s, &el) || el.key != std::vector<uint8_t>(key, key + 4))
                break;
            out.emplace_back(el.flags, el.data.size());
            if (btree_next(&fr.f, &lf, &s)) break;
        }
        return out;
    }

    // Every index's keys and record numbers.
    std::map<uint16_t, btreetest::Model> index_contents() {
        std::map<uint16_t, btreetest::Model> out;
        transtest::Frame fr(db_, NEED_READ);
        EXPECT_EQ(0u, fr.status);
        for (uint16_t ix : kIndexes) {
            LogicalFile lf{};
            EXPECT_EQ(0u, logical_file_find(&fr.f, ix, &lf));
            EXPECT_EQ(0u, scan(&fr.f, &lf, &out[ix]));
            // Keys left without record numbers are dropped, since expected_keys has no such keys.
            // erase returns the next position, which keeps the iterator valid.
            for (auto it = out[ix].begin(); it != out[ix].end();)
                it = it->second.empty() ? out[ix].erase(it) : std::next(it);
        }
        return out;
    }

    // The keys the engine's key builder gives for a set of items.
    std::map<uint16_t, btreetest::Model> expected_keys(const std::map<uint32_t, Item>& items) {
        std::map<uint16_t, btreetest::Model> out;
        // An index without keys still needs its empty entry, or the map would differ from the one
        // of index_contents.
        for (uint16_t ix : kIndexes)
            out[ix];
        std::unique_ptr<CompiledDict> d(make_dictionary(false));
        for (const auto& [number, it] : items) {
            KeyEntryList list;
            key_list_init(&list);
            KeyChange ch{d->indexes.data(), uint16_t(d->indexes.size()), 0, C_ITEMS, number, 0};
            EXPECT_EQ(0u, key_collect_record(&list, &ch, item_tree(it), false));
            for (uint32_t i = 0; i < list.count; ++i) {
                const KeyEntry* e = list.entries[i];
                // Equal keys of several records meet in one set: items 1 and 2 of size 7 give one
                // Size key with the numbers 1 and 2.
                out[e->index][btreetest::Key(e->key, e->key + e->key_length)].insert(number);
            }
            key_list_free(&list);
        }
        return out;
    }

    // Returns the number of problems. Their texts are gathered through the void pointer, as the
    // callback captures nothing, and a failing EXPECT prints them.
    uint32_t tree_problems() {
        transtest::Frame fr(db_, NEED_READ);
        std::string text;
        uint32_t n = btree_check_all(
            &fr.f,
            [](const char* p, void* c) { *static_cast<std::string*>(c) += std::string(p) + "\n"; },
            &text);
        EXPECT_EQ("", text);
        return n;
    }

    NodePool pool_{};
};

} // namespace recordtest
