// Transactions in one process: nesting, must-abort, the call frame's
// transaction steps, the cache under pressure, the free list and shrinking.
#include <algorithm>

#include "core/fileio.h"
#include "core/heap.h"
#include "helpers.h"

namespace transtest {
namespace {

// Cached images stay deciphered; the file (blocks and log images) holds them
// enciphered in a keyed database.
TEST_F(TransTest, CommittedBlocksReadBackAndAbortedOnesDoNot) {
    // Two format versions, each with and without a password. Every case runs the whole scenario,
    // commit, abort and reopen, on a file of its own, such as "keyed113", so no case meets the
    // blocks of another.
    const struct {
        const char* password;
        uint16_t version;
    } cases[] = {{nullptr, 200}, {"secret", 200}, {nullptr, 113}, {"secret", 113}};
    for (const auto& c : cases) {
        const char* password = c.password;
        const std::string p =
            path(std::string(password ? "keyed" : "plain") + std::to_string(c.version));
        CreateParams cp = params();
        cp.version = c.version;
        DbHandle db = create(p, cp, password);
        Blocks blocks;
        TransHandle t = nullptr;
        ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &t));
        {
            Frame fr(db, NEED_UPDATE);
            ASSERT_EQ(0u, fr.status);
            // Twelve blocks outnumber the 4 log blocks and 4 extension blocks that params() sets.
            // The frame's inner scope matters: its destructor must end the call before the client
            // commits.
            ASSERT_EQ(0u, add_blocks(&fr.f, 12, 1, &blocks));
        }
        ASSERT_EQ(0u, trans_commit(&t));
        EXPECT_EQ(nullptr, t);
        expect_blocks(db, blocks, "after commit " + p);
        const uint32_t size = file_size_of(p);
        EXPECT_EQ(header(db).endOfFile, size);
        auto raw = read_file(p);
        const uint32_t first = blocks.begin()->first;
        // Read straight from the file, past the cache. With a password the stored bytes match no
        // generation, so generation_of gives -1; without one they show generation 1 as they lie.
        EXPECT_EQ(password ? 1 : 0, raw[first + BLOCK_SCRAMBLED]);
        EXPECT_EQ(password ? -1 : 1, generation_of(raw.data() + first)) << "as stored";

        ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &t));
        {
            Frame fr(db, NEED_UPDATE);
            ASSERT_EQ(0u, rewrite(&fr.f, blocks, 2));
            // The three new blocks stay out of blocks on purpose. After the abort they must be
            // gone, so the expected map keeps its twelve entries and the end of file returns to
            // size.
            Blocks more;
            ASSERT_EQ(0u, add_blocks(&fr.f, 3, 2, &more));
            // Written in place before the end: the abort must put them back.
            ASSERT_EQ(0u, blocks_write_all(&fr.f, db));
        }
        ASSERT_EQ(0u, trans_abort(&t));
        EXPECT_EQ(nullptr, t);
        expect_blocks(db, blocks, "after abort " + p);
        DbHeaderInfo h = header(db);
        EXPECT_EQ(0, h.updateInProgress);
        EXPECT_EQ(size, h.endOfFile);
        ASSERT_EQ(0u, db_close(&db));

        // A fresh process view (new environment) sees the same.
        env_end(&env_);
        // The new environment starts with an empty cache, so the reads below have to come from the
        // file and can't be answered by images left from the transaction.
        ASSERT_EQ(0u, env_start(0, nullptr, &env_));
        ASSERT_EQ(0u, db_open(env_, p.c_str(), password, 0, &db, nullptr));
        expect_blocks(db, blocks, "reopened " + p);
        ASSERT_EQ(0u, db_close(&db));
    }
}

