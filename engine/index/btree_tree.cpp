// The changes that keep a tree balanced: a changed block stored in place, by
// shifting its tail into the next block or by a split (with the new block
// topped up from a much fuller next block); parent entries rewritten; a block
// emptied, or merged into its two neighbours when it falls below the merge
// threshold; root growth and collapse.
//
// Operations work on decoded blocks (whole-key elements) and encode them
// again, so prefixes are always right whatever moved. A decoded element
// points at its key and data in bytes the change copied once (the block read
// and its view's keys), so moving elements between blocks copies no bytes;
// storing a block leaves alone the leading elements still standing where
// they were read, and a parent entry that is not its block's last is
// rewritten in the parent block in place, the entry after it encoded again:
// both give the bytes a full encoding would. A block's parent entry
// is found through the stack that led to it; where the stack can no longer be
// trusted (the neighbour's entry after a merge changed the levels above), the
// entry is found again by a search from the root for the key it holds.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "file/block.h"
#include "file/header.h"
#include "index/btree.h"
#include "index/btree_memo.h"
#include "platform/byteorder.h"

namespace {

struct Counters {
    std::atomic<uint64_t> shifts{0}, splits{0}, rebalances{0}, merges{0}, crossMerges{0}, freed{0},
        collapses{0};
} g_counters;

void count(std::atomic<uint64_t>& c) {
    c.fetch_add(1, std::memory_order_relaxed);
}

// When the next block holds this many bytes more than a block just split off
// before it, its leading elements move over to even them out.
constexpr uint32_t REBALANCE_SLACK = 136;

// An element of a block being changed: its full key and leaf data live in
// the change's arena (or in the caller's memory for the fresh ones), so
// reading a block, moving elements between blocks and taking a parent entry
// from a child copy pointers, never bytes.
struct El {
    const uint8_t* key = nullptr;
    const uint8_t* data = nullptr;
    uint32_t child = 0; // non-leaf
    uint32_t bound = 0; // non-leaf, when hasBound
    uint16_t keyLength = 0;
    uint8_t dataLength = 0;
    uint8_t flags = 0; // leaf: BT_FIRST / BT_LAST
    bool hasBound = false;
    // The bytes the key shares with the key at shareKey (shareLength long),
    // kept from the last time they were measured: arena bytes never change,
    // so the same key pointer and length mean the same key.
    mutable uint8_t share = 0;
    mutable uint16_t shareLength = 0;
    mutable const uint8_t* shareKey = nullptr;
    // Where the element was read, in the arena's copy of its block, when
    // encoding it after the element before it there gives those bytes
    // again (null for elements made during the change).
    const uint8_t* origin = nullptr;
    uint16_t originSize = 0;
};

// Bytes written once and never changed until the outermost structural change
// of the thread ends: the blocks read and the keys made during one change.
// Chunks are never moved, so pointers into them stay good.
class Arena {
  public:
    uint8_t* take(size_t n) {
        if (current_ < chunks_.size() && used_ + n <= sizes_[current_]) {
            uint8_t* p = chunks_[current_].get() + used_;
            used_ += n;
            return p;
        }
        // The next chunk large enough, else a new one.
        while (++current_ < chunks_.size())
            if (n <= sizes_[current_]) break;
        if (current_ >= chunks_.size()) {
            const size_t size = n > CHUNK ? n : CHUNK;
            chunks_.emplace_back(new uint8_t[size]);
            sizes_.push_back(size);
            current_ = chunks_.size() - 1;
        }
        used_ = n;
        return chunks_[current_].get();
    }
    const uint8_t* copy(const uint8_t* from, size_t n) {
        if (n == 0) return nullptr;
        uint8_t* p = take(n);
        std::memcpy(p, from, n);
        return p;
    }
    // Forgets everything taken; a few chunks stay for the next change.
    void reset() {
        if (chunks_.size() > KEEP) {
            chunks_.resize(KEEP);
            sizes_.resize(KEEP);
        }
        current_ = 0;
        used_ = 0;
    }

  private:
    static constexpr size_t CHUNK = 64 * 1024;
    static constexpr size_t KEEP = 4;
    std::vector<std::unique_ptr<uint8_t[]>> chunks_;
    std::vector<size_t> sizes_;
    size_t current_ = 0, used_ = 0;
};

thread_local Arena t_arena;
thread_local unsigned t_depth = 0;

// Marks a structural change of the thread: the arena is reset when the
// outermost one starts, so bytes taken by an enclosing change stay.
struct ArenaScope {
    ArenaScope() {
        if (t_depth++ == 0) t_arena.reset();
    }
    ~ArenaScope() { --t_depth; }
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;
};

// Element lists given back by blocks no longer in use.
constexpr size_t SPARE_LISTS = 8;
thread_local std::vector<std::vector<El>> t_spare;
// The entries an in-place parent edit writes.
thread_local std::vector<El> t_splice;

// A block's header fields and its elements.
struct BlockNode {
    uint32_t address = BLOCK_NONE;
    uint32_t prev = BLOCK_NONE, next = BLOCK_NONE;
    uint8_t kind = 0, level = 0;
    bool leaf() const { return (kind & 0x0F) == BT_KIND_LEAF; }
    std::vector<El> elems;
    const uint8_t* bytes = nullptr; // the arena's copy of the block as read

