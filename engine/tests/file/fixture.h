// Shared fixture of the database-file tests: a scratch directory, an
// environment, raw access to the file's bytes, and a sleep hook that records
// the retry pauses instead of sleeping.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/byteorder.h"
#include "core/frame.h"
#include "engine/engine.h"

namespace filetest {

inline std::vector<uint32_t>& sleeps() {
    static std::vector<uint32_t> s;
    return s;
}
// Called at every recorded sleep, after recording it (may be null).
inline void (*&on_sleep())(size_t) {
    static void (*f)(size_t) = nullptr;
    return f;
}

class DbFileTest : public ::testing::Test {
  public:
    static std::vector<uint8_t> read_file(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    static void write_file(const std::string& p, const std::vector<uint8_t>& data) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }

  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/engine_file_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        sleeps().clear();
        on_sleep() = nullptr;
        engine_set_sleep_hook([](uint32_t ms) {
            sleeps().push_back(ms);
            if (on_sleep()) on_sleep()(sleeps().size());
        });
        unsetenv("ENGINE_DEFAULT_KEY");
        ASSERT_EQ(0u, env_start(0, nullptr, &env_));
    }
    void TearDown() override {
        env_end(&env_);
        engine_set_sleep_hook(nullptr);
        unsetenv("ENGINE_DEFAULT_KEY");
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)!std::system(cmd.c_str());
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Creates a database with the given parameters (null: defaults) and closes it.
    void make(const std::string& p, const CreateParams* params = nullptr,
              const char* password = nullptr) {
        DbHandle db = nullptr;
        ASSERT_EQ(0u, db_create(env_, p.c_str(), password, 0, nullptr, nullptr, params, &db));
        ASSERT_EQ(0u, db_close(&db));
        // Forget the file's state so the next open reads the header again.
        registry_tidy(env_->registry, forget_time());
    }

    static uint32_t forget_time() {
        uint32_t now = 0;
        time_now(&now, nullptr);
        return now + 1000;
    }

    ErrorCode open(const std::string& p, const char* password = nullptr, uint32_t flags = 0,
                   DbHandle* keep = nullptr) {
        DbHandle db = nullptr;
        ErrorCode e = db_open(env_, p.c_str(), password, flags, &db, nullptr);
        if (e == 0 && !keep) {
            EXPECT_EQ(0u, db_close(&db));
        }
        if (keep) *keep = db;
        return e;
    }

    static void patch(const std::string& p, size_t offset, const std::string& text) {
        auto data = read_file(p);
        ASSERT_LE(offset + text.size(), data.size());
        std::copy(text.begin(), text.end(), data.begin() + long(offset));
        write_file(p, data);
    }

    std::string dir_;
    DbEnvHandle env_ = nullptr;
};

} // namespace filetest
