// Crash safety: an update that rewrites, frees and adds many blocks is cut
// short at every write (by ending its process, as a crash would) or fails with
// an injected I/O error; afterwards the database reads exactly as after the
// last committed transaction, never in between.
#include <fstream>

#include "helpers.h"

namespace transtest {
namespace {

struct Model {
    Blocks blocks;
    uint32_t gen = 1;
};

// One update: every block gets the next generation; then, above 36 blocks,
// the four highest go, else four are added. *after is the state it commits;
// beforeCommit sees it before the commit begins.
ErrorCode update_once(DbHandle db, const Model& m, Model* after,
                      const std::function<void(const Model&)>& beforeCommit = nullptr) {
    *after = m;
    after->gen = m.gen + 1;
    TransHandle t = nullptr;
    if (ErrorCode e = trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &t)) return e;
    ErrorCode e = 0;
    {
        Frame fr(db, NEED_UPDATE);
        e = fr.status;
        if (!e) e = rewrite(&fr.f, m.blocks, after->gen);
        for (auto& b : after->blocks)
            b.second = after->gen;
        if (!e && m.blocks.size() > 36) {
            for (int i = 0; i < 4 && !e; ++i) {
                uint32_t highest = after->blocks.rbegin()->first;
                e = free_block(&fr.f, highest);
                after->blocks.erase(highest);
            }
        } else if (!e) {
            e = add_blocks(&fr.f, 4, after->gen, &after->blocks);
        }
        fr.status = e;
    }
    if (e) {
        trans_abort(&t);
        return e;
    }
    if (beforeCommit) beforeCommit(*after);
    return trans_commit(&t);
}

void save(const std::string& p, const Model& m) {
    std::ofstream out(p);
    out << m.gen << ' ' << m.blocks.size();
    for (auto& b : m.blocks)
        out << ' ' << b.first;
}

Model load(const std::string& p) {
    std::ifstream in(p);
    Model m;
    size_t n = 0;
    in >> m.gen >> n;
    for (size_t i = 0; i < n; ++i) {
        uint32_t a = 0;
        in >> a;
        m.blocks[a] = m.gen;
    }
    return m;
}

class CrashTest : public TransTest {
  protected:
    // A database of 38 blocks of generation 1, open in the test's environment.
    void SetUp() override {
        TransTest::SetUp();
        file_ = path("crash.db");
        db_ = create(file_, params());
        TransHandle t = nullptr;
        ASSERT_EQ(0u, trans_begin(db_, 0, TRANS_TYPE_UPDATE, 5, &t));
        {
            Frame fr(db_, NEED_UPDATE);
            ASSERT_EQ(0u, add_blocks(&fr.f, 38, 1, &model_.blocks));
        }
        ASSERT_EQ(0u, trans_commit(&t));
    }
    void TearDown() override {
        if (db_) {
            EXPECT_EQ(0u, db_close(&db_));
        }
        TransTest::TearDown();
    }

    // The state after recovery: the next update rolls back what is left, and
    // the file ends where its header says.
    void expect_model(const std::string& where) {
        {
            Frame fr(db_, NEED_UPDATE, 0);
            ASSERT_EQ(0u, fr.status) << where;
        }
        DbHeaderInfo h = header(db_);
        EXPECT_EQ(0, h.updateInProgress) << where;
        EXPECT_EQ(h.endOfFile, file_size_of(file_)) << where;
        expect_blocks(db_, model_.blocks, where);
    }

    // The generation the lowest block shows after recovery.
    int first_generation() {
        { Frame fr(db_, NEED_UPDATE, 0); }
        Frame fr(db_, NEED_READ, 0);
        uint16_t slot = CACHE_NONE;
        if (block_read(&fr.f, nullptr, model_.blocks.begin()->first, &slot)) return -1;
        int g = generation_of(block_data(&fr.f, slot));
        block_release(&fr.f, slot, false);
        return g;
    }