    BlockNode() {
        if (!t_spare.empty()) {
            elems.swap(t_spare.back());
            t_spare.pop_back();
        }
    }
    BlockNode(const BlockNode&) = delete;
    BlockNode& operator=(const BlockNode&) = delete;
    ~BlockNode() {
        if (elems.capacity() && t_spare.size() < SPARE_LISTS) {
            elems.clear();
            t_spare.push_back(std::move(elems));
        }
    }
};

uint32_t bsize(CallFrame* f) {
    return block_size_of(f->db);
}

// Bytes b's key shares with a's (at most BTREE_PREFIX_MAX).
uint16_t shared(const El& a, const El& b) {
    if (a.keyLength == 0 || b.keyLength == 0) return 0;
    if (b.shareKey != a.key || b.shareLength != a.keyLength) {
        b.share = uint8_t(btree_shared_prefix(a.key, a.keyLength, b.key, b.keyLength));
        b.shareKey = a.key;
        b.shareLength = a.keyLength;
    }
    return b.share;
}

uint32_t el_size(const El& e, bool leaf, uint16_t prefix) {
    const uint32_t key = uint32_t(e.keyLength - prefix);
    return leaf ? 3 + key + e.dataLength : 5 + key + (e.hasBound ? 3 : 0);
}

// Bytes of e stored after before (whole when before is null).
uint32_t bytes_after(const El* before, const El& e, bool leaf) {
    return el_size(e, leaf, before ? shared(*before, e) : 0);
}

// Bytes elems[from, to) take when encoded from the start of a block.
uint32_t encoded_size(const std::vector<El>& elems, bool leaf, size_t from, size_t to) {
    uint32_t total = 0;
    for (size_t i = from; i < to; ++i)
        total += bytes_after(i == from ? nullptr : &elems[i - 1], elems[i], leaf);
    return total;
}

// Writes elements [from, end) from offset off (where elements [0, from)
// end) and sets the end of used bytes (they fit). Elements that follow the
// one they followed where they were read (its bytes there end where theirs
// begin) are stored as read, a run of them in one copy: what moved between
// blocks in a shift or split, and what stayed behind an inserted element,
// keeps its bytes.
void encode(uint8_t* block, const std::vector<El>& elems, bool leaf, size_t from = 0,
            uint32_t off = BLOCK_HEADER_SIZE) {
    for (size_t i = from; i < elems.size();) {
        const El& e = elems[i];
        if (i > 0 && e.origin && elems[i - 1].origin &&
            elems[i - 1].origin + elems[i - 1].originSize == e.origin) {
            const uint8_t* end = e.origin + e.originSize;
            size_t j = i + 1;
            for (; j < elems.size() && elems[j].origin == end; ++j)
                end += elems[j].originSize;
            std::memcpy(block + off, e.origin, size_t(end - e.origin));
            off += uint32_t(end - e.origin);
            i = j;
            continue;
        }
        const uint16_t prefix = i == 0 ? 0 : shared(elems[i - 1], e);
        off += btree_put_elem(block + off, leaf, e.flags, e.key, e.keyLength, prefix, e.data,
                              e.dataLength, e.child, e.hasBound, e.bound);
        ++i;
    }
    le_put16(block + BLOCK_END, uint16_t(off));
}

// Reads a block: its header fields, and its elements from the block's view,
// the block's bytes and full keys copied once into the arena.
ErrorCode load(CallFrame* f, uint32_t address, BlockNode* n) {
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_read(f, nullptr, address, &slot)) return e;
    const uint8_t* b = block_data(f, slot);
    n->address = address;
    n->prev = le_get32(b + BLOCK_PREVIOUS);
    n->next = le_get32(b + BLOCK_NEXT);
    n->kind = b[BLOCK_KIND];
    n->level = b[BLOCK_LEVEL];
    n->elems.clear();
    const uint8_t k = n->kind & 0x0F;
    const bool leaf = n->leaf();
    ErrorCode e = 0;
    const BTreeMemo* m = nullptr;
    if ((k == BT_KIND_LEAF) != (n->level == 0) || (k != BT_KIND_LEAF && k != BT_KIND_NODE))
        e = ERR_BLOCK_CORRUPT;
    else
        e = btree_memo(b, bsize(f), leaf, &m, block_view_stamp(f, slot));
    if (!e) {
        const size_t count = m->elems.size();
        const uint8_t* bytes = t_arena.copy(b, m->end);
        n->bytes = bytes;
        const uint8_t* keys = t_arena.copy(m->keys.data(), m->keys.size());
        n->elems.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const BTreeMemoElem& el = m->elems[i];
            El& x = n->elems[i];
            x.key = keys ? keys + el.key : nullptr;
            x.keyLength = el.keyLength;
            x.shareKey = nullptr;
            x.origin = nullptr;
            if (i == 0 || el.keyLength == 0) {
                if (el.prefix == 0) x.origin = bytes + el.offset, x.originSize = el.size;
            } else {
                // The stored prefix is what the keys share when it stops at
                // the limit or at the first byte that differs.
                const El& before = n->elems[i - 1];
                const uint16_t most =
                    std::min<uint16_t>(BTREE_PREFIX_MAX, std::min(before.keyLength, el.keyLength));
                if (el.prefix == most ||
                    (el.prefix < most && before.key[el.prefix] != x.key[el.prefix])) {
                    x.share = el.prefix;
                    x.shareKey = before.key;
                    x.shareLength = before.keyLength;
                    x.origin = bytes + el.offset;
                    x.originSize = el.size;
                }
            }
            if (leaf) {
                x.flags = BTreeMemo::leaf_flags(b, el);
                x.dataLength = BTreeMemo::leaf_data_length(b, el);
                x.data = bytes + (BTreeMemo::leaf_data(b, el) - b);
                x.child = 0;
                x.hasBound = false;
                x.bound = 0;
            } else {
                x.flags = 0;
                x.data = nullptr;
                x.dataLength = 0;
                x.child = BTreeMemo::child(b, el);
                x.bound = 0;
                x.hasBound = BTreeMemo::bound(b, el, &x.bound);
            }
        }
    }
    block_release(f, slot, false);
    return e;
}

// Changes one block through the update machinery.
template <class F> ErrorCode modify(CallFrame* f, uint32_t address, F change) {
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_read(f, nullptr, address, &slot)) return e;
    ErrorCode e = block_prepare_update(f, slot);
    if (!e) {
        change(block_data(f, slot));
        block_set_dirty(f, slot);
    }
    block_release(f, slot, false);
    return e;
}

