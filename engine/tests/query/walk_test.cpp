// Walking a cursor over real trees: record-number order, index order with
// several records under one key, the ends, moves after the trees changed,
// several databases and failed reads. Records come from a source of the
// test (the logical files of the database, values from a table), so the
// walk is tested apart from record storage.
#include <map>
#include <set>
#include <string>

#include "core/heap.h"
#include "data/values.h"
#include "index/btree_fixture.h"
#include "query_fixture.h"

using namespace querytest;

namespace {

// The container and index numbers each serve twice: as entries of the dictionary that prepare
// installs and as the numbers of the logical files it creates. find_file looks the files up by the
// same numbers, so the two uses must stay in step.
constexpr uint16_t kContainer = 100;
constexpr uint16_t kIndex = 31;
constexpr uint16_t kValueTag = 4;

constexpr uint16_t kFolderIndex = 30;
constexpr uint16_t kParentTag = 2;
constexpr uint16_t kNameTag = 3;

struct Folder {
    uint32_t parent;
    std::string name;
};

// Values are kept per database, while folders and failing go by record number alone and so apply
// to every database of a cursor. read_record looks at failing first, then folders, then values; a
// number present in folders therefore hides a value stored under the same number.
struct Store {
    std::map<DbHandleRec*, std::map<uint32_t, int32_t>> values;
    std::map<uint32_t, Folder> folders; // records with a parent and a name
    std::set<uint32_t> failing;
};

// A folder-like record: root 1, its parent (context) and its name.
Node* folder_record(NodePool* pool, uint32_t number, const Folder& f) {
    ErrorCode e = 0;
    Node* root = node_create(pool, 1, number, &e);
    Node* parent = node_create(pool, kParentTag, 0, &e);
    Node* name = node_create(pool, kNameTag, 0, &e);
    if (!root || !parent || !name) return nullptr;
    node_set_context(pool, parent, f.parent);
    node_set_text(pool, name, f.name.c_str());
    // A record is a doubly linked list in which level gives the depth. Both fields get level 1,
    // which makes them siblings below the root, in the order parent, name.
    parent->level = name->level = 1;
    root->next = parent;
    parent->prev = root;
    parent->next = name;
    name->prev = parent;
    return root;
}
// The callbacks in kSource are plain functions without a context argument, so read_record reaches
// the running test's store through this pointer. It is valid only between SetUp and TearDown.
Store* g_store = nullptr;

// Loads the whole list of logical files and copies the match out by value, so the list can be
// freed before returning. A number that is not in the list gives ERR_BAD_INDEX and leaves out
// untouched. put and put_folder use it as well, to find the trees they write to.
ErrorCode find_file(CallFrame* f, uint16_t number, LogicalFile* out) {
    LogicalFile* all = nullptr;
    uint16_t count = 0;
    if (ErrorCode e = logical_files_load(f, &all, &count)) return e;
    ErrorCode result = ERR_BAD_INDEX;
    for (uint16_t k = 0; k < count; ++k)
        if (all[k].number == number) {
            *out = all[k];
            result = 0;
        }
    mem_free(all);
    return result;
}

ErrorCode read_record(CallFrame* f, LogicalFile*, uint32_t number, NodePool* pool, Node** out) {
    if (g_store->failing.count(number)) return ERR_DATA_ERROR;
    auto folder = g_store->folders.find(number);
    if (folder != g_store->folders.end()) {
        *out = folder_record(pool, number, folder->second);
        return *out ? 0 : ERR_POOL_MEMORY;
    }
    // The first lookup for a database creates an empty table for it, so an unknown database ends
    // in ERR_NOT_FOUND just like an unknown record.
    auto& table = g_store->values[f->db];
    auto it = table.find(number);
    if (it == table.end()) return ERR_NOT_FOUND;
    ErrorCode e = 0;
    Node* root = node_create(pool, 1, number, &e);
    if (!root) return e;
    Node* field = node_create(pool, kValueTag, 0, &e);
    if (!field) return e;
    if ((e = node_set_i32(pool, field, it->second))) return e;
    field->level = 1;
    // The field is linked in and the result handed out only after every step has succeeded; an
    // earlier return leaves the caller's pointer as it was.
    root->next = field;
    field->prev = root;
    *out = root;
    return 0;
}

const CursorSource kSource = {find_file, read_record, nullptr, nullptr, nullptr};

class WalkTest : public btreetest::BTreeTest {
  protected:
    void SetUp() override {
        btreetest::BTreeTest::SetUp();
        // Set before any cursor exists, because the first move may already call read_record.
        g_store = &store_;
        pool_init(&pool_, 512);
        open(1024);
        db_ = prepare(db_);
    }
    void TearDown() override {
        // The cursor goes first: its list of databases can hold other_, which is closed further
        // down. The base class is torn down last, after everything this fixture added.
        if (c_) cursor_free(&c_);
        pool_free(&pool_);
        if (other_) db_close(&other_);
        btreetest::BTreeTest::TearDown();
        g_store = nullptr;
    }

