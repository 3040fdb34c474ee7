// Decoded block views: after any change of the bytes (edits early, late, in
// the header's end, a different block in the same buffer, damage) a view
// agrees with a decode from scratch.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "file/block.h"
#include "index/btree.h"
#include "index/btree_memo.h"
#include "platform/byteorder.h"

namespace {

constexpr uint32_t SIZE = 4096;

std::vector<uint8_t> random_key(std::mt19937& rng) {
    // Few distinct leading bytes, so that prefixes are common.
    std::vector<uint8_t> key(1 + rng() % 12);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(i < 3 ? 'a' + rng() % 3 : rng());
    return key;
}

// A sorted list of elements that fits a block.
std::vector<BTreeElem> random_elems(std::mt19937& rng, bool leaf, size_t n) {
    std::vector<std::vector<uint8_t>> keys;
    for (size_t i = 0; i < n; ++i)
        keys.push_back(random_key(rng));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<BTreeElem> elems;
    for (auto& k : keys) {
        BTreeElem e;
        e.key = k;
        if (leaf) {
            e.flags = BT_FIRST | BT_LAST;
            e.data.assign(rng() % 9, uint8_t(rng()));
        } else {
            e.child = (rng() % 1000 + 1) << 8;
            e.hasBound = rng() % 4 == 0;
            e.bound = e.hasBound ? rng() % 0xFFFFFF : 0;
        }
        elems.push_back(std::move(e));
    }
    if (!leaf) elems.push_back(BTreeElem{}); // the empty key closes a non-leaf level
    return elems;
}

void expect_matches_scan(const uint8_t* block, bool leaf, uint64_t stamp = 0) {
    const BTreeMemo* m = nullptr;
    ASSERT_EQ(0u, btree_memo(block, SIZE, leaf, &m, stamp));
    BTreeScan sc(block, SIZE, leaf);
    size_t i = 0;
    while (sc.next()) {
        ASSERT_LT(i, m->elems.size());
        const BTreeMemoElem& el = m->elems[i];
        EXPECT_EQ(sc.offset, el.offset);
        EXPECT_EQ(sc.size, el.size);
        ASSERT_EQ(sc.keyLength, el.keyLength);
        EXPECT_EQ(0, std::memcmp(sc.key, m->key(i), sc.keyLength));
        if (leaf) {
            EXPECT_EQ(sc.flags, BTreeMemo::leaf_flags(block, el));
            EXPECT_EQ(sc.data, BTreeMemo::leaf_data(block, el));
            EXPECT_EQ(sc.dataLength, BTreeMemo::leaf_data_length(block, el));
        } else {
            uint32_t bound = 0;
            EXPECT_EQ(sc.child, BTreeMemo::child(block, el));
            EXPECT_EQ(sc.hasBound, BTreeMemo::bound(block, el, &bound));
            EXPECT_EQ(sc.bound, bound);
        }
        ++i;
    }
    ASSERT_EQ(0u, sc.error);
    EXPECT_EQ(i, m->elems.size());
    EXPECT_EQ(sc.end, m->end);
}

TEST(BTreeMemo, FollowsEveryKindOfEdit) {
    std::mt19937 rng(7);
    for (bool leaf : {true, false}) {
        std::vector<uint8_t> block(SIZE, 0);
        std::vector<BTreeElem> elems = random_elems(rng, leaf, 120);
        btree_encode(block.data(), elems, leaf, 0, elems.size());
        expect_matches_scan(block.data(), leaf);
        for (int round = 0; round < 300; ++round) {
            // Insert, remove or replace one element somewhere, then encode again.
            const size_t last = elems.size() - (leaf ? 0 : 1);
            const size_t at = last ? rng() % last : 0;
            switch (rng() % 3) {
            case 0: {
                std::vector<BTreeElem> more = random_elems(rng, leaf, 1);
                BTreeElem e = more[0];
                const auto pos = std::lower_bound(
                    elems.begin(), elems.begin() + ptrdiff_t(last), e,
                    [](const BTreeElem& a, const BTreeElem& b) { return a.key < b.key; });
                if (pos != elems.begin() + ptrdiff_t(last) && pos->key == e.key) break;
                elems.insert(pos, e);
                break;
            }
            case 1:
                if (last > 1) elems.erase(elems.begin() + ptrdiff_t(at));
                break;
            default:
                if (last && leaf) elems[at].data.assign(rng() % 9, uint8_t(rng()));
                break;
            }
            if (BLOCK_HEADER_SIZE + btree_encoded_size(elems, leaf, 0, elems.size()) > SIZE) {
                elems.erase(elems.begin());
                continue;
            }
            btree_encode(block.data(), elems, leaf, 0, elems.size());
            expect_matches_scan(block.data(), leaf);
        }
    }
}

TEST(BTreeMemo, DamageIsReportedAndTheRepairedBlockDecodes) {
    std::mt19937 rng(11);
    std::vector<uint8_t> block(SIZE, 0);
    std::vector<BTreeElem> elems = random_elems(rng, true, 80);
    btree_encode(block.data(), elems, true, 0, elems.size());
    expect_matches_scan(block.data(), true);
    const std::vector<uint8_t> good = block;
    const BTreeMemo* m = nullptr;

    struct Damage {
        uint32_t offset;
        uint16_t value;
        bool word; // a 16-bit field
    };
    const uint32_t second = BLOCK_HEADER_SIZE + 3 + uint32_t(elems[0].key.size()) +
                            uint32_t(elems[0].data.size());
    const Damage cases[] = {
        {BLOCK_HEADER_SIZE, 0x0F, false}, // the first element claims a prefix
        {second, 0x30, false},            // a key longer than any key may be
        {BLOCK_END, 0x10, true},          // end of used bytes inside the header
        {BLOCK_END, SIZE + 1, true},      // end of used bytes past the block
    };
    for (const Damage& d : cases) {
        if (d.word)
            le_put16(block.data() + d.offset, d.value);
        else
            block[d.offset] = uint8_t(d.value);
        EXPECT_EQ(ERR_BLOCK_CORRUPT, btree_memo(block.data(), SIZE, true, &m)) << d.offset;
        block = good;
        expect_matches_scan(block.data(), true);
    }
    // A view taken as a leaf is not handed out for the same bytes read as a
    // non-leaf block (where leaf element heads do not decode).
    EXPECT_EQ(ERR_BLOCK_CORRUPT, btree_memo(block.data(), SIZE, false, &m));
    expect_matches_scan(block.data(), true);
}

TEST(BTreeMemo, KeysLongerThanTheBlockThroughSharedPrefixes) {
    // 17-byte keys that differ only in their last two bytes: each element
    // stores those two after a 15-byte shared prefix, so the full keys take
    // three times the block's bytes and the key room grows while the view
    // is built. Then an element near the end goes: the view keeps the ones
    // before it.
    for (bool leaf : {true, false}) {
        std::vector<BTreeElem> elems;
        for (uint32_t i = 0; i < 1000; ++i) {
            BTreeElem e;
            e.key.assign(15, uint8_t('k'));
            e.key.push_back(uint8_t(i >> 8));
            e.key.push_back(uint8_t(i));
            if (leaf) e.flags = BT_FIRST | BT_LAST;
            else e.child = (i + 1) << 8;
            elems.push_back(std::move(e));
        }
        if (!leaf) elems.push_back(BTreeElem{});
        while (BLOCK_HEADER_SIZE + btree_encoded_size(elems, leaf, 0, elems.size()) > SIZE)
            elems.erase(elems.begin());
        size_t keyBytes = 0;
        for (const BTreeElem& e : elems)
            keyBytes += e.key.size();
        ASSERT_GT(keyBytes, 2 * size_t(SIZE));
        std::vector<uint8_t> block(SIZE, 0);
        btree_encode(block.data(), elems, leaf, 0, elems.size());
        expect_matches_scan(block.data(), leaf);
        elems.erase(elems.end() - 3);
        btree_encode(block.data(), elems, leaf, 0, elems.size());
        expect_matches_scan(block.data(), leaf);
    }
}

// A stamp stands for the bytes it came with: the same bytes under the same
// stamp give the same view, and new bytes come with a new stamp (or none),
// under which the view follows them.
TEST(BTreeMemo, ANewStampOrNoneFollowsTheBytes) {
    std::mt19937 rng(5);
    std::vector<uint8_t> block(SIZE, 0);
    uint64_t stamp = uint64_t(1) << 62; // far from any the cache gives out
    for (int i = 0; i < 12; ++i) {
        const bool leaf = i % 3 != 0;
        std::vector<BTreeElem> elems = random_elems(rng, leaf, 30 + rng() % 80);
        btree_encode(block.data(), elems, leaf, 0, elems.size());
        const uint64_t now = i % 4 == 3 ? 0 : ++stamp; // some changes come without one
        expect_matches_scan(block.data(), leaf, now);
        expect_matches_scan(block.data(), leaf, now); // looked up again, unchanged
        // A change late in the block, under the next stamp.
        elems.erase(elems.end() - 2);
        btree_encode(block.data(), elems, leaf, 0, elems.size());
        expect_matches_scan(block.data(), leaf, ++stamp);
    }
    // A change that keeps every length and the end of the block: only the
    // bytes tell it, under the new stamp.
    std::vector<BTreeElem> elems;
    for (int i = 0; i < 60; ++i) {
        BTreeElem e;
        e.key = {uint8_t('a' + i / 26), uint8_t('a' + i % 26), uint8_t('m')};
        e.flags = BT_FIRST | BT_LAST;
        e.data = {1, 2};
        elems.push_back(std::move(e));
    }
    btree_encode(block.data(), elems, true, 0, elems.size());
    const uint16_t end = le_get16(block.data() + BLOCK_END);
    expect_matches_scan(block.data(), true, ++stamp);
    elems[30].key[2] = 'n';
    btree_encode(block.data(), elems, true, 0, elems.size());
    ASSERT_EQ(end, le_get16(block.data() + BLOCK_END));
    expect_matches_scan(block.data(), true, ++stamp);
}

TEST(BTreeMemo, AnotherBlockInTheSameBufferIsDecodedAfresh) {
    std::mt19937 rng(3);
    std::vector<uint8_t> block(SIZE, 0);
    for (int i = 0; i < 20; ++i) {
        const bool leaf = i % 2 == 0;
        std::vector<BTreeElem> elems = random_elems(rng, leaf, 40 + rng() % 100);
        btree_encode(block.data(), elems, leaf, 0, elems.size());
        expect_matches_scan(block.data(), leaf);
    }
}

} // namespace
