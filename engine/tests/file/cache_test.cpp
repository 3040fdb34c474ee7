// The block cache's slots: buffers while there is room, then victims from the
// oldest end (clean before dirty, dirty ones written first), log buffers first
// in line, and the per-database chains.
#include <vector>

#include <gtest/gtest.h>

#include "core/frame.h"
#include "file/cache.h"

namespace {

// Drives the cache's choice of victims without a database file: each test fills an 8 KB cache,
// marks or holds slots by hand, and checks which slot the next request gets. The fixture supplies
// the environment, call frame and database record that the cache works on, while record_write
// takes the place of the block writer. Slots have to be requested in a known order, because that
// order sets their age. g_written lists the slots written out since SetUp.
std::vector<uint16_t> g_written;
// Clears the dirty flag as well as noting the slot, since a block that has been written counts as
// clean; no bytes go anywhere.
ErrorCode record_write(CallFrame* frame, uint16_t slot) {
    g_written.push_back(slot);
    frame->env->cache.slots[slot].flags &= uint8_t(~SLOT_DIRTY);
    return 0;
}

struct CacheFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(0u, env_start(8, nullptr, &env)); // 8 KB: four 2048-byte buffers
        frame.env = env;
        frame.registry = env->registry;
        db.env = env;
        g_written.clear();
        cache_set_writer(record_write);
    }
    // The writer is set without naming an environment, so it is taken back here; otherwise it
    // would stay in force for later tests.
    void TearDown() override {
        cache_set_writer(nullptr);
        env_end(&env);
    }
    // Starts from CACHE_NONE so that a failed request puts no address on a slot. The address is
    // set here because cache_slot_get is told only state and size, while cache_find looks slots up
    // by address.
    uint16_t get(uint32_t address, uint8_t state = SLOT_DATA) {
        uint16_t s = CACHE_NONE;
        EXPECT_EQ(0u, cache_slot_get(&frame, &db, state, 2048, &s));
        if (s != CACHE_NONE) cache_set_address(env, s, address);
        return s;
    }
    DbEnvHandle env = nullptr;
    CallFrame frame{};
    DbHandleRec db{};
};

TEST_F(CacheFixture, BuffersWhileThereIsRoomThenCleanVictimsFirst) {
    uint16_t s[4];
    for (int i = 0; i < 4; ++i) s[i] = get(2048 + 2048u * i);
    EXPECT_EQ(8192u, env->cache.allocated);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s[i], cache_find(env, &db, 2048 + 2048u * i));
    env->cache.slots[s[0]].flags |= SLOT_DIRTY; // the oldest is dirty
    // All 8192 bytes are in use, so a slot must be taken over: s[0] at 2048 is dirty and passed
    // over, s[1] at 4096 gives way, and its buffer is reused.
    uint16_t next = get(99 * 2048);
    EXPECT_EQ(s[1], next) << "the oldest clean slot is reused before a dirty one";
    EXPECT_TRUE(g_written.empty());
    EXPECT_EQ(CACHE_NONE, cache_find(env, &db, 2048 + 2048u)) << "the victim left its old address";
    EXPECT_EQ(8192u, env->cache.allocated);
}

TEST_F(CacheFixture, DirtyVictimIsWrittenFirstAndHeldSlotsAreNeverTaken) {
    uint16_t s[4];
    for (int i = 0; i < 4; ++i) {
        s[i] = get(2048 + 2048u * i);
        env->cache.slots[s[i]].flags |= SLOT_DIRTY;
    }
    cache_hold(env, s[0]);
    uint16_t v = get(77 * 2048);
    EXPECT_EQ(s[1], v) << "the oldest unheld slot";
    ASSERT_EQ(1u, g_written.size());
    EXPECT_EQ(s[1], g_written[0]);
    for (uint16_t i : {s[1], s[2], s[3]}) cache_hold(env, i);
    // Not preset to CACHE_NONE, so the check below shows that a failed request stores it.
    uint16_t none = 0;
    EXPECT_EQ(0xC03Bu, cache_slot_get(&frame, &db, SLOT_DATA, 2048, &none));
    EXPECT_EQ(CACHE_NONE, none);
    cache_release(env, s[2], false);
    EXPECT_EQ(0u, cache_slot_get(&frame, &db, SLOT_DATA, 2048, &none));
    EXPECT_EQ(s[2], none);
}