    // A database with the dictionary, the container and its index.
    DbHandle prepare(DbHandle db) {
        {
            transtest::Frame fr(db, NEED_READ);
            // The value index, and a folder index over (parent, name) keyed as
            // text like the gallery's.
            EXPECT_EQ(
                0u,
                dict_install(
                    &fr.f, make_dict({{kParentTag, NODE_CONTEXT},
                                      {kNameTag, NODE_TEXT},
                                      {kValueTag, NODE_NUMBER}},
                                     {{kFolderIndex,
                                       kContainer,
                                       {{{kParentTag}, IXF_COMPOUND}, {{kNameTag}, IXF_COMPOUND}}},
                                      {kIndex, kContainer, {{{kValueTag}, NODE_NUMBER}}}},
                                     {kContainer})));
        }
        TransHandle t = nullptr;
        EXPECT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &t));
        {
            transtest::Frame fr(db, NEED_UPDATE);
            // The descriptor is only an output here and each call overwrites it. Later code finds
            // the files again by number.
            LogicalFile lf{};
            EXPECT_EQ(0u, logical_file_create(&fr.f, kContainer, LF_CONTAINER, &lf));
            EXPECT_EQ(0u, logical_file_create(&fr.f, kIndex, LF_INDEX, &lf));
            EXPECT_EQ(0u, logical_file_create(&fr.f, kFolderIndex, LF_INDEX, &lf));
        }
        EXPECT_EQ(0u, trans_commit(&t));
        return db;
    }

    // Stores a folder record with the keys the index layer makes for it.
    void put_folder(uint32_t n, uint32_t parent, const std::string& name) {
        Folder f{parent, name};
        NodePool pool;
        pool_init(&pool, 512);
        Node* rec = folder_record(&pool, n, f);
        ASSERT_NE(nullptr, rec);
        TransHandle t = nullptr;
        ASSERT_EQ(0u, trans_begin(db_, 0, TRANS_TYPE_UPDATE, 5, &t));
        {
            transtest::Frame fr(db_, NEED_UPDATE);
            const CompiledDict* d = dict_frame_local(&fr.f);
            ASSERT_NE(nullptr, d);
            KeyEntryList list;
            key_list_init(&list);
            KeyChange ch{d->indexes.data(), uint16_t(d->indexes.size()), 0, kContainer, n, 0};
            ASSERT_EQ(0u, key_collect_record(&list, &ch, rec, false));
            // Exactly one key is expected: a folder record has no value field, so only the folder
            // index yields an entry, and entries[0] below can go to that index without checking
            // which one it is for.
            ASSERT_EQ(1u, list.count);
            LogicalFile lf{};
            ASSERT_EQ(0u, find_file(&fr.f, kFolderIndex, &lf));
            ASSERT_EQ(0u, index_apply_key(&fr.f, &lf, list.entries[0], false));
            key_list_free(&list);
            ASSERT_EQ(0u, find_file(&fr.f, kContainer, &lf));
            // The record number is written with its highest byte first, so that comparing bytes
            // gives numeric order: 11 becomes 00 00 00 0B and sorts before 256, which is 00 00 01
            // 00. The record-number walks depend on this.
            std::vector<uint8_t> key = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8),
                                        uint8_t(n)};
            BTreeStack s{};
            ASSERT_EQ(0u, btree_search(&fr.f, &lf, &s, key.data(), 4, 0));
            uint8_t data = 0;
            // One element flagged both first and last makes up the whole record. A single data
            // byte is enough, since read_record takes the contents from the store and not from the
            // tree.
            std::vector<uint8_t> el =
                btree_leaf_element(BT_FIRST | BT_LAST, key.data(), 4, &data, 1);
            ASSERT_EQ(0u, btree_insert(&fr.f, &lf, &s, el.data(), uint16_t(el.size())));
        }
        ASSERT_EQ(0u, trans_commit(&t));
        pool_free(&pool);
        // Recorded only after the commit. A failed ASSERT above returns early, so the store does
        // not list a folder whose keys were not written.
        store_.folders[n] = f;
    }

    static std::vector<uint8_t> number_key(int32_t v) {
        uint8_t bcd[8];
        size_t n = bcd_from_integer(uint32_t(v < 0 ? -v : v), v < 0, bcd);
        uint8_t key[KEY_BUFFER_SIZE];
        // len goes in as the room allowed for the key and comes back as its real length, which
        // then sets the size of the returned vector.
        uint16_t len = KEY_MAX_LENGTH, post = 0;
        EXPECT_EQ(0u, key_build(key, &len, bcd, uint16_t(n), NODE_NUMBER, &post, 0));
        return std::vector<uint8_t>(key, key + len);
    }

    // Stores record number n (its elements in the container, its key in the
    // index) or, with remove, takes its key away.
    void put(DbHandle db, uint32_t n, int32_t value, bool remove = false) {
        // With remove, value must be the one the record was stored with, because the key to take
        // away is computed from it. The container element stays, so the number is still in the
        // record-number tree while its entry in the store is gone; tests that remove keys walk by
        // the index afterwards.
        TransHandle t = nullptr;
        ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &t));
        {
            transtest::Frame fr(db, NEED_UPDATE);
            LogicalFile lf{};
            if (!remove) {
                ASSERT_EQ(0u, find_file(&fr.f, kContainer, &lf));
                std::vector<uint8_t> key = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8),
                                            uint8_t(n)};
                BTreeStack s{};
                ASSERT_EQ(0u, btree_search(&fr.f, &lf, &s, key.data(), 4, 0));
                uint8_t data = 0;
                std::vector<uint8_t> el =
                    btree_leaf_element(BT_FIRST | BT_LAST, key.data(), 4, &data, 1);
                ASSERT_EQ(0u, btree_insert(&fr.f, &lf, &s, el.data(), uint16_t(el.size())));
            }
            ASSERT_EQ(0u, find_file(&fr.f, kIndex, &lf));
            ASSERT_EQ(0u, apply(&fr.f, &lf, number_key(value), n, remove));
        }
        ASSERT_EQ(0u, trans_commit(&t));
        if (remove)
            store_.values[db].erase(n);
        else
            store_.values[db][n] = value;
    }

    // Records 3, 7 and 9 share the value 10; 4 has 5 and 1 has 20.
    void fill(DbHandle db) {
        // Record numbers and values run in different orders, so the result shows which tree was
        // walked: 1, 3, 4, 7, 9 by number, but 4, 9, 7, 3, 1 by the index.
        for (auto [n, v] :
             std::vector<std::pair<uint32_t, int32_t>>{{3, 10}, {7, 10}, {9, 10}, {4, 5}, {1, 20}})
            put(db, n, v);
    }

    // Replaces the fixture's cursor, which stays owned by c_; callers must not free the result.
    // Index 0 leaves the choice to planning. A second database has to be in other_ before this
    // call, as it is appended here and the walk visits databases in list order.
    Cursor* cursor(const std::vector<Tok>& toks, uint16_t index = 0,
                   uint8_t mode = CURSOR_READ_RECORDS) {
        if (c_) cursor_free(&c_);
        EXPECT_EQ(0u, cursor_init(db_, 0, kContainer, &c_));
        if (other_) c_->dbs.push_back(other_);
        EXPECT_EQ(0u, add(c_, toks));
        EXPECT_EQ(0u, cursor_config(c_, index, mode));
        return c_;
    }

    // Moves through the test's source and reduces the record to its number, or 0 on failure. The
    // record lives in pool_, which all moves share.
    ErrorCode move(bool forward, uint32_t* number) {
        Node* rec = nullptr;
        ErrorCode e = cursor_move_with(c_, &kSource, forward, &pool_, &rec);
        *number = e ? 0 : node_record_number(rec);
        if (!e) {
            EXPECT_NE(nullptr, rec);
        }
        return e;
    }

    // Every record from one end to the other, and the code that ended the walk.
    std::vector<uint32_t> walk(bool forward, ErrorCode* end = nullptr) {
        // The second argument picks the end to start from: false for a forward walk, true for a
        // backward one. Afterwards the cursor is left past the far end, which several tests build
        // on.
        cursor_rewind(c_, !forward);
        std::vector<uint32_t> out;
        // The bound keeps a cursor that never reports an end from hanging the test. If it is
        // reached, end is not written.
        for (int guard = 0; guard < 100; ++guard) {
            uint32_t n = 0;
            ErrorCode e = move(forward, &n);
            if (e) {
                if (end) *end = e;
                break;
            }
            out.push_back(n);
        }
        return out;
    }

    using V = std::vector<uint32_t>;
    Store store_;
    NodePool pool_;
    // Both handles stay null until a test needs them, and TearDown frees only what was set.
    CursorHandle c_ = nullptr;
    DbHandle other_ = nullptr;
};

