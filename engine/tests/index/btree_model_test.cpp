// The index tree against an in-memory ordered map: ascending and descending
// inserts, deletes spread over the whole tree, and random changes, of keys
// from 1 byte to the longest with many record numbers under some, inside
// update transactions of which some are aborted, with the structural check
// run as it goes and every kind of structural change counted. BTREE_MODEL_OPS
// sets the number of operations of each run (default 50000; two runs).
#include <cstdio>
#include <cstdlib>
#include <random>

#include "btree_fixture.h"
#include "file/block.h"

namespace btreetest {
namespace {

uint32_t ops_per_run() {
    const char* v = std::getenv("BTREE_MODEL_OPS");
    long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? uint32_t(n) : 50000u;
}

// The tree's contents read leaf by leaf along the sibling links.
Model dump(CallFrame* f, LogicalFile* lf) {
    Model m;
    if (lf->root == BLOCK_NONE) return m;
    BTreeStack s{};
    const uint8_t lowest = 0;
    EXPECT_EQ(0u, btree_search(f, lf, &s, &lowest, 1, 0));
    for (uint32_t a = s.leaf().address; a != BLOCK_NONE;) {
        uint16_t slot = CACHE_NONE;
        EXPECT_EQ(0u, block_read(f, nullptr, a, &slot));
        if (slot == CACHE_NONE) break;
        std::vector<BTreeElem> elems;
        const uint8_t* b = block_data(f, slot);
        EXPECT_EQ(0u, btree_decode(b, block_size_of(f->db), true, &elems));
        a = le_get32(b + BLOCK_NEXT);
        block_release(f, slot, false);
        for (const BTreeElem& e : elems) {
            if (e.key.empty()) continue;
            size_t skip = 0;
            uint32_t bound = 0;
            if (btree_leaf_bound(e, &bound)) {
                std::vector<uint8_t> probe;
                reflist_put_number(&probe, bound);
                skip = 1 + probe.size();
            }
            std::vector<RefRun> runs;
            EXPECT_EQ(0u,
                      reflist_decode(e.data.data() + skip, uint16_t(e.data.size() - skip), &runs));
            auto& set = m[e.key];
            for (const RefRun& r : runs)
                for (uint32_t i = 0; i < r.count; ++i)
                    set.insert(r.top - i);
        }
    }
    return m;
}

class BTreeModel : public BTreeTest {
  protected:
    std::mt19937 rng_{12345};
    uint32_t pick(uint32_t n) { return uint32_t(rng_() % n); }

    // Keys over a small alphabet share long prefixes.
    Key random_key(uint16_t maxLength) {
        static const uint8_t alphabet[] = {0x00, 'a', 'b', 'c', 0xFF};
        Key k(1 + pick(maxLength));
        for (auto& b : k)
            b = alphabet[pick(5)];
        return k;
    }
    // Keys that order by n: four bytes of n, then filler.
    Key ordered_key(uint32_t n, uint16_t maxLength) {
        Key k(4 + pick(maxLength - 3u), uint8_t('a' + n % 3));
        k[0] = uint8_t(n >> 24), k[1] = uint8_t(n >> 16), k[2] = uint8_t(n >> 8), k[3] = uint8_t(n);
        return k;
    }

