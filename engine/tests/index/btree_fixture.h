// Helpers of the tree tests: a database of a chosen block size, update
// transactions, a logical file, index entries, and the tree's contents read
// back by a scan.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/keys.h"
#include "index/btree.h"
#include "trans/helpers.h"

namespace btreetest {

using Key = std::vector<uint8_t>;
using Model = std::map<Key, std::set<uint32_t>>;

class BTreeTest : public transtest::TransTest {
  protected:
    void SetUp() override {
        transtest::TransTest::SetUp();
        // Enough cache for the deepest path of 16-kilobyte blocks.
        env_end(&env_);
        ASSERT_EQ(0u, env_start(1024, nullptr, &env_));
    }
    void TearDown() override {
        if (trans_) trans_abort(&trans_);
        if (db_) db_close(&db_);
        transtest::TransTest::TearDown();
    }

    void open(uint16_t blockSize, uint16_t version = 200) {
        CreateParams p = params(16, 16);
        p.blockSize = blockSize;
        p.version = version;
        db_ = create(path("t.db"), p);
        ASSERT_NE(nullptr, db_);
    }
    void reopen() {
        ASSERT_EQ(0u, db_close(&db_));
        ASSERT_EQ(0u, db_open(env_, path("t.db").c_str(), nullptr, 0, &db_, nullptr));
    }
    void begin() { ASSERT_EQ(0u, trans_begin(db_, 0, TRANS_TYPE_UPDATE, 5, &trans_)); }
    void commit() { ASSERT_EQ(0u, trans_commit(&trans_)); }
    void abort() { ASSERT_EQ(0u, trans_abort(&trans_)); }

    LogicalFile make_file(uint16_t number, uint8_t kind) {
        LogicalFile lf{};
        begin();
        {
            transtest::Frame fr(db_, NEED_UPDATE);
            EXPECT_EQ(0u, logical_file_create(&fr.f, number, kind, &lf));
        }
        commit();
        return lf;
    }

    // The logical file as stored (after an abort the memory copy is stale).
    void reload(CallFrame* f, LogicalFile* lf) { ASSERT_EQ(0u, logical_file_read(f, lf)); }

    static ErrorCode apply(CallFrame* f, LogicalFile* lf, const Key& key, uint32_t record, bool del,
                           bool counting = false) {
        std::vector<uint8_t> buf(sizeof(KeyEntry) + key.size());
        auto* e = reinterpret_cast<KeyEntry*>(buf.data());
        e->record_number = record;
        e->flags = del ? KEY_ENTRY_DELETE : 0;
        e->key_length = uint16_t(key.size());
        std::copy(key.begin(), key.end(), e->key);
        e->index = lf->number;
        return index_apply_key(f, lf, e, counting);
    }

    // Every key of an index with its record numbers, by a scan from the
    // smallest key.
    static ErrorCode scan(CallFrame* f, LogicalFile* lf, Model* out) {
        out->clear();
        if (lf->root == BLOCK_NONE) return 0;
        BTreeStack s{};
        const uint8_t lowest = 0;
        if (ErrorCode e = btree_search(f, lf, &s, &lowest, 1, 0)) return e;
        if (s.leaf().result == BTREE_END) return 0;
        for (;;) {
            BTreeElem el;
            if (ErrorCode e = btree_current(f, lf, &s, &el)) return e;
            size_t skip = 0;
            if (!el.data.empty() && el.data[0] == 0xFC) {
                uint32_t bound = 0;
                if (!btree_leaf_bound(el, &bound)) return ERR_BLOCK_CORRUPT;
                std::vector<uint8_t> probe;
                reflist_put_number(&probe, bound);
                skip = 1 + probe.size();
            }
            std::vector<RefRun> runs;
            if (ErrorCode e =
                    reflist_decode(el.data.data() + skip, uint16_t(el.data.size() - skip), &runs))
                return e;
            auto& set = (*out)[el.key];
            for (const RefRun& r : runs)
                for (uint32_t i = 0; i < r.count; ++i)
                    set.insert(r.top - i);
            ErrorCode e = btree_next(f, lf, &s);
            if (e == ERR_EOF) return 0;
            if (e) return e;
        }
    }

    // The structural check of one tree; problems are collected as text.
    static std::string check(CallFrame* f, const LogicalFile* lf) {
        std::string text;
        std::set<uint32_t> seen;
        btree_check(
            f, lf, &seen,
            [](const char* p, void* c) { *static_cast<std::string*>(c) += std::string(p) + "\n"; },
            &text);
        return text;
    }

    DbHandle db_ = nullptr;
    TransHandle trans_ = nullptr;
};

} // namespace btreetest