// Disk reads verify what they get: a block without checksum must look right,
// a wrong checksum fails after the retries, a block beyond the end is absent.
TEST_F(TransTest, BlockReadsVerifyTheDisk) {
    const std::string p = path("verify.db");
    DbHandle db = create(p, params());
    Blocks blocks;
    {
        Frame fr(db, NEED_UPDATE, 0);
        ASSERT_EQ(0u, add_blocks(&fr.f, 2, 1, &blocks));
    }
    // Both values are taken while the database is open: a is the block that each case damages, eof
    // serves to ask for a block that doesn't exist.
    const uint32_t a = blocks.begin()->first, eof = header(db).endOfFile;
    ASSERT_EQ(0u, db_close(&db));
    const auto original = read_file(p);
    // Each case damages a copy of the intact file and states the result of block_read and how
    // often it waited. The cases without a checksum are judged at once, with 0 waits; those with a
    // checksum that no longer fits are read again, with 14 waits, before 0xC04F comes back.
    struct Case {
        const char* what;
        std::function<void(uint8_t*)> damage;
        ErrorCode status;
        size_t sleeps;
    } cases[] = {
        {"no checksum, plausible",
         [](uint8_t* b) {
             // Zero in bytes 0 and 31 stands for "no checksum". Byte 0 is the low byte of the
             // address word, which the helpers mask off, so the block's address survives this
             // change.
             b[0] = b[31] = 0;
             le_put32(b + 8, BLOCK_NONE);
         },
         0, 0},
        {"no checksum, next 0",
         [](uint8_t* b) {
             b[0] = b[31] = 0;
             le_put32(b + 8, 0);
         },
         ERR_DATA_ERROR, 0},
        {"no checksum, other address",
         [](uint8_t* b) {
             b[0] = b[31] = 0;
             // A nonzero next field keeps this case apart from the one above, so that the wrong
             // address is what the read has to notice.
             le_put32(b + 8, 1);
             le_put32(b, 4096);
         },
         ERR_DATA_ERROR, 0},
        {"wrong checksum", [](uint8_t* b) { b[40] ^= 1; }, 0xC04F, 14},
        {"end of used bytes too large", [](uint8_t* b) { le_put16(b + 14, 2000); }, 0xC04F, 14},
    };
    // The hook lambda captures nothing, so the counter has static storage to be within its reach.
    // It is set to 0 after each open, which keeps waits during db_open out of the count.
    static size_t sleeps = 0;
    engine_set_sleep_hook([](uint32_t) { ++sleeps; });
    for (const Case& c : cases) {
        // Starts from the intact bytes each time, so damage from one case doesn't add up with that
        // of the next.
        auto data = original;
        c.damage(data.data() + a);
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // db_open looks at the file.
        std::ofstream(p, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        // Ending the environment drops its cache; an intact image of the block kept there would
        // hide the damage on disk.
        env_end(&env_);
        ASSERT_EQ(0u, env_start(0, nullptr, &env_));
        ASSERT_EQ(0u, db_open(env_, p.c_str(), nullptr, 0, &db, nullptr)) << c.what;
        sleeps = 0;
        {
            Frame fr(db, NEED_READ, 0);
            uint16_t slot = CACHE_NONE;
            EXPECT_EQ(c.status, block_read(&fr.f, nullptr, a, &slot)) << c.what;
            EXPECT_EQ(c.sleeps, sleeps) << c.what;
            if (c.status == 0) {
                EXPECT_EQ(1, generation_of(block_data(&fr.f, slot))) << c.what;
                block_release(&fr.f, slot, false);
            } else {
                EXPECT_EQ(CACHE_NONE, slot) << c.what;
                // The slot count of the frame matters as well as the status: a slot still held
                // after a failed read would be lost to the cache for the rest of the call.
                EXPECT_EQ(0u, fr.f.heldCount) << "a failed read leaves no slot behind";
            }
            EXPECT_EQ(ERR_DATA_ERROR, block_read(&fr.f, nullptr, eof + 4096, &slot))
                << "beyond the end";
        }
        ASSERT_EQ(0u, db_close(&db));
    }
}

// A file whose size is not the header block plus whole blocks gets no new
// block at its end (after the retries another process's write would need).
TEST_F(TransTest, NewBlockNeedsAFileOfWholeBlocks) {
    const std::string p = path("ragged.db");
    DbHandle db = create(p, params());
    // The 100 bytes go in behind the open handle's back. As 100 is no multiple of the 1024-byte
    // block size, the part after the header block is no longer a whole number of blocks.
    std::ofstream(p, std::ios::binary | std::ios::app) << std::string(100, 'z');
    Frame fr(db, NEED_UPDATE, 0);
    ASSERT_EQ(0u, fr.status);
    uint16_t slot = 0;
    EXPECT_EQ(0xC04Eu, block_new(&fr.f, &slot));
    // The destructor passes this status to call_end_implicit, so the implicit transaction ends as
    // a failed one instead of being committed with status 0.
    fr.status = 0xC04E;
}

// A second update on the same file waits for the lock as long as asked, then
// gives up with 0x820E; two handles of one process exclude each other too.
TEST_F(TransTest, UpdateLockWait) {
    const std::string p = path("lock.db");
    DbHandle a = create(p, params());
    DbHandle b = nullptr;
    ASSERT_EQ(0u, db_open(env_, p.c_str(), nullptr, 0, &b, nullptr));
    TransHandle ta = nullptr, tb = nullptr;
    // Handle a takes the update lock and keeps it until its commit below; every attempt through b
    // in between runs against it.
    ASSERT_EQ(0u, trans_begin(a, 0, TRANS_TYPE_UPDATE, 0, &ta));
    static uint64_t waited = 0;
    engine_set_sleep_hook([](uint32_t ms) { waited += ms; });
    // The waiting time is summed from what the hook is told, not measured. For 3 seconds the sum
    // must lie from 3000 to 3199 ms, for 0 seconds below 200 ms. The unary plus prints the uint8_t
    // as a number rather than a character.
    for (uint8_t seconds : {0, 3, 100}) {
        waited = 0;
        EXPECT_EQ(ERR_IO_LOCKED, trans_begin(b, 0, TRANS_TYPE_UPDATE, seconds, &tb)) << +seconds;
        EXPECT_GE(waited, seconds * 1000ull) << +seconds;
        EXPECT_LT(waited, seconds * 1000ull + 200) << +seconds;
    }
    EXPECT_EQ(0u, trans_begin(b, 0, TRANS_TYPE_READ, 0, &tb)) << "readers never lock";
    ASSERT_EQ(0u, trans_commit(&tb));
    ASSERT_EQ(0u, trans_commit(&ta));
    // With a wait of 0 seconds this succeeds only if a's commit has already given up the lock.
    ASSERT_EQ(0u, trans_begin(b, 0, TRANS_TYPE_UPDATE, 0, &tb));
    ASSERT_EQ(0u, trans_commit(&tb));
    ASSERT_EQ(0u, db_close(&b));
    ASSERT_EQ(0u, db_close(&a));
}

// Writing a block beyond the file's physical end writes the blocks before it
// first, so the file never has a hole; a missing one is an error.
TEST_F(TransTest, WritesLeaveNoHoles) {
    const std::string p = path("holes.db");
    DbHandle db = create(p, params());
    // The physical size before any new block is also where the first one will lie, so block i is
    // looked for at end + 1024 * i.
    const uint32_t end = file_size_of(p);
    Frame fr(db, NEED_UPDATE, 0);
    std::vector<uint16_t> slots(3);
    for (auto& s : slots) {
        // All three blocks stay held and in the cache, so none has reached the file when the last
        // of them is written.
        ASSERT_EQ(0u, block_new(&fr.f, &s));
        fill(block_data(&fr.f, s), 5);
    }
    // Asking for the third block alone must put all three into the file: the size grows by 3 *
    // 1024 bytes, each pattern reads back, and none of the slots stays dirty.
    ASSERT_EQ(0u, block_write(&fr.f, slots[2]));
    EXPECT_EQ(end + 3 * 1024, file_size_of(p));
    auto raw = read_file(p);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(5, generation_of(raw.data() + end + 1024 * i)) << i;
    for (auto s : slots)
        EXPECT_FALSE(env_->cache.slots[s].flags & SLOT_DIRTY);

    uint16_t gap = 0, last = 0;
    // This block follows gap in the file, so it can't be written until gap is there. With gap's
    // dirty flag cleared nothing is left that would write it, and the write has to fail rather
    // than leave a hole.
    ASSERT_EQ(0u, block_new(&fr.f, &gap));
    ASSERT_EQ(0u, block_new(&fr.f, &last));
    fill(block_data(&fr.f, last), 5);
    env_->cache.slots[gap].flags &= uint8_t(~SLOT_DIRTY); // as if its image were lost
    EXPECT_EQ(ERR_DATA_ERROR, block_write(&fr.f, last));
    fr.status = ERR_DATA_ERROR;
}

// New blocks that follow one another go out in one write, up to 32 KB: a run
// stops at a held block and at the limit, and what it wrote reads back.
// (A second write that fails shows that each run took one.)
TEST_F(TransTest, NewBlocksInARowGoOutInOneWrite) {
    const std::string p = path("runs.db");
    TransHandle t = nullptr;
    DbHandle db = create_updating(128, p, &t); // room for every block below
    // create_updating checks its steps with EXPECT, which lets a failed test run on, so the handle
    // is checked here before anything depends on it.
    ASSERT_NE(nullptr, t);
    const uint32_t end = file_size_of(p);
    Blocks blocks;
    {
        Frame fr(db, NEED_UPDATE);
        ASSERT_EQ(0u, fr.status);
        ASSERT_EQ(0u, add_blocks(&fr.f, 80, 4, &blocks));
        // Maps block i of the new ones to its cache slot through its address. The check that
        // follows shows that all 80 are still cached, which the flag tests below need.
        auto slot_at = [&](uint32_t i) { return cache_find(env_, db, end + 1024 * i); };
        for (uint32_t i = 0; i < 80; ++i)
            ASSERT_NE(CACHE_NONE, slot_at(i)) << i;
        uint16_t held = CACHE_NONE;
        // A second user of block 20 ends the first run just before it. The hold is given back
        // before the second case, so that block 20 can then start a run itself.
        ASSERT_EQ(0u, block_read(&fr.f, nullptr, end + 1024 * 20, &held));
        // The three runs cover the 80 blocks without a gap: 0 to 19, then 20 to 51, which is 32
        // blocks of 1 KB and so the limit, then 52 to 79.
        struct Case {
            uint32_t first, written;
            const char* what;
        } cases[] = {
            {0, 20, "up to the held block"},
            {20, 32, "from the held block, up to 32 KB"},
            {52, 28, "the rest"},
        };
        for (const Case& c : cases) {
            if (c.first == 20) block_release(&fr.f, held, false);
            // The header's write ("update in progress") comes before the first run.
            file_fault_set(FAULT_WRITE, c.first ? 2 : 3, ERR_IO_DISK_FULL, false);
            // The armed fault hits the first write beyond those expected: the third in the first
            // case (header, then run), the second in the others. A run split into two writes would
            // reach it and return an error instead of 0.
            EXPECT_EQ(0u, block_write(&fr.f, slot_at(c.first))) << c.what;
            file_fault_clear();
            EXPECT_EQ(end + 1024 * (c.first + c.written), file_size_of(p)) << c.what;
            // Since the runs go out in ascending order, everything below the current end is clean
            // and everything above still dirty. After the second case, for example, blocks 52 to
            // 79 must still be dirty.
            for (uint32_t i = 0; i < 80; ++i)
                EXPECT_EQ(i >= c.first + c.written,
                          (env_->cache.slots[slot_at(i)].flags & SLOT_DIRTY) != 0)
                    << c.what << " block " << i;
        }
    }
    ASSERT_EQ(0u, trans_commit(&t));
    expect_blocks(db, blocks, "after the commit");
    ASSERT_EQ(0u, db_close(&db));
    // Read from the file, not from the cache.
    env_end(&env_);
    ASSERT_EQ(0u, env_start(0, nullptr, &env_));
    ASSERT_EQ(0u, db_open(env_, p.c_str(), nullptr, 0, &db, nullptr));
    expect_blocks(db, blocks, "reopened");
    ASSERT_EQ(0u, db_close(&db));
}

// A block's view stamp stands for its bytes: it stays while they stay, is 0
// while a holder may change them, and is never given to other bytes, so
// that a decoded view taken under it can be trusted without a comparison.
TEST_F(TransTest, ViewStampsChangeWithTheBytesOnly) {
    const std::string p = path("stamps.db");
    TransHandle t = nullptr;
    DbHandle db = create_updating(128, p, &t);
    ASSERT_NE(nullptr, t);
    std::vector<uint64_t> seen; // every stamp given so far, each once
    // Checks that a stamp is neither 0 nor one handed out before, then records it. Each stamp may
    // pass through here once; a repeated stamp is compared directly instead.
    auto fresh = [&](uint64_t s, const char* what) {
        EXPECT_NE(0u, s) << what;
        EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), s)) << what;
        seen.push_back(s);
    };
    Blocks blocks;
    {
        Frame fr(db, NEED_UPDATE);
        ASSERT_EQ(0u, fr.status);
        ASSERT_EQ(0u, add_blocks(&fr.f, 2, 1, &blocks));
    }
    // Generation 1 is committed before the changes start, so the abort further down has an earlier
    // state of block a to go back to.
    ASSERT_EQ(0u, trans_commit(&t));
    ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &t));
    const uint32_t a = blocks.begin()->first;
    {
        Frame fr(db, NEED_UPDATE);
        ASSERT_EQ(0u, fr.status);
        const uint32_t b = blocks.rbegin()->first;
        // Reads, stamps and releases the block in one go. Two calls in a row therefore also test
        // that the stamp outlasts the moment when nobody holds the block.
        auto stamp_of = [&](uint32_t address) {
            uint16_t slot = CACHE_NONE;
            EXPECT_EQ(0u, block_read(&fr.f, nullptr, address, &slot));
            const uint64_t s = block_view_stamp(&fr.f, slot);
            block_release(&fr.f, slot, false);
            return s;
        };
        const uint64_t first = stamp_of(a);
        fresh(first, "a block");
        EXPECT_EQ(first, stamp_of(a)) << "read again, unchanged";
        fresh(stamp_of(b), "another block");

        // Two holds; the change through one keeps the block open until both go.
        uint16_t outer = CACHE_NONE, inner = CACHE_NONE;
        ASSERT_EQ(0u, block_read(&fr.f, nullptr, a, &outer));
        ASSERT_EQ(0u, block_read(&fr.f, nullptr, a, &inner));
        // Both reads must yield the same slot; otherwise the two holds would concern separate
        // copies and the steps below would prove nothing.
        ASSERT_EQ(inner, outer);
        ASSERT_EQ(0u, block_prepare_update(&fr.f, inner));
        EXPECT_EQ(0u, block_view_stamp(&fr.f, inner)) << "prepared";
        fill(block_data(&fr.f, inner), 2);
        block_set_dirty(&fr.f, inner);
        block_release(&fr.f, inner, false);
        // Releasing the hold that made the change isn't enough: while outer remains, the stamp has
        // to stay 0. A new one comes after the last release.
        EXPECT_EQ(0u, block_view_stamp(&fr.f, outer)) << "one hold left";
        block_release(&fr.f, outer, false);
        fresh(stamp_of(a), "after the change");

        uint16_t made = CACHE_NONE;
        ASSERT_EQ(0u, block_new(&fr.f, &made));
        EXPECT_EQ(0u, block_view_stamp(&fr.f, made)) << "being made";
        // The address is taken while the block is still held; once released, the slot may be given
        // to another block.
        const uint32_t c = fr.f.env->cache.slots[made].address;
        fill(block_data(&fr.f, made), 1);
        block_set_dirty(&fr.f, made);
        block_release(&fr.f, made, false);
        fresh(stamp_of(c), "made");
    }
    // The abort drops the changed images: the block read again is new bytes.
    trans_abort(&t);
    {
        // No client transaction is open any more, so this frame reads in an implicit one.
        Frame fr(db, NEED_READ);
        ASSERT_EQ(0u, fr.status);
        uint16_t slot = CACHE_NONE;
        ASSERT_EQ(0u, block_read(&fr.f, nullptr, a, &slot));
        // The block is back at generation 1, yet the stamp it had then is already in seen. Getting
        // that one again would fail here, as would the stamp of the aborted change.
        fresh(block_view_stamp(&fr.f, slot), "read after the abort");
        block_release(&fr.f, slot, false);
    }
    ASSERT_EQ(0u, db_close(&db));
}