    void run(uint16_t blockSize, uint16_t maxKey, uint32_t ops) {
        const BTreeCounters before = btree_counters();
        open(blockSize);
        LogicalFile lf = make_file(200, LF_INDEX);
        Model committed, model;
        uint32_t up = 1u << 20, down = 1u << 30;
        uint32_t done = 0, batch = 0, aborts = 0, maxHeight = 0;
        while (done < ops) {
            begin();
            const bool aborting = batch % 10 == 9;
            // The state to come back to (copied only before a batch that aborts).
            if (aborting) committed = model;
            {
                transtest::Frame fr(db_, NEED_UPDATE);
                for (int i = 0; i < 250 && done < ops; ++i, ++done) {
                    // ascending, descending, random, thinning; twice
                    const uint32_t phase = done * 8 / ops % 4;
                    Key k;
                    uint32_t r = 1 + pick(3000);
                    bool del = false;
                    if (phase == 0) {
                        k = ordered_key(up++, maxKey);
                    } else if (phase == 1) {
                        k = ordered_key(down--, maxKey);
                    } else if (phase == 3 && !model.empty() && pick(10) < 9) {
                        // Deletes spread over the whole tree leave blocks
                        // under the merge threshold everywhere.
                        const uint32_t n = pick(2) ? (1u << 20) + pick(up - (1u << 20))
                                                   : (1u << 30) - pick((1u << 30) - down);
                        auto it = model.lower_bound(
                            {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
                        if (it == model.end()) it = model.begin();
                        k = it->first;
                        r = *it->second.begin();
                        del = true;
                    } else if (!model.empty() && pick(10) < 7) {
                        auto it = model.lower_bound(random_key(maxKey));
                        if (it == model.end()) it = model.begin();
                        k = it->first;
                        del = pick(10) < 6;
                        if (del) {
                            auto rt = it->second.lower_bound(r);
                            r = rt == it->second.end() ? *it->second.begin() : *rt;
                        }
                    } else {
                        k = random_key(maxKey);
                    }
                    if (!del && model.count(k) && model[k].count(r)) {
                        ASSERT_EQ(ERR_BLOCK_CORRUPT, apply(&fr.f, &lf, k, r, false)) << "duplicate";
                        continue;
                    }
                    if (pick(100) == 0 && (!model.count(k) || !model[k].count(r + 3000))) {
                        ASSERT_EQ(ERR_KEY_NOT_FOUND, apply(&fr.f, &lf, k, r + 3000, true));
                    }
                    ASSERT_EQ(0u, apply(&fr.f, &lf, k, r, del))
                        << "op " << done << " key length " << k.size();
                    if (del) {
                        model[k].erase(r);
                        if (model[k].empty()) model.erase(k);
                    } else {
                        model[k].insert(r);
                    }
                }
                maxHeight = std::max<uint32_t>(maxHeight, lf.height);
                if (batch % 5 == 0) {
                    ASSERT_EQ("", check(&fr.f, &lf)) << "batch " << batch;
                }
                if (batch % 20 == 0) {
                    ASSERT_TRUE(dump(&fr.f, &lf) == model) << "batch " << batch;
                }
            }
            if (aborting) {
                abort();
                ++aborts;
                begin();
                {
                    transtest::Frame fr(db_, NEED_UPDATE);
                    reload(&fr.f, &lf);
                    ASSERT_TRUE(dump(&fr.f, &lf) == committed)
                        << "after the abort of batch " << batch;
                    ASSERT_EQ("", check(&fr.f, &lf));
                }
                commit();
                model = committed;
            } else {
                commit();
            }
            ++batch;
        }
        EXPECT_GT(aborts, 0u);
        EXPECT_GE(maxHeight, 3u) << "the tree grew several levels";
        EXPECT_GT(model.size(), 1000u);
        // Every kind of structural change was met (and checked) on the way.
        const BTreeCounters mid = btree_counters();
        EXPECT_GT(mid.shifts, before.shifts);
        EXPECT_GT(mid.splits, before.splits);
        EXPECT_GT(mid.rebalances, before.rebalances);
        EXPECT_GT(mid.merges, before.merges);
        EXPECT_GT(mid.crossMerges, before.crossMerges);
        std::printf("shifts %llu splits %llu rebalances %llu merges %llu across parents %llu\n",
                    (unsigned long long)(mid.shifts - before.shifts),
                    (unsigned long long)(mid.splits - before.splits),
                    (unsigned long long)(mid.rebalances - before.rebalances),
                    (unsigned long long)(mid.merges - before.merges),
                    (unsigned long long)(mid.crossMerges - before.crossMerges));
        committed = model;

        // The scan by next and previous sees the same; then everything goes.
        begin();
        {
            transtest::Frame fr(db_, NEED_UPDATE);
            Model seen;
            ASSERT_EQ(0u, scan(&fr.f, &lf, &seen));
            ASSERT_TRUE(seen == committed);
            BTreeStack s{};
            const Key top(maxKey, 0xFF);
            ASSERT_EQ(0u, btree_search(&fr.f, &lf, &s, top.data(), uint16_t(top.size()), 0));
            auto it = committed.rbegin();
            for (int i = 0; i < 200 && it != committed.rend(); ++i) {
                ASSERT_EQ(0u, btree_prev(&fr.f, &lf, &s));
                BTreeElem el;
                ASSERT_EQ(0u, btree_current(&fr.f, &lf, &s, &el));
                if (el.key != it->first) ++it; // a key's elements share it
                ASSERT_TRUE(el.key == it->first) << i;
            }
            uint32_t n = 0;
            for (const auto& [k, records] : committed)
                for (uint32_t r : records) {
                    ASSERT_EQ(0u, apply(&fr.f, &lf, k, r, true));
                    if (++n % 5000 == 0) {
                        ASSERT_EQ("", check(&fr.f, &lf));
                    }
                }
            EXPECT_EQ(BLOCK_NONE, lf.root);
            EXPECT_EQ(0u, lf.height);
        }
        commit();
        // Emptying the tree from its lowest key frees leaves that could not merge
        // (no previous block) and lets the root give way.
        EXPECT_GT(btree_counters().freed, mid.freed);
        EXPECT_GT(btree_counters().collapses, mid.collapses);
    }
};

TEST_F(BTreeModel, ShortKeysInSmallBlocks) {
    run(2048, 40, ops_per_run());
}

TEST_F(BTreeModel, KeysUpToTheLongestInLargeBlocks) {
    run(16384, KEY_MAX_LENGTH, ops_per_run());
}

} // namespace
} // namespace btreetest