// Writes a block's header fields and elements. The leading elements that are
// still the block's own first ones, read in order from where they stand
// (and whose bytes there are still those read), are left as they are: they
// would be encoded to the same bytes.
ErrorCode save(CallFrame* f, const BlockNode& n) {
    size_t k = 0;
    uint32_t off = BLOCK_HEADER_SIZE;
    if (n.bytes) {
        while (k < n.elems.size() && n.elems[k].origin == n.bytes + off) {
            off += n.elems[k].originSize;
            ++k;
        }
    }
    return modify(f, n.address, [&](uint8_t* b) {
        le_put32(b + BLOCK_PREVIOUS, n.prev);
        le_put32(b + BLOCK_NEXT, n.next);
        b[BLOCK_KIND] = n.kind;
        b[BLOCK_LEVEL] = n.level;
        if (k && (le_get16(b + BLOCK_END) < off ||
                  std::memcmp(b + BLOCK_HEADER_SIZE, n.bytes + BLOCK_HEADER_SIZE,
                              off - BLOCK_HEADER_SIZE) != 0))
            k = 0, off = BLOCK_HEADER_SIZE;
        encode(b, n.elems, n.leaf(), k, off);
    });
}

ErrorCode set_link(CallFrame* f, uint32_t address, uint32_t field, uint32_t value) {
    if (address == BLOCK_NONE) return 0;
    return modify(f, address, [&](uint8_t* b) { le_put32(b + field, value); });
}

ErrorCode free_block(CallFrame* f, uint32_t address) {
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_read(f, nullptr, address, &slot)) return e;
    ErrorCode e = block_free(f, slot);
    block_release(f, slot, false);
    return e;
}

ErrorCode new_block(CallFrame* f, const LogicalFile* lf, uint8_t kind, uint8_t level,
                    uint32_t* address) {
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_new(f, &slot)) return e;
    uint8_t* b = block_data(f, slot);
    *address = f->env->cache.slots[slot].address;
    b[BLOCK_KIND] = kind;
    b[BLOCK_LEVEL] = level;
    le_put32(b + BLOCK_PREVIOUS, BLOCK_NONE);
    le_put32(b + BLOCK_NEXT, BLOCK_NONE);
    le_put16(b + BLOCK_END, BLOCK_HEADER_SIZE);
    le_put16(b + BLOCK_OWNER, lf->number);
    block_set_dirty(f, slot);
    block_release(f, slot, false);
    return 0;
}

// Search key against an element key; the empty element key stands above all.
int compare(const El& key, const uint8_t* elem, uint16_t elemLength) {
    if (elemLength == 0) return -1;
    const size_t n = std::min<size_t>(key.keyLength, elemLength);
    int c = n ? std::memcmp(key.key, elem, n) : 0;
    if (c) return c < 0 ? -1 : 1;
    return key.keyLength < elemLength ? -1 : key.keyLength > elemLength ? 1 : 0;
}

// Encoded sizes of a run of elements: head(k) the first k, tail(k) from k on
// (its first element stored whole).
struct Sizes {
    Sizes(const std::vector<El>& v, bool leaf) : elems(v), isLeaf(leaf) {
        sums.resize(v.size() + 1);
        sums[0] = 0;
        for (size_t k = 0; k < v.size(); ++k)
            sums[k + 1] = sums[k] + bytes_after(k ? &v[k - 1] : nullptr, v[k], leaf);
    }
    uint32_t head(size_t k) const { return sums[k]; }
    uint32_t tail(size_t k) const {
        if (k >= elems.size()) return 0;
        return sums.back() - sums[k + 1] + el_size(elems[k], isLeaf, 0);
    }
    uint32_t all() const { return sums.back(); }
    const std::vector<El>& elems;
    bool isLeaf;
    std::vector<uint32_t> sums;
};

uint32_t used(const BlockNode& n) {
    return encoded_size(n.elems, n.leaf(), 0, n.elems.size());
}

// The parent entry for a child: its highest key and continuation bound.
El entry_for(const BlockNode& child) {
    El e;
    const El& last = child.elems.back();
    e.key = last.key;
    e.keyLength = last.keyLength;
    e.child = child.address;
    if (child.leaf())
        e.hasBound = btree_data_bound(last.data, last.dataLength, &e.bound);
    else
        e.hasBound = last.hasBound, e.bound = last.bound;
    return e;
}

bool same_key(const El& a, const El& b) {
    return a.keyLength == b.keyLength &&
           (a.keyLength == 0 || std::memcmp(a.key, b.key, a.keyLength) == 0);
}

bool same_entry(const El& a, const El& b) {
    return same_key(a, b) && a.hasBound == b.hasBound && (!a.hasBound || a.bound == b.bound);
}

bool is_next_record(const LogicalFile* lf, const El& e) {
    return lf->kind == LF_CONTAINER && e.keyLength == 4 && be_get32(e.key) == BTREE_NEXT_RECORD_KEY;
}

