// Several processes on one file: a reader keeps its view while another
// process commits, loses it (0xC042) once the log is rewritten; processes
// taking turns see each other's commits and are never served a stale block;
// a database without a log area can neither roll back nor serve old versions.
#include "helpers.h"

namespace transtest {
namespace {

// Rewrites every block with the generation in a child process of its own.
int commit_in_child(const std::string& file, const Blocks& blocks, uint32_t gen) {
    return in_child([&] {
        DbEnvHandle env = nullptr;
        DbHandle db = nullptr;
        if (env_start(0, nullptr, &env) || db_open(env, file.c_str(), nullptr, 0, &db, nullptr))
            return 1;
        Frame fr(db, NEED_UPDATE, 0);
        if (fr.status) return 1;
        fr.status = rewrite(&fr.f, blocks, gen);
        return int(fr.status);
    });
}

// Adds n blocks of generation 1; then the handle is reopened, so that no
// block stays cached.
uint8_t header_update_flag(const std::string& p) {
    return read_file(p)[LOG_HEADER_AT_200 + LOG_UPDATE_IN_PROGRESS];
}

Blocks make_blocks(DbEnvHandle env, const std::string& p, DbHandle* db, uint32_t n) {
    Blocks blocks;
    {
        Frame fr(*db, NEED_UPDATE, 0);
        EXPECT_EQ(0u, fr.status);
        EXPECT_EQ(0u, add_blocks(&fr.f, n, 1, &blocks));
    }
    EXPECT_EQ(0u, db_close(db));
    EXPECT_EQ(0u, db_open(env, p.c_str(), nullptr, 0, db, nullptr));
    return blocks;
}

TEST_F(TransTest, ReaderKeepsItsViewUntilTheImagesAreGone) {
    const std::string p = path("view.db");
    DbHandle db = create(p, params(16, 16));
    const Blocks blocks = make_blocks(env_, p, &db, 10);
    Blocks firstHalf, secondHalf;
    for (auto& b : blocks)
        (firstHalf.size() < 5 ? firstHalf : secondHalf).insert(b);

    TransHandle t = nullptr;
    ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_READ, 0, &t));
    ASSERT_EQ(0, commit_in_child(p, blocks, 2));
    // Inside the read transaction the earlier images come from the log.
    expect_blocks(db, firstHalf, "first half, after one commit");
    EXPECT_TRUE(db->trans.olderVersionRead);
    // A second commit rewrites the log from its start: those images are gone.
    ASSERT_EQ(0, commit_in_child(p, blocks, 3));
    expect_blocks(db, firstHalf, "cached view");
    {
        Frame fr(db, NEED_READ);
        uint16_t slot = 0;
        EXPECT_EQ(ERR_OLD_VIEW, block_read(&fr.f, nullptr, secondHalf.begin()->first, &slot));
    }
    ASSERT_EQ(0u, trans_commit(&t));
    // The next transaction sees the latest commit, cached blocks included.
    Blocks latest = blocks;
    for (auto& b : latest)
        b.second = 3;
    expect_blocks(db, latest, "next transaction");
    ASSERT_EQ(0u, db_close(&db));
}

// While another process's update is in progress (its changed blocks already
// written in place), a reader works with the number before it and reads the
// earlier images; an update waits for the lock and gives up with 0x820E.
TEST_F(TransTest, ReaderDuringAnotherProcesssUpdate) {
    const std::string p = path("inprogress.db");
    DbHandle db = create(p, params(16, 16));
    const Blocks blocks = make_blocks(env_, p, &db, 8);
    int ready[2], go[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(go));
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        DbEnvHandle env = nullptr;
        DbHandle d = nullptr;
        if (env_start(0, nullptr, &env) || db_open(env, p.c_str(), nullptr, 0, &d, nullptr))
            _exit(1);
        TransHandle t = nullptr;
        if (trans_begin(d, 0, TRANS_TYPE_UPDATE, 5, &t)) _exit(2);
        {
            Frame fr(d, NEED_UPDATE);
            if (rewrite(&fr.f, blocks, 2) || blocks_write_all(&fr.f, d)) _exit(3);
        }
        char c = 1;
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(4);
        _exit(trans_commit(&t) ? 5 : 0);
    }
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    EXPECT_EQ(1, header_update_flag(p));
    TransHandle t = nullptr;
    EXPECT_EQ(ERR_IO_LOCKED, trans_begin(db, 0, TRANS_TYPE_UPDATE, 0, &t));
    EXPECT_EQ(nullptr, t);
    expect_blocks(db, blocks, "while the update is in progress");
    ASSERT_EQ(1, write(go[1], &c, 1));
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Blocks after = blocks;
    for (auto& b : after)
        b.second = 2;
    expect_blocks(db, after, "after its commit");
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
    ASSERT_EQ(0u, db_close(&db));
}

