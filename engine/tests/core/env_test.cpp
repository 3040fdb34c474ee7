// Environments and the call frame's checks.
#include <cstring>

#include <gtest/gtest.h>

#include "core/frame.h"
#include "engine/engine.h"

namespace {

// Checks the start and end of environments, the entry and exit of engine calls, and the lookup of
// error names. Starting fixes the cache size and decides who owns the registry; ending gives back
// only what the environment owns. The call frame refuses incomplete handles on entry and, on exit,
// may mark an update transaction as one that must abort. The frame tests fill in handle records by
// hand, so they need no database file.
TEST(Env, StartSizesTheCacheAndEndClearsTheHandle) {
    // The size is in KB: 40 gives 40 * 1024 = 40960 bytes. 0 means the same as 128, 1 is raised to
    // 5 KB, and 1927 is the last size accepted. The largest block depends on the size but stops at
    // 16384.
    struct {
        uint16_t kb;
        ErrorCode result;
        uint32_t bytes, largest;
    } cases[] = {{0, 0, 131072, 16384},   {128, 0, 131072, 16384}, {40, 0, 40960, 8192},
                 {1, 0, 5120, 1024},      {1927, 0, 1927u * 1024, 16384},
                 {1928, ERR_POOL_MEMORY, 0, 0}};
    for (auto& c : cases) {
        // Starts as a non-null value, so the null check after a refused size proves that env_start
        // cleared the handle.
        DbEnvHandle env = reinterpret_cast<DbEnvHandle>(1);
        ASSERT_EQ(c.result, env_start(c.kb, nullptr, &env)) << c.kb;
        if (c.result) {
            EXPECT_EQ(nullptr, env);
            continue;
        }
        ASSERT_NE(nullptr, env);
        EXPECT_EQ(env, env->self);
        EXPECT_EQ(c.bytes, env->cache.bytes) << c.kb;
        EXPECT_EQ(c.largest, env->cache.largestBlock) << c.kb;
        EXPECT_EQ(ENV_FILE_LIMIT, env->fileLimit);
        EXPECT_EQ(1u, env->random.state);
        EXPECT_TRUE(env->ownsRegistry);
        env_end(&env);
        EXPECT_EQ(nullptr, env);
    }
    env_end(nullptr);
    DbEnvHandle zero = nullptr;
    env_end(&zero);
    EXPECT_EQ(nullptr, zero);
}

TEST(Env, SharedRegistryIsNotFreedWithTheEnvironment) {
    StateRegistry* reg = nullptr;
    ASSERT_EQ(0u, registry_create(0, &reg));
    DbEnvHandle a = nullptr, b = nullptr;
    ASSERT_EQ(0u, env_start(64, reg, &a));
    ASSERT_EQ(0u, env_start(64, reg, &b));
    // An environment that is handed a registry does not own it. The creator frees it, and only
    // after the last environment using it has ended.
    EXPECT_FALSE(a->ownsRegistry);
    EXPECT_EQ(reg, b->registry);
    env_end(&a);
    env_end(&b);
    EXPECT_EQ(reg, reg->self) << "the registry outlives its users";
    registry_free(&reg);
}

TEST(CallFrame, NullHandlesGiveMemoryStatus) {
    CallFrame f;
    // Starts nonzero, so that the zero below shows the value is reset even when the call is
    // refused.
    uint32_t implicit = 7;
    EXPECT_EQ(ERR_MEMORY, call_enter(nullptr, 0, NEED_UPDATE, 1, 0x0105, &implicit, &f));
    EXPECT_EQ(0u, implicit);
    // The handles are filled in link by link: first no environment, then an environment without a
    // registry. Each missing link must give a status and not a crash.
    DbHandleRec noEnv{};
    EXPECT_EQ(ERR_MEMORY, call_enter(&noEnv, 0, NEED_NONE, 1, 0, &implicit, &f));
    DbEnv envWithoutRegistry{};
    DbHandleRec h{};
    h.env = &envWithoutRegistry;
    EXPECT_EQ(ERR_MEMORY, call_enter(&h, 0, NEED_NONE, 1, 0, &implicit, &f));
    EXPECT_EQ(ERR_MEMORY, call_enter_env(nullptr, &f));
    EXPECT_EQ(ERR_MEMORY, call_enter_env(&envWithoutRegistry, &f));
    EXPECT_EQ(ERR_MEMORY, call_enter(&h, 0, NEED_NONE, 1, 0, &implicit, nullptr));
}

TEST(CallFrame, WhichFailuresMarkAnUpdateTransaction) {
    const ErrorCode keep[] = {0,
                              ERR_BOF,
                              ERR_EOF,
                              ERR_END_OF_INPUT,
                              ERR_EXISTS,
                              ERR_NOT_FOUND,
                              ERR_NOT_UNIQUE,
                              ERR_MUST_ABORT,
                              ERR_IO_LOCKED,
                              ERR_IO_ACCESS,
                              ERR_IO_PATH_NOT_FOUND,
                              ERR_OLD_VIEW,
                              ERR_READ_ONLY,
                              ERR_TRANS_STATE};
    // 0xC005 has no name in the error table and still marks the transaction, so having no name
    // does not exempt a code.
    const ErrorCode mark[] = {ERR_DATA_ERROR, ERR_MEMORY, ERR_IO, ERR_IO_DISK_FULL, ERR_BLOCK_CORRUPT,
                              ERR_TOO_MANY, ERR_BAD_FIELD, 0xC005, ERR_NO_TRANS};
    for (ErrorCode c : keep) {
        EXPECT_TRUE(status_keeps_transaction(c)) << std::hex << c;
    }
    for (ErrorCode c : mark) EXPECT_FALSE(status_keeps_transaction(c)) << std::hex << c;

    // call_exit applies the rule to the frame's update transaction, and only to one.
    DbEnvHandle env = nullptr;
    ASSERT_EQ(0u, env_start(0, nullptr, &env));
    TransObject t{};
    t.type = TRANS_UPDATE;
    DbHandleRec db{};
    db.env = env;
    db.trans.trans = &t;
    db.trans.type = TRANS_UPDATE;
    for (ErrorCode c : {ERR_NOT_UNIQUE, ERR_DATA_ERROR}) {
        // Cleared in each round, so that a mark can only come from the call_exit below.
        t.mustAbort = 0;
        CallFrame f{};
        f.env = env;
        f.registry = env->registry;
        f.db = &db;
        // The frame holds one use of the database, which call_exit must give back: useCount goes
        // from 1 to 0 for either result.
        f.holdsDb = true;
        db.useCount = 1;
        ErrorCode r = c;
        call_exit(&f, &r);
        EXPECT_EQ(c, r) << "the result is returned unchanged";
        EXPECT_EQ(c == ERR_DATA_ERROR ? 1u : 0u, t.mustAbort) << std::hex << c;
        EXPECT_EQ(0u, db.useCount);
    }
    db.trans.type = TRANS_READ;
    t.type = TRANS_READ;
    t.mustAbort = 0;
    CallFrame f{};
    f.env = env;
    f.registry = env->registry;
    f.db = &db;
    ErrorCode r = ERR_DATA_ERROR;
    call_exit(&f, &r);
    EXPECT_EQ(0u, t.mustAbort) << "read transactions are never marked";
    env_end(&env);
}

TEST(ErrorNames, NamedAndUnnamedCodes) {
    EXPECT_STREQ("ERR_NOT_UNIQUE", error_name(0xC03E));
    EXPECT_STREQ("ERR_BAD_NUMBER_TEXT", error_name(0xC019));
    EXPECT_STREQ("ERR_KIND_CHANGED", error_name(0xC079));
    // A code without a name gives null and not a placeholder text, so a caller has to check before
    // printing.
    EXPECT_EQ(nullptr, error_name(0xC005));
    EXPECT_EQ(nullptr, error_name(0xC04F));
}

} // namespace
