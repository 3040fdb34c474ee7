// db_open over arbitrary file contents: every input must give a status (or
// open), never a crash, and never change the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/frame.h"
#include "engine/engine.h"

namespace {

struct Setup {
    std::string path;
    DbEnvHandle env = nullptr;
    Setup() {
        path = "/tmp/fuzz_engine_open_" + std::to_string(getpid()) + ".db";
        // Retries would otherwise pause a second each.
        engine_set_sleep_hook([](uint32_t) {});
        if (env_start(0, nullptr, &env)) std::abort();
    }
    ~Setup() {
        env_end(&env);
        std::remove(path.c_str());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup s;
    FILE* f = std::fopen(s.path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    for (const char* password : {static_cast<const char*>(nullptr), "pw"}) {
        for (uint32_t flags : {0u, uint32_t(DB_OPEN_EXCLUSIVE | DB_OPEN_READ_ONLY)}) {
            DbHandle db = nullptr;
            DbOpenInfo info;
            if (db_open(s.env, s.path.c_str(), password, flags, &db, &info) == 0) {
                DbHeaderInfo h;
                db_header_info(db, &h);
                if (db_close(&db) != 0) std::abort();
            }
            // Forget the file's state so every open reads the bytes again.
            uint32_t now = 0;
            time_now(&now, nullptr);
            registry_tidy(s.env->registry, now + 100000);
        }
    }
    // Opening never writes.
    std::vector<uint8_t> after(size + 1);
    f = std::fopen(s.path.c_str(), "rb");
    size_t got = f ? std::fread(after.data(), 1, after.size(), f) : 0;
    if (f) std::fclose(f);
    if (got != size || (size && std::memcmp(after.data(), data, size) != 0)) std::abort();
    return 0;
}