// A hinted read takes the hinted slot only while it still holds the block:
// a hint at another block's slot, out of range, or at a slot the block has
// since left gives the slot a plain read gives, with the block's own bytes.
TEST_F(TransTest, AHintedReadTakesTheSlotOnlyWhileItHoldsTheBlock) {
    const std::string p = path("hints.db");
    TransHandle t = nullptr;
    DbHandle db = create_updating(64, p, &t); // fewer slots than the blocks below
    ASSERT_NE(nullptr, t);
    Blocks blocks;
    {
        Frame fr(db, NEED_UPDATE);
        ASSERT_EQ(0u, fr.status);
        ASSERT_EQ(0u, add_blocks(&fr.f, 150, 3, &blocks));
    }
    ASSERT_EQ(0u, trans_commit(&t));
    Frame fr(db, NEED_READ);
    ASSERT_EQ(0u, fr.status);
    auto read = [&](uint32_t address, uint16_t hint) {
        uint16_t slot = CACHE_NONE;
        EXPECT_EQ(0u, block_read_hinted(&fr.f, nullptr, address, hint, &slot));
        EXPECT_EQ(address, fr.f.env->cache.slots[slot].address);
        EXPECT_EQ(3, generation_of(block_data(&fr.f, slot))) << address;
        block_release(&fr.f, slot, false);
        return slot;
    };
    const uint32_t a = blocks.begin()->first, b = blocks.rbegin()->first;
    const uint16_t sa = read(a, CACHE_NONE), sb = read(b, CACHE_NONE);
    ASSERT_NE(sa, sb);
    EXPECT_EQ(sa, read(a, sa)) << "the block's own slot";
    EXPECT_EQ(sa, read(a, sb)) << "another block's slot";
    EXPECT_EQ(sa, read(a, uint16_t(fr.f.env->cache.slotCount + 3))) << "out of range";
    // Every other block read once: a's slot goes to another block.
    for (const auto& blk : blocks)
        if (blk.first != a) read(blk.first, CACHE_NONE);
    ASSERT_NE(a, fr.f.env->cache.slots[sa].address) << "the cache is too large for the test";
    read(a, sa);
}

