// Store files: a container kept in a database file of its own beneath a
// parent database, found through the parent's store catalog.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/frame.h"
#include "engine/engine.h"
#include "engine/store.h"
#include "file/trans.h"
#include "record/record.h"
#include "store/store.h"

namespace {

// The numbers repeat the ones in the two dictionaries below. C_OWN and AREA are defined only in
// the parent's, C_PICTURES only in the store's, so a record's container number tells which file
// can hold it.
enum : uint16_t { F_NAME = 1, T_ITEM = 2, C_PICTURES = 50, C_OWN = 10, AREA = 40 };

// Container 50 is left out on purpose: a read of it with store 0 must fail in the parent, which
// shows that records for it really live elsewhere.
const char kParentDict[] = "0 @1@ field Name\n 1 type text\n"
                           "0 @2@ field Item\n 1 type context\n"
                           "0 @10@ container Own\n0 @40@ area Stores\n";
// Fields 1 and 2 are defined again with the same numbers, so a tree built by item() fits a
// container of either file.
const char kStoreDict[] = "0 @1@ field Name\n 1 type text\n"
                          "0 @2@ field Item\n 1 type context\n"
                          "0 @50@ container Pictures\n";

// Reads the whole file in binary, zeros included. A file that cannot be opened gives an empty
// string rather than an error.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh directory with one open parent database and no store. make_store() adds a
// store through the parent, put_catalog() writes catalog entries that store_create would refuse,
// and read_name() resolves an entry by reading a record through it.
class Stores : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char tmpl[] = "/tmp/engine_store_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        path_ = dir_ + "/main.db";
        // make_store() passes the same params_, so a test that changes them after SetUp affects
        // the stores it makes and not the parent, which already exists.
        params_.blockSize = 1024;
        params_.logBlocks = 8;
        params_.version = 200;
        params_.noKey = 1; // the tests look for record bytes in the files
        pool_init(&pool_, 1024);
        ASSERT_EQ(0u, env_start(0, nullptr, &env_));
        ASSERT_EQ(0u,
                  db_create(env_, path_.c_str(), nullptr, 0, nullptr, kParentDict, &params_, &db_));
    }
    // The database is closed before the environment it was opened in. The null check covers a
    // SetUp that stopped before db_create.
    void TearDown() override {
        pool_free(&pool_);
        if (db_) db_close(&db_);
        env_end(&env_);
        (void)!std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Returns the status instead of asserting, so tests can check refusals too. The dictionary
    // stays the same whatever container is asked for, and always defines container 50.
    ErrorCode make_store(uint32_t container = C_PICTURES, const char* name = "s1.db",
                         const char* password = nullptr) {
        return store_create(db_, container, name, AREA, password, kStoreDict, &params_);
    }

    // Builds a T_ITEM root with one F_NAME child, the shape read_name() expects. The nodes come
    // from pool_ and are released together in TearDown, so callers free nothing.
    Node* item(const char* name) {
        ErrorCode e = 0;
        Node* root = node_create(&pool_, T_ITEM, 0, &e);
        Node* n = node_create(&pool_, F_NAME, 0, &e);
        EXPECT_EQ(0u, node_set_text(&pool_, n, name));
        EXPECT_NE(nullptr, node_add_child(root, n, 32767));
        return root;
    }

    // Reads record number of the container in the store; the name it holds.
    ErrorCode read_name(uint32_t store, uint16_t container, uint32_t number, std::string* name) {
        RecordBuffer b;
        record_buffer_init(&b, 0);
        // The call takes no count; the list of record numbers ends with a 0.
        const uint32_t numbers[] = {number, 0};
        ErrorCode e = record_read(db_, store, container, numbers, &b);
        if (!e && name) {
            char text[64];
            uint16_t size = sizeof text;
            // Takes the first child without looking at its tag, which works because item() adds
            // the name as the only child. A record with no child gives ERR_NOT_FOUND, the same
            // status as a missing record.
            Node* n = node_first_child(b.tree);
            e = n ? node_get_text(n, text, &size) : ERR_NOT_FOUND;
            if (!e) *name = text;
        }
        // Reached on success and on failure alike. The text was copied into name before this, so
        // nothing handed out depends on the buffer.
        record_buffer_free(&b);
        return e;
    }

    // Writes a catalog record of the parent directly (the record interface
    // refuses container 32005): name, area and password when given.
    void put_catalog(uint32_t number, const char* name, int area, const char* password = nullptr) {
        CallFrame f;
        uint32_t implicit = 0;
        // Without a transaction of the caller's, the call starts an implicit one;
        // call_end_implicit below must end it before call_exit leaves the frame.
        ASSERT_EQ(0u, call_enter(db_, 0, NEED_UPDATE, 0, 5 | TFLAG_IMPLICIT, &implicit, &f));
        LogicalFile catalog{};
        ErrorCode e = logical_file_find(&f, 32005, &catalog);
        Node* root = node_create(&pool_, 32165, 0, &e);
        auto add = [&](uint16_t tag) {
            Node* n = node_create(&pool_, tag, 0, &e);
            EXPECT_NE(nullptr, node_add_child(root, n, 32767));
            return n;
        };
        if (name) {
            EXPECT_EQ(0u, node_set_text(&pool_, add(32133), name));
        }
        // A negative area leaves the field out, while 0 is written as a value. The catalog test
        // needs both: entry 61 has no area field, entry 63 has one holding 0.
        if (area >= 0) {
            EXPECT_EQ(0u, node_set_u32(&pool_, add(32117), uint32_t(area)));
        }
        if (password) {
            EXPECT_EQ(0u, node_set_text(&pool_, add(32166), password));
        }
        // The record number is the container number the entry stands for: entry 60 is what a read
        // with store 60 looks up. Writing number 50 again replaces the entry made by make_store().
        if (!e) e = record_write(&f, &catalog, root, number, 0, nullptr);
        EXPECT_EQ(0u, e);
        // Takes the status so far and gives back the final one, so a failure in ending the
        // transaction also reaches the last assertion.
        e = call_end_implicit(&f, implicit, e);
        call_exit(&f, &e);
        ASSERT_EQ(0u, e);
    }

    std::string dir_, path_;
    CreateParams params_{};
    DbEnvHandle env_ = nullptr;
    DbHandle db_ = nullptr;
    NodePool pool_{};
};

