// Shrinking with free blocks, markers, limits, the log area and its
// extensions, refusals, and a damaged free list.
#include <fstream>
#include <random>

#include "shrink_fixture.h"

namespace shrinktest {
namespace {

std::multiset<uint32_t> tag_range(uint32_t first, uint32_t n) {
    std::multiset<uint32_t> s;
    for (uint32_t i = 0; i < n; ++i)
        s.insert(first + i);
    return s;
}

TEST_F(ShrinkTest, NothingToFreeFreesNothing) {
    open();
    add_tagged(5, 1);
    const uint32_t end = end_of_file();
    const uint32_t size = transtest::file_size_of(file());
    Reduced r = reduce(0);
    EXPECT_EQ(0u, r.status);
    EXPECT_EQ(0u, r.freed);
    EXPECT_EQ(end, end_of_file());
    EXPECT_EQ(size, transtest::file_size_of(file()));
    EXPECT_EQ(tag_range(1, 5), tags_in_file());
}

TEST_F(ShrinkTest, TrailingFreeBlocksGoAndNothingBeforeThemMoves) {
    open();
    add_tagged(10, 1);
    std::vector<uint32_t> tail = add_tagged(20, 100);
    free_all(tail); // the last one goes back to the file at once, 19 stay listed
    ASSERT_EQ(19u, header(db_).freeBlocks);
    const uint32_t b = block_size(), end = end_of_file();
    const uint32_t logEnd = db_->shared->params.logAreaOffset + db_->shared->params.logAreaSize;
    const auto before = transtest::read_file(file());

    Reduced r = reduce(0);
    ASSERT_EQ(0u, r.status);
    EXPECT_EQ(19u, r.freed);
    EXPECT_EQ(end - 19 * b, end_of_file());
    EXPECT_EQ(end - 19 * b, transtest::file_size_of(file()));
    EXPECT_EQ(0u, header(db_).freeBlocks);
    // Every block before the cut is byte for byte what it was.
    const auto after = transtest::read_file(file());
    EXPECT_TRUE(std::equal(after.begin() + logEnd, after.end(), before.begin() + logEnd));
    EXPECT_EQ(tag_range(1, 10), tags_in_file());
    EXPECT_EQ("", check_file());
}

TEST_F(ShrinkTest, LimitOf128With300FreeBlocksAtTheEnd) {
    open();
    add_tagged(10, 1);
    free_all(add_tagged(301, 1000));
    ASSERT_EQ(300u, header(db_).freeBlocks);
    const uint32_t b = block_size();
    for (uint32_t expect : {128u, 128u, 44u, 0u}) {
        const uint32_t end = end_of_file();
        Reduced r = reduce(128);
        ASSERT_EQ(0u, r.status);
        EXPECT_EQ(expect, r.freed);
        EXPECT_EQ(end - expect * b, end_of_file());
        EXPECT_EQ(end - expect * b, transtest::file_size_of(file()));
        EXPECT_EQ("", check_file());
    }
    EXPECT_EQ(tag_range(1, 10), tags_in_file());
}

// Free blocks in every order, markers 36 apart, stretches of every length:
// whatever the limit, each call leaves a list the file check accepts, every
// live block exactly once, and in the end nothing free left to move.
TEST_F(ShrinkTest, FreeListsInAnyOrderShrinkToTheirLiveBlocks) {
    struct Case {
        uint16_t version;
        uint32_t seed;
        uint32_t limit;
    } cases[] = {{200, 1, 0}, {200, 2, 7}, {200, 3, 1}, {113, 4, 5}, {113, 5, 0}, {200, 6, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + " seed " + std::to_string(c.seed));
        if (db_) db_close(&db_);
        std::remove(file().c_str());
        open(c.version);
        std::vector<uint32_t> live = add_tagged(60, 1);
        std::vector<uint32_t> more = add_tagged(140, 1000);
        std::mt19937 rng(c.seed);
        std::shuffle(more.begin(), more.end(), rng);
        std::shuffle(live.begin(), live.end(), rng);
        std::vector<uint32_t> order(more.begin(), more.begin() + 120);
        order.insert(order.end(), live.begin(), live.begin() + 15);
        std::shuffle(order.begin(), order.end(), rng);
        free_all(order);
        ASSERT_EQ("", check_file());

        std::multiset<uint32_t> expect = tags_in_file();
        ASSERT_EQ(60u - 15u + 20u, expect.size());
        const uint32_t b = block_size(), start = end_of_file();
        const uint32_t listed = header(db_).freeBlocks;
        uint32_t calls = 0;
        for (;; ++calls) {
            ASSERT_LT(calls, 400u);
            const uint32_t end = end_of_file();
            Reduced r = reduce(c.limit);
            ASSERT_EQ(0u, r.status);
            if (c.limit) {
                EXPECT_LE(r.freed, c.limit);
            }
            EXPECT_EQ(end - r.freed * b, end_of_file());
            ASSERT_EQ("", check_file()) << "after call " << calls;
            ASSERT_EQ(expect, tags_in_file()) << "after call " << calls;
            if (r.freed == 0) break;
        }
        DbHeaderInfo h = header(db_);
        EXPECT_TRUE(h.freeBlocks == 0 || h.endOfFile == shrink_floor(db_));
        EXPECT_EQ(start - listed * b, h.endOfFile); // each step used up one free block
        EXPECT_EQ(h.endOfFile, transtest::file_size_of(file()));
    }
}

TEST_F(ShrinkTest, NeverBelowTheEndOfTheLogArea) {
    for (uint16_t logBlocks : {uint16_t(4), uint16_t(0)}) {
        SCOPED_TRACE(logBlocks);
        if (db_) db_close(&db_);
        std::remove(file().c_str());
        open(200, logBlocks, 4);
        const uint32_t created = end_of_file();
        free_all(add_tagged(30, 1));
        Reduced r = reduce(0);
        ASSERT_EQ(0u, r.status);
        EXPECT_EQ(29u, r.freed);
        EXPECT_EQ(created, end_of_file());
        EXPECT_EQ(shrink_floor(db_), end_of_file());
        EXPECT_EQ(created, transtest::file_size_of(file()));
        r = reduce(0);
        EXPECT_EQ(0u, r.status);
        EXPECT_EQ(0u, r.freed);
        EXPECT_EQ("", check_file());
    }
}

// A log extension below the end of file, with three tagged blocks after it:
// the log of one update outgrows the area while blocks are still being added.
class ExtensionTest : public ShrinkTest {
  protected:
    void SetUp() override {
        ShrinkTest::SetUp();
        open(200, 4, 4);
        live_ = add_tagged(8, 1);
        Frame fr(db_, NEED_UPDATE, 0);
        ASSERT_EQ(0u, fr.status);
        for (uint32_t a : live_)
            ASSERT_EQ(0u, shrink_edit(&fr.f, a, [](uint8_t*) -> ErrorCode { return 0; }));
        ASSERT_EQ(0u, log_flush(&fr.f, fr.f.db)); // eight images: the area holds four
        extension_ = le_get32(db_->shared->logHeader + LOG_FIRST_EXT);
        ASSERT_NE(BLOCK_NONE, extension_);
        tail_ = add_tagged(&fr.f, 3, 100);
        ASSERT_EQ(extension_ + 4 * block_size(), tail_[0]);
    }
    uint32_t first_extension() { return le_get32(db_->shared->logHeader + LOG_FIRST_EXT); }
    std::vector<uint32_t> live_, tail_;
    uint32_t extension_ = 0;
};

TEST_F(ExtensionTest, AtTheEndItIsSteppedOverInOnePiece) {
    free_all({tail_[2], tail_[1], tail_[0], live_[3]});
    ASSERT_EQ(extension_ + 4 * block_size(), end_of_file());
    ASSERT_EQ(extension_, first_extension());
    Reduced r = reduce(1);
    ASSERT_EQ(0u, r.status);
    EXPECT_EQ(4u, r.freed);
    EXPECT_EQ(extension_, end_of_file());
    EXPECT_EQ(extension_, transtest::file_size_of(file()));
    EXPECT_EQ(BLOCK_NONE, first_extension());
    EXPECT_EQ("", check_file());
}

TEST_F(ExtensionTest, WithAnEmptyFreeListItBecomesFreeBlocks) {
    const uint32_t end = end_of_file();
    ASSERT_EQ(0u, header(db_).freeBlocks);
    Reduced r = reduce(0);
    ASSERT_EQ(0u, r.status);
    EXPECT_EQ(4u, r.freed); // the three tagged blocks moved into it, its last block cut
    EXPECT_EQ(end - 4 * block_size(), end_of_file());
    EXPECT_EQ(BLOCK_NONE, first_extension());
    EXPECT_EQ(0u, header(db_).freeBlocks);
    std::multiset<uint32_t> expect = tag_range(1, 8);
    expect.insert({100, 101, 102});
    EXPECT_EQ(expect, tags_in_file());
    EXPECT_EQ("", check_file());
}

TEST_F(ShrinkTest, RefusalsLeaveTheClientsTransactionAlone) {
    open();
    free_all(add_tagged(4, 1));
    uint32_t freed = 7;
    EXPECT_EQ(ERR_BAD_ARGUMENT, db_reduce_size(db_, 0, 0, nullptr));
    begin();
    EXPECT_EQ(ERR_TRANS_ACTIVE, db_reduce_size(db_, 0, 0, &freed));
    EXPECT_EQ(0u, freed);
    commit(); // still usable
    ASSERT_EQ(0u, db_close(&db_));
    ASSERT_EQ(0u, db_open(env_, file().c_str(), nullptr, DB_OPEN_READ_ONLY, &db_, nullptr));
    freed = 7;
    EXPECT_EQ(ERR_READ_ONLY, db_reduce_size(db_, 0, 0, &freed));
    EXPECT_EQ(0u, freed);
}

// A damaged free list stops the shrink with ERR_DATA_ERROR, counts nothing,
// and leaves the file as it was. The list is freed as every second block, then
// the others, so that the block at the end sits in the middle of the list:
// position 24 of the freeing order, with markers at positions 0 and 36.
TEST_F(ShrinkTest, DamagedFreeListsAreRefused) {
    using Damage = void (*)(uint8_t * blk, uint32_t skipTo);
    struct Case {
        const char* name;
        size_t position; // in the freeing order
        Damage damage;
    } cases[] = {
        {"a block that loops onto itself", 30,
         [](uint8_t* blk, uint32_t) { le_put32(blk + BLOCK_NEXT, le_get32(blk) & ~0xFFu); }},
        {"a block with a wrong own address", 30,
         [](uint8_t* blk, uint32_t) { le_put32(blk, (le_get32(blk) & ~0xFFu) + 1024); }},
        {"a plain block with a marker link", 24,
         [](uint8_t* blk, uint32_t) { blk[BLOCK_LEVEL] = 7; }},
        {"the last block left off the list", 25,
         [](uint8_t* blk, uint32_t skipTo) { le_put32(blk + BLOCK_NEXT, skipTo); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (db_) db_close(&db_);
        std::remove(file().c_str());
        open();
        add_tagged(4, 1);
        std::vector<uint32_t> blocks = add_tagged(50, 100);
        std::vector<uint32_t> order;
        for (size_t i = 0; i < blocks.size(); i += 2)
            order.push_back(blocks[i]);
        for (size_t i = 1; i < blocks.size(); i += 2)
            order.push_back(blocks[i]);
        free_all(order); // the very last block goes back to the file
        ASSERT_EQ(order[24] + block_size(), end_of_file());
        ASSERT_EQ(0u, db_close(&db_));
        auto data = transtest::read_file(file());
        uint8_t* blk = data.data() + order[c.position];
        c.damage(blk, order[23]);
        block_checksum_set(blk, 1024);
        {
            std::ofstream out(file(), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        }
        ASSERT_EQ(0u, db_open(env_, file().c_str(), nullptr, 0, &db_, nullptr));
        const uint32_t end = end_of_file();
        Reduced r = reduce(0);
        EXPECT_EQ(ERR_DATA_ERROR, r.status);
        EXPECT_EQ(0u, r.freed);
        EXPECT_EQ(end, end_of_file());
        EXPECT_EQ(data.size(), transtest::file_size_of(file()));
        EXPECT_EQ(tag_range(1, 4), tags_in_file());
    }
}

} // namespace
} // namespace shrinktest