TEST_F(WalkTest, WithoutAnIndexRecordsComeInRecordNumberOrder) {
    fill(db_);
    cursor({}, CURSOR_NO_INDEX);
    ErrorCode end = 0;
    EXPECT_EQ((V{1, 3, 4, 7, 9}), walk(true, &end));
    EXPECT_EQ(ERR_EOF, end);
    EXPECT_EQ((V{9, 7, 4, 3, 1}), walk(false, &end));
    EXPECT_EQ(ERR_BOF, end);
    // Conditions are checked on every record.
    cursor({fld(kValueTag), op(21), u(10), op(18), fld(kValueTag), op(21), u(20)});
    // An or gives no key range, so all records are read and tested: 3, 7 and 9 match by 10, 1
    // matches by 20, and 4 with value 5 drops out.
    EXPECT_EQ(SCAN_RECORDS, c_->plan.scan);
    EXPECT_EQ((V{1, 3, 7, 9}), walk(true));
    // A record-number range.
    cursor(
        {fld(QUERY_RECORD_NUMBER), op(29), u(3), op(17), fld(QUERY_RECORD_NUMBER), op(27), u(7)});
    // Operators 29 and 27 include their bounds, so 3 and 7 are both returned, and 4 between them,
    // while 1 and 9 fall outside.
    EXPECT_EQ((V{3, 4, 7}), walk(true));
    EXPECT_EQ((V{7, 4, 3}), walk(false));
}

