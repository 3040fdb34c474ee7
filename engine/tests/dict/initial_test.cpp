// The paths that store definition records through the record layer: the
// initial dictionary of a new database built from the gallery's schema, read
// back by another environment, and a definition that fails. (db_create still
// refuses a dictionary until the initial dictionary is enabled there; the
// tests run the same step inside a new database's update transaction.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "compile_helpers.h"
#include "core/frame.h"
#include "core/heap.h"
#include "dict/build.h"
#include "dict/stream.h"
#include "engine/engine.h"
#include "file/trans.h"
#include "index/btree.h"
#include "record/record.h"

namespace {

using namespace dicttest;

class Initial : public CompileTest, public ::testing::WithParamInterface<uint16_t> {
  protected:
    void SetUp() override {
        CompileTest::SetUp();
        char tmpl[] = "/tmp/engine_dictinit_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        path_ = dir_ + "/g.db";
        engine_set_sleep_hook([](uint32_t) {});
        ASSERT_EQ(0u, env_start(0, nullptr, &env_));
        params_.blockSize = 1024;
        params_.logBlocks = 8;
        params_.version = GetParam();
        ASSERT_EQ(0u,
                  db_create(env_, path_.c_str(), nullptr, 0, nullptr, nullptr, &params_, &db_));
    }
    void TearDown() override {
        if (db_) db_close(&db_);
        env_end(&env_);
        engine_set_sleep_hook(nullptr);
        (void)!std::system(("rm -rf '" + dir_ + "'").c_str());
        CompileTest::TearDown();
    }

    // The database made again, with the text as its dictionary.
    ErrorCode build(const std::string& text) {
        db_close(&db_);
        std::remove(path_.c_str());
        return db_create(env_, path_.c_str(), nullptr, 0, nullptr, text.c_str(), &params_, &db_);
    }

    // The dictionary a read transaction of a fresh environment loads.
    void expect_loaded(const CompiledDict& want) {
        DbEnvHandle env2 = nullptr;
        ASSERT_EQ(0u, env_start(0, nullptr, &env2));
        DbHandle db = nullptr;
        ASSERT_EQ(0u, db_open(env2, path_.c_str(), nullptr, 0, &db, nullptr));
        CallFrame f;
        uint32_t implicit = 0;
        ASSERT_EQ(0u, call_enter(db, 0, NEED_READ, 0, 0, &implicit, &f));
        expect_same(want, *dict_frame_local(&f));
        ErrorCode r = call_end_implicit(&f, implicit, 0);
        call_exit(&f, &r);
        db_close(&db);
        env_end(&env2);
    }

    // One definition added to the live database through the dictionary update.
    ErrorCode add_definition(const char* text, uint32_t number) {
        Node* def = read_definitions(&pool_, text).at(0);
        CallFrame f;
        uint32_t implicit = 0;
        ErrorCode e = call_enter(db_, 0, NEED_UPDATE, 0, 5 | TFLAG_IMPLICIT, &implicit, &f);
        LogicalFile dictionary{};
        if (!e) e = logical_file_find(&f, LOCAL_DICTIONARY, &dictionary);
        if (!e) e = dict_update(&f, &dictionary, &number, def, nullptr, 0);
        e = call_end_implicit(&f, implicit, e);
        call_exit(&f, &e);
        return e;
    }

