// The paths that store definition records through the record layer: a new
// database made with the gallery's schema, and a definition added to a live
// database. They need the record layer (record_write, record_read_tree ...),
// which is built on another branch; the build defines OC_ENGINE_RECORD_LAYER
// once it is merged, and until then these tests are not compiled.
#ifdef OC_ENGINE_RECORD_LAYER

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "compile_helpers.h"
#include "core/frame.h"
#include "engine/engine.h"

namespace {

using namespace dicttest;

class Initial : public CompileTest, public ::testing::WithParamInterface<uint16_t> {
  protected:
    void SetUp() override {
        CompileTest::SetUp();
        char tmpl[] = "/tmp/engine_dictinit_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        engine_set_sleep_hook([](uint32_t) {});
        ASSERT_EQ(0u, env_start(0, nullptr, &env_));
    }
    void TearDown() override {
        env_end(&env_);
        engine_set_sleep_hook(nullptr);
        (void)!std::system(("rm -rf '" + dir_ + "'").c_str());
        CompileTest::TearDown();
    }
    CreateParams params() const {
        CreateParams p{};
        p.blockSize = 1024;
        p.logBlocks = 8;
        p.version = GetParam();
        return p;
    }
    std::string dir_;
    DbEnvHandle env_ = nullptr;
};

TEST_P(Initial, TheGallerySchemaMakesTheDatabasesDictionary) {
    const std::string path = dir_ + "/g.db";
    const std::string text = GetParam() == 113 ? "0 @1@ field A\n 1 type number\n" : gallery_schema();
    CreateParams p = params();
    DbHandle db = nullptr;
    ASSERT_EQ(0u, db_create(env_, path.c_str(), nullptr, 0, nullptr, text.c_str(), &p, &db));
    ASSERT_EQ(0u, db_close(&db));
    DbEnvHandle env2 = nullptr;
    ASSERT_EQ(0u, env_start(0, nullptr, &env2));
    ASSERT_EQ(0u, db_open(env2, path.c_str(), nullptr, 0, &db, nullptr));
    CompiledDict want;
    ASSERT_EQ(0, compile(text, &want, GetParam()));
    CallFrame f;
    uint32_t implicit = 0;
    ASSERT_EQ(0u, call_enter(db, 0, NEED_READ, 0, 0, &implicit, &f));
    expect_same(want, *dict_frame_local(&f));
    ErrorCode r = call_end_implicit(&f, implicit, 0);
    call_exit(&f, &r);
    db_close(&db);
    env_end(&env2);
}

TEST_P(Initial, ABadDefinitionMakesNoDatabase) {
    const std::string path = dir_ + "/bad.db";
    CreateParams p = params();
    DbHandle db = nullptr;
    EXPECT_EQ(ERR_BAD_REFERENCE,
              db_create(env_, path.c_str(), nullptr, 0, nullptr, "0 @7@ index I\n 1 field 3\n", &p, &db));
    EXPECT_EQ(nullptr, db);
    EXPECT_NE(0, access(path.c_str(), 0));
}

INSTANTIATE_TEST_SUITE_P(Versions, Initial, ::testing::Values(uint16_t(200), uint16_t(113)));

} // namespace

#endif
