// Helpers of the shrinking tests: databases with tagged blocks (movable chain
// blocks that carry a number, so a test can tell that each survives exactly
// once), index trees built through the B-tree, the file's own check, and a
// walk of a tree's levels by their sibling links.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/heap.h"
#include "engine/keys.h"
#include "file/shrink.h"
#include "index/btree.h"
#include "trans/helpers.h"

namespace shrinktest {

using transtest::Frame;
using Key = std::vector<uint8_t>;

// Gives the shrinking tests their database, their update helpers and their ways of looking at the
// result. Tagged blocks are written through the cache and later found again by scanning the file
// itself, so a block lost or doubled by a move shows up as a missing or repeated tag. Trees are
// filled key by key through the B-tree and then judged by its own check and by a walk over the
// sibling links. The helpers taking a CallFrame run inside the caller's frame, and the others open
// their own.
constexpr uint8_t kTagMagic[4] = {'T', 'A', 'G', '!'};

class ShrinkTest : public transtest::TransTest {
  protected:
    void SetUp() override {
        transtest::TransTest::SetUp();
        // The base class has already started an environment in env_; it is ended first because the
        // handle is about to be overwritten.
        env_end(&env_);
        ASSERT_EQ(0u, env_start(1024, nullptr, &env_));
    }
    void TearDown() override {
        // A test that stops at a failed assertion can leave a transaction open. It is aborted
        // before its database is closed, and both go before the base class cleans up.
        if (trans_) trans_abort(&trans_);
        if (db_) db_close(&db_);
        transtest::TransTest::TearDown();
    }

    // Creates a new file, so a test that loops over cases closes db_ and removes the old file
    // first.
    void open(uint16_t version = 200, uint16_t logBlocks = 4, uint16_t extBlocks = 4,
              uint16_t blockSize = 1024) {
        CreateParams p = params(logBlocks, extBlocks);
        p.version = version;
        p.blockSize = blockSize;
        db_ = create(file(), p);
        ASSERT_NE(nullptr, db_);
    }
    std::string file() const { return path("s.db"); }
    void reopen() {
        ASSERT_EQ(0u, db_close(&db_));
        ASSERT_EQ(0u, db_open(env_, file().c_str(), nullptr, 0, &db_, nullptr));
    }
    void begin() { ASSERT_EQ(0u, trans_begin(db_, 0, TRANS_TYPE_UPDATE, 5, &trans_)); }
    void commit() { ASSERT_EQ(0u, trans_commit(&trans_)); }
    uint32_t block_size() const { return db_->shared->params.create.blockSize; }
    // Reads the header on each call, so values taken before and after a shrink can be compared.
    uint32_t end_of_file() { return header(db_).endOfFile; }

    struct Reduced {
        ErrorCode status;
        uint32_t freed;
    };
    Reduced reduce(uint32_t limit) {
        // Starts with a value that no test expects, so a call that fails without setting the count
        // does not pass for one that freed nothing.
        Reduced r{0, 0xDEAD};
        r.status = db_reduce_size(db_, 0, limit, &r.freed);
        return r;
    }

    // New chain-like blocks (kind 5, no neighbours) carrying tags first, first+1 ...
    std::vector<uint32_t> add_tagged(uint32_t n, uint32_t first) {
        Frame fr(db_, NEED_UPDATE, 0);
        EXPECT_EQ(0u, fr.status);
        return add_tagged(&fr.f, n, first);
    }
    // For callers already inside an update, such as a test that needs new blocks placed after a
    // log extension made by that same update.
    static std::vector<uint32_t> add_tagged(CallFrame* f, uint32_t n, uint32_t first) {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < n; ++i) {
            uint16_t slot = CACHE_NONE;
            EXPECT_EQ(0u, block_new(f, &slot));
            // Without a slot there is no block to fill, so the result is shorter than n and the
            // failure is already recorded.
            if (slot == CACHE_NONE) break;
            uint8_t* blk = block_data(f, slot);
            blk[BLOCK_KIND] = BLOCK_KIND_DICTIONARY;
            le_put32(blk + BLOCK_PREVIOUS, BLOCK_NONE);
            le_put32(blk + BLOCK_NEXT, BLOCK_NONE);
            std::copy(kTagMagic, kTagMagic + 4, blk + BLOCK_HEADER_SIZE);
            // The tag follows the four magic bytes, and BLOCK_END is set past both, 8 bytes after
            // the header. For first = 100 and n = 3 the tags are 100, 101 and 102.
            le_put32(blk + BLOCK_HEADER_SIZE + 4, first + i);
            le_put16(blk + BLOCK_END, BLOCK_HEADER_SIZE + 8);
            block_set_dirty(f, slot);
            // The address is taken while the slot is still held; after the release the cache may
            // use the slot for another block.
            out.push_back(f->env->cache.slots[slot].address);
            block_release(f, slot, false);
        }
        return out;
    }