TEST_F(Stores, AStoreWithoutLocationsLiesBesideTheDatabase) {
    ASSERT_EQ(0u, make_store());
    const std::string bytes = file_bytes(dir_ + "/s1.db");
    // Also guards the substr below, which would throw if the file ended before offset 1866. That
    // offset lies in the second 1024-byte block, and the four bytes expected there are 50 in
    // little-endian order (0x32 = 50).
    ASSERT_GT(bytes.size(), 2048u);
    // The store link record names the container it holds.
    EXPECT_EQ(std::string("\x32\x00\x00\x00", 4), bytes.substr(1866, 4));
    // A store is not to be opened on its own.
    DbHandle other = nullptr;
    EXPECT_EQ(0xC06Eu, db_open(env_, (dir_ + "/s1.db").c_str(), nullptr, 0, &other, nullptr));
    EXPECT_EQ(nullptr, other);
}

TEST_F(Stores, ARecordAddedThroughTheParentLivesInTheStore) {
    ASSERT_EQ(0u, make_store());
    uint32_t n = 0;
    // The first 50 names the store, the second the container inside it. No transaction is open, so
    // the flag lets the call run in one of its own.
    ASSERT_EQ(0u, record_add(db_, C_PICTURES, C_PICTURES, &n, item("kept-in-the-store"),
                             5 | TFLAG_IMPLICIT));
    EXPECT_EQ(1u, n);
    std::string name;
    ASSERT_EQ(0u, read_name(C_PICTURES, C_PICTURES, n, &name));
    EXPECT_EQ("kept-in-the-store", name);
    // The parent has no such container of its own.
    EXPECT_EQ(ERR_NOT_CONTAINER, read_name(0, C_PICTURES, n, nullptr));
    // The parent's own containers stay the parent's, named as store or not.
    uint32_t own = 0;
    ASSERT_EQ(0u, record_add(db_, C_OWN, C_OWN, &own, item("kept-in-the-parent"), 5 | TFLAG_IMPLICIT));
    ASSERT_EQ(0u, read_name(0, C_OWN, own, &name));
    EXPECT_EQ("kept-in-the-parent", name);

    // Closed first so that the files are compared in their final state. The search for plain text
    // works because params_.noKey is 1 for both files.
    ASSERT_EQ(0u, db_close(&db_));
    const std::string store = file_bytes(dir_ + "/s1.db"), parent = file_bytes(path_);
    EXPECT_NE(std::string::npos, store.find("kept-in-the-store"));
    EXPECT_EQ(std::string::npos, parent.find("kept-in-the-store"));
    EXPECT_EQ(std::string::npos, store.find("kept-in-the-parent"));

    // Another environment opens the parent and finds the store again.
    env_end(&env_);
    ASSERT_EQ(0u, env_start(0, nullptr, &env_));
    ASSERT_EQ(0u, db_open(env_, path_.c_str(), nullptr, 0, &db_, nullptr));
    ASSERT_EQ(0u, read_name(C_PICTURES, C_PICTURES, n, &name));
    EXPECT_EQ("kept-in-the-store", name);
}