TEST_F(WalkTest, RecordsSharingAKeyComeFromTheHighestNumberDown) {
    fill(db_);
    cursor({}, kIndex);
    // Keys ascend as 5, 10, 20, and within key 10 the numbers descend. The backward walk is the
    // exact mirror, so there the numbers under one key ascend.
    EXPECT_EQ((V{4, 9, 7, 3, 1}), walk(true));
    EXPECT_EQ((V{1, 3, 7, 9, 4}), walk(false));
    cursor({fld(kValueTag), op(21), u(10)});
    EXPECT_EQ((V{9, 7, 3}), walk(true));
    EXPECT_EQ(SCAN_INDEX, c_->plan.scan);
    EXPECT_FALSE(c_->plan.evaluate);
    EXPECT_EQ((V{3, 7, 9}), walk(false));
    // Both bounds are exclusive: 28 leaves out record 4 with value 5, and 26 leaves out record 1
    // with value 20.
    cursor({fld(kValueTag), op(28), u(5), op(17), fld(kValueTag), op(26), u(20)});
    EXPECT_EQ((V{9, 7, 3}), walk(true));
    cursor({fld(kValueTag), op(29), u(10)});
    EXPECT_EQ((V{1, 3, 7, 9}), walk(false));
    cursor({fld(kValueTag), op(27), u(10)});
    EXPECT_EQ((V{4, 9, 7, 3}), walk(true));
    // 11 lies between the stored keys 10 and 20, so the search lands on a neighbouring key that
    // must not be returned in either direction.
    cursor({fld(kValueTag), op(21), u(11)});
    EXPECT_EQ(V{}, walk(true));
    EXPECT_EQ(V{}, walk(false));
}