TEST_F(TransTest, ProcessesTakingTurnsSeeEachOthersCommits) {
    const std::string p = path("turns.db");
    DbHandle db = create(p, params());
    const Blocks blocks = make_blocks(env_, p, &db, 6);
    int toChild[2], toParent[2];
    ASSERT_EQ(0, pipe(toChild));
    ASSERT_EQ(0, pipe(toParent));
    constexpr uint32_t kTurns = 12;

    // Each turn: check every block shows the count so far, then add one.
    auto turn = [&](DbHandle d, uint32_t count) -> int {
        {
            Blocks seen = blocks;
            for (auto& b : seen)
                b.second = count;
            Frame fr(d, NEED_READ, 0);
            if (fr.status) return 10;
            for (auto& b : seen) {
                uint16_t slot = 0;
                if (block_read(&fr.f, nullptr, b.first, &slot)) return 11;
                if (generation_of(block_data(&fr.f, slot)) != int(count)) return 12;
                block_release(&fr.f, slot, false);
            }
        }
        Frame fr(d, NEED_UPDATE, 0);
        if (fr.status) return 13;
        fr.status = rewrite(&fr.f, blocks, count + 1);
        return fr.status ? 14 : 0;
    };
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        DbEnvHandle env = nullptr;
        DbHandle d = nullptr;
        if (env_start(0, nullptr, &env) || db_open(env, p.c_str(), nullptr, 0, &d, nullptr))
            _exit(1);
        for (uint32_t i = 0; i < kTurns; ++i) {
            uint32_t count = 0;
            if (read(toChild[0], &count, 4) != 4) _exit(2);
            int r = turn(d, count);
            if (r) _exit(r);
            ++count;
            if (write(toParent[1], &count, 4) != 4) _exit(3);
        }
        _exit(0);
    }
    uint32_t count = 1;
    for (uint32_t i = 0; i < kTurns; ++i) {
        ASSERT_EQ(0, turn(db, count)) << "turn " << i;
        ++count;
        ASSERT_EQ(4, write(toChild[1], &count, 4));
        ASSERT_EQ(4, read(toParent[0], &count, 4)) << "the child stopped at turn " << i;
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Blocks last = blocks;
    for (auto& b : last)
        b.second = 2 * kTurns + 1;
    expect_blocks(db, last, "end");
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);
    ASSERT_EQ(0u, db_close(&db));
}

TEST_F(TransTest, WithoutALogAreaNoRollBackAndNoOlderVersions) {
    const std::string p = path("nolog.db");
    DbHandle db = create(p, params(0, 0));
    EXPECT_EQ(0u, header(db).logAreaOffset);
    const Blocks blocks = make_blocks(env_, p, &db, 4);

    TransHandle t = nullptr;
    ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_READ, 0, &t));
    ASSERT_EQ(0, commit_in_child(p, blocks, 2));
    {
        Frame fr(db, NEED_READ);
        uint16_t slot = 0;
        EXPECT_EQ(0xC011u, block_read(&fr.f, nullptr, blocks.begin()->first, &slot));
    }
    ASSERT_EQ(0u, trans_commit(&t));

    // Cut between the header's "in progress" mark and the first block.
    int status = in_child([&] {
        DbEnvHandle env = nullptr;
        DbHandle d = nullptr;
        if (env_start(0, nullptr, &env) || db_open(env, p.c_str(), nullptr, 0, &d, nullptr))
            return 1;
        file_fault_set(FAULT_WRITE, 2, 0, true);
        Frame fr(d, NEED_UPDATE, 0);
        fr.status = rewrite(&fr.f, blocks, 3);
        return 0;
    });
    ASSERT_EQ(86, status);
    ASSERT_EQ(0xC04Bu, trans_begin(db, 0, TRANS_TYPE_UPDATE, 0, &t));
    EXPECT_EQ(nullptr, t);
    ASSERT_EQ(0u, db_close(&db));
}

} // namespace
} // namespace transtest
