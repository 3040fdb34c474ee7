// Search, scans and the changes that keep a tree balanced.
#include "index/btree.h"

#include <algorithm>
#include <cstring>

#include "file/block.h"
#include "file/header.h"
#include "platform/byteorder.h"

namespace {

// A block's header fields and its elements, copied out of the cache.
struct BlockNode {
    uint32_t address = BLOCK_NONE;
    uint32_t prev = BLOCK_NONE, next = BLOCK_NONE;
    uint8_t kind = 0, level = 0;
    bool leaf() const { return (kind & 0x0F) == BT_KIND_LEAF; }
    std::vector<BTreeElem> elems;
};

uint32_t bsize(CallFrame* f) {
    return block_size_of(f->db);
}

ErrorCode load(CallFrame* f, uint32_t address, BlockNode* n) {
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_read(f, nullptr, address, &slot)) return e;
    const uint8_t* b = block_data(f, slot);
    n->address = address;
    n->prev = le_get32(b + BLOCK_PREVIOUS);
    n->next = le_get32(b + BLOCK_NEXT);
    n->kind = b[BLOCK_KIND];
    n->level = b[BLOCK_LEVEL];
    const uint8_t k = n->kind & 0x0F;
    ErrorCode e = (k == BT_KIND_LEAF) == (n->level == 0) && (k == BT_KIND_LEAF || k == BT_KIND_NODE)
                      ? btree_decode(b, bsize(f), n->leaf(), &n->elems)
                      : ERR_BLOCK_CORRUPT;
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

ErrorCode save(CallFrame* f, const BlockNode& n, size_t from, size_t to) {
    return modify(f, n.address, [&](uint8_t* b) {
        le_put32(b + BLOCK_PREVIOUS, n.prev);
        le_put32(b + BLOCK_NEXT, n.next);
        b[BLOCK_KIND] = n.kind;
        b[BLOCK_LEVEL] = n.level;
        btree_encode(b, n.elems, n.leaf(), from, to);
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
int compare(const uint8_t* key, uint16_t length, const uint8_t* elem, uint16_t elemLength) {
    if (elemLength == 0) return -1;
    size_t n = std::min(length, elemLength);
    int c = n ? std::memcmp(key, elem, n) : 0;
    if (c) return c < 0 ? -1 : 1;
    return length < elemLength ? -1 : length > elemLength ? 1 : 0;
}

// Encoded sizes of a run of elements: head(k) the first k, tail(k) from k on
// (its first element stored whole).
struct Sizes {
    Sizes(const std::vector<BTreeElem>& v, bool leaf)
        : elems(v), isLeaf(leaf), sums(v.size() + 1, 0) {
        for (size_t k = 0; k < v.size(); ++k)
            sums[k + 1] = sums[k] + btree_encoded_size(v, leaf, k ? k - 1 : 0, k + 1) -
                          (k ? btree_encoded_size(v, leaf, k - 1, k) : 0);
    }
    uint32_t head(size_t k) const { return sums[k]; }
    uint32_t tail(size_t k) const {
        if (k >= elems.size()) return 0;
        return sums.back() - sums[k + 1] + btree_encoded_size(elems, isLeaf, k, k + 1);
    }
    const std::vector<BTreeElem>& elems;
    bool isLeaf;
    std::vector<uint32_t> sums;
};

bool elem_bound(const BTreeElem& e, bool leaf, uint32_t* bound) {
    if (!leaf) {
        *bound = e.bound;
        return e.hasBound;
    }
    return btree_leaf_bound(e, bound);
}

// The parent entry for a child: its highest key and continuation bound.
BTreeElem entry_for(const BlockNode& child, uint32_t address) {
    BTreeElem e;
    const BTreeElem& last = child.elems.back();
    e.key = last.key;
    e.child = address;
    e.hasBound = elem_bound(last, child.leaf(), &e.bound);
    return e;
}

bool newer_format(CallFrame* f) {
    return f->db->shared->params.create.version != DB_VERSION_113;
}

bool is_next_record(const LogicalFile* lf, const BTreeElem& e) {
    return lf->kind == LF_CONTAINER && e.key.size() == 4 &&
           be_get32(e.key.data()) == BTREE_NEXT_RECORD_KEY;
}

class Tree {
  public:
    Tree(CallFrame* f, LogicalFile* lf, BTreeStack* s) : f_(f), lf_(lf), s_(s) {}

    // Stores a changed block at level L: in place when it fits, else by shifting
    // into the next block or splitting. lastChanged: its highest key or bound moved.
    ErrorCode store(unsigned L, BlockNode& n, bool lastChanged) {
        const uint32_t b = bsize(f_);
        const uint32_t size = btree_encoded_size(n.elems, n.leaf(), 0, n.elems.size());
        if (BLOCK_HEADER_SIZE + size <= b) {
            if (ErrorCode e = save(f_, n, 0, n.elems.size())) return e;
            return lastChanged ? fix_parent(L, n) : 0;
        }
        if (n.elems.size() < 2) return ERR_BLOCK_CORRUPT;
        if (ErrorCode e = shift(L, n); e != ERR_EXISTS) return e;
        return split(L, n);
    }

    // Rewrites the parent entry of the block at level L from its last element.
    ErrorCode fix_parent(unsigned L, const BlockNode& n) {
        if (L == 0) return 0;
        BlockNode p;
        if (ErrorCode e = parent(L, &p)) return e;
        const uint16_t i = s_->levels[L - 1].index;
        BTreeElem want = entry_for(n, n.address);
        BTreeElem& have = p.elems[i];
        if (have.key == want.key && have.hasBound == want.hasBound && have.bound == want.bound)
            return 0;
        have = want;
        return store(L - 1, p, i + 1u == p.elems.size());
    }

    // After elements left the block at level L (n holds what stays).
    ErrorCode shrunk(unsigned L, BlockNode& n, bool lastChanged) {
        if (L == 0 && n.leaf() && empties(n)) return make_empty(n);
        if (n.elems.empty()) {
            if (L == 0) return ERR_BLOCK_CORRUPT;
            if (ErrorCode e = set_link(f_, n.prev, BLOCK_NEXT, n.next)) return e;
            if (ErrorCode e = set_link(f_, n.next, BLOCK_PREVIOUS, n.prev)) return e;
            if (ErrorCode e = free_block(f_, n.address)) return e;
            BlockNode p;
            if (ErrorCode e = parent(L, &p)) return e;
            const uint16_t i = s_->levels[L - 1].index;
            const bool wasLast = i + 1u == p.elems.size();
            p.elems.erase(p.elems.begin() + i);
            return shrunk(L - 1, p, wasLast);
        }
        if (L == 0 && !n.leaf() && n.elems.size() == 1) return collapse(n);
        if (ErrorCode e = store(L, n, lastChanged)) return e;
        return merge(L, n);
    }

    ErrorCode parent(unsigned L, BlockNode* p) {
        if (ErrorCode e = load(f_, s_->levels[L - 1].address, p)) return e;
        const uint16_t i = s_->levels[L - 1].index;
        if (i >= p->elems.size() || p->elems[i].child != s_->levels[L].address)
            return ERR_BLOCK_CORRUPT;
        return 0;
    }

  private:
    // A root leaf holding nothing but the end marker (and a container's next
    // record number) leaves the tree empty.
    bool empties(const BlockNode& n) const {
        for (const BTreeElem& e : n.elems)
            if (!e.key.empty() && !is_next_record(lf_, e)) return false;
        return true;
    }

    ErrorCode make_empty(const BlockNode& n) {
        for (const BTreeElem& e : n.elems)
            if (is_next_record(lf_, e) && e.data.size() == 4)
                lf_->nextRecord = le_get32(e.data.data());
        if (ErrorCode e = free_block(f_, n.address)) return e;
        lf_->root = BLOCK_NONE;
        lf_->height = 0;
        return logical_file_write(f_, lf_);
    }

    ErrorCode collapse(const BlockNode& n) {
        const uint32_t child = n.elems[0].child;
        if (ErrorCode e = modify(f_, child, [](uint8_t* b) { b[BLOCK_KIND] |= BT_KIND_ROOT; }))
            return e;
        if (ErrorCode e = free_block(f_, n.address)) return e;
        lf_->root = child;
        lf_->height = uint8_t(lf_->height - 1);
        return logical_file_write(f_, lf_);
    }

    // Moves the block's tail into its next block when half the next block's
    // free space takes it. ERR_EXISTS when nothing fits there.
    ErrorCode shift(unsigned L, BlockNode& n) {
        if (n.next == BLOCK_NONE || L == 0) return ERR_EXISTS;
        const uint32_t b = bsize(f_) - BLOCK_HEADER_SIZE;
        BlockNode next;
        if (ErrorCode e = load(f_, n.next, &next)) return e;
        if (next.kind != (n.kind & 0x0F) || next.level != n.level) return ERR_BLOCK_CORRUPT;
        const bool leaf = n.leaf();
        const uint32_t nextUsed = btree_encoded_size(next.elems, leaf, 0, next.elems.size());
        const uint32_t target = nextUsed < b ? (b - nextUsed) / 2 : 0;
        const Sizes z(n.elems, leaf);
        size_t j = n.elems.size() - 1;
        while (j > 1 && z.head(j) > b)
            --j;
        if (z.head(j) > b || z.tail(j) > target) return ERR_EXISTS;
        std::vector<BTreeElem> moved(n.elems.begin() + ptrdiff_t(j), n.elems.end());
        next.elems.insert(next.elems.begin(), moved.begin(), moved.end());
        if (btree_encoded_size(next.elems, leaf, 0, next.elems.size()) > b) return ERR_EXISTS;
        n.elems.resize(j);
        if (ErrorCode e = save(f_, next, 0, next.elems.size())) return e;
        if (ErrorCode e = save(f_, n, 0, n.elems.size())) return e;
        return fix_parent(L, n);
    }

    ErrorCode split(unsigned L, BlockNode& n) {
        if (L == 0 && lf_->height >= BTREE_MAX_LEVELS) return ERR_BTREE_FULL;
        const uint32_t b = bsize(f_) - BLOCK_HEADER_SIZE;
        const bool leaf = n.leaf();
        const size_t count = n.elems.size();
        const uint32_t at = n.next == BLOCK_NONE ? lf_->splitBytes : bsize(f_) / 20 * 13;
        const Sizes z(n.elems, leaf);
        size_t k = 1;
        while (k < count && BLOCK_HEADER_SIZE + z.head(k) < at)
            ++k;
        k = std::min(k, count - 1);
        while (k > 1 && z.head(k) > b)
            --k;
        while (k + 1 < count && z.tail(k) > b)
            ++k;
        if (z.head(k) > b || z.tail(k) > b) return ERR_BLOCK_CORRUPT;
        BlockNode right;
        if (ErrorCode e = new_block(f_, lf_, uint8_t(n.kind & 0x0F), n.level, &right.address))
            return e;
        right.kind = uint8_t(n.kind & 0x0F);
        right.level = n.level;
        right.prev = n.address;
        right.next = n.next;
        right.elems.assign(n.elems.begin() + ptrdiff_t(k), n.elems.end());
        n.elems.resize(k);
        n.next = right.address;
        if (ErrorCode e = set_link(f_, right.next, BLOCK_PREVIOUS, right.address)) return e;
        if (ErrorCode e = save(f_, right, 0, right.elems.size())) return e;
        if (L == 0) return grow(n, right);
        if (ErrorCode e = save(f_, n, 0, n.elems.size())) return e;
        BlockNode p;
        if (ErrorCode e = parent(L, &p)) return e;
        const uint16_t i = s_->levels[L - 1].index;
        const bool wasLast = i + 1u == p.elems.size();
        p.elems[i] = entry_for(right, right.address);
        p.elems.insert(p.elems.begin() + i, entry_for(n, n.address));
        return store(L - 1, p, wasLast);
    }

    // The root split: a new root above the two halves.
    ErrorCode grow(BlockNode& left, const BlockNode& right) {
        left.kind &= uint8_t(~BT_KIND_ROOT);
        if (ErrorCode e = save(f_, left, 0, left.elems.size())) return e;
        BlockNode root;
        root.kind = BT_KIND_NODE | BT_KIND_ROOT;
        root.level = uint8_t(left.level + 1);
        if (ErrorCode e = new_block(f_, lf_, root.kind, root.level, &root.address)) return e;
        BTreeElem top;
        top.child = right.address;
        root.elems = {entry_for(left, left.address), top};
        if (ErrorCode e = save(f_, root, 0, root.elems.size())) return e;
        lf_->root = root.address;
        lf_->height = uint8_t(lf_->height + 1);
        return logical_file_write(f_, lf_);
    }

    // A block at or below the merge threshold with both neighbours under the
    // same parent hands its elements to them when the three fit into two.
    ErrorCode merge(unsigned L, const BlockNode& n) {
        if (L == 0 || n.prev == BLOCK_NONE || n.next == BLOCK_NONE) return 0;
        const bool leaf = n.leaf();
        if (btree_encoded_size(n.elems, leaf, 0, n.elems.size()) > lf_->mergeBytes) return 0;
        // A split above may have moved the parent entry: then no merge this time.
        BlockNode p;
        if (ErrorCode e = load(f_, s_->levels[L - 1].address, &p)) return e;
        const uint16_t i = s_->levels[L - 1].index;
        if (i == 0 || i + 1u >= p.elems.size() || p.elems[i].child != n.address) return 0;
        if (p.elems[i - 1].child != n.prev || p.elems[i + 1].child != n.next) return 0;
        BlockNode prev, next;
        if (ErrorCode e = load(f_, n.prev, &prev)) return e;
        if (ErrorCode e = load(f_, n.next, &next)) return e;
        std::vector<BTreeElem> all = prev.elems;
        all.insert(all.end(), n.elems.begin(), n.elems.end());
        all.insert(all.end(), next.elems.begin(), next.elems.end());
        const uint32_t b = bsize(f_) - BLOCK_HEADER_SIZE;
        size_t best = 0;
        uint32_t bestGap = UINT32_MAX;
        const Sizes z(all, leaf);
        for (size_t k = 1; k < all.size(); ++k) {
            uint32_t l = z.head(k), r = z.tail(k);
            if (l > b || r > b) continue;
            uint32_t gap = l > r ? l - r : r - l;
            if (gap < bestGap) bestGap = gap, best = k;
        }
        if (!best) return 0;
        prev.elems.assign(all.begin(), all.begin() + ptrdiff_t(best));
        next.elems.assign(all.begin() + ptrdiff_t(best), all.end());
        prev.next = next.address;
        next.prev = prev.address;
        if (ErrorCode e = save(f_, prev, 0, prev.elems.size())) return e;
        if (ErrorCode e = save(f_, next, 0, next.elems.size())) return e;
        if (ErrorCode e = free_block(f_, n.address)) return e;
        p.elems[i - 1] = entry_for(prev, prev.address);
        p.elems.erase(p.elems.begin() + i);
        // The freed block's entry is gone: the stack's parent position now
        // names the previous block, whose entry is the one left to rewrite.
        s_->levels[L - 1].index = uint16_t(i - 1);
        return shrunk(L - 1, p, false);
    }

    CallFrame* f_;
    LogicalFile* lf_;
    BTreeStack* s_;
};

ErrorCode usable(CallFrame* f, LogicalFile* lf, BTreeStack* s) {
    if (!f || !f->db || !lf || !s) return ERR_BAD_ARGUMENT;
    if (!s->valid || s->height == 0 || s->height > BTREE_MAX_LEVELS) return ERR_BAD_ARGUMENT;
    return 0;
}

ErrorCode parse_leaf(const uint8_t* element, uint16_t length, BTreeElem* e) {
    if (!element || length < 3 || (element[0] & 0x0F)) return ERR_BAD_ARGUMENT;
    const uint32_t key = (uint32_t(element[0] & 0x30) << 4) | element[1];
    if (key >= BTREE_KEY_LIMIT || 3u + key + element[2] != length) return ERR_BAD_ARGUMENT;
    e->flags = element[0] & 0xC0;
    e->key.assign(element + 3, element + 3 + key);
    e->data.assign(element + 3 + key, element + length);
    return 0;
}

// Where an element sits in a block, found by a scan in place.
struct Spot {
    uint32_t prev = BLOCK_NONE, next = BLOCK_NONE;
    uint8_t level = 0;
    int index = -1; // the element reached (the last one for want < 0)
    uint16_t offset = 0, end = 0;
    bool endKey = false; // its key is empty
    uint32_t child = 0;
    bool found = false;
};

// Scans the block to element want (want < 0: the last element); out holds
// the element's place; fill, when given, receives it.
ErrorCode locate(CallFrame* f, uint32_t address, int want, Spot* out, BTreeElem* fill = nullptr) {
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_read(f, nullptr, address, &slot)) return e;
    const uint8_t* b = block_data(f, slot);
    const uint8_t k = b[BLOCK_KIND] & 0x0F;
    out->prev = le_get32(b + BLOCK_PREVIOUS);
    out->next = le_get32(b + BLOCK_NEXT);
    out->level = b[BLOCK_LEVEL];
    ErrorCode e = 0;
    if ((k == BT_KIND_LEAF) != (out->level == 0) || (k != BT_KIND_LEAF && k != BT_KIND_NODE)) {
        e = ERR_BLOCK_CORRUPT;
    } else {
        BTreeScan sc(b, bsize(f), k == BT_KIND_LEAF);
        out->found = false;
        while (sc.next()) {
            out->index = sc.index;
            out->offset = uint16_t(sc.offset);
            out->endKey = sc.keyLength == 0;
            out->child = sc.child;
            if (fill && (want < 0 || sc.index == want)) {
                fill->key.assign(sc.key, sc.key + sc.keyLength);
                fill->flags = sc.flags;
                fill->data.assign(sc.data, sc.data + sc.dataLength);
                fill->child = sc.child;
                fill->hasBound = sc.hasBound;
                fill->bound = sc.bound;
            }
            if (sc.index == want) {
                out->found = true;
                break;
            }
        }
        out->end = uint16_t(sc.end);
        if (want < 0) out->found = out->index >= 0;
        e = sc.error;
    }
    block_release(f, slot, false);
    return e;
}

// Moves level L one element on (+1) or back (-1), crossing blocks and moving
// the levels above along.
ErrorCode step(CallFrame* f, BTreeStack* s, unsigned L, int dir) {
    BTreeLevel& lv = s->levels[L];
    Spot at;
    if (ErrorCode e = locate(f, lv.address, dir > 0 ? lv.index + 1 : lv.index - 1, &at)) return e;
    if (!at.found || (dir < 0 && lv.index == 0)) {
        const uint32_t to = dir > 0 ? at.next : at.prev;
        if (to == BLOCK_NONE) return dir > 0 ? ERR_EOF : ERR_BOF;
        const uint8_t level = at.level;
        if (ErrorCode e = locate(f, to, dir > 0 ? 0 : -1, &at)) return e;
        if (at.level != level || !at.found) return ERR_BLOCK_CORRUPT;
        if (L > 0) {
            if (ErrorCode e = step(f, s, L - 1, dir))
                return e == ERR_EOF || e == ERR_BOF ? ERR_BLOCK_CORRUPT : e;
            Spot up;
            if (ErrorCode e = locate(f, s->levels[L - 1].address, s->levels[L - 1].index, &up))
                return e;
            if (!up.found || up.child != to) return ERR_BLOCK_CORRUPT;
        }
        lv.address = to;
    }
    lv.index = uint16_t(at.index);
    lv.offset = at.offset;
    lv.end = at.end;
    if (L + 1u == s->height) {
        lv.result = at.endKey ? BTREE_END : 0;
        if (at.endKey) return ERR_EOF;
    }
    return 0;
}

} // namespace

ErrorCode btree_create_root(CallFrame* f, LogicalFile* lf) {
    if (!f || !f->db || !lf) return ERR_BAD_ARGUMENT;
    BlockNode n;
    n.kind = BT_KIND_LEAF | BT_KIND_ROOT;
    if (ErrorCode e = new_block(f, lf, n.kind, 0, &n.address)) return e;
    if (lf->kind == LF_CONTAINER && newer_format(f)) {
        BTreeElem next;
        next.flags = BT_FIRST | BT_LAST;
        next.key = {0xFF, 0xFF, 0xFF, 0xFF};
        next.data.resize(4);
        le_put32(next.data.data(), lf->nextRecord);
        n.elems.push_back(next);
    }
    BTreeElem end;
    end.flags = BT_FIRST | BT_LAST;
    n.elems.push_back(end);
    if (ErrorCode e = save(f, n, 0, n.elems.size())) return e;
    lf->root = n.address;
    lf->height = 1;
    return logical_file_write(f, lf);
}

ErrorCode btree_search(CallFrame* f, LogicalFile* lf, BTreeStack* s, const uint8_t* key,
                       uint16_t keyLength, uint32_t bound) {
    if (!f || !f->db || !lf || !s || (!key && keyLength)) return ERR_BAD_ARGUMENT;
    s->valid = false;
    s->height = 0;
    if (lf->root == BLOCK_NONE) {
        if (f->db->trans.type != TRANS_UPDATE) return ERR_EOF;
        if (ErrorCode e = btree_create_root(f, lf)) return e;
    }
    for (int attempt = 0;; ++attempt) {
        uint16_t slot = CACHE_NONE;
        if (ErrorCode e = block_read(f, nullptr, lf->root, &slot)) return e;
        const uint8_t* b = block_data(f, slot);
        const bool ok = (b[BLOCK_KIND] & BT_KIND_ROOT) && le_get16(b + BLOCK_OWNER) == lf->number;
        block_release(f, slot, false);
        if (ok) break;
        if (attempt) return ERR_BLOCK_CORRUPT;
        if (ErrorCode e = logical_file_read(f, lf)) return e;
        if (lf->root == BLOCK_NONE) return ERR_BLOCK_CORRUPT;
    }
    if (lf->height == 0 || lf->height > BTREE_MAX_LEVELS) return ERR_BLOCK_CORRUPT;
    uint32_t address = lf->root;
    for (unsigned L = 0; L < lf->height; ++L) {
        uint16_t slot = CACHE_NONE;
        if (ErrorCode e = block_read(f, nullptr, address, &slot)) return e;
        const uint8_t* b = block_data(f, slot);
        const bool leaf = (b[BLOCK_KIND] & 0x0F) == BT_KIND_LEAF;
        const bool kindOk = leaf ? b[BLOCK_LEVEL] == 0 : (b[BLOCK_KIND] & 0x0F) == BT_KIND_NODE;
        const uint32_t next = le_get32(b + BLOCK_NEXT);
        if (!kindOk || b[BLOCK_LEVEL] != lf->height - 1 - L || leaf != (L + 1u == lf->height)) {
            block_release(f, slot, false);
            return ERR_BLOCK_CORRUPT;
        }
        BTreeScan sc(b, bsize(f), leaf);
        bool found = false;
        int c = 0;
        // shared: bytes the last compared key has in common with the search
        // key. An element lower than the search key that shares more with its
        // predecessor than that is lower too: it is skipped uncompared.
        uint16_t shared = 0;
        while (sc.next()) {
            if (c > 0 && sc.index > 0 && sc.prefix > shared && sc.keyLength) continue;
            c = compare(key, keyLength, sc.key, sc.keyLength);
            shared = 0;
            while (shared < BTREE_PREFIX_MAX && shared < keyLength && shared < sc.keyLength &&
                   key[shared] == sc.key[shared])
                ++shared;
            uint32_t eb = 0;
            const bool bounded =
                leaf ? btree_data_bound(sc.data, sc.dataLength, &eb) : (eb = sc.bound, sc.hasBound);
            if (c == 0 && bound && bounded && eb >= bound) continue;
            if (c <= 0) {
                found = true;
                break;
            }
        }
        block_release(f, slot, false);
        if (sc.error || sc.index < 0) return ERR_BLOCK_CORRUPT;
        BTreeLevel& lv = s->levels[L];
        lv.address = address;
        lv.index = uint16_t(sc.index);
        lv.offset = uint16_t(found ? sc.offset : sc.offset - sc.size);
        lv.end = uint16_t(sc.end);
        lv.result = 0;
        if (!leaf) {
            if (!found) return ERR_BLOCK_CORRUPT;
            address = sc.child;
            continue;
        }
        if (!found) {
            // Past the block's last key: only a damaged parent leads here.
            if (next == BLOCK_NONE) return ERR_BLOCK_CORRUPT;
            lv.result = 2;
        } else if (sc.keyLength == 0) {
            lv.result = BTREE_END;
        } else {
            lv.result = c == 0 ? 0 : 1;
        }
    }
    s->height = lf->height;
    s->valid = true;
    return 0;
}

ErrorCode btree_next(CallFrame* f, LogicalFile* lf, BTreeStack* s) {
    if (ErrorCode e = usable(f, lf, s)) return e;
    if (s->leaf().result == BTREE_END) return ERR_EOF;
    return step(f, s, s->height - 1u, +1);
}

ErrorCode btree_prev(CallFrame* f, LogicalFile* lf, BTreeStack* s) {
    if (ErrorCode e = usable(f, lf, s)) return e;
    ErrorCode e = step(f, s, s->height - 1u, -1);
    if (!e) s->leaf().result = 0;
    return e;
}

ErrorCode btree_current(CallFrame* f, LogicalFile* lf, const BTreeStack* s, BTreeElem* out) {
    if (ErrorCode e = usable(f, lf, const_cast<BTreeStack*>(s))) return e;
    const BTreeLevel& lv = s->levels[s->height - 1];
    Spot at;
    if (ErrorCode e = locate(f, lv.address, lv.index, &at, out)) return e;
    if (at.level != 0 || !at.found) return ERR_BLOCK_CORRUPT;
    return 0;
}

ErrorCode btree_insert(CallFrame* f, LogicalFile* lf, BTreeStack* s, const uint8_t* element,
                       uint16_t length) {
    if (ErrorCode e = usable(f, lf, s)) return e;
    BTreeElem el;
    if (ErrorCode e = parse_leaf(element, length, &el)) return e;
    if (el.key.empty()) return ERR_BAD_ARGUMENT;
    const unsigned L = s->height - 1u;
    BlockNode n;
    if (ErrorCode e = load(f, s->levels[L].address, &n)) return e;
    size_t i = s->levels[L].index + (s->levels[L].result == 2 ? 1u : 0u);
    if (!n.leaf() || i > n.elems.size()) return ERR_BLOCK_CORRUPT;
    n.elems.insert(n.elems.begin() + ptrdiff_t(i), std::move(el));
    s->valid = false;
    return Tree(f, lf, s).store(L, n, i + 1 == n.elems.size());
}

ErrorCode btree_replace(CallFrame* f, LogicalFile* lf, BTreeStack* s, const uint8_t* element,
                        uint16_t length) {
    BTreeElem el;
    if (ErrorCode e = parse_leaf(element, length, &el)) return e;
    return btree_replace_with(f, lf, s, {el});
}

ErrorCode btree_replace_with(CallFrame* f, LogicalFile* lf, BTreeStack* s,
                             const std::vector<BTreeElem>& elems) {
    if (ErrorCode e = usable(f, lf, s)) return e;
    if (elems.empty()) return ERR_BAD_ARGUMENT;
    const unsigned L = s->height - 1u;
    BlockNode n;
    if (ErrorCode e = load(f, s->levels[L].address, &n)) return e;
    const size_t i = s->levels[L].index;
    if (!n.leaf() || i >= n.elems.size()) return ERR_BLOCK_CORRUPT;
    for (const BTreeElem& el : elems)
        if (n.elems[i].key != el.key || el.data.size() > BTREE_LEAF_DATA_MAX)
            return ERR_BAD_ARGUMENT;
    const bool wasLast = i + 1 == n.elems.size();
    n.elems.erase(n.elems.begin() + ptrdiff_t(i));
    n.elems.insert(n.elems.begin() + ptrdiff_t(i), elems.begin(), elems.end());
    s->valid = false;
    return Tree(f, lf, s).store(L, n, wasLast);
}

ErrorCode btree_delete(CallFrame* f, LogicalFile* lf, BTreeStack* s) {
    if (ErrorCode e = usable(f, lf, s)) return e;
    const unsigned L = s->height - 1u;
    BlockNode n;
    if (ErrorCode e = load(f, s->levels[L].address, &n)) return e;
    const size_t i = s->levels[L].index;
    if (!n.leaf() || i >= n.elems.size()) return ERR_BLOCK_CORRUPT;
    if (n.elems[i].key.empty()) return ERR_BAD_ARGUMENT;
    const bool wasLast = i + 1 == n.elems.size();
    n.elems.erase(n.elems.begin() + ptrdiff_t(i));
    s->valid = false;
    return Tree(f, lf, s).shrunk(L, n, wasLast);
}

ErrorCode btree_next_record_get(CallFrame* f, LogicalFile* lf, uint32_t* out) {
    if (!f || !lf || !out || lf->kind != LF_CONTAINER) return ERR_BAD_ARGUMENT;
    if (lf->root == BLOCK_NONE || !newer_format(f)) {
        *out = lf->nextRecord;
        return 0;
    }
    const uint8_t key[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    BTreeStack s{};
    if (ErrorCode e = btree_search(f, lf, &s, key, 4, 0)) return e;
    BTreeElem el;
    if (s.leaf().result != 0) return ERR_BLOCK_CORRUPT;
    if (ErrorCode e = btree_current(f, lf, &s, &el)) return e;
    if (el.data.size() != 4) return ERR_BLOCK_CORRUPT;
    *out = le_get32(el.data.data());
    return 0;
}

ErrorCode btree_next_record_set(CallFrame* f, LogicalFile* lf, uint32_t value) {
    if (!f || !lf || lf->kind != LF_CONTAINER) return ERR_BAD_ARGUMENT;
    if (lf->root == BLOCK_NONE || !newer_format(f)) {
        lf->nextRecord = value;
        return logical_file_write(f, lf);
    }
    const uint8_t key[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    BTreeStack s{};
    if (ErrorCode e = btree_search(f, lf, &s, key, 4, 0)) return e;
    if (s.leaf().result != 0) return ERR_BLOCK_CORRUPT;
    uint8_t data[4];
    le_put32(data, value);
    std::vector<uint8_t> el = btree_leaf_element(BT_FIRST | BT_LAST, key, 4, data, 4);
    return btree_replace(f, lf, &s, el.data(), uint16_t(el.size()));
}