TEST_F(Stores, TheCatalogEntryDecides) {
    ASSERT_EQ(0u, make_store());
    put_catalog(60, "abcdefgh.db12", AREA); // 13 characters
    put_catalog(61, "s1.db", -1);           // no area
    put_catalog(62, nullptr, AREA);         // no name
    put_catalog(63, "s1.db", 0);            // area 0
    // The file exists and is a proper store, but its link record says 50 and not 64, so the read
    // ends with 0xC06F.
    put_catalog(64, "s1.db", AREA);         // the file of container 50
    put_catalog(65, "../main.db", AREA);
    put_catalog(66, "sub/s1.db", AREA);
    put_catalog(67, "c:s1.db", AREA);
    put_catalog(68, "..", AREA);
    put_catalog(69, "s1.001", AREA);        // a reserved auxiliary name
    put_catalog(70, "s1.db", 99);           // an area nobody defines
    put_catalog(71, "absent.db", AREA);     // no such file
    const struct {
        uint32_t container;
        ErrorCode status;
    } cases[] = {
        {60, ERR_BUFFER_TOO_SMALL}, {61, 0xC009},
        {62, 0xC009},               {63, 0xC009},
        {64, 0xC06F},               {65, ERR_BAD_FILE_NAME},
        {66, ERR_BAD_FILE_NAME},    {67, ERR_BAD_FILE_NAME},
        {68, ERR_BAD_FILE_NAME},    {69, ERR_BAD_FILE_NAME},
        {70, ERR_NO_AREA},          {71, ERR_IO_PATH_NOT_FOUND},
        {77, ERR_NO_SUCH_CONTAINER},
    };
    // Only the store number changes from case to case; the container asked for stays 50. Each
    // status therefore comes from resolving the entry. Number 77 has no entry at all.
    for (const auto& c : cases)
        EXPECT_EQ(c.status, read_name(c.container, C_PICTURES, 1, nullptr)) << c.container;
    // The failures left the real store usable.
    EXPECT_EQ(ERR_NOT_FOUND, read_name(C_PICTURES, C_PICTURES, 1, nullptr));
}

