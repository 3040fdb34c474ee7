// Random adds, modifies and deletes against an in-memory model: after every
// transaction every index holds exactly the keys of the model's records,
// aborted transactions leave the previous state, and the trees stay sound.
#include <gtest/gtest.h>

#include <random>

#include "fixture.h"

namespace recordtest {
namespace {

// Runs 150 rounds of up to eight random operations, each round one transaction, and keeps the
// expected records and their versions in two maps. Operations work on copies, next and
// nextVersions, which replace the model only when the round commits, so an aborted round is
// checked against the state before it. Index contents are compared after every round, record
// contents and tree structure after every tenth. The file version is the test parameter and also
// seeds the random numbers, so a run can be repeated.
class RecordModel : public RecordTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(RecordModel, IndexesFollowRandomChanges) {
    make(GetParam());
    std::mt19937 rng(GetParam() * 7919u + 1);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    const char* words[] = {"red", "green", "blue", "deep sea", "sky", "Red", "a b c"};
    auto random_item = [&]() {
        Item it;
        // Collisions on the unique index; names long enough for trees of several blocks.
        it.name = "name number " + std::to_string(pick(300)) + " of the model";
        if (pick(4)) it.size = int(pick(20));
        // At most three words, the limit of the template, so that a duplicate name is the one
        // refusal to expect.
        for (uint32_t w = pick(4); w > 0; --w)
            it.words.push_back(words[pick(7)]);
        it.flag = pick(2);
        if (pick(3) == 0) it.note.assign(pick(900), char('a' + pick(26))); // several elements
        return it;
    };
    // except lets a record keep its own name in a modify; adds pass 0, which no stored record has.
    auto name_taken = [](const std::map<uint32_t, Item>& m, const std::string& name,
                         uint32_t except) {
        for (const auto& [n, it] : m)
            if (n != except && it.name == name) return true;
        return false;
    };

    std::map<uint32_t, Item> model;
    std::map<uint32_t, uint32_t> versions;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        std::map<uint32_t, Item> next = model;
        std::map<uint32_t, uint32_t> nextVersions = versions;
        const bool abortIt = pick(5) == 0;
        begin();
        for (int op = int(pick(8)) + 1; op > 0; --op) {
            const uint32_t r = pick(4); // half adds, a quarter each modifies and deletes
            // With no record left to change, any draw becomes an add; otherwise r = 2 modifies and
            // r = 3 deletes.
            const uint32_t kind = next.empty() || r < 2 ? 0 : r - 1;
            if (kind == 0) {
                Item it = random_item();
                uint32_t n = 0;
                ErrorCode e = record_add(db_, 0, C_ITEMS, &n, item_tree(it), 0);
                // A refused add does not end the transaction, so the loop goes on with next
                // unchanged.
                if (name_taken(next, it.name, 0)) {
                    ASSERT_EQ(ERR_NOT_UNIQUE, e) << it.name;
                } else {
                    ASSERT_EQ(0u, e) << it.name;
                    next[n] = it;
                    nextVersions[n] = 1;
                }
            } else {
                auto at = next.begin();
                std::advance(at, pick(uint32_t(next.size())));
                const uint32_t n = at->first;
                if (kind == 1) {
                    Item it = pick(3) ? random_item() : at->second;
                    if (pick(2)) it.name = at->second.name;
                    Node* tree = item_tree(it);
                    // The tree has to carry the stored version, or the change would be refused as
                    // stale even with a free name.
                    ASSERT_EQ(0u, node_set_context(&pool_, tree, nextVersions[n]));
                    ErrorCode e = record_modify(db_, 0, C_ITEMS, n, tree, 0);
                    if (name_taken(next, it.name, n)) {
                        ASSERT_EQ(ERR_NOT_UNIQUE, e);
                    } else {
                        ASSERT_EQ(0u, e);
                        at->second = it;
                        // Goes up even when the new item equals the old one.
                        ++nextVersions[n];
                    }
                } else {
                    ASSERT_EQ(0u, record_delete(db_, 0, C_ITEMS, n, 0));
                    next.erase(at);
                    nextVersions.erase(n);
                }
            }
        }
        if (abortIt) {
            abort();
        } else {
            commit();
            model = next;
            versions = nextVersions;
        }
        ASSERT_EQ(expected_keys(model), index_contents());
        if (round % 10 == 9) {
            // The records themselves, read back.
            for (const auto& [n, it] : model) {
                Node* r = read(C_ITEMS, n);
                ASSERT_NE(nullptr, r) << n;
                EXPECT_EQ(it, item_of(r)) << n;
                uint32_t v = 0;
                EXPECT_EQ(0u, node_get_context(r, &v));
                EXPECT_EQ(versions[n], v);
            }
            ASSERT_EQ(0u, tree_problems());
        }
        // Drops the trees of this round; no node pointer is kept into the next one.
        pool_reset(&pool_, nullptr);
    }
    // The run reached trees of more than one level.
    transtest::Frame fr(db_, NEED_READ);
    for (uint16_t number : {uint16_t(C_ITEMS), uint16_t(IX_NAME)}) {
        LogicalFile lf{};
        ASSERT_EQ(0u, logical_file_find(&fr.f, number, &lf));
        EXPECT_GE(lf.height, 2u) << number << " with " << model.size() << " records";
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, RecordModel, ::testing::Values(uint16_t(200), uint16_t(113)),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

} // namespace
} // namespace recordtest