// A header marked unusable ('%' at byte 79) refuses every transaction.
TEST_F(TransTest, UnusableHeader) {
    const std::string p = path("pct.db");
    DbHandle db = create(p, params());
    ASSERT_EQ(0u, db_close(&db));
    auto data = read_file(p);
    data[LOG_HEADER_AT_200 + LOG_UNUSABLE] = '%';
    // The checksums are computed anew after the edit, so that the refusal comes from the mark and
    // not from a header that fails its check.
    log_header_checksums_set(data.data() + LOG_HEADER_AT_200);
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    env_end(&env_);
    ASSERT_EQ(0u, env_start(0, nullptr, &env_));
    // The mark already stops db_open, so no handle comes out on which a transaction could be
    // tried.
    EXPECT_EQ(0xC057u, db_open(env_, p.c_str(), nullptr, 0, &db, nullptr));
    EXPECT_EQ(nullptr, db);
}

// A file in an update transaction keeps its handle (and so its lock) when the
// environment runs short of file handles.
TEST_F(TransTest, FileLimitSparesAnUpdatingFile) {
    DbHandle a = create(path("a.db"), params());
    DbHandle b = create(path("b.db"), params());
    ASSERT_EQ(0u, db_close(&b));
    // One file handle for the whole environment: a's update holds it, and b can't be opened until
    // the commit lets the environment take it away.
    env_->fileLimit = 1;
    TransHandle t = nullptr;
    ASSERT_EQ(0u, trans_begin(a, 0, TRANS_TYPE_UPDATE, 0, &t));
    EXPECT_EQ(ERR_IO_TOO_MANY_FILES, db_open(env_, path("b.db").c_str(), nullptr, 0, &b, nullptr));
    ASSERT_EQ(0u, trans_commit(&t));
    ASSERT_EQ(0u, db_open(env_, path("b.db").c_str(), nullptr, 0, &b, nullptr))
        << "a's file may go now";
    ASSERT_EQ(0u, db_close(&b));
    // Handle a is still good for db_close, although its file may have been closed to make room for
    // b.
    ASSERT_EQ(0u, db_close(&a));
}

