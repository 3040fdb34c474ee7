// Deleting index and container definitions of a live database: the trees go
// back to the file's free blocks, the logical-file entries go, the file still
// checks clean, and an aborted update brings everything back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/frame.h"
#include "core/heap.h"
#include "engine/engine.h"
#include "file/trans.h"
#include "index/btree.h"
#include "record/record.h"
#include "tool_run.h"

namespace {

// Each test starts from a fresh database of 1024-byte blocks with 400 records in container 10 and
// indexes 20 and 21 over it, and deletes definitions by deleting their records from container
// 32000. The state before and after is compared through the header's block figures, the set of
// blocks reached from a tree's root, the list of logical files and a check of the whole file. A
// tree's blocks have to be collected before its definition is deleted, because afterwards no entry
// leads to them. Deletions run either in an implicit update of their own or, for the abort test,
// inside one explicit transaction.
enum : uint16_t { F_NAME = 1, F_SIZE = 2, T_ITEM = 3, C_ITEMS = 10, IX_NAME = 20, IX_SIZE = 21 };

// Both indexes name container 10, which is what makes deleting that container depend on deleting
// them first.
const char kSchema[] = "0 @1@ field Name\n 1 type text\n"
                       "0 @2@ field Size\n 1 type number\n"
                       "0 @3@ field Item\n 1 type context\n"
                       "0 @10@ container Items\n"
                       "0 @20@ index ByName\n 1 container 10\n 1 field 1\n"
                       "0 @21@ index BySize\n 1 container 10\n 1 field 2\n";

class DeleteDefinition : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/engine_dictdel_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        path_ = dir_ + "/d.db";
        ASSERT_EQ(0u, env_start(0, nullptr, &env_));
        CreateParams p{};
        p.blockSize = 1024;
        p.logBlocks = 8;
        p.version = 200;
        ASSERT_EQ(0u, db_create(env_, path_.c_str(), nullptr, 0, nullptr, kSchema, &p, &db_));
        pool_init(&pool_, 1024);
        TransHandle t = nullptr;
        // One explicit update covers all 400 additions, so record_add below gets 0 as its last
        // argument and not TFLAG_IMPLICIT.
        ASSERT_EQ(0u, trans_begin(db_, 0, TRANS_TYPE_UPDATE, 5, &t));
        for (int i = 1; i <= 400; ++i) {
            // The pool is reused for every record, so no node of the previous pass may be touched
            // after this reset.
            pool_reset(&pool_, nullptr);
            ErrorCode e = 0;
            Node* root = node_create(&pool_, T_ITEM, 0, &e);
            Node* name = node_create(&pool_, F_NAME, 0, &e);
            Node* size = node_create(&pool_, F_SIZE, 0, &e);
            char text[40];
            // Names differ only in their four digits, so each record gives a distinct name. One
            // takes 35 characters plus the terminator, which fits the 40 bytes of text.
            std::snprintf(text, sizeof text, "item number %04d with a longer name", i);
            ASSERT_EQ(0u, node_set_text(&pool_, name, text));
            ASSERT_EQ(0u, node_set_u32(&pool_, size, uint32_t(i)));
            ASSERT_NE(nullptr, node_add_child(root, name, 32767));
            ASSERT_NE(nullptr, node_add_child(root, size, 32767));
            // Zero asks the container for its next number. The tests later read records 7 and 400,
            // so they rely on the numbers running from 1 to 400.
            uint32_t n = 0;
            ASSERT_EQ(0u, record_add(db_, 0, C_ITEMS, &n, root, 0));
        }
        ASSERT_EQ(0u, trans_commit(&t));
    }
    void TearDown() override {
        pool_free(&pool_);
        // The handle is still null when SetUp stopped before creating the database. The
        // environment has to outlive the database, so it ends second.
        if (db_) db_close(&db_);
        env_end(&env_);
        (void)!std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Bytes of the file that hold blocks in use (neither free nor beyond the end).
    uint64_t used_bytes() {
        DbHeaderInfo h{};
        EXPECT_EQ(0u, db_header_info(db_, &h));
        // The end of file counts bytes and the free blocks count blocks, hence the multiplication,
        // done in 64 bits so that it cannot wrap. An end of 102400 with 10 free blocks of 1024
        // bytes gives 92160.
        return uint64_t(h.endOfFile) - uint64_t(h.freeBlocks) * h.blockSize;
    }

    // The blocks of a logical file's tree (empty when it has no entry).
    std::set<uint32_t> tree_blocks(uint16_t number) {
        CallFrame f;
        uint32_t implicit = 0;
        std::set<uint32_t> seen;
        EXPECT_EQ(0u, call_enter(db_, 0, NEED_READ, 0, 0, &implicit, &f));
        LogicalFile lf{};
        // A root of 0xFFFFFFFF is treated as an entry without a tree and is not walked, so it
        // gives an empty set as well.
        if (logical_file_find(&f, number, &lf) == 0 && lf.root != 0xFFFFFFFF) {
            // The tree check adds the blocks it visits to the set, so this one walk both verifies
            // the tree and collects its blocks.
            EXPECT_EQ(0u, btree_check(&f, &lf, &seen, nullptr, nullptr));
        }
        // The implicit transaction ends before the frame is left, and its status is handed on to
        // call_exit.
        ErrorCode r = call_end_implicit(&f, implicit, 0);
        call_exit(&f, &r);
        return seen;
    }

    std::vector<uint16_t> logical_files() {
        CallFrame f;
        uint32_t implicit = 0;
        EXPECT_EQ(0u, call_enter(db_, 0, NEED_READ, 0, 0, &implicit, &f));
        LogicalFile* files = nullptr;
        uint16_t count = 0;
        EXPECT_EQ(0u, logical_files_load(&f, &files, &count));
        std::vector<uint16_t> out;
        for (uint16_t i = 0; i < count; ++i)
            out.push_back(files[i].number);
        // The loaded array belongs to the caller, so the numbers are copied out before it is
        // freed.
        mem_free(files);
        ErrorCode r = call_end_implicit(&f, implicit, 0);
        call_exit(&f, &r);
        return out;
    }

    bool listed(uint16_t number) {
        auto v = logical_files();
        return std::find(v.begin(), v.end(), number) != v.end();
    }

    ErrorCode read(uint16_t container, uint32_t number) {
        RecordBuffer b;
        record_buffer_init(&b, 0);
        // The list holds the one wanted number followed by 0.
        const uint32_t numbers[] = {number, 0};
        ErrorCode e = record_read(db_, 0, container, numbers, &b);
        record_buffer_free(&b);
        return e;
    }

    uint32_t problems() {
        uint32_t n = 0;
        std::string lines;
        // The check goes by path while the test's own handle is usually still open. Its output is
        // gathered in a string through the context pointer, and any text fails the test even if
        // the problem count is 0.
        EXPECT_EQ(0u, db_check(
                          path_.c_str(), nullptr,
                          [](const char* p, void* c) { *static_cast<std::string*>(c) += p; },
                          &lines, &n));
        EXPECT_EQ("", lines);
        return n;
    }

    ErrorCode delete_definition(uint32_t number) {
        // TFLAG_IMPLICIT gives each deletion an update of its own, finished when the call returns.
        // A test that wants to abort has to call record_delete with 0 inside its own transaction.
        return record_delete(db_, 0, 32000, number, 5 | TFLAG_IMPLICIT);
    }

    std::string dir_, path_;
    DbEnvHandle env_ = nullptr;
    DbHandle db_ = nullptr;
    NodePool pool_{};
};

