// Small trees that show the balancing moves one at a time: a split whose new
// block is topped up from a much fuller next block, and a merge of a block
// whose previous neighbour sits under another parent.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "btree_fixture.h"
#include "file/block.h"

namespace btreetest {
namespace {

// Keys of 100 bytes that order by n and share only 4 bytes with their
// neighbours: every leaf element takes 100 bytes, every parent entry 101.
Key wide_key(int n, char tail = 'x') {
    char head[16];
    std::snprintf(head, sizeof head, "k%04d", n);
    Key k(100, uint8_t(tail));
    std::copy(head, head + 5, k.begin());
    return k;
}

struct Block {
    uint32_t address = 0, prev = 0, next = 0;
    uint16_t used = 0; // bytes after the header
    std::vector<BTreeElem> elems;
};

Block read_block(CallFrame* f, uint32_t address) {
    Block out;
    uint16_t slot = CACHE_NONE;
    EXPECT_EQ(0u, block_read(f, nullptr, address, &slot));
    if (slot == CACHE_NONE) return out;
    const uint8_t* b = block_data(f, slot);
    out.address = address;
    out.prev = le_get32(b + BLOCK_PREVIOUS);
    out.next = le_get32(b + BLOCK_NEXT);
    out.used = uint16_t(le_get16(b + BLOCK_END) - BLOCK_HEADER_SIZE);
    EXPECT_EQ(0u, btree_decode(b, block_size_of(f->db), b[BLOCK_LEVEL] == 0, &out.elems));
    block_release(f, slot, false);
    return out;
}

// The blocks of every level, root first, and the parent of each block.
struct Shape {
    std::vector<std::vector<uint32_t>> levels;
    std::map<uint32_t, uint32_t> parent;
    const std::vector<uint32_t>& leaves() const { return levels.back(); }
};

Shape shape(CallFrame* f, const LogicalFile* lf) {
    Shape s;
    s.levels.push_back({lf->root});
    for (unsigned L = 1; L < lf->height; ++L) {
        std::vector<uint32_t> below;
        for (uint32_t a : s.levels.back())
            for (const BTreeElem& e : read_block(f, a).elems) {
                below.push_back(e.child);
                s.parent[e.child] = a;
            }
        s.levels.push_back(below);
    }
    return s;
}

// Every block holds the bytes that encoding its elements afresh gives:
// rewriting a parent entry in place, or storing moved elements as they were
// read, must keep the longest prefixes.
void expect_encoded_whole(CallFrame* f, const LogicalFile* lf) {
    const Shape s = shape(f, lf);
    const uint32_t size = block_size_of(f->db);
    for (size_t L = 0; L < s.levels.size(); ++L)
        for (uint32_t a : s.levels[L]) {
            const bool leaf = L + 1 == s.levels.size();
            uint16_t slot = CACHE_NONE;
            ASSERT_EQ(0u, block_read(f, nullptr, a, &slot));
            const uint8_t* b = block_data(f, slot);
            std::vector<BTreeElem> elems;
            const ErrorCode e = btree_decode(b, size, leaf, &elems);
            const uint16_t end = le_get16(b + BLOCK_END);
            const std::vector<uint8_t> stored(b + BLOCK_HEADER_SIZE, b + end);
            block_release(f, slot, false);
            ASSERT_EQ(0u, e);
            std::vector<uint8_t> again(size);
            btree_encode(again.data(), elems, leaf, 0, elems.size());
            ASSERT_EQ(end, le_get16(again.data() + BLOCK_END)) << "block " << a;
            EXPECT_TRUE(std::equal(stored.begin(), stored.end(), again.begin() + BLOCK_HEADER_SIZE))
                << "block " << a;
        }
}

class BTreeBalance : public BTreeTest {
  protected:
    void SetUp() override {
        BTreeTest::SetUp();
        open(2048);
        lf_ = make_file(100, LF_INDEX);
        begin();
        frame_ = std::make_unique<transtest::Frame>(db_, NEED_UPDATE);
    }
    void TearDown() override {
        frame_.reset();
        BTreeTest::TearDown();
    }
    CallFrame* f() { return &frame_->f; }