TEST_F(CacheFixture, LogBuffersAreReusedFirstAndChainsDropWithTheDatabase) {
    uint16_t d1 = get(2048), d2 = get(4096);
    uint16_t l1 = get(0, SLOT_LOG), l2 = get(0, SLOT_LOG);
    EXPECT_EQ(l2, env->cache.oldest) << "log buffers go to the oldest end";
    // The chain ends hold slot numbers plus one, which leaves 0 to mean an empty chain.
    EXPECT_EQ(uint16_t(l1 + 1), db.logSlotsHead);
    EXPECT_EQ(uint16_t(l2 + 1), db.logSlotsTail);
    uint16_t d3 = get(6144);
    EXPECT_EQ(l2, d3) << "a log buffer is the first victim";
    // l2 has left the log chain to hold data, so l1 is now both head and tail.
    EXPECT_EQ(db.logSlotsHead, db.logSlotsTail);
    cache_release_db(env, &db);
    EXPECT_EQ(0u, db.dataSlots);
    EXPECT_EQ(0u, db.logSlotsHead);
    EXPECT_EQ(0u, env->cache.allocated);
    EXPECT_EQ(CACHE_NONE, env->cache.newest);
    EXPECT_EQ(CACHE_NONE, cache_find(env, &db, 2048));
    (void)d1;
    (void)d2;
}

// The search for a clean victim starts where the last one stopped; a slot
// behind that point that turns clean (written) or unheld in place (dropped)
// is still the one taken.
TEST_F(CacheFixture, ASlotThatTurnsCleanOrUnheldBehindTheSearchIsTakenFirst) {
    uint16_t s[4];
    for (int i = 0; i < 4; ++i) s[i] = get(2048 + 2048u * i);
    env->cache.slots[s[0]].flags |= SLOT_DIRTY;
    env->cache.slots[s[1]].flags |= SLOT_DIRTY;
    EXPECT_EQ(s[2], get(50 * 2048)) << "the dirty ones are passed over";
    cache_clear_flags(env, s[1], SLOT_DIRTY);
    EXPECT_EQ(s[1], get(51 * 2048)) << "written since: the oldest clean slot";

    // Now s0 (dirty), s3, and the two just taken; s3 becomes held (newest).
    cache_hold(env, s[3]);
    env->cache.slots[s[2]].flags |= SLOT_DIRTY;
    env->cache.slots[s[1]].flags |= SLOT_DIRTY;
    uint16_t none = 0;
    EXPECT_EQ(0u, cache_slot_get(&frame, &db, SLOT_DATA, 2048, &none));
    EXPECT_EQ(s[0], none) << "no clean slot: the oldest unheld one, written first";
    EXPECT_EQ(1u, g_written.size());
    env->cache.slots[none].flags |= SLOT_DIRTY;
    // s[0], s[1] and s[2] are all dirty by now, so s[3] is the one slot that can be taken without
    // a write.
    cache_release(env, s[3], true); // dropped where it stands, clean
    EXPECT_EQ(s[3], get(52 * 2048));
    EXPECT_EQ(1u, g_written.size()) << "a clean slot was there: nothing written";
}

TEST_F(CacheFixture, VictimsOfAnotherSizeAreFreedAndTheSearchStartsOver) {
    uint16_t a = CACHE_NONE;
    ASSERT_EQ(0u, cache_slot_get(&frame, &db, SLOT_DATA, 4096, &a));
    ASSERT_EQ(0u, cache_slot_get(&frame, &db, SLOT_DATA, 4096, &a));
    EXPECT_EQ(8192u, env->cache.allocated);
    // Two 4096-byte buffers fill the cache and neither has the size asked for, so one is freed:
    // 8192 - 4096 + 2048 = 6144.
    uint16_t small = get(2048);
    EXPECT_NE(CACHE_NONE, small);
    EXPECT_EQ(4096u + 2048u, env->cache.allocated) << "one 4096-byte victim gave way";
    EXPECT_EQ(1024u, cache_buffer_size(100));
    EXPECT_EQ(4096u, cache_buffer_size(3000));
    EXPECT_EQ(16384u, cache_buffer_size(40000));
}

} // namespace