// Puts count entries in place of entry i of the non-leaf block at address
// (level given), which must name child, when the block holds them: the
// bytes behind move and the entry after them is encoded again against its
// new predecessor, which gives the bytes encoding the whole block would.
// The block's last entry holds its highest key and bound, which the entry
// above repeats: it is replaced here only by entries ending in the same
// ones (a split of the last leaf), so that nothing above changes. *same:
// the one entry given equals entry i (nothing written). *done: the change
// was made; otherwise the block is left as it was for the general path.
ErrorCode node_splice(CallFrame* f, uint32_t address, uint8_t level, uint16_t i, uint32_t child,
                      const El* put, size_t count, bool* same, bool* done) {
    *same = *done = false;
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_read(f, nullptr, address, &slot)) return e;
    const uint8_t* b = block_data(f, slot);
    const BTreeMemo* m = nullptr;
    ErrorCode e = (b[BLOCK_KIND] & 0x0F) == BT_KIND_NODE && b[BLOCK_LEVEL] == level
                      ? btree_memo(b, bsize(f), false, &m, block_view_stamp(f, slot))
                      : ERR_BLOCK_CORRUPT;
    if (!e && (i >= m->elems.size() || BTreeMemo::child(b, m->elems[i]) != child))
        e = ERR_BLOCK_CORRUPT;
    if (e || count == 0) {
        block_release(f, slot, false);
        return e;
    }
    const bool last = i + 1u == m->elems.size();
    El old;
    old.key = m->key(i);
    old.keyLength = m->elems[i].keyLength;
    old.hasBound = BTreeMemo::bound(b, m->elems[i], &old.bound);
    if (count == 1 && same_entry(old, put[0])) {
        *same = true;
        block_release(f, slot, false);
        return 0;
    }
    if (last && !same_entry(old, put[count - 1])) {
        block_release(f, slot, false);
        return 0;
    }
    El before;
    if (i > 0) before.key = m->key(i - 1u), before.keyLength = m->elems[i - 1u].keyLength;
    // Measured on copies: the prefixes they keep may name the view's keys,
    // which are not arena bytes.
    std::vector<El>& list = t_splice;
    list.assign(put, put + count);
    // The entry after i (none after the last), as it will be stored.
    const BTreeMemoElem& replaced = last ? m->elems[i] : m->elems[i + 1u];
    if (!last) {
        El follow;
        follow.key = m->key(i + 1u);
        follow.keyLength = replaced.keyLength;
        follow.child = BTreeMemo::child(b, replaced);
        follow.hasBound = BTreeMemo::bound(b, replaced, &follow.bound);
        list.push_back(follow);
    }
    uint32_t bytes = 0;
    for (size_t j = 0; j < list.size(); ++j)
        bytes += bytes_after(j ? &list[j - 1] : i ? &before : nullptr, list[j], false);
    const uint32_t start = m->elems[i].offset, end = m->end;
    const uint32_t tailFrom = uint32_t(replaced.offset) + replaced.size;
    const uint32_t newEnd = start + bytes + (end - tailFrom);
    if (tailFrom > end || newEnd > bsize(f)) {
        block_release(f, slot, false);
        return 0;
    }
    // What the change writes is gathered first: preparing the block for
    // update may move it, and the view's keys stay only until the next view.
    uint8_t keys[BTREE_KEY_LIMIT];
    if (!last) {
        std::memcpy(keys, list.back().key, list.back().keyLength);
        list.back().key = keys;
    }
    uint8_t prior[BTREE_PREFIX_MAX];
    const uint16_t priorLength = std::min<uint16_t>(before.keyLength, BTREE_PREFIX_MAX);
    if (priorLength) std::memcpy(prior, before.key, priorLength);
    before.key = prior;
    before.keyLength = priorLength;
    if ((e = block_prepare_update(f, slot))) {
        block_release(f, slot, false);
        return e;
    }
    uint8_t* w = block_data(f, slot);
    std::memmove(w + newEnd - (end - tailFrom), w + tailFrom, end - tailFrom);
    uint32_t off = start;
    for (size_t j = 0; j < list.size(); ++j) {
        const El& x = list[j];
        const uint16_t prefix = j ? shared(list[j - 1], x) : i ? shared(before, x) : 0;
        const uint32_t stored = uint32_t(x.keyLength - prefix);
        uint8_t* q = w + off;
        q[0] = uint8_t(((stored >> 8) & 3) << 4 | prefix | (x.hasBound ? BT_BOUND : 0));
        q[1] = uint8_t(stored);
        q[2] = uint8_t(x.child >> 24);
        q[3] = uint8_t(x.child >> 16);
        q[4] = uint8_t(x.child >> 8);
        if (stored) std::memcpy(q + 5, x.key + prefix, stored);
        off += 5 + stored;
        if (x.hasBound) {
            w[off] = uint8_t(x.bound >> 16);
            w[off + 1] = uint8_t(x.bound >> 8);
            w[off + 2] = uint8_t(x.bound);
            off += 3;
        }
    }
    le_put16(w + BLOCK_END, uint16_t(newEnd));
    block_set_dirty(f, slot);
    block_release(f, slot, false);
    *done = true;
    return 0;
}

class Tree {
  public:
    Tree(CallFrame* f, LogicalFile* lf) : f_(f), lf_(lf) {}

    // The stack level of a block: 0 is the root.
    unsigned depth(const BlockNode& n) const { return lf_->height - 1u - n.level; }

    // Stores a changed block: in place when it fits, else by shifting into
    // the next block or splitting. lastChanged: its highest key or bound may
    // have moved. fresh: the element just inserted (-1 none), which the split
    // position does not count. s leads to the block.
    ErrorCode store(BTreeStack& s, BlockNode& n, bool lastChanged, long fresh = -1) {
        if (BLOCK_HEADER_SIZE + used(n) <= bsize(f_)) {
            if (ErrorCode e = save(f_, n)) return e;
            return lastChanged ? fix_parent(s, n) : 0;
        }
        if (n.elems.size() < 2) return ERR_BLOCK_CORRUPT;
        if (ErrorCode e = shift(s, n); e != ERR_EXISTS) return e;
        return split(s, n, fresh);
    }

    // After elements left the block (n holds what stays): the block empties,
    // the root collapses, or the block is stored and, when its highest key
    // stayed, may merge into its neighbours.
    ErrorCode shrunk(BTreeStack& s, BlockNode& n, bool lastChanged) {
        const unsigned L = depth(n);
        if (L == 0 && n.leaf() && empties(n)) return make_empty(n);
        if (n.elems.empty()) {
            if (L == 0) return ERR_BLOCK_CORRUPT;
            BlockNode p;
            if (ErrorCode e = parent(s, n, &p)) return e;
            if (ErrorCode e = set_link(f_, n.prev, BLOCK_NEXT, n.next)) return e;
            if (ErrorCode e = set_link(f_, n.next, BLOCK_PREVIOUS, n.prev)) return e;
            if (ErrorCode e = free_block(f_, n.address)) return e;
            count(g_counters.freed);
            const uint16_t i = s.levels[L - 1].index;
            const bool wasLast = i + 1u == p.elems.size();
            p.elems.erase(p.elems.begin() + i);
            return shrunk(s, p, wasLast);
        }
        if (L == 0 && !n.leaf() && n.elems.size() == 1) return collapse(n);
        if (ErrorCode e = store(s, n, lastChanged)) return e;
        return lastChanged ? 0 : merge(s, n);
    }