TEST_F(Stores, MakingAStoreChecksItsArguments) {
    // The refused calls come before the good one for the same container: make_store() succeeding
    // below shows that they left no catalog entry for 50 behind.
    EXPECT_EQ(ERR_BAD_FILE_NAME, make_store(C_PICTURES, "../s1.db"));
    EXPECT_EQ(ERR_BUFFER_TOO_SMALL, make_store(C_PICTURES, "abcdefgh.db12"));
    EXPECT_EQ(ERR_BAD_ARGUMENT, make_store(32001));
    EXPECT_EQ(ERR_EXISTS, make_store(C_OWN, "own.db"));
    // The refusal must come before any file is made, so own.db may not exist.
    EXPECT_NE(0, access((dir_ + "/own.db").c_str(), F_OK));
    ASSERT_EQ(0u, make_store());
    // A new file name does not help: container 50 already has its store.
    EXPECT_EQ(ERR_EXISTS, make_store(C_PICTURES, "s2.db"));
    EXPECT_NE(0, access((dir_ + "/s2.db").c_str(), F_OK));
    // A file already there is never written over.
    EXPECT_EQ(ERR_IO_ACCESS, make_store(51, "s1.db"));
    // The catalog must not keep an entry for 51 after the file could not be made.
    EXPECT_EQ(ERR_NO_SUCH_CONTAINER, read_name(51, C_PICTURES, 1, nullptr));
}

TEST_F(Stores, AKeyedStoreOpensWithTheCatalogsPassword) {
    // Only the store becomes keyed; the parent was created in SetUp with noKey set.
    params_.noKey = 0;
    ASSERT_EQ(0u, make_store(C_PICTURES, "s1.db", "store-secret"));
    uint32_t n = 0;
    ASSERT_EQ(0u, record_add(db_, C_PICTURES, C_PICTURES, &n, item("secret"), 5 | TFLAG_IMPLICIT));
    ASSERT_EQ(0u, db_close(&db_));
    // Reopening the parent makes the next read open the store afresh, which takes the password
    // from the catalog entry.
    ASSERT_EQ(0u, db_open(env_, path_.c_str(), nullptr, 0, &db_, nullptr));
    std::string name;
    ASSERT_EQ(0u, read_name(C_PICTURES, C_PICTURES, n, &name));
    EXPECT_EQ("secret", name);
    // An entry with another password no longer opens it.
    put_catalog(C_PICTURES, "s1.db", AREA, "not-the-secret");
    // A store already open is found in the parent's table and would not need its password again,
    // so the parent is closed for the changed entry to count.
    ASSERT_EQ(0u, db_close(&db_));
    ASSERT_EQ(0u, db_open(env_, path_.c_str(), nullptr, 0, &db_, nullptr));
    EXPECT_EQ(ERR_BAD_PASSWORD, read_name(C_PICTURES, C_PICTURES, n, nullptr));
}

TEST_F(Stores, TransactionsOfTheStoreCommitAndAbort) {
    ASSERT_EQ(0u, make_store());
    TransHandle t = nullptr;
    // The transaction is begun on the store, named by its container, though the handle passed is
    // the parent's. The adds below pass 0 instead of TFLAG_IMPLICIT and so belong to it.
    ASSERT_EQ(0u, trans_begin(db_, C_PICTURES, TRANS_TYPE_UPDATE, 5, &t));
    uint32_t a = 0;
    ASSERT_EQ(0u, record_add(db_, C_PICTURES, C_PICTURES, &a, item("aborted"), 0));
    ASSERT_EQ(0u, trans_abort(&t));
    // Checked before the second add, which might be given the same record number.
    EXPECT_EQ(ERR_NOT_FOUND, read_name(C_PICTURES, C_PICTURES, a, nullptr));
    ASSERT_EQ(0u, trans_begin(db_, C_PICTURES, TRANS_TYPE_UPDATE, 5, &t));
    uint32_t b = 0;
    ASSERT_EQ(0u, record_add(db_, C_PICTURES, C_PICTURES, &b, item("committed"), 0));
    ASSERT_EQ(0u, trans_commit(&t));
    std::string name;
    ASSERT_EQ(0u, read_name(C_PICTURES, C_PICTURES, b, &name));
    EXPECT_EQ("committed", name);
}

