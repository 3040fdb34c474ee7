// A read whose view of the file grows too old while it runs starts over in a
// new read transaction of its own, after a pause through the sleep seam.
#include <gtest/gtest.h>

#include "fixture.h"

namespace recordtest {
namespace {

std::vector<uint32_t> g_pauses;

class ReadRetry : public RecordTest {
  public:
    void SetUp() override {
        RecordTest::SetUp();
        make(200);
        engine_set_sleep_hook([](uint32_t ms) { g_pauses.push_back(ms); });
        g_pauses.clear();
        // A second environment stands for another process on the same file.
        ASSERT_EQ(0u, env_start(1024, nullptr, &other_));
        ASSERT_EQ(0u, db_open(other_, path("t.db").c_str(), nullptr, 0, &otherDb_, nullptr));
        TransHandle t = nullptr;
        ASSERT_EQ(0u, trans_begin(otherDb_, 0, TRANS_TYPE_UPDATE, 5, &t));
        {
            transtest::Frame fr(otherDb_, NEED_UPDATE);
            ASSERT_EQ(0u, dict_install(&fr.f, make_dictionary(true)));
        }
        ASSERT_EQ(0u, trans_commit(&t));
    }
    void TearDown() override {
        if (otherDb_) db_close(&otherDb_);
        env_end(&other_);
        RecordTest::TearDown();
    }

    // Records of about one block each, so that each sits in a leaf of its own.
    Node* big(char fill) {
        Node* root = node(T_PLAIN);
        text_child(root, F_LONG, std::string(800, fill));
        return root;
    }

    DbEnvHandle other_ = nullptr;
    DbHandle otherDb_ = nullptr;
};

struct Context {
    ReadRetry* test;
    DbHandle other;
    int changes = 0;
    std::vector<std::string> seen;
};

TEST_F(ReadRetry, AnOutdatedViewIsReadAgain) {
    for (char c : {'a', 'b', 'c'}) {
        uint32_t n = 0;
        ASSERT_EQ(0u, record_add(db_, 0, C_PLAIN, &n, big(c), 5 | TFLAG_IMPLICIT));
    }
    // Drop this environment's cached blocks: close and open again.
    reopen();
    RecordBuffer b;
    record_buffer_init(&b, 0);
    Context ctx{this, otherDb_, 0, {}};
    b.user = &ctx;
    b.callback = [](Node* r, void* user) -> int32_t {
        auto* c = static_cast<Context*>(user);
        c->seen.push_back(RecordTest::text_of(r->next).substr(0, 1));
        if (c->changes++ == 0) {
            // Two commits elsewhere: the earlier image of record 3's block is
            // no longer in the roll-back log when this read reaches it.
            for (char fill : {'x', 'y'})
                EXPECT_EQ(0u, record_modify(c->other, 0, C_PLAIN, 3, c->test->big(fill),
                                            5 | TFLAG_IMPLICIT));
        }
        return 0;
    };
    const uint32_t list[] = {1, 3, 0};
    ASSERT_EQ(0u, record_read(db_, 0, C_PLAIN, list, &b));
    EXPECT_EQ((std::vector<std::string>{"a", "a", "y"}), ctx.seen)
        << "the first attempt stopped at record 3, the second read both";
    EXPECT_EQ(std::vector<uint32_t>{1000}, g_pauses);
    EXPECT_EQ(2u, b.count);

    // A buffer that forbids the retry gets the status itself.
    ctx.changes = 0;
    ctx.seen.clear();
    b.no_retry = 1;
    record_buffer_reset(&b, 1 | 4);
    reopen();
    EXPECT_EQ(ERR_OLD_VIEW, record_read(db_, 0, C_PLAIN, list, &b));
    EXPECT_EQ((std::vector<std::string>{"a"}), ctx.seen);
    EXPECT_EQ(std::vector<uint32_t>{1000}, g_pauses) << "no second pause";
    record_buffer_free(&b);
}

} // namespace
} // namespace recordtest