    // The parent of n through the stack, which must lead to n.
    ErrorCode parent(BTreeStack& s, const BlockNode& n, BlockNode* p) {
        const unsigned L = depth(n);
        if (L == 0 || L >= s.height || s.levels[L].address != n.address) return ERR_BLOCK_CORRUPT;
        if (ErrorCode e = load(f_, s.levels[L - 1].address, p)) return e;
        const uint16_t i = s.levels[L - 1].index;
        if (p->level != n.level + 1 || i >= p->elems.size() || p->elems[i].child != n.address)
            return ERR_BLOCK_CORRUPT;
        return 0;
    }

    // Puts count entries in place of n's parent entry, in the parent block
    // itself, when the parent holds them and nothing above it changes (see
    // node_splice); s leads to n.
    ErrorCode in_parent(BTreeStack& s, const BlockNode& n, const El* put, size_t count, bool* same,
                        bool* done) {
        const unsigned L = depth(n);
        if (L == 0 || L >= s.height || s.levels[L].address != n.address) return ERR_BLOCK_CORRUPT;
        return node_splice(f_, s.levels[L - 1].address, uint8_t(n.level + 1), s.levels[L - 1].index,
                           n.address, put, count, same, done);
    }

    // Rewrites n's parent entry from its last element.
    ErrorCode fix_parent(BTreeStack& s, const BlockNode& n) {
        if (depth(n) == 0) return 0;
        const El want = entry_for(n);
        bool same = false, done = false;
        if (ErrorCode e = in_parent(s, n, &want, 1, &same, &done)) return e;
        if (same || done) return 0;
        BlockNode p;
        if (ErrorCode e = parent(s, n, &p)) return e;
        const uint16_t i = s.levels[depth(n) - 1].index;
        if (same_entry(p.elems[i], want)) return 0;
        p.elems[i] = want;
        return store(s, p, i + 1u == p.elems.size());
    }

  private:
    // A root leaf holding nothing but the end marker (and a container's next
    // record number) leaves the tree empty.
    bool empties(const BlockNode& n) const {
        for (const El& e : n.elems)
            if (e.keyLength && !is_next_record(lf_, e)) return false;
        return true;
    }

    ErrorCode make_empty(const BlockNode& n) {
        for (const El& e : n.elems)
            if (is_next_record(lf_, e) && e.dataLength == 4) lf_->nextRecord = le_get32(e.data);
        if (ErrorCode e = free_block(f_, n.address)) return e;
        lf_->root = BLOCK_NONE;
        lf_->height = 0;
        return logical_file_write(f_, lf_);
    }

    // A non-leaf root with one child gives way to it (and so on down while
    // the new root is a non-leaf block with one child).
    ErrorCode collapse(const BlockNode& root) {
        uint32_t old = root.address, child = root.elems[0].child;
        for (;;) {
            BlockNode c;
            if (ErrorCode e = load(f_, child, &c)) return e;
            if (c.prev != BLOCK_NONE || c.next != BLOCK_NONE || c.elems.empty())
                return ERR_BLOCK_CORRUPT;
            if (ErrorCode e = free_block(f_, old)) return e;
            count(g_counters.collapses);
            lf_->root = child;
            lf_->height = uint8_t(lf_->height - 1);
            if (c.leaf() || c.elems.size() > 1) {
                ErrorCode e = modify(f_, child, [](uint8_t* b) { b[BLOCK_KIND] |= BT_KIND_ROOT; });
                return e ? e : logical_file_write(f_, lf_);
            }
            old = child;
            child = c.elems[0].child;
        }
    }

    // Moves the block's tail into its next block: as much as half the next
    // block's free space takes, and at least what makes the block fit.
    // ERR_EXISTS when that cannot be done.
    ErrorCode shift(BTreeStack& s, BlockNode& n) {
        if (n.next == BLOCK_NONE || depth(n) == 0) return ERR_EXISTS;
        const uint32_t b = bsize(f_) - BLOCK_HEADER_SIZE;
        // The next block is measured from its view first: most tries give
        // way to a split, and they need not read the block's elements.
        uint32_t nextUsed = 0;
        if (ErrorCode e = measure(n.next, n, &nextUsed)) return e;
        const uint32_t target = nextUsed < b ? (b - nextUsed) / 2 : 0;
        const Sizes z(n.elems, n.leaf());
        // The longest tail within the target that leaves at least one element.
        size_t j = 1;
        while (j < n.elems.size() && z.tail(j) > target)
            ++j;
        if (j >= n.elems.size() || z.head(j) > b) return ERR_EXISTS;
        BlockNode next;
        if (ErrorCode e = load(f_, n.next, &next)) return e;
        next.elems.insert(next.elems.begin(), n.elems.begin() + ptrdiff_t(j), n.elems.end());
        if (used(next) > b) return ERR_EXISTS;
        n.elems.resize(j);
        if (ErrorCode e = save(f_, next)) return e;
        if (ErrorCode e = save(f_, n)) return e;
        count(g_counters.shifts);
        return fix_parent(s, n);
    }

