// Shrinking a database of records: most records deleted, the file shrunk the
// way the gallery does, and every remaining record, key and tree intact.
#include <cstdio>
#include <random>

#include "file/shrink.h"
#include "record/fixture.h"

namespace recordtest {
namespace {

// Fills a record database, deletes most of it, shrinks the file in limited steps and compares what
// is left with a model kept in memory. The model maps each assigned record number to its item and
// is changed along with the database, so it predicts both the records and the index keys. The same
// checks run before and after shrinking, which ties a later difference to the shrink.
class ShrinkRecords : public RecordTest {
  protected:
    std::string problems() {
        std::string text;
        uint32_t count = 0;
        ErrorCode e = db_check(
            path("t.db").c_str(), nullptr,
            [](const char* p, void* c) { *static_cast<std::string*>(c) += std::string(p) + "\n"; },
            &text, &count);
        if (e) text += "db_check failed " + std::to_string(e) + "\n";
        return text;
    }
};

TEST_F(ShrinkRecords, DeletedRecordsLeaveASmallerFileWithEveryOtherRecord) {
    for (uint16_t version : {uint16_t(200), uint16_t(113)}) {
        SCOPED_TRACE(version);
        if (db_) db_close(&db_);
        std::remove(path("t.db").c_str());
        make(version);
        std::map<uint32_t, Item> model;
        // A fixed seed for each version makes a failing run repeat exactly.
        std::mt19937 rng(version);
        for (uint32_t batch = 0; batch < 12; ++batch) {
            begin();
            for (uint32_t i = 0; i < 100; ++i) {
                const uint32_t k = batch * 100 + i;
                char name[32];
                std::snprintf(name, sizeof name, "item-%05u", k);
                // For k = 12 this gives item-00012, value 12, words w5 and v1, a true flag and 312
                // letters m. For k = 10 the flag is false and the long text empty, so record sizes
                // vary widely.
                Item it(name, int(k % 50),
                        {"w" + std::to_string(k % 7), "v" + std::to_string(k % 11)}, k % 3 == 0,
                        k % 4 == 0 ? std::string(300 + k % 200, char('a' + k % 26)) : "");
                uint32_t n = 0;
                ASSERT_EQ(0u, record_add(db_, 0, C_ITEMS, &n, item_tree(it), 0));
                model[n] = it;
            }
            commit();
        }
        std::vector<uint32_t> numbers;
        for (const auto& m : model)
            numbers.push_back(m.first);
        std::shuffle(numbers.begin(), numbers.end(), rng);
        // Of the 1200 records 1050 go, in random order, so the 150 that stay are scattered over
        // the file.
        const std::vector<uint32_t> gone(numbers.begin(), numbers.begin() + 1050);
        begin();
        for (uint32_t n : gone) {
            ASSERT_EQ(0u, record_delete(db_, 0, C_ITEMS, n, 0));
            model.erase(n);
        }
        commit();
        ASSERT_EQ(expected_keys(model), index_contents());
        ASSERT_EQ(0u, tree_problems());
        ASSERT_EQ("", problems());
        // Measured after the deletions, so the comparison below shows the effect of the shrink
        // alone.
        const uint32_t before = transtest::file_size_of(path("t.db"));

        uint32_t freed = 0, calls = 0;
        do {
            // Stops a shrink that keeps reporting progress without ever finishing.
            ASSERT_LT(++calls, 200u);
            ASSERT_EQ(0u, db_reduce_size(db_, 0, 128, &freed));
        } while (freed > 127);
        // A limit of 0 means no limit, so freeing nothing here shows that the loop did not end too
        // early.
        ASSERT_EQ(0u, db_reduce_size(db_, 0, 0, &freed));
        EXPECT_EQ(0u, freed);
        const uint32_t after = transtest::file_size_of(path("t.db"));
        EXPECT_LT(after, before / 2) << before;
        DbHeaderInfo h = header(db_);
        EXPECT_TRUE(h.freeBlocks == 0 || h.endOfFile == shrink_floor(db_));

        EXPECT_EQ(expected_keys(model), index_contents());
        EXPECT_EQ(0u, tree_problems());
        EXPECT_EQ("", problems());
        for (const auto& [n, it] : model) {
            Node* r = read(C_ITEMS, n);
            ASSERT_NE(nullptr, r) << n;
            EXPECT_EQ(it, item_of(r)) << n;
        }
        ErrorCode status = 0;
        // A record deleted before the shrink must not come back when blocks are moved.
        EXPECT_EQ(nullptr, read(C_ITEMS, gone.front(), &status));
        EXPECT_NE(0u, status);
        // New records still go in after the shrink.
        uint32_t n = 0;
        begin();
        ASSERT_EQ(0u, record_add(db_, 0, C_ITEMS, &n, item_tree(Item("after", 1)), 0));
        commit();
        EXPECT_EQ(Item("after", 1), item_of(read(C_ITEMS, n)));
        EXPECT_EQ(0u, tree_problems());
    }
}

} // namespace
} // namespace recordtest
