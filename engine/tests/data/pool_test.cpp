// Node pools: where allocations come from, marks and resets.
#include <gtest/gtest.h>

#include <cstdint>

#include "data/pool.h"

namespace {

struct Pool : ::testing::Test {
    NodePool pool;
    void SetUp() override { pool_init(&pool, 256); }
    void TearDown() override { pool_free(&pool); }
    uint8_t* alloc(uint16_t n) { return static_cast<uint8_t*>(pool_alloc(&pool, n)); }
};

TEST_F(Pool, AllocationsAreAlignedAndPacked) {
    uint8_t* a = alloc(3);
    uint8_t* b = alloc(8);
    uint8_t* c = alloc(9);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ(c - b, 8);
    EXPECT_EQ(pool_block_count(&pool), 1u);
}

TEST_F(Pool, FullHeadLeavesRoomInOlderBlocksUsable) {
    uint8_t* first = alloc(200); // 56 bytes left in the first block
    ASSERT_TRUE(first);
    ASSERT_TRUE(alloc(250)); // does not fit: a full second block at the head
    EXPECT_EQ(pool_block_count(&pool), 2u);
    EXPECT_EQ(alloc(40), first + 200); // taken from the older block's remainder
    EXPECT_EQ(pool_block_count(&pool), 2u);
    alloc(40); // no block has room: a third one
    EXPECT_EQ(pool_block_count(&pool), 3u);
}

TEST_F(Pool, LargeRequestsGetABlockOfTheirSize) {
    uint8_t* big = alloc(5000);
    ASSERT_TRUE(big);
    big[4999] = 1; // the whole request is usable
    EXPECT_EQ(pool_block_count(&pool), 1u);
    EXPECT_EQ(pool_alloc(&pool, 65535), nullptr);
    EXPECT_NE(pool_alloc(&pool, POOL_MAX_ALLOC), nullptr);
    EXPECT_EQ(pool_alloc(nullptr, 8), nullptr);
    EXPECT_EQ(pool_mark(nullptr), nullptr);
}

TEST_F(Pool, ResetToMarkFreesWhatCameAfter) {
    alloc(100);
    void* mark = pool_mark(&pool);
    for (int i = 0; i < 20; ++i)
        alloc(200);
    EXPECT_GT(pool_block_count(&pool), 5u);
    pool_reset(&pool, mark);
    EXPECT_EQ(pool_block_count(&pool), 1u);
    EXPECT_EQ(pool_alloc(&pool, 16), mark); // allocation continues at the mark

    int unrelated = 0;
    pool_reset(&pool, &unrelated); // a mark from elsewhere changes nothing
    EXPECT_EQ(pool_block_count(&pool), 1u);
}

TEST_F(Pool, MarkOfAnEmptyPoolTakesABlock) {
    void* mark = pool_mark(&pool);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(pool_block_count(&pool), 1u);
    alloc(1000);
    pool_reset(&pool, mark);
    EXPECT_EQ(pool_block_count(&pool), 1u);
}

TEST_F(Pool, ResetWithoutMarkKeepsOneOrdinaryBlock) {
    uint8_t* first = alloc(100);
    for (int i = 0; i < 10; ++i)
        alloc(200);
    pool_reset(&pool, nullptr);
    EXPECT_EQ(pool_block_count(&pool), 1u);
    EXPECT_EQ(alloc(100), first); // the oldest block, emptied

    NodePool odd;
    pool_init(&odd, 685); // a size that is not a multiple of 8
    pool_alloc(&odd, 10);
    pool_reset(&odd, nullptr);
    EXPECT_EQ(pool_block_count(&odd), 1u);
    pool_free(&odd);

    NodePool large;
    pool_init(&large, 64);
    pool_alloc(&large, 4000); // the oldest block is larger than a default one
    pool_reset(&large, nullptr);
    EXPECT_EQ(pool_block_count(&large), 0u);
    pool_free(&large);
}

// A caller that fills memory as it goes takes what a block has free, up to
// what it asked for, and gives back the end it did not use.
TEST_F(Pool, RoomTakenUpToAWantIsGivenBackUnused) {
    size_t got = 0;
    auto* a = static_cast<uint8_t*>(pool_alloc_upto(&pool, 40, 1000, &got));
    ASSERT_TRUE(a);
    EXPECT_EQ(256u, got); // the whole fresh block, less than wanted
    pool_give_back(&pool, a + 48, got - 48);
    EXPECT_EQ(alloc(8), a + 48); // the end given back is handed out again
    // Only the end of what a block handed out goes back.
    pool_give_back(&pool, a, 8);
    EXPECT_EQ(alloc(8), a + 56);
    // A want below the free room takes just that; a need no block holds
    // gets a block of its own.
    uint8_t* b = static_cast<uint8_t*>(pool_alloc_upto(&pool, 8, 20, &got));
    EXPECT_EQ(b, a + 64);
    EXPECT_EQ(24u, got);
    uint8_t* big = static_cast<uint8_t*>(pool_alloc_upto(&pool, 1000, 2000, &got));
    ASSERT_TRUE(big);
    EXPECT_EQ(1000u, got);
    EXPECT_EQ(2u, pool_block_count(&pool));
    EXPECT_EQ(nullptr, pool_alloc_upto(&pool, POOL_MAX_ALLOC + 1, 0, &got));
    EXPECT_EQ(0u, got);
}

} // namespace