TEST_F(WalkTest, AFoldersChildrenComeByNameThroughTheFolderIndex) {
    put_folder(11, 5, "beta");
    put_folder(12, 5, "Alpha");
    put_folder(13, 6, "aaa");
    put_folder(14, 5, "gamma");
    put_folder(15, 4, "zzz");
    put_folder(16, 0x05000000, "a"); // a parent whose bytes begin with those of 5
    for (uint8_t mode : {CURSOR_READ_RECORDS, CURSOR_READ_KEYS}) {
        cursor({fld(kParentTag), op(QOP_EQUAL), u(5)}, kFolderIndex, mode);
        // The order is Alpha, beta, gamma, not the order of storing. Records 13 and 15 have names
        // that would sort at either end, but their parents are 6 and 4.
        EXPECT_EQ((V{12, 11, 14}), walk(true)) << int(mode);
        EXPECT_EQ((V{14, 11, 12}), walk(false)) << int(mode);
        EXPECT_EQ(SCAN_INDEX, c_->plan.scan);
        EXPECT_EQ(1, c_->plan.matched);
        // The keys of a parent stand for it only up to case: records are checked.
        EXPECT_TRUE(c_->plan.evaluate);
        // Even when reading from keys is asked for, the check needs the whole record, so the plan
        // falls back to reading it.
        EXPECT_FALSE(c_->plan.fromKeys);
    }
    // Chosen without being asked for.
    cursor({fld(kParentTag), op(QOP_EQUAL), u(6)});
    EXPECT_EQ((V{13}), walk(true));
    EXPECT_EQ(kFolderIndex, c_->plan.index);
}

TEST_F(WalkTest, RecordsBuiltFromKeys) {
    fill(db_);
    cursor({fld(kValueTag), op(21), u(10)}, kIndex, CURSOR_READ_KEYS);
    store_.failing = {3, 7, 9}; // nothing is read
    uint32_t n = 0;
    Node* rec = nullptr;
    // Called directly because move returns only the number and this test looks at the nodes. Any
    // read of a matching record would give ERR_DATA_ERROR, so success shows that the key alone was
    // used.
    ASSERT_EQ(0u, cursor_move_with(c_, &kSource, true, &pool_, &rec));
    EXPECT_TRUE(c_->plan.fromKeys);
    EXPECT_EQ(KEY_RECORD_TAG, rec->tag);
    EXPECT_EQ(9u, node_record_number(rec));
    ASSERT_NE(nullptr, rec->next);
    EXPECT_EQ(kValueTag, rec->next->tag);
    int32_t v = 0;
    EXPECT_EQ(0u, node_get_i32(rec->next, &v));
    EXPECT_EQ(10, v);
    EXPECT_EQ(0u, move(true, &n));
    EXPECT_EQ(7u, n);
}

