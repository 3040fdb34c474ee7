// The state registry: a fixed bucket permutation, expiry of unused states,
// removal rules and waiting for another handle's set-up.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "core/frame.h"
#include "core/registry.h"

namespace {

// Exercises the state registry through a fixture that wires a fresh registry, an environment and a
// call frame together. Its tests create a state, end its set-up with shared_wake, link and unlink
// handles to change its use, and then check what shared_remove and registry_tidy do with it. Two
// of them cover waiting for a set-up under the registry lock, once with a second thread that waits
// and once with nobody to wake the caller. The mutex test at the end uses no registry and checks
// status codes.
struct RegistryFixture : ::testing::Test {
    void SetUp() override {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests use
        // reg without checking it.
        ASSERT_EQ(0u, registry_create(0, &reg));
        env = DbEnv{};
        env.registry = reg;
        env.ownsRegistry = false; // shared: every access takes the mutex
        frame = CallFrame{};
        frame.env = &env;
        frame.registry = reg;
    }
    void TearDown() override { registry_free(&reg); }
    DbHandleRec handle_for() {
        DbHandleRec h{};
        h.env = &env;
        return h;
    }
    StateRegistry* reg = nullptr;
    DbEnv env;
    CallFrame frame;
};

TEST_F(RegistryFixture, PermutationIsTheSameInEveryRun) {
    uint8_t mine[256];
    bool isPermutation[256] = {};
    for (int i = 0; i < 256; ++i) {
        mine[i] = reg->table[i].perm;
        // With 256 entries for 256 possible values, every flag ends up set only if no value occurs
        // twice.
        isPermutation[mine[i]] = true;
    }
    for (bool b : isPermutation) EXPECT_TRUE(b);
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t pid = fork();
    // The child builds its own registry in a separate process, so a seed that varied by process
    // would show as a difference. It leaves through _exit so that it runs none of the parent's
    // test clean-up.
    if (pid == 0) {
        StateRegistry* other = nullptr;
        registry_create(0, &other);
        uint8_t theirs[256];
        for (int i = 0; i < 256; ++i) theirs[i] = other->table[i].perm;
        _exit(write(fds[1], theirs, 256) == 256 ? 0 : 1);
    }
    uint8_t theirs[256];
    ASSERT_EQ(256, read(fds[0], theirs, 256));
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(0, std::memcmp(mine, theirs, 256));
    // An unshuffled table would begin 0, 1, 2, 3. The length of 4 makes memcmp go past the zero
    // byte at the front.
    EXPECT_NE(0, std::memcmp(mine, "\x00\x01\x02\x03", 4)) << "the table is shuffled";
}

TEST_F(RegistryFixture, FindLinkAndExpireAfterTheKeepTime) {
    SharedDb* s = shared_create(&frame, "C:\\data\\a.db", 0, nullptr, 0);
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(s->flags & SHARED_SETUP);
    shared_wake(s, 0);
    SharedDb* found = nullptr;
    ASSERT_EQ(0u, shared_find(reg, "C:\\data\\a.db", &found));
    EXPECT_EQ(s, found);
    EXPECT_EQ(ERR_NOT_FOUND, shared_find(reg, "C:\\data\\A.db", &found)) << "paths compare byte for byte";

    DbHandleRec h1 = handle_for(), h2 = handle_for();
    shared_link(&h1, s);
    shared_link(&h2, s);
    EXPECT_EQ(2u, s->useCount);
    EXPECT_FALSE(s->flags & SHARED_UNUSED);
    EXPECT_EQ(ERR_IO_ACCESS, shared_remove(reg, s)) << "a state in use is not removed";
    shared_unlink(&h1, s);
    shared_unlink(&h2, s);
    EXPECT_TRUE(s->flags & SHARED_UNUSED);

    // The keep time is counted from this stamp: one second short of it the state is still found,
    // and at exactly the keep time it is gone.
    uint32_t stamp = s->stamp;
    registry_tidy(reg, stamp + REGISTRY_KEEP_SECONDS - 1);
    ASSERT_EQ(0u, shared_find(reg, "C:\\data\\a.db", &found)) << "kept until the keep time has passed";
    // Linking again takes it off the unused list; it is not expired while used.
    shared_link(&h1, s);
    registry_tidy(reg, stamp + 10 * REGISTRY_KEEP_SECONDS);
    ASSERT_EQ(0u, shared_find(reg, "C:\\data\\a.db", &found));
    shared_unlink(&h1, s);
    // Reads the stamp from the state again, because the second unlink may have written a newer one
    // than the saved value.
    registry_tidy(reg, s->stamp + REGISTRY_KEEP_SECONDS);
    EXPECT_EQ(ERR_NOT_FOUND, shared_find(reg, "C:\\data\\a.db", &found)) << "expired at the keep time";
}

TEST_F(RegistryFixture, StoresAndDictionariesKeepTheirParent) {
    SharedDb* parent = shared_create(&frame, "/db/main.db", 0, nullptr, 0);
    SharedDb* store = shared_create(&frame, nullptr, 3, "s1.db", 0);
    ASSERT_NE(nullptr, parent);
    ASSERT_NE(nullptr, store);
    EXPECT_STREQ("s1.db", store->path);
    shared_wake(parent, 0);
    shared_wake(store, 0);
    store->params.linkValue = 7001;
    ASSERT_EQ(0u, shared_store_link(store, parent));
    EXPECT_EQ(1u, parent->storeCount);
    DbHandleRec h = handle_for();
    // The handle is linked to the store only, so the parent is refused on account of the state
    // below it.
    shared_link(&h, store);
    EXPECT_EQ(ERR_IO_ACCESS, shared_remove(reg, parent)) << "a store below is in use";
    registry_tidy(reg, parent->stamp + 1000);
    SharedDb* found = nullptr;
    EXPECT_EQ(0u, shared_find(reg, "/db/main.db", &found)) << "tidy skips a parent whose store is used";
    shared_unlink(&h, store);

    auto* d = static_cast<DictObject*>(std::calloc(1, sizeof(DictObject)));
    // The object comes from calloc, so its destroy function has to release it with free.
    d->destroy = [](DictObject* x) { std::free(x); };
    dict_object_attach(parent, d);
    dict_object_use(reg, d);
    EXPECT_EQ(ERR_IO_ACCESS, shared_remove(reg, parent)) << "a dictionary in use";
    dict_object_unuse(reg, d);
    EXPECT_EQ(d, reg->unusedDictHead);
    EXPECT_EQ(0u, shared_remove(reg, parent));
    EXPECT_EQ(nullptr, reg->unusedDictHead) << "its dictionaries went with it";
    EXPECT_EQ(nullptr, reg->unusedHead) << "and so did its store";
}

TEST_F(RegistryFixture, WaiterGetsTheSetUpResult) {
    SharedDb* s = shared_create(&frame, "/db/w.db", 0, nullptr, 0);
    ASSERT_NE(nullptr, s);
    ErrorCode seen = 1;
    std::thread waiter([&] {
        // The thread needs its own frame, because the lock depth is kept in the frame.
        CallFrame f{};
        f.env = &env;
        f.registry = reg;
        registry_lock(&f);
        // The wait must let go of the registry lock, or the loop below could never take it and see
        // the waiter.
        seen = shared_wait_setup(&f, s);
        registry_unlock(&f);
    });
    // Wake once the waiter is registered.
    for (int i = 0; i < 500; ++i) {
        // The waiter list is read and woken under one hold of the lock. The loop gives the thread
        // up to 500 rounds of 5 ms, about 2.5 seconds, to appear.
        registry_lock(&frame);
        bool waiting = s->waiters != nullptr;
        if (waiting) shared_wake(s, ERR_NOT_A_DATABASE);
        registry_unlock(&frame);
        if (waiting) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    waiter.join();
    EXPECT_EQ(ERR_NOT_A_DATABASE, seen);
    EXPECT_FALSE(s->flags & SHARED_SETUP);
}

TEST_F(RegistryFixture, WaiterGoesOnWithZeroWhenTheWaitRunsOut) {
    SharedDb* s = shared_create(&frame, "/db/slow.db", 0, nullptr, 0);
    auto start = std::chrono::steady_clock::now();
    registry_lock(&frame);
    ErrorCode r = shared_wait_setup(&frame, s);
    EXPECT_EQ(1u, frame.lockDepth) << "the registry lock is held again after the wait";
    registry_unlock(&frame);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(0u, r);
    // The margin of 50 ms tolerates a timer that ends slightly early.
    EXPECT_GE(waited, std::chrono::milliseconds(SETUP_WAIT_MS - 50));
    EXPECT_EQ(nullptr, s->waiters);
}

TEST(Mutex, StatusesForMissingObjects) {
    EXPECT_EQ(ERR_MEMORY, mutex_wait(nullptr, 0));
    EXPECT_EQ(ERR_MEMORY, mutex_release(nullptr));
    // A zeroed object exists but holds no mutex yet, which gives a different status from a null
    // pointer.
    MutexObject m{};
    EXPECT_EQ(ERR_SYNC_NULL, mutex_wait(&m, 0));
    EXPECT_EQ(ERR_SYNC_NULL, mutex_close(&m));
    ASSERT_EQ(0u, mutex_create(&m, 1));
    EXPECT_EQ(ERR_SYNC_FAILED, mutex_release(&m)) << "not owned yet";
    EXPECT_EQ(0u, mutex_wait(&m, 0));
    EXPECT_EQ(0u, mutex_release(&m));
    EXPECT_EQ(0u, mutex_close(&m));
    ASSERT_EQ(0u, mutex_create(&m, 0));
    EXPECT_EQ(0u, mutex_release(&m)) << "lock-now 0 makes the creator the owner";
    mutex_close(&m);
}

} // namespace