TEST_F(DeleteDefinition, AnIndexGivesItsBlocksBack) {
    const std::set<uint32_t> tree = tree_blocks(IX_NAME);
    ASSERT_GT(tree.size(), 3u); // a tree of several levels' worth of blocks
    const uint64_t before = used_bytes();
    ASSERT_EQ(0u, delete_definition(IX_NAME));
    // Usage must fall by at least the whole tree; a tree of 20 blocks means 20480 bytes or more.
    // Adding on the left avoids an unsigned subtraction that could wrap.
    EXPECT_LE(used_bytes() + tree.size() * 1024, before);
    EXPECT_FALSE(listed(IX_NAME));
    EXPECT_TRUE(listed(IX_SIZE));
    EXPECT_EQ(ERR_NOT_FOUND, read(32000, IX_NAME));
    EXPECT_EQ(0u, read(C_ITEMS, 7)); // the records stay
    EXPECT_EQ(0u, problems());
    // The handle is closed first, so the tool checks the file with no handle of this test open on
    // it.
    db_close(&db_);
    auto r = enginetest::run_dbtool("check '" + path_ + "'");
    EXPECT_EQ(0, r.status) << r.out;
}

TEST_F(DeleteDefinition, TheFreedBlocksAreUsedAgain) {
    ASSERT_EQ(0u, delete_definition(IX_NAME));
    DbHeaderInfo h{};
    ASSERT_EQ(0u, db_header_info(db_, &h));
    // Taken after the deletion, so any growth seen later comes from defining the index again.
    const uint32_t end = h.endOfFile;
    ASSERT_GT(h.freeBlocks, 0u);
    // The same index defined again is filled from the free blocks.
    pool_reset(&pool_, nullptr);
    ErrorCode e = 0;
    // Tags 32101, 32104 and 32100 are those of the words index, container and field, so this is
    // the node form of a schema entry. The references are given as text.
    Node* def = node_create(&pool_, 32101, 0, &e);
    ASSERT_EQ(0u, node_set_text(&pool_, def, "ByNameAgain"));
    Node* cont = node_create(&pool_, 32104, 0, &e);
    ASSERT_EQ(0u, node_set_text(&pool_, cont, "10"));
    Node* field = node_create(&pool_, 32100, 0, &e);
    ASSERT_EQ(0u, node_set_text(&pool_, field, "1"));
    ASSERT_NE(nullptr, node_add_child(def, cont, 32767));
    ASSERT_NE(nullptr, node_add_child(def, field, 32767));
    // The number is given explicitly so that the new index is 20 again, where tree_blocks looks
    // for it below.
    uint32_t n = IX_NAME;
    ASSERT_EQ(0u, record_add(db_, 0, 32000, &n, def, 5 | TFLAG_IMPLICIT));
    ASSERT_EQ(0u, db_header_info(db_, &h));
    // An unchanged end shows that the tree filled from the 400 existing records took no block
    // beyond the old end.
    EXPECT_EQ(end, h.endOfFile);
    EXPECT_GT(tree_blocks(IX_NAME).size(), 3u);
    EXPECT_EQ(0u, problems());
}

