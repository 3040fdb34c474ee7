// Closing databases, the file-handle limit, and the environment's end.
#include "file/dbfile.h"
#include "fixture.h"

namespace {

using filetest::DbFileTest;

// Checks what a close gives back and what stops it, mostly through the environment's filesOpen
// count and the handles' flags. A handle and its open file are separate things here: at the file
// limit a handle can lose its file and get it back on next use, while db_close ends the handle
// itself. Some tests set flags, limits or a transaction by hand to reach a state directly. Ending
// an environment closes the handles still open in it, so handles taken from it must not be used
// afterwards.
TEST_F(DbFileTest, CloseClearsTheHandleAndRefusesOthers) {
    const std::string p = path("c.db");
    make(p);
    EXPECT_EQ(ERR_MEMORY, db_close(nullptr));
    DbHandle none = nullptr;
    EXPECT_EQ(ERR_MEMORY, db_close(&none));

    DbHandle db = nullptr;
    ASSERT_EQ(0u, open(p, nullptr, 0, &db));
    EXPECT_EQ(1u, env_->filesOpen);
    // A handle the client did not open (a store) is not closed this way.
    db->flags &= uint16_t(~DB_CLIENT);
    // A refused close leaves the caller's pointer alone, which lets the same handle serve for the
    // next cases.
    EXPECT_EQ(0xC00Du, db_close(&db));
    EXPECT_NE(nullptr, db);
    db->flags |= DB_CLIENT;
    // Nor one in an update transaction.
    TransObject t{};
    // The smallest transaction that looks real: the object lists the database, and the database
    // points back to the object and repeats its type.
    t.self = &t;
    t.type = TRANS_UPDATE;
    t.databases = db;
    db->trans.trans = &t;
    db->trans.type = TRANS_UPDATE;
    EXPECT_EQ(ERR_TRANS_ACTIVE, db_close(&db));
    // A read transaction without nested users is left.
    t.type = TRANS_READ;
    // The type is kept in two places, so both are changed together.
    db->trans.type = TRANS_READ;
    EXPECT_EQ(0u, db_close(&db));
    EXPECT_EQ(nullptr, db);
    // t outlives the handle, so the close has to take the database off its list or the list would
    // point at a closed handle.
    EXPECT_EQ(nullptr, t.databases);
    EXPECT_EQ(0u, env_->filesOpen);
    EXPECT_EQ(nullptr, env_->newest);
}

TEST_F(DbFileTest, FileLimitClosesTheLeastRecentlyUsedFile) {
    const std::string a = path("a.db"), b = path("b.db"), c = path("c.db");
    make(a);
    make(b);
    make(c);
    // Lowered only after the files are made. Opening a and b reaches 2, so opening c has to shut
    // one file first.
    env_->fileLimit = 2;
    DbHandle da = nullptr, db = nullptr, dc = nullptr;
    ASSERT_EQ(0u, open(a, nullptr, 0, &da));
    ASSERT_EQ(0u, open(b, nullptr, 0, &db));
    ASSERT_EQ(0u, open(c, nullptr, 0, &dc));
    // a was the least recently used: it lost its file, not its handle.
    EXPECT_FALSE(da->flags & DB_FILE_OPEN);
    EXPECT_TRUE(db->flags & DB_FILE_OPEN);
    EXPECT_TRUE(dc->flags & DB_FILE_OPEN);
    EXPECT_EQ(2u, env_->filesOpen);
    // Using a reopens its file, and b (now least recent) gives up its own.
    DbHeaderInfo info{};
    // The order of use is now b, c, a: reading a's header needs its file again, and b is the one
    // that has waited longest.
    ASSERT_EQ(0u, db_header_info(da, &info));
    EXPECT_EQ(200, info.version);
    EXPECT_TRUE(da->flags & DB_FILE_OPEN);
    EXPECT_FALSE(db->flags & DB_FILE_OPEN);
    EXPECT_EQ(2u, env_->filesOpen);
    // b has no open file at this point, so closing it must not count a file down a second time;
    // the total still ends at 0.
    EXPECT_EQ(0u, db_close(&db));
    EXPECT_EQ(0u, db_close(&da));
    EXPECT_EQ(0u, db_close(&dc));
    EXPECT_EQ(0u, env_->filesOpen);
}

TEST_F(DbFileTest, ExclusiveFilesStayOpenAtTheLimit) {
    const std::string a = path("a.db"), b = path("b.db");
    make(a);
    make(b);
    env_->fileLimit = 1;
    DbHandle da = nullptr;
    ASSERT_EQ(0u, open(a, nullptr, DB_OPEN_EXCLUSIVE, &da));
    // The only file that could make room is a, and an exclusive one is not given up, so the open
    // fails instead. Closing a frees the single place.
    EXPECT_EQ(ERR_IO_TOO_MANY_FILES, open(b));
    EXPECT_TRUE(da->flags & DB_FILE_OPEN);
    EXPECT_EQ(0u, db_close(&da));
    EXPECT_EQ(0u, open(b));
}

TEST_F(DbFileTest, EnvironmentEndClosesWhatTheClientLeftOpen) {
    const std::string a = path("a.db"), b = path("b.db");
    make(a);
    DbHandle da = nullptr, da2 = nullptr, dbh = nullptr;
    ASSERT_EQ(0u, open(a, nullptr, 0, &da));
    ASSERT_EQ(0u, open(a, nullptr, 0, &da2));
    ASSERT_EQ(0u, db_create(env_, b.c_str(), "pw", 0, nullptr, nullptr, nullptr, &dbh));
    // Handles are counted, not distinct files: a is open twice and b once, still open from its
    // creation.
    EXPECT_EQ(3u, env_->filesOpen);
    env_end(&env_);
    EXPECT_EQ(nullptr, env_);
    // Nothing holds the files any more: an exclusive open in a new
    // environment succeeds.
    ASSERT_EQ(0u, env_start(0, nullptr, &env_));
    EXPECT_EQ(0u, open(a, nullptr, DB_OPEN_EXCLUSIVE));
    EXPECT_EQ(0u, open(b, "pw", DB_OPEN_EXCLUSIVE));
}

TEST_F(DbFileTest, EnvironmentsSharingARegistryShareStates) {
    const std::string p = path("s.db");
    make(p);
    StateRegistry* shared = nullptr;
    // The fixture's own environment made the file, but e1 and e2 are given this registry, so the
    // two find the same state for the path.
    ASSERT_EQ(0u, registry_create(0, &shared));
    DbEnvHandle e1 = nullptr, e2 = nullptr;
    ASSERT_EQ(0u, env_start(0, shared, &e1));
    ASSERT_EQ(0u, env_start(0, shared, &e2));
    DbHandle h1 = nullptr, h2 = nullptr;
    ASSERT_EQ(0u, db_open(e1, p.c_str(), nullptr, 0, &h1, nullptr));
    ASSERT_EQ(0u, db_open(e2, p.c_str(), nullptr, 0, &h2, nullptr));
    EXPECT_EQ(h1->shared, h2->shared);
    EXPECT_EQ(2u, h1->shared->useCount);
    DbHandle h3 = nullptr;
    // The exclusive open goes through e2 while e1 also has the file open; the shared state makes
    // the conflict visible across environments.
    EXPECT_EQ(ERR_IO_ACCESS, db_open(e2, p.c_str(), nullptr, DB_OPEN_EXCLUSIVE, &h3, nullptr));
    EXPECT_EQ(nullptr, h3);
    // h1 and h2 are left for the environments to close. The registry goes last, since both
    // environments use it until they end.
    env_end(&e1);
    env_end(&e2);
    registry_free(&shared);
}

} // namespace