    // Checks the block at address as the next block of n (what reading it
    // checks, then kind, level and back link) and gives the bytes its
    // elements take when encoded with the longest prefixes, as used() would.
    ErrorCode measure(uint32_t address, const BlockNode& n, uint32_t* out) {
        uint16_t slot = CACHE_NONE;
        if (ErrorCode e = block_read(f_, nullptr, address, &slot)) return e;
        const uint8_t* b = block_data(f_, slot);
        const uint8_t kind = b[BLOCK_KIND], level = b[BLOCK_LEVEL], k = kind & 0x0F;
        const bool leaf = k == BT_KIND_LEAF;
        const BTreeMemo* m = nullptr;
        ErrorCode e = leaf == (level == 0) && (leaf || k == BT_KIND_NODE)
                          ? btree_memo(b, bsize(f_), leaf, &m, block_view_stamp(f_, slot))
                          : ERR_BLOCK_CORRUPT;
        if (!e && (kind != (n.kind & 0x0F) || level != n.level ||
                   le_get32(b + BLOCK_PREVIOUS) != n.address))
            e = ERR_BLOCK_CORRUPT;
        if (!e) {
            // The stored bytes, less what longer prefixes would save.
            uint32_t total = m->end - BLOCK_HEADER_SIZE;
            for (size_t i = 1; i < m->elems.size(); ++i) {
                const BTreeMemoElem& el = m->elems[i];
                const uint16_t length = m->elems[i - 1].keyLength;
                const uint16_t most =
                    std::min<uint16_t>(BTREE_PREFIX_MAX, std::min(length, el.keyLength));
                if (el.prefix == most || m->key(i - 1)[el.prefix] != m->key(i)[el.prefix]) continue;
                total -=
                    btree_shared_prefix(m->key(i - 1), length, m->key(i), el.keyLength) - el.prefix;
            }
            *out = total;
        }
        block_release(f_, slot, false);
        return e;
    }

    // The first element (index) that starts at or after the split offset,
    // counting the block as it was before the fresh element came in.
    size_t split_point(const BlockNode& n, long fresh) const {
        const uint32_t at = n.next == BLOCK_NONE ? lf_->splitBytes : bsize(f_) / 20 * 13;
        const bool leaf = n.leaf();
        uint32_t off = BLOCK_HEADER_SIZE;
        const El* before = nullptr;
        for (size_t k = 0; k < n.elems.size(); ++k) {
            if (long(k) == fresh) continue;
            if (off >= at) return k;
            off += bytes_after(before, n.elems[k], leaf);
            before = &n.elems[k];
        }
        return n.elems.size();
    }

    ErrorCode split(BTreeStack& s, BlockNode& n, long fresh) {
        const unsigned L = depth(n);
        if (L == 0 && lf_->height >= BTREE_MAX_LEVELS) return ERR_BTREE_FULL;
        const uint32_t b = bsize(f_) - BLOCK_HEADER_SIZE;
        const size_t total = n.elems.size();
        const Sizes z(n.elems, n.leaf());
        // The end marker never goes alone into a new last block: in a
        // container the next-record element must stay right before it.
        const bool endLast = n.next == BLOCK_NONE && total > 2 && n.elems.back().keyLength == 0;
        size_t k = std::clamp<size_t>(split_point(n, fresh), 1, total - (endLast ? 2 : 1));
        // Elements move back (or on) until both halves hold what they got.
        while (k > 1 && z.head(k) > b)
            --k;
        while (k + 1 < total && z.tail(k) > b)
            ++k;
        if (z.head(k) > b || z.tail(k) > b) return ERR_BLOCK_CORRUPT;
        BlockNode right;
        right.kind = uint8_t(n.kind & 0x0F);
        right.level = n.level;
        if (ErrorCode e = new_block(f_, lf_, right.kind, right.level, &right.address)) return e;
        right.prev = n.address;
        right.next = n.next;
        right.elems.assign(n.elems.begin() + ptrdiff_t(k), n.elems.end());
        n.elems.resize(k);
        n.next = right.address;
        count(g_counters.splits);
        if (right.next != BLOCK_NONE) {
            if (ErrorCode e = rebalance(right, fresh >= long(k) ? fresh - long(k) : -1)) return e;
        }
        if (ErrorCode e = save(f_, right)) return e;
        if (L == 0) return grow(n, right);
        if (ErrorCode e = save(f_, n)) return e;
        const El pair[2] = {entry_for(n), entry_for(right)};
        bool same = false, done = false;
        if (ErrorCode e = in_parent(s, n, pair, 2, &same, &done)) return e;
        if (done) return 0;
        BlockNode p;
        if (ErrorCode e = parent(s, n, &p)) return e;
        const uint16_t i = s.levels[L - 1].index;
        const bool wasLast = i + 1u == p.elems.size();
        p.elems[i] = pair[1];
        p.elems.insert(p.elems.begin() + i, pair[0]);
        return store(s, p, wasLast, long(i));
    }

    // A new block whose next block holds more than REBALANCE_SLACK bytes more
    // takes that block's leading elements, up to the first element boundary
    // at or after half the difference. The next block's highest key stays, so
    // its parent entry does too; the new block's entry is written by the
    // caller. The new block is measured without the fresh element it is to
    // receive (-1: none). Links the next block back to the new one.
    ErrorCode rebalance(BlockNode& right, long fresh) {
        BlockNode next;
        if (ErrorCode e = load(f_, right.next, &next)) return e;
        if (next.kind != right.kind || next.level != right.level) return ERR_BLOCK_CORRUPT;
        next.prev = right.address;
        const bool leaf = right.leaf();
        uint32_t mine = 0;
        const El* before = nullptr;
        for (size_t k = 0; k < right.elems.size(); ++k) {
            if (long(k) == fresh) continue;
            mine += bytes_after(before, right.elems[k], leaf);
            before = &right.elems[k];
        }
        const uint32_t theirs = used(next);
        if (theirs > mine + REBALANCE_SLACK) {
            const uint32_t half = (theirs - mine) / 2;
            const Sizes z(next.elems, leaf);
            // Never all of them: the next block keeps its last element.
            size_t m = 1;
            while (m + 1 < next.elems.size() && z.head(m) < half)
                ++m;
            const uint32_t b = bsize(f_) - BLOCK_HEADER_SIZE;
            // The new block with the first m of the next block's elements.
            const uint32_t base = used(right);
            const auto joined = [&](size_t count) {
                uint32_t total = base;
                const El* last = right.elems.empty() ? nullptr : &right.elems.back();
                for (size_t j = 0; j < count; ++j) {
                    total += bytes_after(last, next.elems[j], leaf);
                    last = &next.elems[j];
                }
                return total;
            };
            // Fewer when the new block would not hold them (long keys).
            while (m > 0 && joined(m) > b)
                --m;
            if (m > 0 && m < next.elems.size()) {
                right.elems.insert(right.elems.end(), std::make_move_iterator(next.elems.begin()),
                                   std::make_move_iterator(next.elems.begin() + ptrdiff_t(m)));
                next.elems.erase(next.elems.begin(), next.elems.begin() + ptrdiff_t(m));
                count(g_counters.rebalances);
                return save(f_, next);
            }
        }
        return set_link(f_, next.address, BLOCK_PREVIOUS, right.address);
    }