    // Frees the blocks in the order given, in one update.
    void free_all(const std::vector<uint32_t>& blocks) {
        Frame fr(db_, NEED_UPDATE, 0);
        ASSERT_EQ(0u, fr.status);
        // The order matters: it decides how the free list is linked, and tests pass chosen orders
        // to get chosen lists.
        for (uint32_t a : blocks)
            ASSERT_EQ(0u, transtest::free_block(&fr.f, a)) << a;
    }

    // The tags of the tagged blocks below the end of file, as the file holds them.
    std::multiset<uint32_t> tags_in_file() {
        // A multiset, so that a block left behind as a second copy counts twice instead of
        // disappearing among equal tags.
        std::multiset<uint32_t> tags;
        const auto data = transtest::read_file(file());
        const uint32_t b = block_size(), end = end_of_file();
        for (uint32_t a = HEADER_BLOCK_SIZE; a + b <= end && a + b <= data.size(); a += b) {
            const uint8_t* blk = data.data() + a;
            // The low byte of the first word is not part of the address and is masked off. A block
            // counts only if it sits at its own address and has the right kind as well as the
            // magic.
            if ((le_get32(blk) & ~0xFFu) == a && blk[BLOCK_KIND] == BLOCK_KIND_DICTIONARY &&
                std::equal(kTagMagic, kTagMagic + 4, blk + BLOCK_HEADER_SIZE))
                tags.insert(le_get32(blk + BLOCK_HEADER_SIZE + 4));
        }
        return tags;
    }

    // What the file check says (empty when nothing is wrong).
    std::string check_file() {
        std::string text;
        uint32_t problems = 0;
        ErrorCode e = db_check(
            file().c_str(), nullptr,
            [](const char* p, void* c) { *static_cast<std::string*>(c) += std::string(p) + "\n"; },
            &text, &problems);
        // A check that could not run adds text too, so an empty result means that it ran and
        // reported nothing.
        if (e) text += "db_check failed " + std::to_string(e) + "\n";
        return text;
    }

    // ---- trees ----
    LogicalFile make_file(uint16_t number, uint8_t kind) {
        LogicalFile lf{};
        Frame fr(db_, NEED_UPDATE, 0);
        EXPECT_EQ(0u, logical_file_create(&fr.f, number, kind, &lf));
        return lf;
    }
    // Loads the current state of the logical file inside this frame. The result stays zeroed when
    // no file has the number.
    static LogicalFile find_file(CallFrame* f, uint16_t number) {
        LogicalFile* files = nullptr;
        uint16_t count = 0;
        LogicalFile out{};
        EXPECT_EQ(0u, logical_files_load(f, &files, &count));
        for (uint16_t i = 0; i < count; ++i)
            if (files[i].number == number) out = files[i];
        mem_free(files);
        return out;
    }
    static ErrorCode apply(CallFrame* f, LogicalFile* lf, const Key& key, uint32_t record,
                           bool del) {
        // The key bytes lie directly behind the fixed part of the entry, so one buffer holds both:
        // a 10-byte key needs sizeof(KeyEntry) + 10.
        std::vector<uint8_t> buf(sizeof(KeyEntry) + key.size());
        auto* e = reinterpret_cast<KeyEntry*>(buf.data());
        e->record_number = record;
        e->flags = del ? KEY_ENTRY_DELETE : 0;
        e->key_length = uint16_t(key.size());
        std::copy(key.begin(), key.end(), e->key);
        e->index = lf->number;
        return index_apply_key(f, lf, e, false);
    }
    // Whether the key is in the index (an equal element at the leaf).
    static bool found(CallFrame* f, LogicalFile* lf, const Key& key) {
        BTreeStack s{};
        // An error counts as not found. The search can also stop at a neighbouring element, so the
        // result and then the key itself are compared.
        if (btree_search(f, lf, &s, key.data(), uint16_t(key.size()), 0)) return false;
        if (s.leaf().result != 0) return false;
        BTreeElem el;
        return btree_current(f, lf, &s, &el) == 0 && el.key == key;
    }
    static std::string tree_check(CallFrame* f) {
        std::string text;
        btree_check_all(
            f,
            [](const char* p, void* c) { *static_cast<std::string*>(c) += std::string(p) + "\n"; },
            &text);
        return text;
    }