namespace {

TEST_F(DbFileTest, CloseGivesBackTheCachedBlocks) {
    const std::string a = path("a.db"), b = path("b.db");
    make(a);
    make(b);
    DbHandle da = nullptr, dbb = nullptr;
    ASSERT_EQ(0u, open(a, nullptr, 0, &da));
    ASSERT_EQ(0u, open(b, nullptr, 0, &dbb));
    CallFrame frame;
    ASSERT_EQ(0u, call_enter_env(env_, &frame));
    uint16_t slotA = CACHE_NONE, slotB = CACHE_NONE;
    ASSERT_EQ(0u, cache_slot_get(&frame, da, SLOT_DATA, 2048, &slotA));
    ASSERT_EQ(0u, cache_slot_get(&frame, dbb, SLOT_DATA, 2048, &slotB));
    ErrorCode r = 0;
    call_exit(&frame, &r);
    // Exactly the two 2048-byte blocks requested above, so the opens themselves left nothing in
    // the cache.
    EXPECT_EQ(4096u, env_->cache.allocated);
    EXPECT_EQ(0u, db_close(&da));
    // Only the closed database's block went.
    EXPECT_EQ(2048u, env_->cache.allocated);
    EXPECT_EQ(dbb, env_->cache.slots[slotB].owner);
    EXPECT_EQ(0u, db_close(&dbb));
    EXPECT_EQ(0u, env_->cache.allocated);
}

} // namespace