    // The root split: a new root above the two halves.
    ErrorCode grow(BlockNode& left, const BlockNode& right) {
        left.kind &= uint8_t(~BT_KIND_ROOT);
        if (ErrorCode e = save(f_, left)) return e;
        BlockNode root;
        root.kind = BT_KIND_NODE | BT_KIND_ROOT;
        root.level = uint8_t(left.level + 1);
        if (ErrorCode e = new_block(f_, lf_, root.kind, root.level, &root.address)) return e;
        El top;
        top.child = right.address;
        root.elems = {entry_for(left), top};
        if (ErrorCode e = save(f_, root)) return e;
        lf_->root = root.address;
        lf_->height = uint8_t(lf_->height + 1);
        return logical_file_write(f_, lf_);
    }

    // A block at or below the merge threshold with both neighbours hands its
    // elements to them when the three fit into two, wherever the neighbours'
    // parent entries sit. s leads to n.
    ErrorCode merge(BTreeStack& s, const BlockNode& n) {
        if (depth(n) == 0 || n.prev == BLOCK_NONE || n.next == BLOCK_NONE) return 0;
        const bool leaf = n.leaf();
        const uint32_t mine = used(n);
        if (mine > lf_->mergeBytes) return 0;
        BlockNode prev, next;
        if (ErrorCode e = load(f_, n.prev, &prev)) return e;
        if (ErrorCode e = load(f_, n.next, &next)) return e;
        if (prev.level != n.level || next.level != n.level || prev.next != n.address ||
            next.prev != n.address)
            return ERR_BLOCK_CORRUPT;
        // The three blocks' ends against two blocks less the key offset.
        const uint32_t keyOffset = leaf ? 3 : 5;
        const uint32_t ends = 3 * BLOCK_HEADER_SIZE + used(prev) + mine + used(next);
        if (ends > 2 * (bsize(f_) - keyOffset)) return 0;
        const El prevEntry = entry_for(prev); // as the parent level holds it now
        std::vector<El> all;
        all.reserve(prev.elems.size() + n.elems.size() + next.elems.size());
        all.insert(all.end(), prev.elems.begin(), prev.elems.end());
        all.insert(all.end(), n.elems.begin(), n.elems.end());
        all.insert(all.end(), next.elems.begin(), next.elems.end());
        const uint32_t b = bsize(f_) - BLOCK_HEADER_SIZE;
        size_t best = 0;
        uint32_t bestGap = UINT32_MAX;
        const Sizes z(all, leaf);
        for (size_t k = 1; k < all.size(); ++k) {
            const uint32_t l = z.head(k), r = z.tail(k);
            if (l > b || r > b) continue;
            const uint32_t gap = l > r ? l - r : r - l;
            if (gap < bestGap) bestGap = gap, best = k;
        }
        if (!best) return 0;
        BlockNode p;
        if (ErrorCode e = parent(s, n, &p)) return e;
        const uint8_t level = n.level;
        prev.elems.assign(all.begin(), all.begin() + ptrdiff_t(best));
        next.elems.assign(all.begin() + ptrdiff_t(best), all.end());
        prev.next = next.address;
        next.prev = prev.address;
        if (ErrorCode e = save(f_, prev)) return e;
        if (ErrorCode e = save(f_, next)) return e;
        if (ErrorCode e = free_block(f_, n.address)) return e;
        count(g_counters.merges);
        // The freed block's entry goes (the next block's entry keeps its key).
        const uint16_t i = s.levels[depth(n) - 1].index;
        if (i == 0 || i + 1u == p.elems.size()) count(g_counters.crossMerges);
        const bool wasLast = i + 1u == p.elems.size();
        p.elems.erase(p.elems.begin() + i);
        if (ErrorCode e = shrunk(s, p, wasLast)) return e;
        // The previous block's entry, wherever the levels above have put it.
        BTreeStack ps{};
        ErrorCode e = find_path(level, prev.address, prevEntry, true, &ps);
        // Bounds that a writer left lower than they could be break their
        // order; then the walk starts at the key's first entry.
        if (e == ERR_BLOCK_CORRUPT) e = find_path(level, prev.address, prevEntry, false, &ps);
        return e ? e : fix_parent(ps, prev);
    }

