// The initial dictionary inside a new database's update transaction: the
// reserved containers get their logical files. (Storing the definitions goes
// through the record layer: initial_test.cpp.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/frame.h"
#include "core/heap.h"
#include "dict/build.h"
#include "engine/engine.h"
#include "file/trans.h"

namespace {

// Creates a fresh database in a temporary directory, once for each tested version, and checks
// which logical files exist in it afterwards. Reading them needs a call frame with an implicit
// transaction, which Frame enters on construction and ends exactly once, either through end() or
// in its destructor. The fixture opens the environment before the database and closes them in the
// opposite order.
struct Frame {
    CallFrame f{};
    uint32_t implicit = 0;
    ErrorCode status = 0;
    Frame(DbHandle db, uint8_t need) {
        status = call_enter(db, 0, need, 0, 5 | TFLAG_IMPLICIT, &implicit, &f);
    }
    // Commits the implicit transaction when result is 0, else aborts it.
    ErrorCode end(ErrorCode result) {
        // The transaction ends before the frame is left. Both steps can affect the code returned,
        // since the second gets the address of r.
        ErrorCode r = call_end_implicit(&f, implicit, result);
        call_exit(&f, &r);
        ended = true;
        return r;
    }
    ~Frame() {
        // A frame that entered well commits; one whose entry failed passes that error on and
        // aborts.
        if (!ended) end(status);
    }
    bool ended = false;
};

class InitialDictionary : public ::testing::TestWithParam<uint16_t> {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/engine_dict_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        // Waits inside the engine return at once. The hook is not tied to this database, so
        // TearDown removes it again.
        engine_set_sleep_hook([](uint32_t) {});
        ASSERT_EQ(0u, env_start(0, nullptr, &env_));
        CreateParams p{};
        p.blockSize = 1024;
        p.logBlocks = 8;
        p.extBlocks = 16;
        p.noKey = 1;
        p.version = GetParam();
        ASSERT_EQ(
            0u, db_create(env_, (dir_ + "/d.db").c_str(), nullptr, 0, nullptr, nullptr, &p, &db_));
    }
    void TearDown() override {
        // db_ is still null if creating the database failed.
        if (db_) db_close(&db_);
        env_end(&env_);
        engine_set_sleep_hook(nullptr);
        (void)!std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // (number, kind) of every logical file, in number order.
    std::vector<std::pair<int, int>> logical_files() {
        // Declared first, the frame is destroyed last, after the loaded array has been freed.
        Frame fr(db_, NEED_READ);
        EXPECT_EQ(0u, fr.status);
        LogicalFile* files = nullptr;
        uint16_t count = 0;
        EXPECT_EQ(0u, logical_files_load(&fr.f, &files, &count));
        std::vector<std::pair<int, int>> out;
        for (uint16_t i = 0; i < count; ++i)
            out.emplace_back(files[i].number, files[i].kind);
        // The array belongs to the caller. The pairs are copies and stay usable.
        mem_free(files);
        return out;
    }

    std::string dir_;
    DbEnvHandle env_ = nullptr;
    DbHandle db_ = nullptr;
};

TEST_P(InitialDictionary, ReservedContainersGetLogicalFiles) {
    // The whole list is compared, so an additional file fails as well as a missing one. Version
    // 113 has just these two; version 200 has six, and 32003 among them is an index, not a
    // container.
    std::vector<std::pair<int, int>> want = {{32000, LF_CONTAINER}, {32001, LF_CONTAINER}};
    if (GetParam() == 200)
        want.insert(want.end(), {{32002, LF_CONTAINER},
                                 {32003, LF_INDEX},
                                 {32004, LF_CONTAINER},
                                 {32005, LF_CONTAINER}});
    EXPECT_EQ(want, logical_files());
}

TEST_P(InitialDictionary, NullArguments) {
    LogicalFile lf;
    EXPECT_EQ(ERR_BAD_ARGUMENT, dict_create_reserved(nullptr, &lf));
}

INSTANTIATE_TEST_SUITE_P(Versions, InitialDictionary,
                         ::testing::Values(uint16_t(200), uint16_t(113)));

} // namespace