    // Walks every level of the tree by its sibling links, forwards from its
    // leftmost block and backwards from its rightmost; problems as text.
    static std::string level_walk(CallFrame* f, const LogicalFile& lf, uint32_t* blocks) {
        std::string out;
        *blocks = 0;
        if (lf.root == BLOCK_NONE) return out;
        const uint32_t b = block_size_of(f->db);
        // Going down by first children gives one starting block for each level, from the root to
        // the leaf.
        std::vector<uint32_t> leftmost;
        for (uint32_t a = lf.root;;) {
            leftmost.push_back(a);
            uint16_t slot = CACHE_NONE;
            if (block_read(f, nullptr, a, &slot)) return "cannot read " + std::to_string(a);
            const uint8_t* blk = block_data(f, slot);
            const bool leaf = (blk[BLOCK_KIND] & 0x0F) == BT_KIND_LEAF;
            uint32_t child = 0;
            if (!leaf) {
                // The scan reads the block in its cache slot, so the child address is copied out
                // before the slot is released.
                BTreeScan scan(blk, b, false);
                if (scan.next()) child = scan.child;
            }
            block_release(f, slot, false);
            if (leaf) break;
            if (!child) return "no first child under " + std::to_string(a);
            a = child;
        }
        auto links = [&](uint32_t a, uint32_t* prev, uint32_t* next) {
            uint16_t slot = CACHE_NONE;
            if (block_read(f, nullptr, a, &slot)) return false;
            *prev = le_get32(block_data(f, slot) + BLOCK_PREVIOUS);
            *next = le_get32(block_data(f, slot) + BLOCK_NEXT);
            block_release(f, slot, false);
            return true;
        };
        for (uint32_t start : leftmost) {
            std::vector<uint32_t> forward, backward;
            // A level whose links form a loop would never reach BLOCK_NONE; meeting a block twice
            // ends the walk with a message.
            std::set<uint32_t> seen;
            uint32_t prev = 0, next = 0;
            for (uint32_t a = start; a != BLOCK_NONE; a = next) {
                if (!seen.insert(a).second || !links(a, &prev, &next))
                    return "level of " + std::to_string(start) + " loops or breaks at " +
                           std::to_string(a);
                forward.push_back(a);
            }
            for (uint32_t a = forward.back(); a != BLOCK_NONE; a = prev) {
                // Bounds the way back without a second set: for a level of 3 blocks the walk gives
                // up once it has collected 4.
                if (backward.size() > forward.size() || !links(a, &prev, &next))
                    return "level of " + std::to_string(start) + " breaks going back";
                backward.push_back(a);
            }
            // Walking back over A, B, C gives C, B, A, so it is turned round before the
            // comparison.
            std::reverse(backward.begin(), backward.end());
            if (backward != forward)
                out += "level of " + std::to_string(start) + ": backwards differs\n";
            *blocks += uint32_t(forward.size());
        }
        return out;
    }

    DbHandle db_ = nullptr;
    // Null while no transaction is open; TearDown relies on it.
    TransHandle trans_ = nullptr;
};

} // namespace shrinktest
