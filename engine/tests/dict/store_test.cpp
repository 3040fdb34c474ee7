// The compiled dictionary in a real database file: stored in an update
// transaction, loaded back by a fresh opening, taken up by other handles at
// the start of their next transaction, left as it was by an abort.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "compile_helpers.h"
#include "core/frame.h"
#include "dict/store.h"
#include "dict/stream.h"
#include "engine/engine.h"
#include "file/trans.h"

namespace {

using namespace dicttest;

// A call frame inside the transaction the handle already takes part in.
struct InTrans {
    CallFrame f{};
    ErrorCode status = 0;
    InTrans(DbHandle db, uint8_t need) {
        uint32_t implicit = 0;
        status = call_enter(db, 0, need, ENTER_IN_TRANSACTION, 5, &implicit, &f);
    }
    ~InTrans() {
        ErrorCode r = status;
        call_exit(&f, &r);
    }
};

class StoredDict : public CompileTest, public ::testing::WithParamInterface<uint16_t> {
  protected:
    void SetUp() override {
        CompileTest::SetUp();
        char tmpl[] = "/tmp/engine_dictstore_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        path_ = dir_ + "/d.db";
        engine_set_sleep_hook([](uint32_t) {});
        ASSERT_EQ(0u, env_start(0, nullptr, &env_));
        CreateParams p{};
        p.blockSize = 1024;
        p.logBlocks = 8;
        p.extBlocks = 16;
        p.version = GetParam();
        ASSERT_EQ(0u, db_create(env_, path_.c_str(), nullptr, 0, nullptr, nullptr, &p, &db_));
    }
    void TearDown() override {
        if (db_) db_close(&db_);
        env_end(&env_);
        engine_set_sleep_hook(nullptr);
        (void)!std::system(("rm -rf '" + dir_ + "'").c_str());
        CompileTest::TearDown();
    }

    // Compiles text for this file's version.
    CompiledDict* compiled(const std::string& text) {
        auto* d = new CompiledDict;
        EXPECT_EQ(0, compile(text, d, GetParam())) << failure_.definition << " " << failure_.tag;
        return d;
    }

    // Makes the dictionary of text the database's new version in an update
    // transaction that is committed (or aborted).
    void publish(DbHandle db, const std::string& text, bool commit = true) {
        TransHandle t = nullptr;
        ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &t));
        {
            InTrans in(db, NEED_UPDATE);
            ASSERT_EQ(0u, in.status);
            in.status = dict_publish(&in.f, compiled(text));
            ASSERT_EQ(0u, in.status);
        }
        if (commit)
            ASSERT_EQ(0u, trans_commit(&t));
        else
            ASSERT_EQ(0u, trans_abort(&t));
    }

    // Runs f with the dictionary a new read transaction of db binds.
    template <class F> void reading(DbHandle db, F f) {
        TransHandle t = nullptr;
        ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_READ, 5, &t));
        {
            InTrans in(db, NEED_READ);
            ASSERT_EQ(0u, in.status);
            const CompiledDict* d = dict_frame_local(&in.f);
            ASSERT_NE(nullptr, d);
            f(*d, &in.f);
        }
        ASSERT_EQ(0u, trans_commit(&t));
    }

    void expect_dict(DbHandle db, const std::string& text) {
        std::unique_ptr<CompiledDict> want(compiled(text));
        reading(db, [&](const CompiledDict& d, CallFrame*) { expect_same(*want, d); });
    }

    std::string dir_, path_;
    DbEnvHandle env_ = nullptr;
    DbHandle db_ = nullptr;
};

// Fields enough to spread the stream over several 1024-byte blocks.
std::string many_fields(int count) {
    std::string t;
    for (int i = 1; i <= count; ++i)
        t += "0 @" + std::to_string(i) + "@ field F" + std::to_string(i) + "\n 1 type number\n";
    return t;
}

TEST_P(StoredDict, ANewFileHoldsOnlyTheReservedContainers) {
    reading(db_, [](const CompiledDict& d, CallFrame*) {
        EXPECT_TRUE(d.fields.empty());
        EXPECT_TRUE(d.indexes.empty());
        const std::vector<uint16_t> v113 = {32000, 32001},
                                    v200 = {32000, 32001, 32002, 32004, 32005};
        EXPECT_EQ(GetParam() == 113 ? v113 : v200, d.containers);
    });
}

TEST_P(StoredDict, StoredAndLoadedBackByAFreshOpening) {
    const std::string text = GetParam() == 113 ? many_fields(12) : gallery_schema();
    publish(db_, text);
    expect_dict(db_, text);
    // Another environment has its own registry: it loads from the file.
    DbEnvHandle env2 = nullptr;
    ASSERT_EQ(0u, env_start(0, nullptr, &env2));
    DbHandle other = nullptr;
    ASSERT_EQ(0u, db_open(env2, path_.c_str(), nullptr, 0, &other, nullptr));
    expect_dict(other, text);
    // The file stores exactly the encoding of the tables.
    reading(other, [&](const CompiledDict& d, CallFrame* f) {
        std::vector<uint8_t> stored, encoded;
        ASSERT_EQ(0u, dict_stored_read(f, &stored));
        ASSERT_EQ(0u, GetParam() == 113 ? dict_stream_encode_113(d, &encoded)
                                        : dict_stream_encode(d, &encoded));
        EXPECT_EQ(encoded, stored);
    });
    db_close(&other);
    env_end(&env2);
}