    std::string file_;
    DbHandle db_ = nullptr;
    Model model_;
};

TEST_F(CrashTest, KilledAtEveryWriteFlushAndTruncate) {
    const std::string result = path("result");
    struct Point {
        FileFaultOp op;
        uint32_t nth;
    };
    unsigned kills = 0, completions = 0, lateKills = 0, leftInProgress = 0, changedInPlace = 0;
    // Two rounds: one that shrinks the set (and the file), one that grows it.
    for (int round = 0; round < 2; ++round) {
        std::vector<Point> points;
        for (uint32_t n = 1; n <= 400; ++n)
            points.push_back({FAULT_WRITE, n});
        for (uint32_t n = 1; n <= 3; ++n)
            points.push_back({FAULT_FLUSH, n});
        points.push_back({FAULT_TRUNCATE, 1});
        bool writesDone = false;
        for (const Point& pt : points) {
            if (pt.op == FAULT_WRITE && writesDone) continue;
            std::remove(result.c_str());
            int status = in_child([&] {
                DbEnvHandle env = nullptr;
                if (env_start(8, nullptr, &env)) return 1; // small: victims are written early
                DbHandle db = nullptr;
                if (db_open(env, file_.c_str(), nullptr, 0, &db, nullptr)) return 1;
                file_fault_set(pt.op, pt.nth, 0, true);
                Model after;
                return int(
                    update_once(db, model_, &after, [&](const Model& m) { save(result, m); }));
            });
            const std::string where = "round " + std::to_string(round) + " op " +
                                      std::to_string(pt.op) + " at " + std::to_string(pt.nth);
            ASSERT_TRUE(status == 86 || status == 0) << where << " status " << status;
            if (status == 0) {
                ++completions;
                model_ = load(result);
                if (pt.op == FAULT_WRITE) writesDone = true;
            } else {
                ++kills;
                // What the cut left on disk, before anyone recovers it.
                auto raw = read_file(file_);
                if (raw[LOG_HEADER_AT_200 + LOG_UPDATE_IN_PROGRESS]) ++leftInProgress;
                for (auto& b : model_.blocks)
                    if (b.first + 1024 <= raw.size() &&
                        generation_of(raw.data() + b.first) == int(model_.gen + 1)) {
                        ++changedInPlace;
                        break;
                    }
                // Cut after its commit reached the header, the update stands:
                // then every block must show it.
                std::ifstream candidate(result);
                if (candidate && first_generation() == int(model_.gen + 1)) {
                    model_ = load(result);
                    ++lateKills;
                }
            }
            expect_model(where);
            if (HasFatalFailure() || HasFailure()) return;
        }
    }
    EXPECT_GT(kills, 60u) << "the update writes many times";
    EXPECT_GE(completions, 2u);
    EXPECT_LT(lateKills, 20u) << "most cuts fall before the commit point";
    EXPECT_GT(leftInProgress, 40u) << "cuts after the first log flush";
    EXPECT_LT(leftInProgress, kills) << "and cuts before it";
    EXPECT_GT(changedInPlace, 20u) << "cuts after blocks were rewritten in place, rolled back";
    EXPECT_LE(model_.blocks.size(), 38u);
}

// A roll-back cut short is done again, whole, by the next update.
TEST_F(CrashTest, RollBackCutShortIsRedone) {
    // An update cut after it rewrote blocks in place (the header is marked).
    int status = in_child([&] {
        DbEnvHandle env = nullptr;
        DbHandle db = nullptr;
        if (env_start(8, nullptr, &env) || db_open(env, file_.c_str(), nullptr, 0, &db, nullptr))
            return 1;
        file_fault_set(FAULT_WRITE, 90, 0, true);
        Model after;
        return int(update_once(db, model_, &after));
    });
    ASSERT_EQ(86, status);
    ASSERT_EQ(1, read_file(file_)[LOG_HEADER_AT_200 + LOG_UPDATE_IN_PROGRESS]);
    unsigned cuts = 0;
    for (uint32_t n = 1; n < 200; ++n) {
        status = in_child([&] {
            DbEnvHandle env = nullptr;
            DbHandle db = nullptr;
            if (env_start(0, nullptr, &env) ||
                db_open(env, file_.c_str(), nullptr, 0, &db, nullptr))
                return 1;
            file_fault_set(FAULT_WRITE, n, 0, true);
            TransHandle t = nullptr;
            return int(trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &t));
        });
        if (status == 0) break;
        ASSERT_EQ(86, status) << n;
        ++cuts;
        EXPECT_EQ(1, read_file(file_)[LOG_HEADER_AT_200 + LOG_UPDATE_IN_PROGRESS]) << n;
    }
    EXPECT_GT(cuts, 20u) << "the roll-back writes every logged image";
    expect_model("after the roll-back");
}

// A damaged log is refused (0xC032) before the roll-back writes anything.
TEST_F(CrashTest, DamagedLogChangesNothing) {
    int status = in_child([&] {
        DbEnvHandle env = nullptr;
        DbHandle db = nullptr;
        if (env_start(8, nullptr, &env) || db_open(env, file_.c_str(), nullptr, 0, &db, nullptr))
            return 1;
        file_fault_set(FAULT_WRITE, 90, 0, true);
        Model after;
        return int(update_once(db, model_, &after));
    });
    ASSERT_EQ(86, status);
    const uint32_t area = header(db_).logAreaOffset;
    auto data = read_file(file_);
    const uint32_t images = 3; // the third image's home becomes the header block
    le_put32(data.data() + area + (images - 1) * 1024, 0);
    block_checksum_set(data.data() + area + (images - 1) * 1024, 1024);
    std::ofstream(file_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    TransHandle t = nullptr;
    EXPECT_EQ(0xC032u, trans_begin(db_, 0, TRANS_TYPE_UPDATE, 5, &t));
    EXPECT_EQ(nullptr, t);
    EXPECT_EQ(data, read_file(file_)) << "nothing written";
}

TEST_F(CrashTest, InjectedFailuresLeaveTheFileBeforeOrAfter) {
    env_end(&env_); // the database stays open in no environment: reopen small
    db_ = nullptr;
    ASSERT_EQ(0u, env_start(8, nullptr, &env_));
    ASSERT_EQ(0u, db_open(env_, file_.c_str(), nullptr, 0, &db_, nullptr));
    unsigned failures = 0;
    for (FileFaultOp op : {FAULT_WRITE, FAULT_FLUSH, FAULT_TRUNCATE, FAULT_READ}) {
        for (uint32_t n = 1; n <= 400; ++n) {
            file_fault_set(op, n, op == FAULT_WRITE ? ERR_IO_DISK_FULL : ERR_IO, false);
            Model after;
            ErrorCode e = update_once(db_, model_, &after);
            file_fault_clear();
            const std::string where = "op " + std::to_string(op) + " at " + std::to_string(n);
            if (e == 0) {
                model_ = after;
                expect_model(where + " (committed)");
                break;
            }
            ++failures;
            EXPECT_EQ(op == FAULT_WRITE ? ERR_IO_DISK_FULL : ERR_IO, e) << where;
            // Only the flush after the committing header write can fail once
            // the update is on disk: then it stands, whole.
            if (first_generation() == int(after.gen)) {
                EXPECT_EQ(FAULT_FLUSH, op) << where;
                model_ = after;
            }
            expect_model(where);
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(failures, 60u);
}

} // namespace
} // namespace transtest