// Nested begins on one database give separate handles that must end from the inside out. An
// aborted inner transaction leaves the outer one able only to abort, while a committed one leaves
// it free to commit.
TEST_F(TransTest, NestedTransactions) {
    DbHandle db = create(path("n.db"), params());
    TransHandle outer = nullptr, inner = nullptr;
    ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &outer));
    ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &inner));
    EXPECT_NE(outer, inner);
    TransHandle other = nullptr;
    // A nested transaction must be of the same type as the one already open, so even a read inside
    // an update is refused.
    EXPECT_EQ(ERR_BAD_TRANS_TYPE, trans_begin(db, 0, TRANS_TYPE_READ, 5, &other));
    EXPECT_EQ(ERR_TRANS_STATE, trans_commit(&outer)) << "the inner one is still open";
    // A refused commit leaves the caller's handle in place; it is needed for the abort that has to
    // follow.
    EXPECT_NE(nullptr, outer);
    ASSERT_EQ(0u, trans_abort(&inner));
    EXPECT_EQ(nullptr, inner);
    EXPECT_EQ(ERR_MUST_ABORT, trans_commit(&outer));
    ASSERT_EQ(0u, trans_abort(&outer));
    EXPECT_EQ(nullptr, outer);

    // A committed inner transaction only counts.
    ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_READ, 0, &outer));
    ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_READ, 0, &inner));
    ASSERT_EQ(0u, trans_commit(&inner));
    ASSERT_EQ(0u, trans_commit(&outer));

    // Values on both sides of the valid types, and the largest one a uint8_t holds. The handle,
    // null since the last commit, must stay null.
    for (uint8_t type : {0, 3, 255})
        EXPECT_EQ(ERR_BAD_TRANS_TYPE, trans_begin(db, 0, type, 0, &outer));
    EXPECT_EQ(nullptr, outer);
    ASSERT_EQ(0u, db_close(&db));
}