TEST_F(Stores, AReadOnlyParentOpensItsStoresReadOnly) {
    ASSERT_EQ(0u, make_store());
    uint32_t n = 0;
    ASSERT_EQ(0u, record_add(db_, C_PICTURES, C_PICTURES, &n, item("first"), 5 | TFLAG_IMPLICIT));
    ASSERT_EQ(0u, db_close(&db_));
    ASSERT_EQ(0u, db_open(env_, path_.c_str(), nullptr, 0x04, &db_, nullptr));
    // This read opens the store, so the add below meets a store that is already open and must
    // still be refused.
    EXPECT_EQ(0u, read_name(C_PICTURES, C_PICTURES, n, nullptr));
    uint32_t m = 0;
    EXPECT_EQ(ERR_READ_ONLY,
              record_add(db_, C_PICTURES, C_PICTURES, &m, item("second"), 5 | TFLAG_IMPLICIT));
}

TEST_F(Stores, TheStoreHandleBelongsToTheParent) {
    ASSERT_EQ(0u, make_store());
    // ERR_NOT_FOUND is the good outcome here: the store was opened and container 50 found, only
    // record 1 is missing.
    ASSERT_EQ(ERR_NOT_FOUND, read_name(C_PICTURES, C_PICTURES, 1, nullptr));
    ASSERT_EQ(1u, db_->storeCount);
    DbHandle store = nullptr;
    // The scan makes no assumption about which slot a store gets. With storeCount at 1, the first
    // handle found is the one wanted.
    for (int i = 0; i < 256 && !store; ++i)
        store = db_->storeTable[i];
    ASSERT_NE(nullptr, store);
    EXPECT_EQ(uint32_t(C_PICTURES), store->container);
    // The parent owns the handle, so closing it directly is refused, and the read below still goes
    // through it.
    EXPECT_EQ(0xC00Du, db_close(&store));
    // The second use finds the store in the table: still one.
    EXPECT_EQ(ERR_NOT_FOUND, read_name(C_PICTURES, C_PICTURES, 1, nullptr));
    EXPECT_EQ(1u, db_->storeCount);
}

TEST_F(Stores, AStoreFileClosedForTheLimitIsReopenedThroughItsParent) {
    ASSERT_EQ(0u, make_store());
    uint32_t n = 0;
    ASSERT_EQ(0u, record_add(db_, C_PICTURES, C_PICTURES, &n, item("again"), 5 | TFLAG_IMPLICIT));
    // A read transaction keeps the store's handle; the limit takes its file.
    TransHandle t = nullptr;
    ASSERT_EQ(0u, trans_begin(db_, C_PICTURES, TRANS_TYPE_READ, 0, &t));
    DbHandle store = nullptr;
    for (int i = 0; i < 256 && !store; ++i)
        store = db_->storeTable[i];
    ASSERT_NE(nullptr, store);
    // The parent was used last: the store's file is the one to go.
    EXPECT_EQ(ERR_NOT_FOUND, read_name(0, C_OWN, 1, nullptr));
    // With the limit equal to the files open now, creating one more database forces an open file
    // to be closed.
    env_->fileLimit = env_->filesOpen;
    DbHandle other = nullptr;
    CreateParams p = params_;
    ASSERT_EQ(0u, db_create(env_, (dir_ + "/other.db").c_str(), nullptr, 0, nullptr, nullptr, &p,
                            &other));
    // The handle outlives its file: the pointer stays valid and only the flag shows that the file
    // is closed.
    EXPECT_FALSE(store->flags & DB_FILE_OPEN);
    std::string name;
    ASSERT_EQ(0u, read_name(C_PICTURES, C_PICTURES, n, &name));
    EXPECT_EQ("again", name);
    // The same handle is open again, so the read reopened the file in place and made no second
    // store.
    EXPECT_TRUE(store->flags & DB_FILE_OPEN);
    // The transaction began before the file was closed and must still end normally after the
    // reopening.
    ASSERT_EQ(0u, trans_commit(&t));
    db_close(&other);
}

} // namespace