TEST_P(StoredDict, ChainGrowsAndGivesBackWhatItNoLongerNeeds) {
    auto problems = [&] {
        int n = 0;
        EXPECT_EQ(0u, db_close(&db_));
        db_check(
            path_.c_str(), nullptr,
            [](const char* p, void* c) {
                ADD_FAILURE() << p;
                ++*static_cast<int*>(c);
            },
            &n, nullptr);
        EXPECT_EQ(0u, db_open(env_, path_.c_str(), nullptr, 0, &db_, nullptr));
        return n;
    };
    // About 3000 bytes of field table: four blocks.
    publish(db_, many_fields(GetParam() == 113 ? 3000 : 600));
    uint32_t blocks = 0;
    reading(db_, [&](const CompiledDict&, CallFrame* f) {
        std::vector<uint8_t> stored;
        ASSERT_EQ(0u, dict_stored_read(f, &stored));
        blocks = uint32_t((stored.size() + 991) / 992);
        EXPECT_GE(blocks, 3u);
    });
    EXPECT_EQ(0, problems());
    uint32_t freeBefore = 0, freeAfter = 0;
    reading(db_, [&](const CompiledDict&, CallFrame* f) { freeBefore = f->db->trans.freeCount; });
    publish(db_, many_fields(3));
    reading(db_, [&](const CompiledDict&, CallFrame* f) { freeAfter = f->db->trans.freeCount; });
    // The surplus blocks went to the free list (the last block of the file
    // goes back to the file instead).
    EXPECT_GE(freeAfter + 1, freeBefore + blocks - 1);
    EXPECT_EQ(0, problems());
    expect_dict(db_, many_fields(3));
}

TEST_P(StoredDict, OtherHandlesTakeItUpAtTheirNextTransaction) {
    const std::string before = many_fields(2), after = many_fields(5);
    publish(db_, before);
    DbHandle same = nullptr; // same environment, same shared state
    ASSERT_EQ(0u, db_open(env_, path_.c_str(), nullptr, 0, &same, nullptr));
    DbEnvHandle env2 = nullptr; // another registry: as another process
    ASSERT_EQ(0u, env_start(0, nullptr, &env2));
    DbHandle far = nullptr;
    ASSERT_EQ(0u, db_open(env2, path_.c_str(), nullptr, 0, &far, nullptr));
    expect_dict(same, before);
    expect_dict(far, before);

    // A read transaction begun before the change keeps its dictionary.
    TransHandle t = nullptr;
    ASSERT_EQ(0u, trans_begin(same, 0, TRANS_TYPE_READ, 5, &t));
    publish(db_, after);
    {
        InTrans in(same, NEED_READ);
        ASSERT_EQ(0u, in.status);
        EXPECT_EQ(2, dict_frame_local(&in.f)->highTag);
    }
    ASSERT_EQ(0u, trans_commit(&t));
    expect_dict(same, after);
    expect_dict(far, after);
    db_close(&same);
    db_close(&far);
    env_end(&env2);
}

TEST_P(StoredDict, AnAbortLeavesThePreviousVersion) {
    const std::string kept = many_fields(2);
    publish(db_, kept);
    publish(db_, many_fields(7), false);
    expect_dict(db_, kept);
    DbEnvHandle env2 = nullptr;
    ASSERT_EQ(0u, env_start(0, nullptr, &env2));
    DbHandle other = nullptr;
    ASSERT_EQ(0u, db_open(env2, path_.c_str(), nullptr, 0, &other, nullptr));
    expect_dict(other, kept);
    db_close(&other);
    env_end(&env2);
}

TEST_P(StoredDict, AMalformedStoredDictionaryRefusesTheOpening) {
    TransHandle t = nullptr;
    ASSERT_EQ(0u, trans_begin(db_, 0, TRANS_TYPE_UPDATE, 5, &t));
    {
        InTrans in(db_, NEED_UPDATE);
        ASSERT_EQ(0u, in.status);
        in.status = dict_stored_write(&in.f, {16, 0, 1, 0, 1, 0, 0, 0});
        ASSERT_EQ(0u, in.status);
    }
    ASSERT_EQ(0u, trans_commit(&t));
    DbEnvHandle env2 = nullptr;
    ASSERT_EQ(0u, env_start(0, nullptr, &env2));
    DbHandle other = nullptr;
    EXPECT_EQ(ERR_BAD_COMPILED_DICT, db_open(env2, path_.c_str(), nullptr, 0, &other, nullptr));
    EXPECT_EQ(nullptr, other);
    env_end(&env2);
}

TEST_P(StoredDict, PublishingNeedsAnUpdateTransaction) {
    TransHandle t = nullptr;
    ASSERT_EQ(0u, trans_begin(db_, 0, TRANS_TYPE_READ, 5, &t));
    {
        InTrans in(db_, NEED_READ);
        ASSERT_EQ(0u, in.status);
        EXPECT_EQ(ERR_NO_TRANS, dict_publish(&in.f, compiled(many_fields(1))));
    }
    ASSERT_EQ(0u, trans_commit(&t));
}

INSTANTIATE_TEST_SUITE_P(Versions, StoredDict, ::testing::Values(uint16_t(200), uint16_t(113)));

} // namespace