TEST_F(WalkTest, PastTheEndTheCursorStaysThereUntilItTurns) {
    fill(db_);
    for (uint16_t index : {kIndex, CURSOR_NO_INDEX}) {
        cursor({}, index);
        walk(true);
        uint32_t n = 0;
        EXPECT_EQ(ERR_EOF, move(true, &n));
        EXPECT_EQ(ERR_EOF, move(true, &n));
        ASSERT_EQ(0u, move(false, &n));
        // Turning back gives the last record itself, not the one before it: record 1 with value 20
        // by the index, record 9 by number.
        EXPECT_EQ(index == kIndex ? 1u : 9u, n);
        // And the same at the other end.
        walk(false);
        EXPECT_EQ(ERR_BOF, move(false, &n));
        EXPECT_EQ(ERR_BOF, move(false, &n));
        ASSERT_EQ(0u, move(true, &n));
        EXPECT_EQ(index == kIndex ? 4u : 1u, n);
    }
}

TEST_F(WalkTest, AMoveAfterTheTreeChangedSearchesAgain) {
    fill(db_);
    cursor({fld(kValueTag), op(21), u(10)});
    uint32_t n = 0;
    ASSERT_EQ(0u, move(true, &n));
    ASSERT_EQ(0u, move(true, &n));
    ASSERT_EQ(7u, n);
    // Record 9 leaves the key, 8 joins it, and a new key comes before.
    put(db_, 9, 10, true);
    put(db_, 8, 10);
    put(db_, 2, 10);
    ASSERT_EQ(0u, move(true, &n));
    // The numbers under key 10 are now 8, 7, 3, 2. The cursor stood on 7, so forward gives 3;
    // going back gives 7 and then 8, and the next move is past the start because 9 is gone.
    EXPECT_EQ(3u, n);
    ASSERT_EQ(0u, move(false, &n));
    EXPECT_EQ(7u, n);
    ASSERT_EQ(0u, move(false, &n));
    EXPECT_EQ(8u, n);
    EXPECT_EQ(ERR_BOF, move(false, &n));
    EXPECT_EQ((V{8, 7, 3, 2}), walk(true));
    // The current key itself gone: the walk goes on from where it would be.
    cursor({}, kIndex);
    ASSERT_EQ(0u, move(true, &n));
    ASSERT_EQ(4u, n);
    put(db_, 4, 5, true);
    ASSERT_EQ(0u, move(true, &n));
    // The cursor stood on key 5, which no longer exists. The next key is 10, and its highest
    // number is now 8.
    EXPECT_EQ(8u, n);
}

TEST_F(WalkTest, TheWalkContinuesInTheNextDatabase) {
    fill(db_);
    other_ = prepare(create(path("u.db"), params(16, 16)));
    ASSERT_NE(nullptr, other_);
    put(other_, 6, 10);
    put(other_, 2, 10);
    put(other_, 5, 30);
    cursor({fld(kValueTag), op(21), u(10)});
    // Numbers descend within each database but are not merged across them, so 6 follows 3.
    // Backward, the order of the databases is reversed too. Record 5 of the second database has
    // value 30 and does not match.
    EXPECT_EQ((V{9, 7, 3, 6, 2}), walk(true));
    EXPECT_EQ((V{2, 6, 3, 7, 9}), walk(false));
    cursor({}, CURSOR_NO_INDEX);
    EXPECT_EQ((V{1, 3, 4, 7, 9, 2, 5, 6}), walk(true));
    // Past the end of the last database, back into it.
    uint32_t n = 0;
    EXPECT_EQ(ERR_EOF, move(true, &n));
    ASSERT_EQ(0u, move(false, &n));
    EXPECT_EQ(6u, n);
}

