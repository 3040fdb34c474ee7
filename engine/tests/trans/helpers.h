// Helpers of the transaction tests: databases of numbered blocks, each filled
// with a byte pattern of its "generation", changed and checked through the
// block layer inside real transactions; child processes that share the file.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/frame.h"
#include "engine/engine.h"
#include "file/block.h"
#include "file/header.h"
#include "file/trans.h"
#include "platform/byteorder.h"

namespace transtest {

constexpr uint32_t kPatternBytes = 64;

inline uint8_t pattern_byte(uint32_t gen, uint32_t address, uint32_t i) {
    return uint8_t(gen * 31u + address / 1024u * 7u + i);
}

inline void fill(uint8_t* blk, uint32_t gen) {
    const uint32_t address = le_get32(blk) & ~0xFFu;
    blk[BLOCK_KIND] = 2;
    le_put16(blk + BLOCK_END, uint16_t(BLOCK_HEADER_SIZE + kPatternBytes));
    for (uint32_t i = 0; i < kPatternBytes; ++i)
        blk[BLOCK_HEADER_SIZE + i] = pattern_byte(gen, address, i);
}

// The generation the block's pattern shows, or -1 when it shows none.
inline int generation_of(const uint8_t* blk) {
    const uint32_t address = le_get32(blk) & ~0xFFu;
    if (le_get16(blk + BLOCK_END) != BLOCK_HEADER_SIZE + kPatternBytes) return -1;
    for (uint32_t gen = 0; gen < 256; ++gen) {
        bool all = true;
        for (uint32_t i = 0; i < kPatternBytes && all; ++i)
            all = blk[BLOCK_HEADER_SIZE + i] == pattern_byte(gen, address, i);
        if (all) return int(gen);
    }
    return -1;
}

// A call frame inside the client's transaction on db (or an implicit one).
struct Frame {
    CallFrame f{};
    uint32_t implicit = 0;
    ErrorCode status = 0;
    Frame(DbHandle db, uint8_t need, uint8_t enter = ENTER_IN_TRANSACTION) {
        status = call_enter(db, 0, need, enter, 5, &implicit, &f);
    }
    ~Frame() {
        ErrorCode r = call_end_implicit(&f, implicit, status);
        call_exit(&f, &r);
    }
};

// The state a test expects: generation per block address, and the end of file.
using Blocks = std::map<uint32_t, uint32_t>;

// Rewrites every listed block with the given generation (prepare, fill, dirty).
inline ErrorCode rewrite(CallFrame* f, const Blocks& blocks, uint32_t gen) {
    for (const auto& b : blocks) {
        uint16_t slot = CACHE_NONE;
        if (ErrorCode e = block_read(f, nullptr, b.first, &slot)) return e;
        ErrorCode e = block_prepare_update(f, slot);
        if (!e) {
            fill(block_data(f, slot), gen);
            block_set_dirty(f, slot);
        }
        block_release(f, slot, false);
        if (e) return e;
    }
    return 0;
}

// Adds n new blocks of the generation; their addresses join blocks.
inline ErrorCode add_blocks(CallFrame* f, uint32_t n, uint32_t gen, Blocks* blocks) {
    for (uint32_t i = 0; i < n; ++i) {
        uint16_t slot = CACHE_NONE;
        if (ErrorCode e = block_new(f, &slot)) return e;
        fill(block_data(f, slot), gen);
        block_set_dirty(f, slot);
        (*blocks)[f->env->cache.slots[slot].address] = gen;
        block_release(f, slot, false);
    }
    return 0;
}

inline ErrorCode free_block(CallFrame* f, uint32_t address) {
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_read(f, nullptr, address, &slot)) return e;
    ErrorCode e = block_free(f, slot);
    block_release(f, slot, false);
    return e;
}

// Checks in a read transaction (the client's, or else an implicit one) that
// every block shows its generation.
inline void expect_blocks(DbHandle db, const Blocks& blocks, const std::string& where) {
    Frame fr(db, NEED_READ);
    ASSERT_EQ(0u, fr.status) << where;
    for (const auto& b : blocks) {
        uint16_t slot = CACHE_NONE;
        ErrorCode e = block_read(&fr.f, nullptr, b.first, &slot);
        ASSERT_EQ(0u, e) << where << " block " << b.first;
        EXPECT_EQ(int(b.second), generation_of(block_data(&fr.f, slot)))
            << where << " block " << b.first;
        block_release(&fr.f, slot, false);
    }
}

inline uint32_t file_size_of(const std::string& p) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    return uint32_t(in.tellg());
}

inline std::vector<uint8_t> read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs body in a child process with its own environment; returns the child's
// exit status (86 when a fault ended it, 0 when body returned 0, else 1).
inline int in_child(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
        int r = body();
        _exit(r == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TransTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/engine_trans_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        engine_set_sleep_hook([](uint32_t) {});
        ASSERT_EQ(0u, env_start(0, nullptr, &env_));
    }
    void TearDown() override {
        file_fault_clear();
        env_end(&env_);
        engine_set_sleep_hook(nullptr);
        (void)!std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Small blocks and a small log, so that updates reach extensions.
    static CreateParams params(uint16_t logBlocks = 4, uint16_t extBlocks = 4) {
        CreateParams p{};
        p.blockSize = 1024;
        p.logBlocks = logBlocks;
        p.extBlocks = extBlocks;
        p.noKey = 1;
        p.version = 200;
        return p;
    }

    DbHandle create(const std::string& p, const CreateParams& cp, const char* password = nullptr) {
        DbHandle db = nullptr;
        EXPECT_EQ(0u, db_create(env_, p.c_str(), password, 0, nullptr, nullptr, &cp, &db));
        return db;
    }

    // A new environment whose cache holds cacheKb kilobytes, a new database
    // at p in it, and an update begun there (*t).
    DbHandle create_updating(uint16_t cacheKb, const std::string& p, TransHandle* t) {
        env_end(&env_);
        EXPECT_EQ(0u, env_start(cacheKb, nullptr, &env_));
        DbHandle db = create(p, params());
        EXPECT_EQ(0u, trans_begin(db, 0, TRANS_TYPE_UPDATE, 5, t));
        return db;
    }

    DbHeaderInfo header(DbHandle db) {
        DbHeaderInfo h{};
        EXPECT_EQ(0u, db_header_info(db, &h));
        return h;
    }

    std::string dir_;
    DbEnvHandle env_ = nullptr;
};

} // namespace transtest
