// The database check over records and indexes: a database made from a
// dictionary text and filled through record_add checks clean; keys taken out
// of or slipped into an index, and a record whose bytes were damaged, are
// found and told one line each. The database tool's check says "ok" for a
// database it created and loaded itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/frame.h"
#include "dict/compiled.h"
#include "engine/engine.h"
#include "tool_run.h"
#include "file/block.h"
#include "file/trans.h"
#include "index/btree.h"
#include "platform/byteorder.h"
#include "record/record.h"

namespace {

using enginetest::dbtool_path;
using enginetest::run_dbtool;


// These numbers must match the ones between the @ signs in kDictionary, since the tests build
// records and look up files by number while the engine learns them from that text.
enum : uint16_t {
    T_ITEM = 1,
    F_NAME = 2,
    F_SIZE = 3,
    F_WORDS = 4,
    F_FLAG = 5,
    C_ITEMS = 100,
    IX_NAME = 200,
    IX_COMPOUND = 201,
    IX_WORDS = 202,
    IX_SIZE_COUNT = 203,
    IX_FLAG = 204,
};

// A container, its fields, a unique index, a compound index, an each-word
// index, a counting index and a presence index.
const char* const kDictionary = "0 @1@ field ItemRec\n 1 type context\n"
                                "0 @2@ field Name\n 1 type text\n"
                                "0 @3@ field Size\n 1 type number\n"
                                "0 @4@ field Words\n 1 type text\n"
                                "0 @5@ field Flag\n 1 type text\n"
                                "0 @100@ container Items\n"
                                "0 @200@ index NameIx\n 1 container Items\n 1 unique\n 1 field 2\n"
                                "0 @201@ index NameSizeIx\n 1 container Items\n 1 type compound\n"
                                " 1 field 2\n 1 field 3\n"
                                "0 @202@ index WordIx\n 1 container Items\n 1 key EACH\n"
                                "  2 field 4\n"
                                "0 @203@ index SizeIx\n 1 container Items\n 1 count keys refs\n"
                                " 1 field 3\n"
                                "0 @204@ index FlagIx\n 1 container Items\n 1 type cont\n"
                                " 1 field 5\n";

// Holds one engine call open for the length of a block. The constructor cannot return an error, so
// each user checks status first. The destructor also runs when an assertion leaves the test early,
// and it ends the implicit transaction before call_exit because that step still needs the frame.
struct Frame {
    CallFrame f{};
    uint32_t implicit = 0;
    ErrorCode status = 0;
    Frame(DbHandle db, uint8_t need) { status = call_enter(db, 0, need, 0, 5, &implicit, &f); }
    ~Frame() {
        ErrorCode r = call_end_implicit(&f, implicit, status);
        call_exit(&f, &r);
    }
};

class CheckAll : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/engine_checkall_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        path_ = dir_ + "/c.db";
        pool_init(&pool_, 1024);
        ASSERT_EQ(0u, env_start(0, nullptr, &env_));
        CreateParams params{};
        params.blockSize = 1024;
        params.logBlocks = 8;
        params.version = 200;
        ASSERT_EQ(0u,
                  db_create(env_, path_.c_str(), nullptr, 0, nullptr, kDictionary, &params, &db_));
    }
    void TearDown() override {
        // The database is closed before the environment it was opened in. db_ can be null here
        // when SetUp stopped before creating it.
        if (db_) db_close(&db_);
        env_end(&env_);
        pool_free(&pool_);
        (void)!std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Makes a node and hangs it under parent. With a null text the node has no value yet, and the
    // caller sets one, as add does for the size.
    Node* child(Node* parent, uint16_t tag, const char* text) {
        ErrorCode e = 0;
        Node* n = node_create(&pool_, tag, 0, &e);
        EXPECT_NE(nullptr, n);
        if (text) {
            EXPECT_EQ(0u, node_set_text(&pool_, n, text));
        }
        EXPECT_NE(nullptr, node_add_child(parent, n, 32767));
        return n;
    }
    // Stores one record through the regular path, so its index keys are made with it. A negative
    // size leaves the field out, and each word string becomes a field of its own. number goes in
    // as 0 and comes back as the number the record was given.
    uint32_t add(const char* name, int size, std::vector<const char*> words, bool flag) {
        ErrorCode e = 0;
        Node* root = node_create(&pool_, T_ITEM, 0, &e);
        EXPECT_NE(nullptr, root);
        child(root, F_NAME, name);
        if (size >= 0) {
            EXPECT_EQ(0u, node_set_u32(&pool_, child(root, F_SIZE, nullptr), uint32_t(size)));
        }
        for (const char* w : words)
            child(root, F_WORDS, w);
        if (flag) child(root, F_FLAG, "yes");
        uint32_t number = 0;
        EXPECT_EQ(0u, record_add(db_, 0, C_ITEMS, &number, root, TFLAG_IMPLICIT | 5));
        return number;
    }
    // Names differ because NameIx is unique, while other keys are shared on purpose: alpha and
    // beta both have size 10, and the 40 items repeat the sizes 0 to 6 and the same words. gamma
    // has neither size nor words, so some indexes hold no key for it.
    void fill() {
        add("alpha", 10, {"red fox", "blue"}, true);
        add("beta", 10, {"red"}, false);
        add("gamma", -1, {}, true);
        for (int i = 0; i < 40; ++i)
            add(("item" + std::to_string(i)).c_str(), i % 7, {"many words here"}, i % 3 == 0);
    }

    // db_check on the closed file: the lines it told and its count.
    std::vector<std::string> check(uint32_t* problems) {
        // The check works on the path of a closed file, so the database is closed first and opened
        // again afterwards. Any Frame must therefore have ended before this is called, and db_ may
        // be a different handle after it.
        if (db_) {
            EXPECT_EQ(0u, db_close(&db_));
        }
        std::vector<std::string> lines;
        // The lambda captures nothing and gets the vector through the context pointer. problems is
        // counted apart from the lines and can be higher than their number.
        EXPECT_EQ(0u, db_check(
                          path_.c_str(), nullptr,
                          [](const char* p, void* c) {
                              static_cast<std::vector<std::string>*>(c)->push_back(p);
                          },
                          &lines, problems));
        EXPECT_EQ(0u, db_open(env_, path_.c_str(), nullptr, 0, &db_, nullptr));
        return lines;
    }
    static std::string joined(const std::vector<std::string>& lines) {
        std::string s;
        for (const auto& l : lines)
            s += l + "\n";
        return s;
    }
    // Both texts must stand in the same line, so a message about the right index but another
    // record is not counted.
    static size_t count_with(const std::vector<std::string>& lines, const std::string& a,
                             const std::string& b) {
        size_t n = 0;
        for (const auto& l : lines)
            if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) ++n;
        return n;
    }

    // The first (key, record number) stored in an index, in a read call.
    void first_key(uint16_t index, std::vector<uint8_t>* key, uint32_t* record) {
        Frame fr(db_, NEED_READ);
        ASSERT_EQ(0u, fr.status);
        LogicalFile lf{};
        ASSERT_EQ(0u, logical_file_find(&fr.f, index, &lf));
        BTreeStack s{};
        const uint8_t none = 0;
        // A search with a key of length 0 stops at the first element of the tree; none only
        // supplies a valid pointer.
        ASSERT_EQ(0u, btree_search(&fr.f, &lf, &s, &none, 0, 0));
        BTreeElem el;
        ASSERT_EQ(0u, btree_current(&fr.f, &lf, &s, &el));
        ASSERT_FALSE(el.key.empty());
        std::vector<RefRun> runs;
        // An index element's data is a list of the records that share its key, kept as runs. The
        // top of the first run is a record that surely has this key, which is what a later removal
        // needs.
        ASSERT_EQ(0u, reflist_decode(el.data.data(), uint16_t(el.data.size()), &runs));
        ASSERT_FALSE(runs.empty());
        *key = el.key;
        *record = runs[0].top;
    }
    // Adds or removes one key of an index's tree behind the record layer's back.
    void apply_key(uint16_t index, const std::vector<uint8_t>& key, uint32_t record,
                   bool deleting) {
        Frame fr(db_, NEED_UPDATE);
        ASSERT_EQ(0u, fr.status);
        LogicalFile lf{};
        ASSERT_EQ(0u, logical_file_find(&fr.f, index, &lf));
        // A KeyEntry is followed directly by its key bytes, so it is built in a byte buffer sized
        // for both. The vector starts zeroed, so fields not set below are 0.
        std::vector<uint8_t> bytes(sizeof(KeyEntry) + key.size());
        auto* e = reinterpret_cast<KeyEntry*>(bytes.data());
        e->index = index;
        e->record_number = record;
        e->flags = deleting ? KEY_ENTRY_DELETE : 0;
        e->key_length = uint16_t(key.size());
        std::memcpy(e->key, key.data(), key.size());
        e->key[key.size()] = 0;
        ASSERT_EQ(0u, index_apply_key(&fr.f, &lf, e, false));
    }

    std::string dir_, path_;
    DbEnvHandle env_ = nullptr;
    DbHandle db_ = nullptr;
    NodePool pool_{};
};