    void add(const Key& k) {
        ASSERT_EQ(0u, apply(f(), &lf_, k, 1, false));
        model_[k].insert(1);
    }
    void remove(const Key& k) {
        ASSERT_EQ(0u, apply(f(), &lf_, k, 1, true));
        model_.erase(k);
    }
    // The tree checks and holds what the model holds.
    void verify() {
        EXPECT_EQ("", check(f(), &lf_));
        Model m;
        ASSERT_EQ(0u, scan(f(), &lf_, &m));
        EXPECT_TRUE(m == model_);
    }

    LogicalFile lf_{};
    std::unique_ptr<transtest::Frame> frame_;
    Model model_;
};

TEST_F(BTreeBalance, ASplitTopsUpTheNewBlockFromAFullerNextBlock) {
    for (int n = 0; n < 100; ++n)
        add(wide_key(n * 10));
    // Ascending inserts leave full leaves; take the first and its full next.
    Shape s = shape(f(), &lf_);
    ASSERT_GE(s.leaves().size(), 4u);
    const Block a = read_block(f(), s.leaves()[0]);
    const Block b = read_block(f(), s.leaves()[1]);
    ASSERT_GT(b.used, 1700);
    const BTreeCounters before = btree_counters();
    // Keys inside the first leaf until it splits: its tail does not fit into
    // half the next leaf's free space, so nothing shifts.
    const int top = std::atoi(reinterpret_cast<const char*>(a.elems.back().key.data()) + 1);
    Key added;
    for (int i = 0; btree_counters().splits == before.splits; ++i) {
        ASSERT_LT(i, 26);
        added = wide_key(top - 5, char('a' + i));
        add(added);
    }
    const BTreeCounters after = btree_counters();
    EXPECT_EQ(before.shifts, after.shifts);
    EXPECT_EQ(before.rebalances + 1, after.rebalances);
    s = shape(f(), &lf_);
    ASSERT_EQ(s.leaves()[2], b.address) << "the new leaf sits between the split one and its next";
    const Block fresh = read_block(f(), s.leaves()[1]);
    const Block next = read_block(f(), b.address);
    // The next leaf's leading elements moved over and its highest key stayed.
    EXPECT_LT(next.elems.size(), b.elems.size());
    EXPECT_TRUE(next.elems.back().key == b.elems.back().key);
    const size_t moved = b.elems.size() - next.elems.size();
    EXPECT_TRUE(fresh.elems.back().key == b.elems[moved - 1].key);
    EXPECT_TRUE(next.elems.front().key == b.elems[moved].key);
    // The new leaf as the split left it, without the element that came in:
    // the next leaf held over 136 bytes more, and its elements moved up to
    // the first boundary at or after half the difference.
    std::vector<BTreeElem> split(fresh.elems.begin(), fresh.elems.end() - ptrdiff_t(moved));
    const size_t removed = std::erase_if(split, [&](const BTreeElem& e) { return e.key == added; });
    ASSERT_EQ(1u, removed) << "the new element went to the new leaf";
    const uint32_t mine = btree_encoded_size(split, true, 0, split.size());
    ASSERT_GT(b.used, mine + 136);
    const uint32_t half = (b.used - mine) / 2;
    EXPECT_LT(btree_encoded_size(b.elems, true, 0, moved - 1), half);
    EXPECT_GE(btree_encoded_size(b.elems, true, 0, moved), half);
    verify();
    expect_encoded_whole(f(), &lf_);
}

TEST_F(BTreeBalance, ABlockMergesIntoNeighboursUnderAnotherParent) {
    for (int n = 0; n < 400; ++n)
        add(wide_key(n));
    ASSERT_EQ(3u, lf_.height);
    Shape s = shape(f(), &lf_);
    // The first leaf of the second parent: its previous leaf hangs under the first.
    const std::vector<uint32_t> leaves = s.leaves();
    size_t c = 1;
    while (c + 1 < leaves.size() && s.parent[leaves[c]] == s.parent[leaves[c - 1]])
        ++c;
    ASSERT_LT(c + 1, leaves.size());
    const uint32_t prev = leaves[c - 1], cur = leaves[c], next = leaves[c + 1];
    ASSERT_NE(s.parent[prev], s.parent[cur]);
    ASSERT_EQ(s.parent[cur], s.parent[next]);
    // Thin the neighbours to about half (above the merge threshold), keeping
    // their highest keys.
    for (uint32_t a : {prev, next}) {
        const Block blk = read_block(f(), a);
        for (size_t i = 0; i + 1 < blk.elems.size() && read_block(f(), a).used > 900; ++i)
            remove(blk.elems[i].key);
    }
    const BTreeCounters before = btree_counters();
    const Key prevLast = read_block(f(), prev).elems.back().key;
    const Key nextFirst = read_block(f(), next).elems.front().key;
    // Then the block itself, one element at a time, until it merges.
    const Block blk = read_block(f(), cur);
    for (size_t i = 0; btree_counters().merges == before.merges; ++i) {
        ASSERT_LT(i + 1, blk.elems.size());
        EXPECT_GT(read_block(f(), cur).used, lf_.mergeBytes) << "merged as soon as it fell below";
        remove(blk.elems[i].key);
    }
    EXPECT_EQ(before.crossMerges + 1, btree_counters().crossMerges);
    s = shape(f(), &lf_);
    EXPECT_EQ(leaves.size() - 1, s.leaves().size());
    EXPECT_EQ(s.leaves().end(), std::find(s.leaves().begin(), s.leaves().end(), cur));
    // The remaining elements went to both sides.
    const Block p = read_block(f(), prev), n = read_block(f(), next);
    EXPECT_EQ(next, p.next);
    EXPECT_EQ(prev, n.prev);
    EXPECT_TRUE(p.elems.back().key > prevLast);
    EXPECT_TRUE(n.elems.front().key < nextFirst);
    verify();
    expect_encoded_whole(f(), &lf_);
    // Done again and again, the merges and parent rewrites keep the tree whole.
    for (int k = 0; k < 400; k += 2)
        if (model_.count(wide_key(k))) remove(wide_key(k));
    verify();
    expect_encoded_whole(f(), &lf_);
}

// Splits of a parent's last child put the two entries in place of the old
// last one in the parent block itself when the child's highest key stays
// (nothing above changes): ascending adds split the last leaf so, under the
// rightmost parents. Other changes of a last entry go the general way: the
// last child of another parent, split while its full next leaf hands it its
// leading elements, gets a new highest key. Either way every block reads as
// if encoded whole.
TEST_F(BTreeBalance, SplitsOfALastChildRewriteTheParentAsAWholeEncodingWould) {
    for (int n = 0; n < 400; ++n)
        add(wide_key(n * 10));
    ASSERT_EQ(3u, lf_.height) << "parents above parents, each with a last child";
    expect_encoded_whole(f(), &lf_);
    verify();
    // Keys just below the highest of the first parent's last child.
    const BTreeCounters before = btree_counters();
    for (int round = 0; round < 90; ++round) {
        const Shape s = shape(f(), &lf_);
        const Block parent = read_block(f(), s.levels[1][0]);
        const Block last = read_block(f(), parent.elems.back().child);
        const int top = std::atoi(reinterpret_cast<const char*>(last.elems.back().key.data()) + 1);
        Key k = wide_key(top - 1);
        k[5] = uint8_t('a' + round / 26); // each round's key its own
        k[6] = uint8_t('a' + round % 26);
        add(k);
    }
    EXPECT_GT(btree_counters().splits, before.splits + 5);
    expect_encoded_whole(f(), &lf_);
    verify();
    // Keys between the ones there, scattered over the whole tree.
    for (int k = 1; k < 4000; k += 7)
        add(wide_key(k, char('n' + k % 9)));
    expect_encoded_whole(f(), &lf_);
    verify();
}

} // namespace
} // namespace btreetest