    // A stack leading to the block at address on the given level, whose
    // parent entry holds entry's key and bound: a search from the root for
    // that key, then on along the parent level to the entry that names it.
    // byBound: entries of the key with bounds above entry's are passed over
    // on the way down (a key's bounds fall from its first element to its last).
    ErrorCode find_path(uint8_t level, uint32_t address, const El& entry, bool byBound,
                        BTreeStack* out) {
        if (lf_->root == BLOCK_NONE || level + 1u >= lf_->height) return ERR_BLOCK_CORRUPT;
        const unsigned L = lf_->height - 1u - level;
        out->height = uint8_t(L + 1);
        out->valid = true;
        uint32_t a = lf_->root;
        for (unsigned l = 0; l < L; ++l) {
            uint16_t slot = CACHE_NONE;
            if (ErrorCode e = block_read(f_, nullptr, a, &slot)) return e;
            const uint8_t* b = block_data(f_, slot);
            const bool ok =
                (b[BLOCK_KIND] & 0x0F) == BT_KIND_NODE && b[BLOCK_LEVEL] == lf_->height - 1u - l;
            BTreeScan sc(b, bsize(f_), false);
            bool found = false;
            while (ok && sc.next()) {
                if (entry.keyLength == 0) {
                    found = sc.keyLength == 0;
                } else {
                    const int c = compare(entry, sc.key, sc.keyLength);
                    // Equal keys: entries with higher bounds, and every
                    // bounded one before an unbounded, come first.
                    if (byBound && c == 0 && sc.hasBound &&
                        (!entry.hasBound || sc.bound > entry.bound))
                        continue;
                    found = c <= 0;
                }
                if (found) break;
            }
            block_release(f_, slot, false);
            if (!ok || sc.error || !found) return ERR_BLOCK_CORRUPT;
            out->levels[l] = {a, uint16_t(sc.index), uint16_t(sc.offset), uint16_t(sc.end), 0};
            a = sc.child;
        }
        // On along the parent level to the entry naming the block.
        BTreeLevel& lv = out->levels[L - 1];
        for (;;) {
            uint16_t slot = CACHE_NONE;
            if (ErrorCode e = block_read(f_, nullptr, lv.address, &slot)) return e;
            BTreeScan sc(block_data(f_, slot), bsize(f_), false);
            bool found = false;
            while (sc.next())
                if (sc.index >= lv.index && sc.child == address) {
                    found = true;
                    break;
                }
            block_release(f_, slot, false);
            if (sc.error || sc.index < 0) return ERR_BLOCK_CORRUPT;
            lv.index = uint16_t(sc.index);
            lv.offset = uint16_t(sc.offset);
            if (found) break;
            if (ErrorCode e = btree_step(f_, out, L - 1, +1))
                return e == ERR_EOF ? ERR_BLOCK_CORRUPT : e;
        }
        out->levels[L] = {address, 0, 0, 0, 0};
        return 0;
    }

    CallFrame* f_;
    LogicalFile* lf_;
};

bool newer_format(CallFrame* f) {
    return f->db->shared->params.create.version != DB_VERSION_113;
}

} // namespace

BTreeCounters btree_counters() {
    const auto r = [](const std::atomic<uint64_t>& c) { return c.load(std::memory_order_relaxed); };
    return {r(g_counters.shifts),   r(g_counters.splits),      r(g_counters.rebalances),
            r(g_counters.merges),   r(g_counters.crossMerges), r(g_counters.freed),
            r(g_counters.collapses)};
}

ErrorCode btree_change(CallFrame* f, LogicalFile* lf, BTreeStack* s, uint16_t index,
                       uint16_t remove, const BTreeElemRef* elems, size_t count, bool ordered) {
    const unsigned L = s->height - 1u;
    ArenaScope scope;
    BlockNode n;
    if (ErrorCode e = load(f, s->levels[L].address, &n)) return e;
    if (!n.leaf() || size_t(index) + remove > n.elems.size() ||
        (remove == 0 && index == n.elems.size() && n.next == BLOCK_NONE))
        return ERR_BLOCK_CORRUPT;
    for (size_t j = index; j < size_t(index) + remove; ++j)
        if (n.elems[j].keyLength == 0) return ERR_BAD_ARGUMENT;   // the end marker stays
    for (size_t j = 0; remove == 1 && !ordered && j < count; ++j) // a replace keeps the key
        if (elems[j].keyLength != n.elems[index].keyLength ||
            (elems[j].keyLength &&
             std::memcmp(elems[j].key, n.elems[index].key, elems[j].keyLength) != 0))
            return ERR_BAD_ARGUMENT;
    const bool lastChanged = size_t(index) + remove == n.elems.size();
    n.elems.erase(n.elems.begin() + index, n.elems.begin() + index + remove);
    // The new elements are copied: the caller's bytes may lie in a block
    // this change rewrites.
    El fresh[8];
    std::vector<El> more;
    El* put = count <= 8 ? fresh : (more.resize(count), more.data());
    for (size_t j = 0; j < count; ++j) {
        El& x = put[j];
        x.flags = elems[j].flags & 0xC0;
        x.key = t_arena.copy(elems[j].key, elems[j].keyLength);
        x.keyLength = elems[j].keyLength;
        x.data = t_arena.copy(elems[j].data, elems[j].dataLength);
        x.dataLength = elems[j].dataLength;
    }
    n.elems.insert(n.elems.begin() + index, put, put + count);
    s->valid = false;
    Tree t(f, lf);
    if (count == 0) return t.shrunk(*s, n, lastChanged);
    return t.store(*s, n, lastChanged, remove == 0 && count == 1 ? long(index) : -1);
}

ErrorCode btree_create_root(CallFrame* f, LogicalFile* lf) {
    if (!f || !f->db || !lf) return ERR_BAD_ARGUMENT;
    BlockNode n;
    n.kind = BT_KIND_LEAF | BT_KIND_ROOT;
    if (ErrorCode e = new_block(f, lf, n.kind, 0, &n.address)) return e;
    static const uint8_t nextKey[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t nextData[4];
    if (lf->kind == LF_CONTAINER && newer_format(f)) {
        El next;
        next.flags = BT_FIRST | BT_LAST;
        next.key = nextKey;
        next.keyLength = 4;
        le_put32(nextData, lf->nextRecord);
        next.data = nextData;
        next.dataLength = 4;
        n.elems.push_back(next);
    }
    El end;
    end.flags = BT_FIRST | BT_LAST;
    n.elems.push_back(end);
    if (ErrorCode e = save(f, n)) return e;
    lf->root = n.address;
    lf->height = 1;
    return logical_file_write(f, lf);
}
