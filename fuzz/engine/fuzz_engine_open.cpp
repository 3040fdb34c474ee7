// db_open over arbitrary file contents, then the records of a file that
// opens read through cursors (in number order, judged on stored fields, and
// through an index, both ways) and the whole file checked as dbtool check
// does: every input must give statuses, never a crash, and never change the
// file.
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

// Walks one cursor to an end and back, a bounded number of steps each way:
// a damaged file may give any status, never a crash.
void walk(DbHandle db, NodePool* pool, uint16_t container, uint16_t index, bool pattern) {
    CursorHandle c = nullptr;
    if (cursor_init(db, 0, container, &c)) return;
    if (pattern) {
        // A text pattern on the gallery's name and keyword fields: judged on
        // the stored fields of every record the walk meets.
        const char* text = "*a*";
        cursor_add_field(c, 12);
        cursor_add_op(c, QOP_MATCHES);
        cursor_add_value(c, QVAL_TEXT, text, uint32_t(std::strlen(text)));
        cursor_add_op(c, QOP_OR);
        cursor_add_field(c, 3);
        cursor_add_op(c, QOP_GREATER_EQUAL);
        cursor_add_value(c, QVAL_TEXT, "item0010", 0);
    }
    if (cursor_config(c, index, 1) == 0) {
        for (bool forward : {true, false}) {
            Node* record = nullptr;
            ErrorCode e = forward ? cursor_first(c, &record, pool) : cursor_last(c, &record, pool);
            for (int steps = 0; e == 0 && steps < 2000; ++steps) {
                pool_reset(pool, nullptr);
                e = forward ? cursor_next(c, &record, pool) : cursor_prev(c, &record, pool);
            }
            pool_reset(pool, nullptr);
        }
    }
    cursor_free(&c);
}

// Every record the file's gallery-shaped containers hold, read in a read
// transaction as the gallery reads them.
void scan(DbHandle db) {
    NodePool pool;
    pool_init(&pool, 768);
    TransHandle t = nullptr;
    if (trans_begin(db, 0, TRANS_TYPE_READ, 1, &t) == 0) {
        for (uint16_t container : {uint16_t(32001), uint16_t(100)}) {
            walk(db, &pool, container, CURSOR_NO_INDEX, false);
            walk(db, &pool, container, CURSOR_NO_INDEX, true);
            walk(db, &pool, container, 30, false);
        }
        trans_commit(&t);
    }
    pool_free(&pool);
}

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
                if (!password && flags) scan(db);
                if (db_close(&db) != 0) std::abort();
            }
            // Forget the file's state so every open reads the bytes again.
            uint32_t now = 0;
            time_now(&now, nullptr);
            registry_tidy(s.env->registry, now + 100000);
        }
    }
    uint32_t problems = 0;
    db_check(s.path.c_str(), nullptr, [](const char*, void*) {}, nullptr, &problems);
    // Opening, reading and checking never write.
    std::vector<uint8_t> after(size + 1);
    f = std::fopen(s.path.c_str(), "rb");
    size_t got = f ? std::fread(after.data(), 1, after.size(), f) : 0;
    if (f) std::fclose(f);
    if (got != size || (size && std::memcmp(after.data(), data, size) != 0)) std::abort();
    return 0;
}
