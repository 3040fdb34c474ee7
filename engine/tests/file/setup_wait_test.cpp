// A second open of a file whose shared state another thread is still setting up
// waits for it, and takes over its result.
#include <atomic>
#include <chrono>
#include <thread>

#include "fixture.h"

namespace {

using filetest::DbFileTest;

struct Race {
    std::string path;
    bool finish = false; // whether the first opener's file becomes good
    std::atomic<int> firstSleeps{0};
};
Race* g_race = nullptr;

// The first opener's retry pauses: short real pauses, so the second opener
// has time to find the state being set up; with finish set, the file becomes
// good at the fourth pause.
void race_sleep(uint32_t) {
    int n = ++g_race->firstSleeps;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    if (g_race->finish && n == 4) {
        auto data = DbFileTest::read_file(g_race->path);
        std::copy_n("2.00", 4, data.begin() + 1881);
        DbFileTest::write_file(g_race->path, data);
    }
}

class SetupWait : public DbFileTest {
  protected:
    void run(bool finish, ErrorCode expected) {
        Race race;
        race.path = path("race.db");
        race.finish = finish;
        g_race = &race;
        make(race.path);
        patch(race.path, 1881, "0.00");
        engine_set_sleep_hook(race_sleep);

        StateRegistry* shared = nullptr;
        ASSERT_EQ(0u, registry_create(0, &shared));
        DbEnvHandle e1 = nullptr, e2 = nullptr;
        ASSERT_EQ(0u, env_start(0, shared, &e1));
        ASSERT_EQ(0u, env_start(0, shared, &e2));
        DbHandle h1 = nullptr, h2 = nullptr;
        ErrorCode r1 = 0xFFFF, r2 = 0xFFFF;
        std::thread first([&] { r1 = db_open(e1, race.path.c_str(), nullptr, 0, &h1, nullptr); });
        while (race.firstSleeps == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        r2 = db_open(e2, race.path.c_str(), nullptr, 0, &h2, nullptr);
        first.join();
        EXPECT_EQ(expected, r1);
        EXPECT_EQ(expected, r2);
        if (expected == 0) {
            ASSERT_NE(nullptr, h1);
            ASSERT_NE(nullptr, h2);
            EXPECT_EQ(h1->shared, h2->shared);
            EXPECT_EQ(2u, h1->shared->useCount);
        } else {
            EXPECT_EQ(nullptr, h2);
            SharedDb* s = nullptr;
            EXPECT_EQ(ERR_NOT_FOUND, shared_find(shared, race.path.c_str(), &s));
        }
        // The first opener did all the retrying; the second only waited.
        EXPECT_EQ(finish ? 4 : 14, race.firstSleeps.load());
        env_end(&e1);
        env_end(&e2);
        registry_free(&shared);
        g_race = nullptr;
    }
};

TEST_F(SetupWait, SecondOpenSharesTheFinishedState) {
    run(true, 0);
}
TEST_F(SetupWait, SecondOpenGetsTheFailure) {
    run(false, ERR_DATA_ERROR);
}

} // namespace