TEST_F(DeleteDefinition, AContainerGoesWithItsRecords) {
    // Indexes over it are deleted first; while one is left it is refused,
    // with nothing changed.
    ASSERT_EQ(0u, delete_definition(IX_NAME));
    // Index 21 still refers to container 10 at this point.
    EXPECT_EQ(ERR_BAD_REFERENCE, delete_definition(C_ITEMS));
    EXPECT_EQ(0u, read(C_ITEMS, 7));
    ASSERT_EQ(0u, delete_definition(IX_SIZE));
    const std::set<uint32_t> tree = tree_blocks(C_ITEMS);
    ASSERT_GT(tree.size(), 10u);
    const uint64_t before = used_bytes();
    ASSERT_EQ(0u, delete_definition(C_ITEMS));
    EXPECT_LE(used_bytes() + tree.size() * 1024, before);
    EXPECT_FALSE(listed(C_ITEMS));
    // Container 10 itself is unknown now, so the error differs from reading a deleted definition,
    // where container 32000 still exists and only the record is missing.
    EXPECT_EQ(ERR_NOT_CONTAINER, read(C_ITEMS, 7));
    EXPECT_EQ(0u, problems());
}

TEST_F(DeleteDefinition, AnAbortedDeleteRestoresEverything) {
    const std::set<uint32_t> index = tree_blocks(IX_NAME);
    const uint64_t before = used_bytes();
    TransHandle t = nullptr;
    ASSERT_EQ(0u, trans_begin(db_, 0, TRANS_TYPE_UPDATE, 5, &t));
    ASSERT_EQ(0u, record_delete(db_, 0, 32000, IX_NAME, 0));
    ASSERT_EQ(0u, record_delete(db_, 0, 32000, IX_SIZE, 0));
    // This succeeds although the two index deletions are not committed: the reference check sees
    // the changes of its own transaction.
    ASSERT_EQ(0u, record_delete(db_, 0, 32000, C_ITEMS, 0));
    EXPECT_EQ(ERR_NOT_CONTAINER, read(C_ITEMS, 7));
    ASSERT_EQ(0u, trans_abort(&t));
    EXPECT_EQ(before, used_bytes());
    // The very same block numbers must come back, not just as many of them.
    EXPECT_EQ(index, tree_blocks(IX_NAME));
    EXPECT_TRUE(listed(IX_NAME));
    EXPECT_TRUE(listed(C_ITEMS));
    EXPECT_EQ(0u, read(32000, IX_NAME));
    EXPECT_EQ(0u, read(C_ITEMS, 400));
    EXPECT_EQ(0u, problems());
}

TEST_F(DeleteDefinition, FieldsStayRefused) {
    // The refusal is due to the kind of definition; dict_change_check gives the same code for a
    // field even without looking at any index.
    EXPECT_EQ(ERR_CANNOT_DELETE, delete_definition(F_NAME));
    EXPECT_TRUE(listed(IX_NAME));
}

} // namespace