TEST_F(WalkTest, AFailedReadKeepsThePosition) {
    fill(db_);
    cursor({fld(kValueTag), op(21), u(10)});
    uint32_t n = 0;
    ASSERT_EQ(0u, move(true, &n));
    ASSERT_EQ(9u, n);
    store_.failing = {7};
    EXPECT_EQ(ERR_DATA_ERROR, move(true, &n));
    // The second failure is the telling one: had the first moved the cursor past 7, this call
    // would have returned 3.
    EXPECT_EQ(ERR_DATA_ERROR, move(true, &n));
    store_.failing.clear();
    ASSERT_EQ(0u, move(true, &n));
    EXPECT_EQ(7u, n);
    // Inside the caller's own transaction too (no transaction of the move's
    // to commit), in index and in record-number order.
    for (uint16_t index : {uint16_t(0), CURSOR_NO_INDEX}) {
        // Index 0 lets planning take the value index; the other pass scans by number, where record
        // 4 is read and rejected between 3 and 7. The cast gives both list elements one type,
        // which the braced range requires.
        cursor({fld(kValueTag), op(21), u(10)}, index);
        TransHandle t = nullptr;
        ASSERT_EQ(0u, trans_begin(db_, 0, TRANS_TYPE_READ, 5, &t));
        ASSERT_EQ(0u, move(true, &n));
        const uint32_t first = n; // 9 by the index, 3 by number: 7 follows either way
        constexpr uint32_t second = 7;
        store_.failing = {second};
        EXPECT_EQ(ERR_DATA_ERROR, move(true, &n)) << index;
        EXPECT_EQ(ERR_DATA_ERROR, move(true, &n)) << index;
        store_.failing.clear();
        ASSERT_EQ(0u, move(true, &n)) << index;
        EXPECT_EQ(second, n) << index << " after " << first;
        ASSERT_EQ(0u, trans_commit(&t));
    }
}

TEST_F(WalkTest, ACursorNeedsAContainerOfTheDictionary) {
    CursorHandle c = nullptr;
    // 555 is not in the dictionary, so the call fails and leaves the handle null, with nothing to
    // free.
    EXPECT_EQ(ERR_NO_CONTAINER, cursor_init(db_, 0, 555, &c));
    EXPECT_EQ(nullptr, c);
    // Container 0 stands for 32001, and it is accepted although this dictionary lists only
    // container 100.
    ASSERT_EQ(0u, cursor_init(db_, 0, 0, &c));
    EXPECT_EQ(32001, c->container);
    EXPECT_EQ(0u, cursor_free(&c));
    ASSERT_EQ(0u, cursor_init(db_, 0, kContainer, &c));
    EXPECT_EQ(0u, cursor_config(c, kIndex, CURSOR_READ_KEYS));
    EXPECT_EQ(ERR_BAD_ARGUMENT, cursor_config(c, kIndex, 3));
    EXPECT_EQ(0u, cursor_free(&c));
}

TEST_F(WalkTest, EmptyTreesAndPlanningFailures) {
    // prepare has created the trees but nothing has been stored, so both directions must end at
    // once with their own end code.
    cursor({fld(kValueTag), op(21), u(10)});
    ErrorCode end = 0;
    EXPECT_EQ(V{}, walk(true, &end));
    EXPECT_EQ(ERR_EOF, end);
    EXPECT_EQ(V{}, walk(false, &end));
    EXPECT_EQ(ERR_BOF, end);
    cursor({}, CURSOR_NO_INDEX);
    EXPECT_EQ(V{}, walk(true, &end));
    EXPECT_EQ(ERR_EOF, end);
    // Planning failures come back from the first move.
    fill(db_);
    // One field cannot be required to equal both 1 and 2. The helper expects success from add and
    // cursor_config, so the error can only surface in the move, where the query is planned.
    cursor({fld(kValueTag), op(21), u(1), op(17), fld(kValueTag), op(21), u(2)});
    uint32_t n = 0;
    EXPECT_EQ(ERR_BAD_ARGUMENT, move(true, &n));
    cursor({fld(77), op(21), u(1)});
    EXPECT_EQ(ERR_BAD_FIELD, move(true, &n));
    // An index of no container of the cursor.
    EXPECT_EQ(ERR_BAD_INDEX, cursor_config(c_, 99, 1));
    // A changed query is planned again.
    ASSERT_EQ(0u, cursor_reset(c_));
    ASSERT_EQ(0u, add(c_, {fld(kValueTag), op(21), u(5)}));
    ASSERT_EQ(0u, move(true, &n));
    EXPECT_EQ(4u, n);
}

} // namespace