// Follows call_enter and call_end_implicit through their cases: refusal on a read-only handle, an
// implicit transaction, a failure inside the client's transaction, and a call that doesn't accept
// an open one.
TEST_F(TransTest, CallFrameTransactionSteps) {
    const std::string p = path("c.db");
    DbHandle db = create(p, params());
    ASSERT_EQ(0u, db_close(&db));

    // Read-only: refused before any transaction starts.
    ASSERT_EQ(0u, db_open(env_, p.c_str(), nullptr, DB_OPEN_READ_ONLY, &db, nullptr));
    {
        // Enter flags of 0 let the call start its own transaction. The null db->trans.trans shows
        // that the refusal left none behind.
        Frame fr(db, NEED_UPDATE, 0);
        EXPECT_EQ(ERR_READ_ONLY, fr.status);
        EXPECT_EQ(nullptr, db->trans.trans);
    }
    TransHandle t = nullptr;
    EXPECT_EQ(ERR_READ_ONLY, trans_begin(db, 0, TRANS_TYPE_UPDATE, 0, &t));
    EXPECT_EQ(nullptr, db->trans.trans);
    ASSERT_EQ(0u, db_close(&db));

    ASSERT_EQ(0u, db_open(env_, p.c_str(), nullptr, 0, &db, nullptr));
    // An implicit update transaction commits at the end of the call.
    Blocks blocks;
    {
        Frame fr(db, NEED_UPDATE, 0);
        ASSERT_EQ(0u, fr.status);
        EXPECT_EQ(1u, fr.implicit);
        ASSERT_EQ(0u, add_blocks(&fr.f, 2, 7, &blocks));
    }
    // The frame's destructor has run at this point, and with status 0 it has committed and closed
    // the implicit transaction.
    EXPECT_EQ(nullptr, db->trans.trans);
    expect_blocks(db, blocks, "implicit commit");

    ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &t));
    {
        Frame fr(db, NEED_UPDATE);
        ASSERT_EQ(0u, fr.status);
        ASSERT_EQ(0u, rewrite(&fr.f, blocks, 8));
        // Setting the status is how a test plays a failing call: the destructor reports it, the
        // client's transaction stays open, and from then on it accepts nothing but an abort.
        fr.status = ERR_DATA_ERROR; // the call fails inside the client's transaction
    }
    for (uint8_t need : {NEED_UPDATE, NEED_READ}) {
        Frame fr(db, need);
        EXPECT_EQ(ERR_MUST_ABORT, fr.status);
    }
    EXPECT_EQ(ERR_MUST_ABORT, trans_commit(&t));
    ASSERT_EQ(0u, trans_abort(&t));
    {
        Frame fr(db, NEED_UPDATE, 0);
        EXPECT_EQ(0u, fr.status) << "the abort ended the must-abort state";
    }
    ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_READ, 5, &t));
    {
        // The client's read transaction is open, but the enter flags are 0 instead of
        // ENTER_IN_TRANSACTION, so the call is refused rather than joined to it.
        Frame fr(db, NEED_READ, 0);
        EXPECT_EQ(ERR_TRANS_ACTIVE, fr.status) << "without enter flag bit 0";
    }
    ASSERT_EQ(0u, trans_commit(&t));
    // Expects generation 7 from the implicit commit; the rewrite to 8 belonged to the transaction
    // that had to be aborted.
    expect_blocks(db, blocks, "after the failed transaction");
    ASSERT_EQ(0u, db_close(&db));
}

TEST_F(TransTest, CacheFullOfHeldSlotsAndDirtyVictims) {
    const std::string p = path("cache.db");
    TransHandle t = nullptr;
    DbHandle db = create_updating(8, p, &t); // eight 1024-byte buffers
    ASSERT_NE(nullptr, t);
    const uint32_t before = file_size_of(p);
    Blocks blocks;
    {
        Frame fr(db, NEED_UPDATE);
        // Twenty dirty blocks through eight buffers: victims are written first.
        ASSERT_EQ(0u, add_blocks(&fr.f, 20, 3, &blocks));
        EXPECT_GT(file_size_of(p), before) << "dirty victims reached the file";
        // As many new blocks as there are buffers, all kept held, leave no slot that could be
        // evicted.
        std::vector<uint16_t> held(8);
        for (auto& h : held)
            ASSERT_EQ(0u, block_new(&fr.f, &h));
        uint16_t one = 0;
        // Both a new block and a read of an uncached one fail for want of a slot. fr.status stays
        // 0, so the frame still ends as a success and the commit below remains possible.
        EXPECT_EQ(0xC03Bu, block_new(&fr.f, &one));
        EXPECT_EQ(0xC03Bu, block_read(&fr.f, nullptr, blocks.begin()->first, &one));
        // The eight blocks join the expected map while they are held, because their slots give
        // their addresses. They are filled only after the refusals, which shows that those left
        // the held slots usable.
        for (auto h : held) {
            blocks[env_->cache.slots[h].address] = 4;
            fill(block_data(&fr.f, h), 4);
        }
    }
    ASSERT_EQ(0u, trans_commit(&t));
    expect_blocks(db, blocks, "after commit");
    ASSERT_EQ(0u, db_close(&db));
}

// Reads the raw header fields of the block at address.
struct RawBlock {
    // On a free block previous tells markers from the rest: 0 for an ordinary block, 0xFFFFFFFF
    // for the newest marker, and for an older marker the address of the next newer one.
    uint32_t previous, next;
    uint8_t kind;
    uint32_t olderMarker; // from bytes 13, 28, 29
};
// The older marker's address is stored without its low byte, which is 0 in a block address. Bytes
// 0x00, 0x01, 0x2C give 0x00012C00, and three 0xFF bytes, for no marker, give 0xFFFFFF00. The
// address must lie inside the file, since nothing checks it here.
RawBlock raw(const std::vector<uint8_t>& file, uint32_t address) {
    const uint8_t* b = file.data() + address;
    return {le_get32(b + 4), le_get32(b + 8), b[12],
            (uint32_t(b[13]) << 24) | (uint32_t(b[28]) << 16) | (uint32_t(b[29]) << 8)};
}