TEST_F(CheckAll, AFilledDatabaseChecksClean) {
    fill();
    {
        // Every kind of index took keys, so a clean check compared something.
        Frame fr(db_, NEED_READ);
        ASSERT_EQ(0u, fr.status);
        // An index whose root is BLOCK_NONE has no tree, and checking it would prove nothing.
        for (uint16_t ix : {IX_NAME, IX_COMPOUND, IX_WORDS, IX_SIZE_COUNT, IX_FLAG}) {
            LogicalFile lf{};
            ASSERT_EQ(0u, logical_file_find(&fr.f, ix, &lf)) << ix;
            EXPECT_NE(BLOCK_NONE, lf.root) << ix;
        }
    }
    // Starts at a value other than 0, so the test passes only if the check really writes its
    // count.
    uint32_t problems = 99;
    std::vector<std::string> lines = check(&problems);
    EXPECT_EQ(0u, problems) << joined(lines);
    EXPECT_TRUE(lines.empty()) << joined(lines);
}

// Each damage to an index is one line naming the index and the difference.
TEST_F(CheckAll, AKeyTakenOutOrSlippedInIsFound) {
    fill();
    const struct {
        uint16_t index;
        bool remove; // else a stray key is added
        const char* told;
    } cases[] = {
        {IX_NAME, true, "missing"},
        {IX_WORDS, true, "missing"},
        {IX_COMPOUND, false, "extra"},
        {IX_FLAG, false, "extra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        std::vector<uint8_t> key;
        uint32_t record = 0;
        // The key is read before the damage, and the same pair of key and record serves to undo it
        // afterwards.
        first_key(c.index, &key, &record);
        if (c.remove) {
            apply_key(c.index, key, record, true);
        } else {
            // Lengthening a stored key gives one that no record has, while record stays a real
            // number. The difference thus lies in the index alone.
            key.push_back('z'); // a key no record produces
            apply_key(c.index, key, record, false);
        }
        uint32_t problems = 0;
        std::vector<std::string> lines = check(&problems);
        EXPECT_EQ(1u, problems) << joined(lines);
        EXPECT_EQ(1u, count_with(lines, "index " + std::to_string(c.index) + ": " + c.told,
                                 "of record " + std::to_string(record)))
            << joined(lines);
        // Put it right again: the database checks clean once more.
        if (c.remove)
            apply_key(c.index, key, record, false);
        else
            apply_key(c.index, key, record, true);
        // Each case must leave the database clean, or its damage would be counted again in the
        // next one, which expects exactly one problem.
        lines = check(&problems);
        EXPECT_EQ(0u, problems) << joined(lines);
    }
}

// Many differences in one index are all counted, but only the first few told.
TEST_F(CheckAll, ManyDifferencesAreCountedButTheLinesCapped) {
    fill();
    std::vector<uint8_t> key = {'s', 't', 'r', 'a', 'y', 0};
    for (uint8_t i = 0; i < 30; ++i) {
        // Only the last byte changes, running from 'a' through 30 different values, so there are
        // 30 separate keys, all given to record 1.
        key.back() = uint8_t('a' + i);
        apply_key(IX_WORDS, key, 1, false);
    }
    uint32_t problems = 0;
    std::vector<std::string> lines = check(&problems);
    // The count covers all 30 differences, but only 20 are listed; one closing line stands for the
    // other 10.
    EXPECT_EQ(30u, problems) << joined(lines);
    EXPECT_EQ(20u, count_with(lines, "index 202: extra", "of record 1")) << joined(lines);
    EXPECT_EQ(1u, count_with(lines, "index 202: 10 more", "not listed")) << joined(lines);
}

TEST_F(CheckAll, ARecordThatDoesNotDecodeIsFound) {
    fill();
    const uint32_t damaged = 2;
    {
        Frame fr(db_, NEED_UPDATE);
        ASSERT_EQ(0u, fr.status);
        LogicalFile lf{};
        ASSERT_EQ(0u, logical_file_find(&fr.f, C_ITEMS, &lf));
        uint8_t key[4];
        be_put32(key, damaged);
        BTreeStack s{};
        ASSERT_EQ(0u, btree_search(&fr.f, &lf, &s, key, 4, 0));
        // 0 means the key was found exactly. Without this the replacement below could hit a
        // neighbouring record.
        ASSERT_EQ(0, s.leaf().result);
        BTreeElem el;
        ASSERT_EQ(0u, btree_current(&fr.f, &lf, &s, &el));
        ASSERT_FALSE(el.data.empty());
        el.data[0] = 0xFF; // no element of a record stream begins so
        // The element is rebuilt with its own flags, key and length, so the tree stays sound and
        // only the record's first byte is wrong.
        std::vector<uint8_t> bytes =
            btree_leaf_element(el.flags, el.key.data(), 4, el.data.data(), uint8_t(el.data.size()));
        ASSERT_EQ(0u, btree_replace(&fr.f, &lf, &s, bytes.data(), uint16_t(bytes.size())));
    }
    uint32_t problems = 0;
    std::vector<std::string> lines = check(&problems);
    // The keys of record 2 are still in the indexes, yet the count is 1: they are not reported as
    // extra on top of the unreadable record.
    EXPECT_EQ(1u, problems) << joined(lines);
    EXPECT_EQ(1u, count_with(lines, "container 100: record 2 ", "does not decode"))
        << joined(lines);
}

// ---- the database tool ----------------------------------------------------------------

TEST_F(CheckAll, TheToolChecksADatabaseItCreatedAndLoaded) {
    if (access(dbtool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "build the dbtool target first";
    const std::string dict = dir_ + "/dict.txt", records = dir_ + "/records.txt",
                      db = dir_ + "/tool.db";
    // The temporary stream is closed at the end of this statement, and out below at the end of its
    // block, so both files are complete before the tool reads them.
    std::ofstream(dict) << kDictionary;
    {
        std::ofstream out(records);
        // The 25 names differ, as the unique index demands. Sizes repeat from 0 to 3, and only odd
        // records have a flag, so keys with several records and records without a key both occur.
        for (int i = 0; i < 25; ++i)
            out << "0 ItemRec\n  1 Name \"n" << i << "\"\n  1 Size " << i % 4
                << "\n  1 Words \"one two " << i << "\"\n"
                << (i % 2 ? "  1 Flag \"x\"\n" : "");
    }
    auto r = run_dbtool("create '" + db + "' --dict '" + dict + "'");
    ASSERT_EQ(0, r.status) << r.out;
    r = run_dbtool("load '" + db + "' --container 100 < '" + records + "'");
    ASSERT_EQ(0, r.status) << r.out;
    r = run_dbtool("check '" + db + "'");
    EXPECT_EQ(0, r.status) << r.out;
    // The whole output is compared, so even one additional line from the check would fail the
    // test.
    EXPECT_EQ("ok\n", r.out);
}

} // namespace

namespace {

// A record stored behind the update path's back that the dictionary refuses
// (it holds a field no definition names) is one problem; its keys are not
// asked for.
TEST_F(CheckAll, ARecordTheDictionaryRefusesIsFound) {
    fill();
    {
        Frame fr(db_, NEED_UPDATE);
        ASSERT_EQ(0u, fr.status);
        LogicalFile lf{};
        ASSERT_EQ(0u, logical_file_find(&fr.f, C_ITEMS, &lf));
        ErrorCode e = 0;
        Node* root = node_create(&pool_, T_ITEM, 0, &e);
        ASSERT_NE(nullptr, root);
        // Tag 7 is not defined in kDictionary, and this field is what makes the record
        // unacceptable.
        Node* name = node_create(&pool_, 7, 0, &e);
        ASSERT_NE(nullptr, name);
        ASSERT_EQ(0u, node_set_binary(&pool_, name, "\x01", 1));
        ASSERT_NE(nullptr, node_add_child(root, name, 32767));
        RecordHeaderInfo h{record_update_sequence(&fr.f)};
        // record_write puts the record straight into the container without the steps of
        // record_add, and no index gets a key for it. Number 500 is well clear of the 43 records
        // from fill.
        ASSERT_EQ(0u, record_write(&fr.f, &lf, root, 500, RECORD_WRITE_NEW, &h));
    }
    uint32_t problems = 0;
    std::vector<std::string> lines = check(&problems);
    EXPECT_EQ(1u, problems) << joined(lines);
    EXPECT_EQ(1u, count_with(lines, "container 100: record 500 ", "fails the dictionary's checks"))
        << joined(lines);
}

} // namespace
