// Record-number lists, the tree's shape under ascending inserts, containers
// emptied and their next record number, the level limit, and damaged blocks.
#include <cstring>
#include <fstream>
#include <random>

#include "btree_fixture.h"
#include "file/block.h"

namespace btreetest {
namespace {

// Builds an encoded list by inserting the numbers one at a time in the order given. Each insert
// writes the whole new list to out and updates length, so the result has to be copied back before
// the next insert reads it. Both buffers hold 64 bytes, which is the limit for a list built here.
std::vector<uint8_t> list_of(std::initializer_list<uint32_t> records) {
    std::vector<uint8_t> list(64);
    uint16_t length = 0;
    std::vector<uint8_t> out(64);
    for (uint32_t r : records) {
        EXPECT_EQ(0u, reflist_insert(out.data(), list.data(), r, &length));
        std::copy(out.begin(), out.begin() + length, list.begin());
    }
    list.resize(length);
    return list;
}

// The highest number comes first, and each later item is a difference down from the number before
// it or a run of consecutive numbers. The leading bits of the first byte give the length: below
// 0x80 one byte, 0x80 two bytes with 14 bits of value, 0xC0 three with 20, 0xD0 four with 28, 0xE0
// a plain four-byte number after it. So 200 is 0x80 0xC8 and 0x12345 is 0xC1 0x23 0x45.
TEST(RefList, EncodingsAndRuns) {
    struct Case {
        std::initializer_list<uint32_t> records;
        std::vector<uint8_t> bytes;
    };
    // Bytes 0xF0 to 0xF7 stand for runs of 2 to 9 numbers below the one before, so a run of 6 is
    // 0xF4. A run of one stays a plain difference of 1. In {300, 1} the difference 299 is 0x12B,
    // which needs the two-byte form 0x81 0x2B.
    const Case cases[] = {
        {{5}, {0x05}},
        {{200}, {0x80, 0xC8}},
        {{0x12345}, {0xC1, 0x23, 0x45}},
        {{0x1234567}, {0xD1, 0x23, 0x45, 0x67}},
        {{0x90000000}, {0xE0, 0x90, 0x00, 0x00, 0x00}},
        {{7, 6}, {0x07, 0x01}},                // a run of one
        {{2, 3, 4, 5, 6, 7, 8}, {0x08, 0xF4}}, // 8, run of 6, in any insert order
        {{8, 2, 5, 3, 7, 4, 6}, {0x08, 0xF4}},
        {{100, 90, 89}, {0x64, 0x0A, 0x01}},  // difference, then a run
        {{300, 1}, {0x81, 0x2C, 0x81, 0x2B}}, // a two-byte difference
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bytes, list_of(c.records)) << c.bytes.size();

    // A run longer than nine takes 0xF8 and a number.
    std::vector<uint8_t> list(16), out(16);
    uint16_t length = 0;
    for (uint32_t r = 1; r <= 1000; ++r) {
        // Each number is one above the current top, so it becomes the new head and the old head
        // joins the run below it.
        ASSERT_EQ(0u, reflist_insert(out.data(), list.data(), r, &length));
        std::copy(out.begin(), out.begin() + length, list.begin());
    }
    // 1000 is 0x3E8 and gives 0x83 0xE8; the 999 numbers below it are 0x3E7 and give 0x83 0xE7
    // after the 0xF8.
    EXPECT_EQ((std::vector<uint8_t>{0x83, 0xE8, 0xF8, 0x83, 0xE7}),
              std::vector<uint8_t>(list.begin(), list.begin() + length));
}

TEST(RefList, RemovingInsideARunSplitsIt) {
    std::vector<uint8_t> list = list_of({2, 3, 4, 5, 6, 7, 8});
    // A removal can make a list longer: taking 5 out of the two bytes 0x08 0xF4 leaves four. The
    // output buffer therefore has to be larger than the input.
    std::vector<uint8_t> out(list.size() + 11);
    uint16_t length = uint16_t(list.size());
    ASSERT_EQ(0u, reflist_remove(out.data(), list.data(), 5, &length));
    std::vector<RefRun> runs;
    ASSERT_EQ(0u, reflist_decode(out.data(), length, &runs));
    ASSERT_EQ(2u, runs.size());
    EXPECT_EQ(8u, runs[0].top);
    // A decoded count includes the top itself, so 8, 7, 6 is top 8 with count 3, although its
    // encoded run byte 0xF0 counts just the two numbers below 8.
    EXPECT_EQ(3u, runs[0].count); // 8 to 6
    EXPECT_EQ(4u, runs[1].top);
    EXPECT_EQ(3u, runs[1].count); // 4 to 2
    // 8, then a run of 2 (7 and 6), then a difference of 2 down to 4, then a run of 2 (3 and 2).
    EXPECT_EQ((std::vector<uint8_t>{0x08, 0xF0, 0x02, 0xF0}),
              std::vector<uint8_t>(out.begin(), out.begin() + length));

    // Ends of a run, and the last number of a list.
    for (uint32_t r : {8u, 2u}) {
        // The length goes in as the size of the old list and comes out as that of the new one, so
        // it is set again before each call. The source list stays as it was, and each round
        // removes from the full 8 to 2.
        length = uint16_t(list.size());
        ASSERT_EQ(0u, reflist_remove(out.data(), list.data(), r, &length));
        ASSERT_EQ(0u, reflist_decode(out.data(), length, &runs));
        EXPECT_EQ(1u, runs.size());
        EXPECT_EQ(6u, runs[0].count);
    }
    // A list of one number, in every length of encoding, and written longer
    // than it needs to be.
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> alone = {
        {9, {0x09}},
        {0x3FFF, {0xBF, 0xFF}},
        {0xFFFFF, {0xCF, 0xFF, 0xFF}},
        {0xFFFFFFF, {0xDF, 0xFF, 0xFF, 0xFF}},
        {0xFFFFFFFF, {0xE0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {9, {0x80, 0x09}},
        {9, {0xE0, 0x00, 0x00, 0x00, 0x09}},
    };
    // Removing the one number must leave length 0 however many bytes it was written in, so the
    // comparison has to be by value and not by bytes. Asking for the number just below it must
    // fail instead.
    for (const auto& [number, bytes] : alone) {
        length = uint16_t(bytes.size());
        ASSERT_EQ(0u, reflist_remove(out.data(), bytes.data(), number, &length)) << number;
        EXPECT_EQ(0u, length) << number;
        length = uint16_t(bytes.size());
        EXPECT_EQ(ERR_KEY_NOT_FOUND, reflist_remove(out.data(), bytes.data(), number - 1, &length))
            << number;
    }
}

TEST(RefList, DuplicatesMissingNumbersAndDamage) {
    // The list is 20, a difference of 12 down to 8, then a run of 6 down to 2. The duplicates
    // tried below hit each way a number can be present: the head, one reached by a difference, the
    // inside of a run and its end.
    std::vector<uint8_t> list = list_of({2, 3, 4, 5, 6, 7, 8, 20});
    std::vector<uint8_t> out(list.size() + 11);
    for (uint32_t r : {20u, 8u, 5u, 2u}) {
        uint16_t length = uint16_t(list.size());
        EXPECT_EQ(ERR_BLOCK_CORRUPT, reflist_insert(out.data(), list.data(), r, &length)) << r;
    }
    // The missing numbers lie below the end of the run (1), at both edges of the gap between 8 and
    // 20 (9 and 19), and above the head (21).
    for (uint32_t r : {1u, 9u, 19u, 21u}) {
        uint16_t length = uint16_t(list.size());
        EXPECT_EQ(ERR_KEY_NOT_FOUND, reflist_remove(out.data(), list.data(), r, &length)) << r;
    }
    const std::vector<std::vector<uint8_t>> damaged = {
        {0x05, 0x00},       // a difference of 0 lists a number twice
        {0x05, 0x05},       // down to 0
        {0x05, 0xF7},       // a run of 9 below 5
        {0x05, 0xF8, 0x00}, // a run of 0
        {0x80},             // cut short
        {0xE1},             // not a number
        {0x05, 0xFC, 0x01}, // a bound inside the list
    };
    for (const auto& d : damaged) {
        std::vector<RefRun> runs;
        EXPECT_EQ(ERR_BLOCK_CORRUPT, reflist_decode(d.data(), uint16_t(d.size()), &runs))
            << int(d[1 % d.size()]);
        // An insert has to refuse the damaged list as the decoder does, not build a new list from
        // it.
        uint16_t length = uint16_t(d.size());
        EXPECT_EQ(ERR_BLOCK_CORRUPT, reflist_insert(out.data(), d.data(), 3, &length));
    }
}

Key text_key(const std::string& s) {
    return Key(s.begin(), s.end());
}

// The leaf blocks from left to right with their end of used bytes.
std::vector<std::pair<uint32_t, uint16_t>> leaves(CallFrame* f, LogicalFile* lf) {
    // Starts at the leftmost leaf by searching for the single byte 0x00, which sorts before the
    // text keys used here, then follows the next links. The tree must have a root, since the walk
    // begins from the leaf the search reached.
    std::vector<std::pair<uint32_t, uint16_t>> out;
    BTreeStack s{};
    const uint8_t lowest = 0;
    EXPECT_EQ(0u, btree_search(f, lf, &s, &lowest, 1, 0));
    for (uint32_t a = s.leaf().address; a != BLOCK_NONE;) {
        uint16_t slot = CACHE_NONE;
        EXPECT_EQ(0u, block_read(f, nullptr, a, &slot));
        const uint8_t* b = block_data(f, slot);
        out.emplace_back(a, le_get16(b + BLOCK_END));
        // The link is read before the release because b points into the cache slot.
        a = le_get32(b + BLOCK_NEXT);
        block_release(f, slot, false);
    }
    return out;
}

TEST_F(BTreeTest, AscendingInsertsFillLeavesToTheRightEdgeSplitPosition) {
    open(2048);
    LogicalFile lf = make_file(100, LF_INDEX);
    // 116/128 of a 2048-byte block is 1856 bytes, about 90 % full.
    EXPECT_EQ(116u * 2048 / 128, lf.splitBytes);
    begin();
    transtest::Frame fr(db_, NEED_UPDATE);
    char text[16];
    for (int i = 0; i < 3000; ++i) {
        std::snprintf(text, sizeof text, "key%06d", i);
        ASSERT_EQ(0u, apply(&fr.f, &lf, text_key(text), uint32_t(i + 1), false));
    }
    EXPECT_EQ("", check(&fr.f, &lf));
    auto ls = leaves(&fr.f, &lf);
    ASSERT_GE(ls.size(), 8u);
    // Elements here take at most 13 bytes: every full leaf stops within one
    // element of the right-edge position, far above the 65 % of a middle split.
    for (size_t i = 0; i + 1 < ls.size(); ++i) {
        // The last leaf is left out of the loop because it is still being filled and may hold any
        // amount.
        EXPECT_GE(ls[i].second, lf.splitBytes - 13) << "leaf " << i;
        EXPECT_LE(ls[i].second, lf.splitBytes + 13) << "leaf " << i;
    }
    Model m;
    ASSERT_EQ(0u, scan(&fr.f, &lf, &m));
    EXPECT_EQ(3000u, m.size());
}

TEST_F(BTreeTest, AFullLeafShiftsItsTailIntoTheNextLeafBeforeSplitting) {
    open(2048);
    LogicalFile lf = make_file(100, LF_INDEX);
    begin();
    transtest::Frame fr(db_, NEED_UPDATE);
    char text[16];
    // Ascending keys until a split has just made a nearly empty last leaf.
    size_t before = 0;
    // The leaves are counted after each insert so that the loop stops at the very split that makes
    // the fourth one, while that leaf is still nearly empty and has room to take a tail.
    for (int i = 0; before < 4; ++i) {
        std::snprintf(text, sizeof text, "key%06d", i);
        ASSERT_EQ(0u, apply(&fr.f, &lf, text_key(text), 1, false));
        before = leaves(&fr.f, &lf).size();
    }
    // Fill the leaf before the last one with keys between its last two.
    uint16_t slot = CACHE_NONE;
    const uint32_t full = leaves(&fr.f, &lf)[before - 2].first;
    ASSERT_EQ(0u, block_read(&fr.f, nullptr, full, &slot));
    std::vector<BTreeElem> elems;
    ASSERT_EQ(0u, btree_decode(block_data(&fr.f, slot), 2048, true, &elems));
    block_release(&fr.f, slot, false);
    // Appending to the second last key gives keys that sort after it and before the last one:
    // key000300x000 comes between key000300 and key000301. They all land in this leaf, not in its
    // neighbour.
    const Key base = elems[elems.size() - 2].key;
    Model want;
    ASSERT_EQ(0u, scan(&fr.f, &lf, &want));
    // The new keys differ mostly in their last digit, so each takes about 5 bytes (3 of header, 1
    // of key, 1 of record number). Eighty of them need about 400, while a leaf filled to around
    // 1856 has some 190 left, so the leaf must overflow.
    for (int i = 0; i < 80; ++i) {
        Key k = base;
        std::snprintf(text, sizeof text, "x%03d", i);
        k.insert(k.end(), text, text + 4);
        ASSERT_EQ(0u, apply(&fr.f, &lf, k, 1, false));
        want[k].insert(1);
    }
    // An equal count of leaves shows that the overflow went into the existing last leaf.
    EXPECT_EQ(before, leaves(&fr.f, &lf).size()) << "the tail moved on instead of a new leaf";
    EXPECT_EQ("", check(&fr.f, &lf));
    Model m;
    ASSERT_EQ(0u, scan(&fr.f, &lf, &m));
    EXPECT_TRUE(m == want);
}

// High byte first, so that comparing keys byte by byte orders them by record number: 255 is 00 00
// 00 FF and sorts before 256, 00 00 01 00.
Key record_key(uint32_t r) {
    return {uint8_t(r >> 24), uint8_t(r >> 16), uint8_t(r >> 8), uint8_t(r)};
}

// Records added at the end in sizes that vary: however the last leaf splits,
// the next-record element stays right before the end marker.
TEST_F(BTreeTest, AppendsOfVaryingSizeKeepTheNextRecordElementLast) {
    open(2048);
    LogicalFile lf = make_file(7, LF_CONTAINER);
    begin();
    {
        transtest::Frame fr(db_, NEED_UPDATE);
        // The fixed seed gives the same sizes on each run, so a failure comes back at the same
        // record.
        std::mt19937 random(11);
        std::vector<uint8_t> data(250, 0x5A);
        for (uint32_t r = 1; r <= 1200; ++r) {
            Key k = record_key(r);
            BTreeStack s{};
            // The search places the stack where the new record belongs, and the insert works from
            // that position. It is repeated for each record because the insert and the next-record
            // update change the tree.
            ASSERT_EQ(0u, btree_search(&fr.f, &lf, &s, k.data(), 4, 0));
            const uint8_t size = uint8_t(1 + random() % 250);
            // Each record fits in one element, which is therefore both the first and the last of
            // its key.
            auto el = btree_leaf_element(BT_FIRST | BT_LAST, k.data(), 4, data.data(), size);
            ASSERT_EQ(0u, btree_insert(&fr.f, &lf, &s, el.data(), uint16_t(el.size())));
            ASSERT_EQ(0u, btree_next_record_set(&fr.f, &lf, r + 1));
            // Checking after each record, not once at the end, names the append that put the
            // element out of place before a later split can move things again.
            const std::string problems = check(&fr.f, &lf);
            ASSERT_EQ("", problems) << "after record " << r;
        }
    }
    commit();
}

TEST_F(BTreeTest, EmptiedContainerKeepsItsNextRecordNumber) {
    open(2048);
    LogicalFile lf = make_file(7, LF_CONTAINER);
    begin();
    {
        transtest::Frame fr(db_, NEED_UPDATE);
        uint32_t next = 0;
        // A container that has held no record starts numbering at 1.
        ASSERT_EQ(0u, btree_next_record_get(&fr.f, &lf, &next));
        EXPECT_EQ(1u, next);
        std::vector<uint8_t> data(200);
        for (uint32_t r = 1; r <= 400; ++r) {
            Key k = record_key(r);
            BTreeStack s{};
            ASSERT_EQ(0u, btree_search(&fr.f, &lf, &s, k.data(), 4, 0));
            // The low byte of the record number fills the data, so the delete loop can tell that
            // it stands on the right record: record 400 is filled with 0x90.
            std::fill(data.begin(), data.end(), uint8_t(r));
            auto el = btree_leaf_element(BT_FIRST | BT_LAST, k.data(), 4, data.data(), 200);
            ASSERT_EQ(0u, btree_insert(&fr.f, &lf, &s, el.data(), uint16_t(el.size())));
        }
        ASSERT_EQ(0u, btree_next_record_set(&fr.f, &lf, 401));
        // 400 records of 200 bytes are 80000 bytes, far more than one 2048-byte leaf holds, so
        // there must be a level above the leaves.
        EXPECT_GE(lf.height, 2u);
        EXPECT_EQ("", check(&fr.f, &lf));
    }
    commit();
    begin();
    {
        transtest::Frame fr(db_, NEED_UPDATE);
        // The next-record element is the last before the end marker.
        BTreeStack s{};
        // The next-record element is stored under the highest key, 0xFFFFFFFF. An exact match
        // (result 0) followed by the end of the file shows that it is there and that no record
        // comes after it.
        Key top = record_key(0xFFFFFFFF);
        ASSERT_EQ(0u, btree_search(&fr.f, &lf, &s, top.data(), 4, 0));
        EXPECT_EQ(0u, s.leaf().result);
        EXPECT_EQ(ERR_EOF, btree_next(&fr.f, &lf, &s));
        // Delete from the middle outwards so merges and parent rewrites happen.
        std::vector<uint32_t> order;
        for (uint32_t i = 0; i < 200; ++i)
            order.push_back(200 - i), order.push_back(201 + i);
        // The order runs 200, 201, 199, 202 and so on to 1, 400. The gap grows from the middle to
        // both sides, so leaves empty next to each other.
        for (size_t i = 0; i < order.size(); ++i) {
            Key k = record_key(order[i]);
            // A delete may merge blocks and move elements, so the position is searched again for
            // each record.
            ASSERT_EQ(0u, btree_search(&fr.f, &lf, &s, k.data(), 4, 0));
            ASSERT_EQ(0u, s.leaf().result) << order[i];
            BTreeElem el;
            ASSERT_EQ(0u, btree_current(&fr.f, &lf, &s, &el));
            EXPECT_EQ(uint8_t(order[i]), el.data[0]);
            ASSERT_EQ(0u, btree_delete(&fr.f, &lf, &s));
            if (i % 50 == 0) {
                EXPECT_EQ("", check(&fr.f, &lf)) << i;
            }
        }
        // With the last record gone the block holding the next-record element goes too, and the
        // number lives on in the file's own state. Starting again from 1 would hand out used
        // record numbers a second time.
        EXPECT_EQ(BLOCK_NONE, lf.root);
        EXPECT_EQ(0u, lf.height);
        EXPECT_EQ(401u, lf.nextRecord);
    }
    commit();
    begin();
    {
        transtest::Frame fr(db_, NEED_UPDATE);
        // A copy is reloaded in a new transaction, after the commit, so that what is compared does
        // not stop at the state the deletes left in lf.
        LogicalFile stored = lf;
        reload(&fr.f, &stored);
        EXPECT_EQ(BLOCK_NONE, stored.root);
        EXPECT_EQ(401u, stored.nextRecord);
        // A new first block carries the kept number.
        BTreeStack s{};
        Key k = record_key(1);
        ASSERT_EQ(0u, btree_search(&fr.f, &stored, &s, k.data(), 4, 0));
        uint32_t next = 0;
        ASSERT_EQ(0u, btree_next_record_get(&fr.f, &stored, &next));
        // The fresh value for a container would be 1; 401 shows that the number came from the
        // emptied tree.
        EXPECT_EQ(401u, next);
    }
    commit();
}

TEST_F(BTreeTest, ManyNumbersUnderOneKeySplitTheListAndShrinkBack) {
    open(2048);
    LogicalFile lf = make_file(100, LF_INDEX);
    begin();
    transtest::Frame fr(db_, NEED_UPDATE);
    const Key k = text_key("k");
    std::set<uint32_t> want;
    // Every third number, so runs never fold the list small.
    for (uint32_t r = 3; r <= 30000; r += 3) {
        // Each number after the first is a difference of 3 and takes one byte, so the 10000
        // numbers need about 10000 bytes and cannot fit in one block.
        ASSERT_EQ(0u, apply(&fr.f, &lf, k, r, false)) << r;
        want.insert(r);
    }
    // Neighbours on both sides of k show that a list spread over several elements and blocks does
    // not disturb the keys around it.
    ASSERT_EQ(0u, apply(&fr.f, &lf, text_key("j"), 1, false));
    ASSERT_EQ(0u, apply(&fr.f, &lf, text_key("l"), 1, false));
    EXPECT_EQ("", check(&fr.f, &lf));
    // 300 is a multiple of 3 and so already listed, 301 is missing from an existing key, and m is
    // a key that does not exist.
    EXPECT_EQ(ERR_BLOCK_CORRUPT, apply(&fr.f, &lf, k, 300, false));
    EXPECT_EQ(ERR_KEY_NOT_FOUND, apply(&fr.f, &lf, k, 301, true));
    EXPECT_EQ(ERR_KEY_NOT_FOUND, apply(&fr.f, &lf, text_key("m"), 3, true));
    Model m;
    ASSERT_EQ(0u, scan(&fr.f, &lf, &m));
    EXPECT_EQ(want, m[k]);
    EXPECT_GE(lf.height, 2u) << "the list spans several blocks";
    // Remove all but the lowest, in a scattered order.
    for (uint32_t i = 0; i < 10000; ++i) {
        // 7919 shares no factor with 10000, so i * 7919 % 10000 takes each value from 0 to 9999
        // once and each record comes up once: i = 1 gives 7919 and record 23760. The value 0, at i
        // = 0, gives record 3, which is kept. The largest product is about 79 million and fits in
        // 32 bits.
        uint32_t r = 3 * (1 + (i * 7919u) % 10000u);
        if (r == 3) continue;
        ASSERT_EQ(0u, apply(&fr.f, &lf, k, r, true)) << r;
        want.erase(r);
        if (i % 2000 == 0) {
            ASSERT_EQ("", check(&fr.f, &lf)) << i;
        }
    }
    ASSERT_EQ(0u, scan(&fr.f, &lf, &m));
    EXPECT_EQ(want, m[k]);
    EXPECT_EQ(3u, m.size());
    // Removing the last number must remove the key itself, not leave an empty list under it.
    ASSERT_EQ(0u, apply(&fr.f, &lf, k, 3, true));
    ASSERT_EQ(0u, scan(&fr.f, &lf, &m));
    // Uses count because indexing the map with k would create the missing entry.
    EXPECT_EQ(0u, m.count(k));
    EXPECT_EQ("", check(&fr.f, &lf));
}

TEST_F(BTreeTest, SeventhLevelIsRefusedAndTheAbortRestoresTheTree) {
    open(2048);
    LogicalFile lf = make_file(100, LF_INDEX);
    Model committed;
    std::mt19937 rng(7);
    ErrorCode last = 0;
    for (int batch = 0; batch < 400 && last == 0; ++batch) {
        begin();
        // The batch builds on a copy that replaces committed after the commit, so a batch that
        // fails leaves committed at the last good state.
        Model m = committed;
        {
            transtest::Frame fr(db_, NEED_UPDATE);
            for (int i = 0; i < 50 && last == 0; ++i) {
                // Random keys of 639 bytes share almost no prefix, and no more than three fit in a
                // 2048-byte block. The tree branches so little that it reaches the level limit
                // after few inserts.
                Key k(639);
                for (auto& b : k)
                    b = uint8_t(rng());
                last = apply(&fr.f, &lf, k, 1, false);
                if (!last) m[k].insert(1);
            }
            if (last) {
                // The refused insert must not have raised the height past the limit.
                EXPECT_EQ(BTREE_MAX_LEVELS, lf.height);
            }
        }
        if (last) {
            abort();
        } else {
            commit();
            committed = m;
        }
    }
    ASSERT_EQ(ERR_BTREE_FULL, last);
    begin();
    transtest::Frame fr(db_, NEED_UPDATE);
    // lf still describes the tree as the aborted batch left it, so its root and height have to be
    // read again before any search.
    reload(&fr.f, &lf);
    Model m;
    ASSERT_EQ(0u, scan(&fr.f, &lf, &m));
    EXPECT_EQ(committed, m);
    EXPECT_EQ("", check(&fr.f, &lf));
}

// What the keeper is told for one entry: signed changes, not totals. The comparison lets whole
// vectors of reports be checked at once.
struct Counts {
    uint16_t index;
    int32_t keys, refs;
    bool operator==(const Counts&) const = default;
};
// The keeper is a plain function without a context argument, so what it is told has to be
// collected in a global.
std::vector<Counts> g_counts;

TEST_F(BTreeTest, CountingIndexesReportKeysAndReferences) {
    open(2048);
    LogicalFile lf = make_file(100, LF_INDEX);
    begin();
    transtest::Frame fr(db_, NEED_UPDATE);
    const Key k = text_key("k");
    // The refused entry must not stay in the tree, or the first step below would fail as a
    // duplicate of record 1.
    EXPECT_EQ(ERR_NO_CONTAINER, apply(&fr.f, &lf, k, 1, false, true))
        << "no keeper: no silent skip";
    index_count_keeper_set([](CallFrame*, uint16_t index, int32_t keys, int32_t refs) -> ErrorCode {
        g_counts.push_back({index, keys, refs});
        return 0;
    });
    struct Step {
        uint32_t record;
        bool del;
        Counts want;
    };
    // The steps build on each other. Record 1 is deleted while record 2 still stands, so the key
    // count stays; deleting record 2 then takes the key with it.
    const Step steps[] = {
        {1, false, {100, 1, 1}}, // the add creates the key
        {2, false, {100, 0, 1}},
        {1, true, {100, 0, -1}},
        {2, true, {100, -1, -1}}, // the delete removes its last reference
    };
    for (const Step& s : steps) {
        // Cleared before each step so that the comparison also catches a second report for the
        // same entry.
        g_counts.clear();
        ASSERT_EQ(0u, apply(&fr.f, &lf, k, s.record, s.del, true)) << s.record;
        EXPECT_EQ(std::vector<Counts>{s.want}, g_counts) << s.record << " " << s.del;
    }
    g_counts.clear();
    EXPECT_EQ(ERR_KEY_NOT_FOUND, apply(&fr.f, &lf, k, 2, true, true));
    EXPECT_TRUE(g_counts.empty()) << "a failed entry counts nothing";
    // The keeper is set for the whole process and not for one database, so it is taken out before
    // other tests run.
    index_count_keeper_set(nullptr);
}

// Builds a two-level index, then damages one leaf on disk with its checksum
// made right again.
class DamagedBlock : public BTreeTest {
  protected:
    // Kept across the close and used again after the reopen without a reload, which works because
    // the damage changes one leaf and leaves the root's address alone.
    LogicalFile lf_{};
    // Address of the leaf to damage. It is also the leaf's byte offset in the file, which is how
    // damage() finds it.
    uint32_t leaf_ = 0;
    void build() {
        open(2048);
        lf_ = make_file(100, LF_INDEX);
        begin();
        {
            transtest::Frame fr(db_, NEED_UPDATE);
            char text[16];
            for (int i = 0; i < 1500; ++i) {
                std::snprintf(text, sizeof text, "key%06d", i);
                ASSERT_EQ(0u, apply(&fr.f, &lf_, text_key(text), 1, false));
            }
            auto ls = leaves(&fr.f, &lf_);
            ASSERT_GE(ls.size(), 3u);
            // The second leaf of at least three has a neighbour on each side, so its sibling links
            // are real ones.
            leaf_ = ls[1].first;
        }
        commit();
        // The tests change the file directly, so the database has to be closed first.
        ASSERT_EQ(0u, db_close(&db_));
    }
    // Reads the chosen leaf, lets change alter it in memory and writes it back. The database must
    // be closed during this.
    template <class F> void damage(F change) {
        std::fstream file(path("t.db"), std::ios::in | std::ios::out | std::ios::binary);
        std::vector<uint8_t> blk(2048);
        file.seekg(leaf_);
        file.read(reinterpret_cast<char*>(blk.data()), 2048);
        change(blk.data());
        // Without a matching checksum the block could be refused for that alone, and the structure
        // checks under test would not be reached.
        block_checksum_set(blk.data(), 2048);
        file.seekp(leaf_);
        file.write(reinterpret_cast<const char*>(blk.data()), 2048);
    }
};

TEST_F(DamagedBlock, GivesBlockCorrupt) {
    struct Case {
        const char* what;
        void (*change)(uint8_t* blk);
    };
    // Elements start at byte 32. The first byte holds two flag bits, the two high bits of the
    // stored key length and four bits of shared prefix; then come the low length byte and the data
    // length. The length 640 is 0x280, so its 2 goes into the first byte as 0x20 and 0x80 into the
    // second. A prefix needs a previous key at least that long: the first element has none, and 15
    // is more than the 9 bytes of these keys.
    const Case cases[] = {
        {"stored key of 640 bytes",
         [](uint8_t* b) { b[32] = uint8_t((b[32] & 0xC0) | 0x20), b[33] = 0x80; }},
        {"first element with a prefix", [](uint8_t* b) { b[32] |= 0x03; }},
        {"prefix beyond the previous key",
         [](uint8_t* b) {
             // The second element follows the first one's 3 header bytes, key and data: with 9
             // bytes of key and 1 of data it starts at 32 + 3 + 9 + 1 = 45.
             uint8_t* second = b + 32 + 3 + b[33] + b[34];
             *second = uint8_t(*second | 0x0F);
         }},
        {"end of used bytes inside an element",
         [](uint8_t* b) { le_put16(b + BLOCK_END, 32 + 5); }},
        {"end of used bytes below the header", [](uint8_t* b) { le_put16(b + BLOCK_END, 8); }},
        {"leaf kind turned non-leaf", [](uint8_t* b) { b[BLOCK_KIND] = BT_KIND_NODE; }},
    };
    build();
    std::string reported;
    uint32_t clean = 0;
    // The undamaged file has to pass first, otherwise the problems counted after each damage would
    // show nothing.
    ASSERT_EQ(0u, db_check(
                      path("t.db").c_str(), nullptr,
                      [](const char* p, void* c) { *static_cast<std::string*>(c) += p; }, &reported,
                      &clean));
    EXPECT_EQ(0u, clean) << reported;
    const std::vector<uint8_t> saved = transtest::read_file(path("t.db"));
    for (const Case& c : cases) {
        {
            // Each case starts from the saved bytes, so damage does not add up. The stream closes
            // with its block, which puts the bytes in the file before damage() opens it.
            std::ofstream out(path("t.db"), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(saved.data()), std::streamsize(saved.size()));
        }
        damage(c.change);
        // Opening must still succeed, because the damage lies in a leaf and comes to light when
        // that leaf is read.
        ASSERT_EQ(0u, db_open(env_, path("t.db").c_str(), nullptr, 0, &db_, nullptr)) << c.what;
        {
            transtest::Frame fr(db_, NEED_READ);
            BTreeStack s{};
            const Key k = text_key("key000300");
            ErrorCode e = btree_search(&fr.f, &lf_, &s, k.data(), uint16_t(k.size()), 0);
            if (!e) {
                // The damage may lie elsewhere in the block than the search
                // path: a scan meets it.
                Model m;
                e = scan(&fr.f, &lf_, &m);
            }
            EXPECT_EQ(ERR_BLOCK_CORRUPT, e) << c.what;
            EXPECT_NE("", check(&fr.f, &lf_)) << c.what;
        }
        // Closed before the file check, and before the next case writes the file anew.
        ASSERT_EQ(0u, db_close(&db_));
        // The database tool's check reports it too.
        uint32_t problems = 0;
        // The check itself succeeds on a damaged file; what it found is told through the count.
        EXPECT_EQ(0u, db_check(path("t.db").c_str(), nullptr, nullptr, nullptr, &problems));
        EXPECT_GT(problems, 0u) << c.what;
    }
}

TEST_F(DamagedBlock, TheCheckReportsFlagsAndPrefixesNoWriterLeaves) {
    struct Case {
        const char* what;
        void (*change)(uint8_t* blk);
        const char* report;
    };
    // Every key of this index has one element, flagged first and last; the
    // damage still decodes, only the check sees it.
    const Case cases[] = {
        {"first flag cleared", [](uint8_t* b) { b[32] &= uint8_t(~BT_FIRST); },
         "first flag missing"},
        {"last flag cleared", [](uint8_t* b) { b[32] &= uint8_t(~BT_LAST); },
         "ends without its last flag"},
        {"second element stored whole",
         [](uint8_t* b) {
             // Still decodes: the shared bytes are written out instead.
             uint8_t* second = b + 32 + 3 + b[33] + b[34];
             // Prefix and end are read before anything is changed, since the steps below overwrite
             // both.
             const uint8_t prefix = second[0] & 0x0F;
             const uint16_t end = le_get16(b + BLOCK_END);
             uint8_t* key = second + 3;
             // Opens a gap of prefix bytes by moving the rest of the block's used bytes up, then
             // fills it with the shared bytes. With 8 shared bytes a stored key of 1 byte becomes
             // one of 9, and the end of used bytes grows by 8. The move has to come first, or the
             // copy would overwrite the key's own last bytes.
             std::memmove(key + prefix, key, size_t(b + end - key));
             std::memcpy(key, b + 35, prefix); // the first element's key, stored whole
             second[0] = uint8_t(second[0] & 0xF0);
             second[1] = uint8_t(second[1] + prefix);
             le_put16(b + BLOCK_END, uint16_t(end + prefix));
         },
         "prefix is not the longest shared"},
    };
    build();
    const std::vector<uint8_t> saved = transtest::read_file(path("t.db"));
    for (const Case& c : cases) {
        {
            std::ofstream out(path("t.db"), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(saved.data()), std::streamsize(saved.size()));
        }
        damage(c.change);
        ASSERT_EQ(0u, db_open(env_, path("t.db").c_str(), nullptr, 0, &db_, nullptr)) << c.what;
        {
            transtest::Frame fr(db_, NEED_READ);
            // Looks for the particular message, so that some other problem reported for the same
            // damage does not pass for it.
            EXPECT_NE(std::string::npos, check(&fr.f, &lf_).find(c.report)) << c.what;
        }
        ASSERT_EQ(0u, db_close(&db_));
    }
}

TEST_F(DamagedBlock, ACycleInTheLeafChainEndsTheScan) {
    // The block's first four bytes with the low byte cleared give its own address, and writing
    // that into the next link makes the loop.
    build();
    // The leaf's next link points back at itself: a scan must not go round.
    damage([](uint8_t* b) { le_put32(b + BLOCK_NEXT, le_get32(b) & ~0xFFu); });
    ASSERT_EQ(0u, db_open(env_, path("t.db").c_str(), nullptr, 0, &db_, nullptr));
    transtest::Frame fr(db_, NEED_READ);
    Model m;
    // The links are all readable here and the block decodes, so the scan has to notice that the
    // walk itself does not advance.
    EXPECT_EQ(ERR_BLOCK_CORRUPT, scan(&fr.f, &lf_, &m));
    EXPECT_NE("", check(&fr.f, &lf_));
}

// The element a search finds and elements read together from one leaf are
// those a step-by-step walk gives, stopping at the leaf's end; a first index
// past it is refused.
TEST_F(BTreeTest, ElementsReadWithTheSearchOrTogetherMatchTheWalk) {
    open(2048);
    LogicalFile lf = make_file(100, LF_INDEX);
    begin();
    transtest::Frame fr(db_, NEED_UPDATE);
    char text[16];
    for (int i = 0; i < 600; ++i) {
        std::snprintf(text, sizeof text, "key%06d", i);
        ASSERT_EQ(0u, apply(&fr.f, &lf, text_key(text), uint32_t(i + 1), false));
    }
    ASSERT_GE(leaves(&fr.f, &lf).size(), 2u);
    // The samples cover the first keys, places inside the tree and 598, the last key but one, from
    // where a read of four runs into the end of the last leaf.
    for (int i : {0, 1, 57, 299, 598}) {
        std::snprintf(text, sizeof text, "key%06d", i);
        const Key key = text_key(text);
        BTreeStack s{};
        BTreeElemBuf found;
        ASSERT_EQ(0u, btree_search_into(&fr.f, &lf, &s, key.data(), uint16_t(key.size()), 0,
                                        &found));
        ASSERT_EQ(0, s.leaf().result);
        EXPECT_EQ(key, Key(found.key, found.key + found.keyLength));
        BTreeElemBuf got[4];
        size_t n = 0;
        // Asks for up to four elements from the found position on; n comes back smaller when the
        // leaf ends first.
        ASSERT_EQ(0u, btree_leaf_elements_into(&fr.f, &lf, &s, s.leaf().index, 4, got, &n)) << i;
        ASSERT_GE(n, 1u);
        // The walk moves a copy, so s stays on the found element for the comparisons and for the
        // read past the end.
        BTreeStack w = s;
        for (size_t k = 0; k < 4; ++k) {
            BTreeElem el;
            ASSERT_EQ(0u, btree_current(&fr.f, &lf, &w, &el));
            const bool sameLeaf = w.leaf().address == s.leaf().address;
            // The walk crosses into the next leaf while the joint read stops, so element k must
            // have been read exactly when the walk is still in the leaf where it began.
            ASSERT_EQ(sameLeaf, k < n) << i << " " << k;
            if (!sameLeaf) break;
            if (k == 0) {
                EXPECT_EQ(el.flags, found.flags);
                EXPECT_EQ(el.data,
                          std::vector<uint8_t>(found.data, found.data + found.dataLength));
            }
            EXPECT_EQ(el.flags, got[k].flags);
            EXPECT_EQ(el.key, Key(got[k].key, got[k].key + got[k].keyLength));
            EXPECT_EQ(el.data, std::vector<uint8_t>(got[k].data, got[k].data + got[k].dataLength));
            const ErrorCode e = btree_next(&fr.f, &lf, &w);
            if (e == ERR_EOF) {
                // The last leaf ends with the end marker, which the walk
                // does not stop on.
                if (k + 1 < n) {
                    // From key 598 the read gives 598, 599 and the end marker, so n is 3. The walk
                    // reports the end after 599, at k = 1, and k + 2 matches n; the marker has an
                    // empty key.
                    EXPECT_EQ(k + 2, n);
                    EXPECT_EQ(0u, got[k + 1].keyLength);
                }
                break;
            }
            ASSERT_EQ(0u, e);
        }
        // The leaf's last element is the last that can be asked for.
        const uint16_t past = uint16_t(s.leaf().index + n);
        // Fewer than four elements mean that the leaf ended, so index + n is the first position
        // past it. With a full four the leaf may go on, and nothing can be said about that
        // position.
        if (n < 4) {
            EXPECT_EQ(ERR_BLOCK_CORRUPT, btree_leaf_elements_into(&fr.f, &lf, &s, past, 1, got, &n));
            EXPECT_EQ(0u, n);
        }
    }
}

} // namespace
} // namespace btreetest