// Frees 37 blocks and takes them back, checking the links on disk after each commit. The 1st and
// the 37th freed become markers, 36 blocks apart, chained to each other in both directions.
TEST_F(TransTest, FreeListMarkers) {
    const std::string p = path("free.db");
    DbHandle db = create(p, params());
    Blocks blocks;
    TransHandle t = nullptr;
    ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &t));
    {
        Frame fr(db, NEED_UPDATE);
        ASSERT_EQ(0u, add_blocks(&fr.f, 40, 1, &blocks));
    }
    ASSERT_EQ(0u, trans_commit(&t));
    std::vector<uint32_t> order;
    for (auto& b : blocks)
        order.push_back(b.first);
    ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &t));
    {
        Frame fr(db, NEED_UPDATE);
        // Three of the 40 blocks stay in use at the end of the file. Without them the freed blocks
        // would be the last ones, and the file would shrink instead of building a free list.
        for (int i = 0; i < 37; ++i)
            ASSERT_EQ(0u, free_block(&fr.f, order[i]));
    }
    ASSERT_EQ(0u, trans_commit(&t));
    EXPECT_EQ(37u, header(db).freeBlocks);
    auto file = read_file(p);
    const uint32_t first = order[0], last = order[36];
    EXPECT_EQ(last, raw(file, first).previous) << "the older marker names the newer";
    EXPECT_EQ(0xFFFFFF00u, raw(file, first).olderMarker) << "no marker before the first";
    EXPECT_EQ(0xFFFFFFFFu, raw(file, last).previous) << "the newest marker";
    EXPECT_EQ(first, raw(file, last).olderMarker);
    for (int i = 1; i < 36; ++i) {
        // An ordinary free block has no marker link, and its next field names the block freed just
        // before it, so the list runs from the newest back to the first.
        EXPECT_EQ(0u, raw(file, order[i]).previous) << i;
        EXPECT_EQ(order[i - 1], raw(file, order[i]).next) << i;
        EXPECT_EQ(0, raw(file, order[i]).kind);
    }
    EXPECT_EQ(0xFFFFFFFFu, raw(file, first).next);
    const uint8_t* lh = file.data() + LOG_HEADER_AT_200;
    EXPECT_EQ(last, le_get32(lh + LOG_LAST_MARKER));
    // The count includes the marker itself: order[36] has just become one, so it stands at 1.
    EXPECT_EQ(1, lh[LOG_SINCE_MARKER]);

    // Taking blocks back un-marks the newest marker; the older one takes over.
    ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &t));
    {
        Frame fr(db, NEED_UPDATE);
        uint16_t s = 0;
        ASSERT_EQ(0u, block_new(&fr.f, &s));
        // The block freed last is handed out first.
        EXPECT_EQ(last, env_->cache.slots[s].address);
        block_release(&fr.f, s, false);
    }
    ASSERT_EQ(0u, trans_commit(&t));
    file = read_file(p);
    EXPECT_EQ(0u, raw(file, last).previous);
    EXPECT_EQ(0xFFFFFFFFu, raw(file, first).previous);
    // The assignment to file replaced its buffer, so the old pointer into it must not be used
    // again.
    lh = file.data() + LOG_HEADER_AT_200;
    EXPECT_EQ(first, le_get32(lh + LOG_LAST_MARKER));
    // From the marker order[0] up to order[35] there are 36 blocks, which is also the whole list
    // now.
    EXPECT_EQ(36, lh[LOG_SINCE_MARKER]);
    EXPECT_EQ(36u, le_get32(lh + LOG_FREE_COUNT));

    ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &t));
    {
        Frame fr(db, NEED_UPDATE);
        // Empties the list in the reverse order of freeing, ending with the last marker left.
        for (int i = 35; i >= 0; --i) {
            uint16_t s = 0;
            ASSERT_EQ(0u, block_new(&fr.f, &s));
            EXPECT_EQ(order[i], env_->cache.slots[s].address) << i;
            block_release(&fr.f, s, false);
        }
    }
    ASSERT_EQ(0u, trans_commit(&t));
    file = read_file(p);
    lh = file.data() + LOG_HEADER_AT_200;
    // An empty list shows no marker, no head and counts of 0, and the block that was the last
    // marker has lost its mark.
    EXPECT_EQ(0xFFFFFFFFu, le_get32(lh + LOG_LAST_MARKER));
    EXPECT_EQ(0xFFFFFFFFu, le_get32(lh + LOG_FREE_HEAD));
    EXPECT_EQ(0, lh[LOG_SINCE_MARKER]);
    EXPECT_EQ(0u, le_get32(lh + LOG_FREE_COUNT));
    EXPECT_EQ(0u, raw(file, first).previous);
    ASSERT_EQ(0u, db_close(&db));
}

