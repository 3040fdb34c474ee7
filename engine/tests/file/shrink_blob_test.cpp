// Shrinking a gallery-like database whose records carry blobs: most records
// deleted in a few transactions, then the file shrunk 128 blocks at a time the
// way the gallery does, until nothing more goes. The file ends at its last
// live block (or at the end of the log area), is much smaller, passes the
// database tool's check, and every record left reads back with its blobs.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

#include "blob/media_db.h"
#include "file/shrink.h"
#include "tool_run.h"

namespace mediadb {
namespace {

// The sanitizer build runs the same steps on half as many records to keep its
// run time well under a minute on a busy machine; every other build uses the
// gallery-sized count.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kRecords = 10000;
#else
constexpr uint32_t kRecords = 20000;
#endif
constexpr uint32_t kPerTransaction = 2000;
// Every 100th record has private data in a file of its own (each blob file is
// flushed when written, which is what the run time of this test is made of).
constexpr uint32_t kFileEvery = 100;

struct Expected {
    std::string name;
    std::vector<uint8_t> thumb, priv;
};

Expected expected(uint32_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "media-%05u", i);
    Expected e{name, text_bytes(100 + i % 300, i), {}};
    if (i % kFileEvery == 0) e.priv = random_bytes(1500 + i % 500, 1000000 + i);
    return e;
}

uint64_t size_of(const std::string& path) {
    return read_file(path).size();
}

class ShrinkBlobs : public MediaDb {
  protected:
    // A cache that holds the live part of the file (as a gallery session's
    // would); the test is about what shrinking leaves, not about the cache.
    uint16_t cache_kilobytes() const override { return 1024; }
    std::string check() {
        if (db_) {
            EXPECT_EQ(0u, db_close(&db_));
        }
        enginetest::ToolRun r = enginetest::run_dbtool("check '" + file() + "'");
        reopen(true);
        return r.status == 0 ? r.out : "status " + std::to_string(r.status) + ": " + r.out;
    }
};

TEST_F(ShrinkBlobs, NinetyPercentDeletedShrinksToTheLiveBlocks) {
    make(true);
    std::map<uint32_t, uint32_t> live; // record number -> item
    for (uint32_t at = 0; at < kRecords; at += kPerTransaction) {
        begin();
        for (uint32_t i = at; i < at + kPerTransaction && i < kRecords; ++i) {
            const Expected e = expected(i);
            Node* tree = media(e.name, &e.thumb, e.priv.empty() ? nullptr : &e.priv);
            uint32_t number = 0;
            ASSERT_EQ(0u, record_add(db_, 0, C_MEDIA, &number, tree, 0)) << i;
            live[number] = i;
            pool_reset(&pool_, nullptr);
        }
        commit();
    }
    ASSERT_EQ(kRecords / kFileEvery, count_blob_files(dir_));
    const uint64_t full = size_of(file());

    std::vector<uint32_t> numbers;
    for (const auto& l : live)
        numbers.push_back(l.first);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
    const std::vector<uint32_t> gone(numbers.begin(), numbers.begin() + kRecords / 10 * 9);
    for (size_t at = 0; at < gone.size(); at += gone.size() / 3 + 1) {
        begin();
        for (size_t k = at; k < std::min(gone.size(), at + gone.size() / 3 + 1); ++k) {
            ASSERT_EQ(0u, record_delete(db_, 0, C_MEDIA, gone[k], 0)) << gone[k];
            live.erase(gone[k]);
        }
        commit();
    }
    size_t withFile = 0;
    for (const auto& l : live)
        withFile += l.second % kFileEvery == 0;
    // Held exclusively: the files of the deleted records went at commit.
    EXPECT_EQ(withFile, count_blob_files(dir_));
    ASSERT_EQ("ok\n", check());

    const uint64_t before = size_of(file());
    EXPECT_EQ(full, before); // deleting frees blocks but cuts nothing
    uint32_t freed = 0, calls = 0, total = 0;
    do {
        ASSERT_LT(++calls, 5000u);
        ASSERT_EQ(0u, db_reduce_size(db_, 0, 128, &freed));
        total += freed;
    } while (freed > 127);
    ASSERT_EQ(0u, db_reduce_size(db_, 0, 0, &freed));
    EXPECT_EQ(0u, freed);
    DbHeaderInfo h{};
    ASSERT_EQ(0u, db_header_info(db_, &h));
    // No free block is left that a block above it could move into.
    EXPECT_TRUE(h.freeBlocks == 0 || h.endOfFile == shrink_floor(db_)) << h.freeBlocks;
    const uint64_t after = size_of(file());
    EXPECT_EQ(h.endOfFile, after);
    EXPECT_EQ(before - after, uint64_t(total) * h.blockSize);
    // A tenth of the records is left: the file keeps well under a third.
    EXPECT_LT(after * 10, before * 3) << before << " -> " << after;

    ASSERT_EQ("ok\n", check());
    for (const auto& [number, i] : live) {
        const Expected e = expected(i);
        Stored r = read(number);
        ASSERT_EQ(0u, r.status) << number;
        EXPECT_EQ(e.name, r.name);
        ErrorCode s = 0;
        EXPECT_EQ(e.thumb, blob_of(r.thumb, &s)) << number;
        EXPECT_EQ(0u, s);
        if (!e.priv.empty()) {
            EXPECT_EQ(e.priv, blob_of(r.priv, &s)) << number;
            EXPECT_EQ(0u, s);
        } else {
            EXPECT_TRUE(r.priv.empty());
        }
    }
    for (size_t k = 0; k < gone.size(); k += 997)
        EXPECT_EQ(ERR_NOT_FOUND, read(gone[k]).status) << gone[k];
}

} // namespace
} // namespace mediadb