    std::string dir_, path_;
    CreateParams params_{};
    DbEnvHandle env_ = nullptr;
    DbHandle db_ = nullptr;
};

TEST_P(Initial, TheSchemaBecomesTheDatabasesDictionary) {
    const std::string text = GetParam() == 113
                                 ? "0 @1@ field A\n 1 type number\n0 @2@ container C\n"
                                   "0 @3@ index I\n 1 container 2\n 1 field 1\n"
                                 : gallery_schema();
    ASSERT_EQ(0u, build(text));
    CompiledDict want;
    ASSERT_EQ(0, compile(text, &want, GetParam()));
    expect_loaded(want);
    // Every index and container defined got its logical file.
    CallFrame f;
    uint32_t implicit = 0;
    ASSERT_EQ(0u, call_enter(db_, 0, NEED_READ, 0, 0, &implicit, &f));
    LogicalFile* files = nullptr;
    uint16_t count = 0;
    ASSERT_EQ(0u, logical_files_load(&f, &files, &count));
    std::vector<uint16_t> numbers;
    for (uint16_t i = 0; i < count; ++i)
        numbers.push_back(files[i].number);
    mem_free(files);
    ErrorCode r = call_end_implicit(&f, implicit, 0);
    call_exit(&f, &r);
    for (const IndexDef& x : want.indexes)
        EXPECT_NE(numbers.end(), std::find(numbers.begin(), numbers.end(), x.number)) << x.number;
    for (uint16_t c : want.containers)
        EXPECT_NE(numbers.end(), std::find(numbers.begin(), numbers.end(), c)) << c;
}

TEST_P(Initial, ADictionaryWithoutDefinitionsHasTheReservedContainers) {
    ASSERT_EQ(0u, build("# nothing but a comment\n"));
    CompiledDict empty;
    dict_add_reserved_containers(&empty, GetParam());
    empty.tagList = empty.containers;
    expect_loaded(empty);
}

TEST_P(Initial, AFailingDefinitionLeavesNoFile) {
    EXPECT_EQ(ERR_BAD_REFERENCE, build("0 @1@ field A\n0 @7@ index I\n 1 field 3\n"));
    EXPECT_EQ(nullptr, db_);
    EXPECT_NE(0, access(path_.c_str(), F_OK));
}

// Keys in an index's tree, counted in a read transaction.
uint32_t keys_in(DbHandle db, uint16_t index) {
    CallFrame f;
    uint32_t implicit = 0, n = 0;
    EXPECT_EQ(0u, call_enter(db, 0, NEED_READ, 0, 0, &implicit, &f));
    LogicalFile lf{};
    EXPECT_EQ(0u, logical_file_find(&f, index, &lf));
    BTreeStack stack{};
    ErrorCode e = btree_search(&f, &lf, &stack, nullptr, 0, 0);
    while (e == 0) {
        BTreeElem elem;
        if ((e = btree_current(&f, &lf, &stack, &elem))) break;
        ++n;
        e = btree_next(&f, &lf, &stack);
    }
    EXPECT_EQ(ERR_EOF, e);
    ErrorCode r = call_end_implicit(&f, implicit, 0);
    call_exit(&f, &r);
    return n;
}

TEST_P(Initial, ANewIndexListsTheRecordsAlreadyThere) {
    if (GetParam() == 113) GTEST_SKIP() << "the gallery's schema needs a version 200 file";
    ASSERT_EQ(0u, build(gallery_schema()));
    for (const char* name : {"tulip", "rose", "daisy"}) {
        Node* root = node_create(&pool_, 10, 0, nullptr);
        Node* field = node_create(&pool_, 3, 0, nullptr);
        ASSERT_EQ(0u, node_set_text(&pool_, field, name));
        ASSERT_NE(nullptr, node_add_child(root, field, 32767));
        uint32_t number = 0;
        ASSERT_EQ(0u,
                  record_add(db_, 0, DEFAULT_DATA_CONTAINER, &number, root, 5 | TFLAG_IMPLICIT));
    }
    ASSERT_EQ(0u, add_definition("0 @50@ index NameIx\n 1 field 3\n", 50));
    EXPECT_EQ(3u, keys_in(db_, 50));
    EXPECT_EQ(0u, keys_in(db_, 30)); // the other indexes are left as they were
}

// An index added to a live database of 10,000 records lists every one of them
// when the change returns, inside the same update.
TEST_P(Initial, ANewIndexOverTenThousandRecords) {
    if (GetParam() == 113) GTEST_SKIP() << "the gallery's schema needs a version 200 file";
    ASSERT_EQ(0u, build(gallery_schema()));
    TransHandle t = nullptr;
    ASSERT_EQ(0u, trans_begin(db_, 0, TRANS_TYPE_UPDATE, 5, &t));
    for (uint32_t i = 0; i < 10000; ++i) {
        NodePool pool;
        pool_init(&pool, 512);
        Node* root = node_create(&pool, 10, 0, nullptr);
        Node* field = node_create(&pool, 3, 0, nullptr);
        ASSERT_EQ(0u, node_set_text(&pool, field, ("item" + std::to_string(i)).c_str()));
        ASSERT_NE(nullptr, node_add_child(root, field, 32767));
        uint32_t number = 0;
        ASSERT_EQ(0u, record_add(db_, 0, DEFAULT_DATA_CONTAINER, &number, root, 0));
        pool_free(&pool);
    }
    ASSERT_EQ(0u, trans_commit(&t));
    ASSERT_EQ(0u, add_definition("0 @50@ index NameIx\n 1 field 3\n", 50));
    EXPECT_EQ(10000u, keys_in(db_, 50));
}

INSTANTIATE_TEST_SUITE_P(Versions, Initial, ::testing::Values(uint16_t(200), uint16_t(113)));

} // namespace