TEST_F(TransTest, FreeingTheLastBlocksShrinksTheFileDownToTheLogArea) {
    const std::string p = path("shrink.db");
    DbHandle db = create(p, params());
    const uint32_t logEnd = header(db).logAreaOffset + header(db).logAreaSize;
    // A new database ends right at its log area, so this is the smallest size the file can shrink
    // back to in this test.
    EXPECT_EQ(logEnd, file_size_of(p));
    Blocks blocks;
    TransHandle t = nullptr;
    ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &t));
    {
        Frame fr(db, NEED_UPDATE);
        ASSERT_EQ(0u, add_blocks(&fr.f, 6, 1, &blocks));
    }
    ASSERT_EQ(0u, trans_commit(&t));
    EXPECT_EQ(logEnd + 6 * 1024, file_size_of(p));
    ASSERT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, &t));
    {
        Frame fr(db, NEED_UPDATE);
        // Goes from the highest address down, so that each block is the last one in the file when
        // its turn comes.
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
            ASSERT_EQ(0u, free_block(&fr.f, it->first));
        // A block below the log area's end goes on the free list instead.
        ASSERT_EQ(0u, free_block(&fr.f, 2048 + 1024));
    }
    ASSERT_EQ(0u, trans_commit(&t));
    EXPECT_EQ(logEnd, file_size_of(p));
    DbHeaderInfo h = header(db);
    EXPECT_EQ(logEnd, h.endOfFile);
    // The six blocks cut off the end don't count as free; the one counted is the block at 3072,
    // which lies below logEnd.
    EXPECT_EQ(1u, h.freeBlocks);
    ASSERT_EQ(0u, db_close(&db));
}

TEST_F(TransTest, LogicalFileEntries) {
    // Version 200 and version 113 store the entries in different layouts, so the whole round trip
    // runs for both.
    for (uint16_t version : {200, 113}) {
        const std::string p = path("lf" + std::to_string(version) + ".db");
        CreateParams cp = params();
        cp.version = version;
        DbHandle db = create(p, cp);
        {
            Frame fr(db, NEED_UPDATE, 0);
            ASSERT_EQ(0u, fr.status);
            // More entries than one 1024-byte block holds (31): the chain grows.
            for (uint16_t n = 40; n > 0; --n) {
                LogicalFile lf{};
                // Odd numbers become containers and even ones indexes. They are created from 40
                // down to 1, while the load below must return them in ascending order.
                ASSERT_EQ(0u, logical_file_create(&fr.f, n, n % 2 ? LF_CONTAINER : LF_INDEX, &lf));
                EXPECT_EQ(1, lf.height);
                // 116/128 of a 1024-byte block is 928 bytes; the merge limit checked further down
                // is 44/128, or 352 bytes.
                EXPECT_EQ(116u * 1024 / 128, lf.splitBytes);
            }
            // The dictionary container exists from the start; its number
            // cannot be given a second entry.
            LogicalFile dict{};
            EXPECT_EQ(ERR_EXISTS, logical_file_create(&fr.f, 32000, LF_CONTAINER, &dict));
            // Number 7 was made above as a container. Asking for it as an index is refused too, so
            // the number alone decides, not the kind.
            EXPECT_EQ(ERR_EXISTS, logical_file_create(&fr.f, 7, LF_INDEX, &dict));
            LogicalFile* all = nullptr;
            uint16_t n = 0;
            // The array belongs to the caller, who gives it back with mem_free. The dictionary's
            // entry is copied into dict before that, as it is changed and written afterwards.
            ASSERT_EQ(0u, logical_files_load(&fr.f, &all, &n));
            for (uint16_t i = 0; i < n; ++i)
                if (all[i].number == 32000) dict = all[i];
            mem_free(all);
            ASSERT_EQ(32000, dict.number);
            dict.root = 0x12345600;
            dict.nextRecord = 77;
            ASSERT_EQ(0u, logical_file_write(&fr.f, &dict));
        }
        {
            // The first frame has committed its implicit transaction by now, so this one reads the
            // entries back in a transaction of its own.
            Frame fr(db, NEED_READ, 0);
            LogicalFile* files = nullptr;
            uint16_t count = 0;
            ASSERT_EQ(0u, logical_files_load(&fr.f, &files, &count));
            // The 40 made here and the reserved containers of a new file.
            ASSERT_EQ(version == 200 ? 46u : 42u, count) << version;
            for (uint16_t i = 0; i < 40; ++i) {
                EXPECT_EQ(i + 1, files[i].number);
                EXPECT_EQ((i + 1) % 2 ? LF_CONTAINER : LF_INDEX, files[i].kind);
                EXPECT_EQ(BLOCK_NONE, files[i].root);
                EXPECT_EQ(1u, files[i].nextRecord);
                EXPECT_EQ(44u * 1024 / 128, files[i].mergeBytes);
            }
            // With 1 to 40 in the first forty places, the dictionary must be next. Its root and
            // record number are those written above, which shows that logical_file_write changed
            // the right entry.
            EXPECT_EQ(32000, files[40].number);
            EXPECT_EQ(LF_CONTAINER, files[40].kind) << "read back as a container in both layouts";
            EXPECT_EQ(0x12345600u, files[40].root);
            EXPECT_EQ(77u, files[40].nextRecord);
            LogicalFile again{};
            // Nothing but the entry's position is filled in, so logical_file_read has to find the
            // rest from it. Index 3 of the sorted array holds number 4.
            again.entry = files[3].entry;
            ASSERT_EQ(0u, logical_file_read(&fr.f, &again));
            EXPECT_EQ(4, again.number);
            mem_free(files);
        }
        ASSERT_EQ(0u, db_close(&db));
    }
}

} // namespace
} // namespace transtest
