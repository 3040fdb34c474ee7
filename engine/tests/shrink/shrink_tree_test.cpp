// Shrinking files that hold B-trees: roots, inner and leaf blocks moved one at
// a time, many trees emptied and shrunk, the database tool, and a shrink cut
// short by the end of its process.
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "shrink_fixture.h"
#include "tool_run.h"

namespace shrinktest {
namespace {

using enginetest::dbtool_path;
using enginetest::run_dbtool;


Key key_of(uint32_t i, uint32_t tree) {
    char text[48];
    std::snprintf(text, sizeof text, "t%u-key-%07u-%s", tree, i, i % 3 ? "x" : "longer-tail");
    return Key(text, text + std::strlen(text));
}

class TreeTest : public ShrinkTest {
  protected:
    // Index trees numbered 500, 501 ... with the given keys (record = key number).
    void build(uint32_t trees, const std::vector<uint32_t>& keys) {
        for (uint32_t t = 0; t < trees; ++t) {
            LogicalFile lf = make_file(uint16_t(500 + t), LF_INDEX);
            Frame fr(db_, NEED_UPDATE, 0);
            ASSERT_EQ(0u, fr.status);
            for (uint32_t k : keys)
                ASSERT_EQ(0u, apply(&fr.f, &lf, key_of(k, t), k + 1, false));
        }
    }
    void remove_keys(uint32_t trees, const std::vector<uint32_t>& keys) {
        for (uint32_t t = 0; t < trees; ++t) {
            Frame fr(db_, NEED_UPDATE, 0);
            ASSERT_EQ(0u, fr.status);
            LogicalFile lf = find_file(&fr.f, uint16_t(500 + t));
            for (uint32_t k : keys)
                ASSERT_EQ(0u, apply(&fr.f, &lf, key_of(k, t), k + 1, true));
        }
    }
    // Every key present, the trees sound, each level walked both ways; text
    // describes what is wrong.
    std::string verify(uint32_t trees, const std::vector<uint32_t>& present,
                       const std::vector<uint32_t>& absent = {}) {
        Frame fr(db_, NEED_READ);
        if (fr.status) return "no read transaction";
        std::string out = tree_check(&fr.f);
        for (uint32_t t = 0; t < trees; ++t) {
            LogicalFile lf = find_file(&fr.f, uint16_t(500 + t));
            uint32_t blocks = 0;
            out += level_walk(&fr.f, lf, &blocks);
            for (uint32_t k : present)
                if (!found(&fr.f, &lf, key_of(k, t))) {
                    out += "key " + std::to_string(k) + " of tree " + std::to_string(t) + " lost\n";
                    break;
                }
            for (uint32_t k : absent)
                if (found(&fr.f, &lf, key_of(k, t))) {
                    out += "deleted key " + std::to_string(k) + " is back\n";
                    break;
                }
        }
        return out;
    }
    static std::vector<uint32_t> numbers(uint32_t n, uint32_t seed) {
        std::vector<uint32_t> v(n);
        for (uint32_t i = 0; i < n; ++i)
            v[i] = i;
        std::mt19937 rng(seed);
        std::shuffle(v.begin(), v.end(), rng);
        return v;
    }
};

TEST_F(TreeTest, MovingARootChangesOnlyTheRootAddress) {
    for (uint16_t version : {uint16_t(200), uint16_t(113)}) {
        SCOPED_TRACE(version);
        if (db_) db_close(&db_);
        std::remove(file().c_str());
        open(version);
        std::vector<uint32_t> spare = add_tagged(1, 1);
        build(1, {1, 2, 3});
        free_all(spare);
        LogicalFile before{};
        {
            Frame fr(db_, NEED_READ);
            before = find_file(&fr.f, 500);
        }
        ASSERT_EQ(end_of_file() - block_size(), before.root);
        const auto old = transtest::read_file(file());

        Reduced r = reduce(1);
        ASSERT_EQ(0u, r.status);
        EXPECT_EQ(1u, r.freed);
        LogicalFile after{};
        {
            Frame fr(db_, NEED_READ);
            after = find_file(&fr.f, 500);
        }
        EXPECT_EQ(spare[0], after.root);
        const auto now = transtest::read_file(file());
        // The entry: only the root field differs.
        const uint32_t rootField = version == 113 ? 8 : 4;
        for (uint32_t i = 0; i < 32; ++i)
            if (i < rootField || i >= rootField + 4) {
                EXPECT_EQ(old[before.entry + i], now[after.entry + i]) << "entry byte " << i;
            }
        // The block: the same contents at its new address.
        const uint8_t* from = old.data() + before.root;
        const uint8_t* to = now.data() + after.root;
        EXPECT_EQ(after.root, le_get32(to) & ~0xFFu);
        EXPECT_TRUE(std::equal(from + 4, from + 16, to + 4));
        EXPECT_TRUE(std::equal(from + 28, from + 30, to + 28));
        EXPECT_TRUE(std::equal(from + 32, from + le_get16(from + BLOCK_END), to + 32));
        EXPECT_EQ("", verify(1, {1, 2, 3}));
        EXPECT_EQ("", check_file());
    }
}

// Tree blocks sit after a run of free blocks; shrinking one block at a time
// moves them one by one, and after every move searches find every key and
// each level reads the same forwards and backwards.
TEST_F(TreeTest, EveryMovedBlockIsFoundAgain) {
    for (uint16_t version : {uint16_t(200), uint16_t(113)}) {
        SCOPED_TRACE(version);
        if (db_) db_close(&db_);
        std::remove(file().c_str());
        open(version);
        std::vector<uint32_t> spare = add_tagged(200, 1);
        const std::vector<uint32_t> keys = numbers(6000, 7);
        build(1, keys);
        std::vector<uint32_t> sample;
        for (size_t i = 0; i < keys.size(); i += 23)
            sample.push_back(keys[i]);
        uint32_t height = 0, treeBlocks = 0;
        {
            Frame fr(db_, NEED_READ);
            LogicalFile lf = find_file(&fr.f, 500);
            height = lf.height;
            level_walk(&fr.f, lf, &treeBlocks);
        }
        ASSERT_GE(height, 3u); // leaves, an inner level and the root all move
        free_all(spare);
        uint32_t moves = 0;
        for (;; ++moves) {
            ASSERT_LT(moves, 400u);
            Reduced r = reduce(1);
            ASSERT_EQ(0u, r.status);
            if (r.freed == 0) break;
            ASSERT_EQ("", verify(1, sample)) << "after move " << moves;
        }
        EXPECT_GE(moves, treeBlocks);
        EXPECT_EQ("", verify(1, keys));
        EXPECT_EQ("", check_file());
        EXPECT_EQ(0u, header(db_).freeBlocks);
    }
}

// Version 113 files record the last leaf of a container; it follows the leaf.
TEST_F(TreeTest, VersionOneThirteenContainerKeepsItsLastLeaf) {
    open(113);
    std::vector<uint32_t> spare = add_tagged(40, 1);
    LogicalFile lf = make_file(600, LF_CONTAINER);
    {
        Frame fr(db_, NEED_UPDATE, 0);
        ASSERT_EQ(0u, fr.status);
        std::vector<uint8_t> data(200, 0x5A);
        for (uint32_t n = 1; n <= 60; ++n) {
            uint8_t key[4];
            be_put32(key, n);
            BTreeStack s{};
            ASSERT_EQ(0u, btree_search(&fr.f, &lf, &s, key, 4, 0));
            auto el = btree_leaf_element(BT_FIRST | BT_LAST, key, 4, data.data(), 200);
            ASSERT_EQ(0u, btree_insert(&fr.f, &lf, &s, el.data(), uint16_t(el.size())));
        }
    }
    free_all(spare);
    for (uint32_t guard = 0; reduce(1).freed && guard < 100; ++guard) {
    }
    Frame fr(db_, NEED_READ);
    lf = find_file(&fr.f, 600);
    uint8_t top[4];
    be_put32(top, 60);
    BTreeStack s{};
    ASSERT_EQ(0u, btree_search(&fr.f, &lf, &s, top, 4, 0));
    ASSERT_EQ(0u, s.leaf().result);
    EXPECT_EQ(s.leaf().address, lf.lastLeaf);
    EXPECT_LT(lf.lastLeaf, spare.back());
    EXPECT_EQ("", tree_check(&fr.f));
}

// Many trees, most keys deleted, shrunk the way the gallery does: the file
// ends where its live blocks end and every remaining key is there.
TEST_F(TreeTest, EmptiedTreesShrinkToTheirLiveBlocks) {
    open(200, 8, 16);
    const uint32_t trees = 3;
    const std::vector<uint32_t> keys = numbers(4000, 11);
    build(trees, keys);
    const std::vector<uint32_t> gone(keys.begin(), keys.begin() + 3600);
    const std::vector<uint32_t> kept(keys.begin() + 3600, keys.end());
    remove_keys(trees, gone);
    ASSERT_EQ("", verify(trees, kept));
    ASSERT_EQ("", check_file());
    const uint32_t sizeBefore = transtest::file_size_of(file());
    ASSERT_GT(header(db_).freeBlocks, 100u);

    uint32_t freed = 0, calls = 0;
    do {
        ASSERT_LT(++calls, 200u);
        Reduced r = reduce(128);
        ASSERT_EQ(0u, r.status);
        freed = r.freed;
    } while (freed > 127);
    // Nothing left that another call could move.
    EXPECT_EQ(0u, reduce(0).freed);
    DbHeaderInfo h = header(db_);
    EXPECT_TRUE(h.freeBlocks == 0 || h.endOfFile == shrink_floor(db_));
    const uint32_t sizeAfter = transtest::file_size_of(file());
    EXPECT_EQ(h.endOfFile, sizeAfter);
    // A tenth of the keys remain; with the log area and the logical-file
    // blocks the file keeps well under a third of its size.
    EXPECT_LT(sizeAfter, sizeBefore / 3);
    EXPECT_EQ("", verify(trees, kept, {gone.begin(), gone.begin() + 200}));
    EXPECT_EQ("", check_file());
    reopen();
    EXPECT_EQ("", verify(trees, kept));
}

TEST_F(TreeTest, DbtoolShrinkPrintsTheSizes) {
    if (access(dbtool_path().c_str(), X_OK) != 0) GTEST_SKIP() << "build the dbtool target first";
    open(200, 4, 4);
    const std::vector<uint32_t> keys = numbers(3000, 3);
    build(1, keys);
    remove_keys(1, {keys.begin(), keys.begin() + 2800});
    ASSERT_EQ(0u, db_close(&db_));
    const uint32_t before = transtest::file_size_of(file());
    auto r = run_dbtool("shrink '" + file() + "'");
    ASSERT_EQ(0, r.status) << r.out;
    const uint32_t after = transtest::file_size_of(file());
    EXPECT_LT(after, before / 3);
    EXPECT_NE(std::string::npos, r.out.find("before: " + std::to_string(before) + " bytes"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("after: " + std::to_string(after) + " bytes"))
        << r.out;
    r = run_dbtool("check '" + file() + "'");
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("ok\n", r.out);
    ASSERT_EQ(0u, db_open(env_, file().c_str(), nullptr, 0, &db_, nullptr));
    EXPECT_EQ("", verify(1, {keys.begin() + 2800, keys.end()}));
    r = run_dbtool("shrink");
    EXPECT_EQ(2, r.status) << r.out;
}

// A shrink whose process ends at its Nth write leaves a database that the
// next update rolls back to a sound state holding every key.
TEST_F(TreeTest, ShrinkCutShortAtAnyWriteLosesNothing) {
    open(200, 4, 4);
    const std::vector<uint32_t> keys = numbers(1500, 5);
    build(2, keys);
    const std::vector<uint32_t> kept(keys.begin() + 1300, keys.end());
    remove_keys(2, {keys.begin(), keys.begin() + 1300});
    ASSERT_EQ(0u, db_close(&db_));
    const auto original = transtest::read_file(file());
    const std::string work = file();

    bool completed = false;
    uint32_t cuts = 0;
    for (uint32_t nth = 1; !completed && nth < 5000; nth += 1 + nth / 4) {
        SCOPED_TRACE("write " + std::to_string(nth));
        {
            std::ofstream out(work, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(original.data()),
                      std::streamsize(original.size()));
        }
        const int status = transtest::in_child([&]() -> int {
            DbEnvHandle env = nullptr;
            if (env_start(0, nullptr, &env)) return 1;
            DbHandle db = nullptr;
            if (db_open(env, work.c_str(), nullptr, 0, &db, nullptr)) return 1;
            file_fault_set(FAULT_WRITE, nth, 0, true);
            uint32_t freed = 0;
            ErrorCode e = 0;
            do {
                e = db_reduce_size(db, 0, 128, &freed);
            } while (!e && freed > 127);
            file_fault_clear();
            db_close(&db);
            env_end(&env);
            return e ? 1 : 0;
        });
        ASSERT_TRUE(status == 0 || status == 86) << status;
        completed = status == 0;
        if (!completed) ++cuts;
        // A fresh environment: the file was replaced behind the back of the
        // state this one keeps for it.
        env_end(&env_);
        ASSERT_EQ(0u, env_start(1024, nullptr, &env_));
        ASSERT_EQ(0u, db_open(env_, work.c_str(), nullptr, 0, &db_, nullptr));
        begin(); // rolls an interrupted pass back
        commit();
        ASSERT_EQ("", verify(2, kept));
        ASSERT_EQ("", check_file());
        ASSERT_EQ(0u, db_close(&db_));
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(cuts, 5u);
    EXPECT_LT(transtest::file_size_of(work), original.size());
}

} // namespace
} // namespace shrinktest
