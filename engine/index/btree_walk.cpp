// Leaf walks that resume between calls (btree_walk.h).
#include "index/btree_walk.h"

#include <algorithm>
#include <cstring>

#include "core/heap.h"
#include "file/block.h"
#include "index/btree_memo.h"
#include "platform/byteorder.h"

namespace {

bool is_leaf_of(const uint8_t* b, const LogicalFile* lf) {
    return (b[BLOCK_KIND] & 0x0F) == BT_KIND_LEAF && b[BLOCK_LEVEL] == 0 &&
           le_get16(b + BLOCK_OWNER) == lf->number;
}

// Takes the scan's current element as the walk's position in block b.
void take(BTreeWalk* w, const BTreeScan& sc, const uint8_t* b, uint32_t address) {
    w->address = address;
    w->offset = uint16_t(sc.offset);
    w->size = uint16_t(sc.size);
    w->end = uint16_t(sc.end);
    w->index = sc.index;
    w->version = le_get32(b + BLOCK_TRANS);
    w->stamp = block_edit_stamp();
    w->flags = sc.flags;
    w->keyLength = sc.keyLength;
    copy_small(w->key, sc.key, sc.keyLength);
    w->dataLength = sc.dataLength;
    copy_small(w->data, sc.data, sc.dataLength);
    w->atEnd = sc.keyLength == 0;
    w->valid = true;
}

// Takes element i of block b's view as the walk's position (as take would).
void take_viewed(BTreeWalk* w, const BTreeMemo& m, size_t i, const uint8_t* b, uint32_t address) {
    const BTreeMemoElem& el = m.elems[i];
    w->address = address;
    w->offset = el.offset;
    w->size = el.size;
    w->end = le_get16(b + BLOCK_END);
    w->index = int(i);
    w->version = le_get32(b + BLOCK_TRANS);
    w->stamp = block_edit_stamp();
    w->flags = BTreeMemo::leaf_flags(b, el);
    w->keyLength = el.keyLength;
    copy_small(w->key, m.key(i), el.keyLength);
    w->dataLength = BTreeMemo::leaf_data_length(b, el);
    copy_small(w->data, BTreeMemo::leaf_data(b, el), w->dataLength);
    w->atEnd = el.keyLength == 0;
    w->valid = true;
}

// Reads the walk's leaf again, from the slot it was last found in when that
// still holds it.
ErrorCode read_leaf(CallFrame* f, LogicalFile* lf, BTreeWalk* w, uint16_t* slot,
                    const uint8_t** bytes) {
    const ErrorCode e = block_read_hinted(f, lf, w->address, w->slot, slot, bytes);
    if (!e) w->slot = *slot;
    return e;
}

// A scan of block b set on the walk's element, as if it had just read it.
void scan_at(BTreeScan* sc, const BTreeWalk& w) {
    sc->offset = w.offset;
    sc->size = w.size;
    sc->index = w.index;
    sc->keyLength = w.keyLength;
    copy_small(sc->key, w.key, w.keyLength);
}

// Keys in key order, an element's key against the sought one: compared over
// the shorter length, then by length. Two keys of 4 bytes (record numbers)
// compare as big-endian numbers, which is the same order.
[[gnu::always_inline]] inline int key_order(const uint8_t* k, size_t length, const uint8_t* key,
                                            uint16_t keyLength) {
    if (length == 4 && keyLength == 4) {
        const uint32_t a = be_get32(k), b = be_get32(key);
        return a < b ? -1 : a > b ? 1 : 0;
    }
    const size_t m = std::min<size_t>(keyLength, length);
    const int d = m ? std::memcmp(k, key, m) : 0;
    return d != 0 ? d : length < keyLength ? -1 : length > keyLength ? 1 : 0;
}

// The first element of the leaves after leaf b (held in slot, released here,
// its last key lastKey) that pass does not turn down. Out of line: a step
// mostly stays in its leaf.
template <bool Passing>
[[gnu::noinline]] ErrorCode step_to_next_leaf(CallFrame* f, LogicalFile* lf, BTreeWalk* w,
                                              uint16_t slot, const uint8_t* b,
                                              const uint8_t* lastKey, uint16_t lastKeyLength,
                                              BTreePass pass, void* user) {
    const uint32_t bsize = block_size_of(f->db);
    // The last key of the leaf left behind: the next leaf's keys start there.
    uint8_t last[BTREE_KEY_LIMIT];
    uint16_t lastLength = lastKeyLength;
    std::memcpy(last, lastKey, lastLength);
    uint32_t next = le_get32(b + BLOCK_NEXT);
    block_release(f, slot, false);
    const uint32_t blocks = f->db->trans.endOfFile / bsize;
    for (;;) {
        // Only the end marker closes the last leaf.
        if (next == BLOCK_NONE || ++w->hops > blocks) return ERR_BLOCK_CORRUPT;
        if (ErrorCode e = block_read(f, lf, next, &slot)) return e;
        b = block_data(f, slot);
        if (!is_leaf_of(b, lf)) {
            block_release(f, slot, false);
            return ERR_BLOCK_CORRUPT;
        }
        BTreeScan sc(b, bsize, true);
        bool first = true; // a leaf without elements is damage
        while (sc.next()) {
            if (first) {
                first = false;
                const int d =
                    sc.keyLength == 0 ? 1 : key_order(sc.key, sc.keyLength, last, lastLength);
                if (d < 0 || (d == 0 && (sc.flags & BT_FIRST))) {
                    sc.error = ERR_BLOCK_CORRUPT; // a link back to keys already met
                    break;
                }
            }
            if (Passing && sc.keyLength != 0 && pass(user, sc)) continue;
            take(w, sc, b, next);
            w->slot = slot;
            block_release(f, slot, false);
            return 0;
        }
        if (sc.error || first) {
            block_release(f, slot, false);
            return sc.error ? sc.error : ERR_BLOCK_CORRUPT;
        }
        lastLength = sc.keyLength;
        std::memcpy(last, sc.key, lastLength);
        next = le_get32(b + BLOCK_NEXT);
        block_release(f, slot, false);
    }
}

// The element after the walk's, from its leaf b (held in slot, released
// here) or else the first of the next leaf. With pass, elements it turns
// down are passed over (never the end marker), the leaves after b each read
// once for all of their elements. Passing is a template argument so that the
// plain step, taken on every move of a cursor, carries no test for it.
template <bool Passing = false>
ErrorCode step_from(CallFrame* f, LogicalFile* lf, BTreeWalk* w, uint16_t slot, const uint8_t* b,
                    BTreePass pass = nullptr, void* user = nullptr) {
    BTreeScan sc(b, block_size_of(f->db), true);
    if (sc.end != w->end) sc.error = ERR_BLOCK_CORRUPT;
    scan_at(&sc, *w);
    while (sc.next()) {
        if (Passing && sc.keyLength != 0 && pass(user, sc)) continue;
        take(w, sc, b, w->address);
        block_release(f, slot, false);
        return 0;
    }
    if (sc.error) {
        block_release(f, slot, false);
        return sc.error;
    }
    // At the leaf's end the scan holds its last key.
    return step_to_next_leaf<Passing>(f, lf, w, slot, b, sc.key, sc.keyLength, pass, user);
}

// A block just above the leaves of lf's tree.
bool is_parent_of(const uint8_t* b, const LogicalFile* lf) {
    return (b[BLOCK_KIND] & 0x0F) == BT_KIND_NODE && b[BLOCK_LEVEL] == 1 &&
           le_get16(b + BLOCK_OWNER) == lf->number;
}

// Notes the parent element that leads to leaf child (dropped when its key
// is too long to keep).
void note_parent(BTreeWalk* w, uint32_t address, const uint8_t* b, uint32_t child, uint32_t offset,
                 uint32_t size, int index, const uint8_t* key, uint16_t keyLength) {
    BTreeWalk::Parent& p = w->parent;
    p.valid = keyLength <= BTREE_WALK_PARENT_KEY;
    if (!p.valid) return;
    p.address = address;
    p.child = child;
    p.offset = uint16_t(offset);
    p.size = uint16_t(size);
    p.end = le_get16(b + BLOCK_END);
    p.index = index;
    p.version = le_get32(b + BLOCK_TRANS);
    p.stamp = block_edit_stamp();
    p.keyLength = keyLength;
    std::memcpy(p.key, key, keyLength);
}

// The leaf that may hold key when it lies above the walk's leaf but under
// the same parent block, a few elements on, and that block is as it was
// when noted (same transaction number and end, no block of this process
// changed since: the elements are exactly as remembered).
bool child_from_parent(CallFrame* f, LogicalFile* lf, BTreeWalk* w, const uint8_t* key,
                       uint16_t keyLength, uint32_t* child) {
    BTreeWalk::Parent& p = w->parent;
    if (!p.valid || w->db != f->db || w->owner != lf->number || p.child != w->address ||
        p.stamp != block_edit_stamp() || p.keyLength == 0 ||
        key_order(p.key, p.keyLength, key, keyLength) >= 0)
        return false;
    const uint32_t bsize = block_size_of(f->db);
    if (uint64_t(p.address) + bsize > f->db->trans.endOfFile) return false;
    uint16_t slot = CACHE_NONE;
    if (block_read(f, lf, p.address, &slot)) return false;
    const uint8_t* b = block_data(f, slot);
    bool ok = false;
    if (is_parent_of(b, lf) && le_get32(b + BLOCK_TRANS) == p.version &&
        le_get16(b + BLOCK_END) == p.end) {
        BTreeScan sc(b, bsize, false);
        sc.offset = p.offset;
        sc.size = p.size;
        sc.index = p.index;
        sc.keyLength = p.keyLength;
        std::memcpy(sc.key, p.key, p.keyLength);
        // The first element at or above the key leads to its leaf (the
        // empty key closing the level stands above all).
        for (int k = 0; k < 16 && sc.next(); ++k) {
            if (sc.keyLength != 0 && key_order(sc.key, sc.keyLength, key, keyLength) < 0) continue;
            *child = sc.child;
            note_parent(w, p.address, b, sc.child, sc.offset, sc.size, sc.index, sc.key,
                        sc.keyLength);
            ok = true;
            break;
        }
    }
    block_release(f, slot, false);
    return ok;
}

// The leaf that may hold key, from the root down through the blocks' views
// as btree_search goes (the first element at or above the key at every
// level), noting the parent element. Anything unexpected: false.
bool child_from_root(CallFrame* f, LogicalFile* lf, BTreeWalk* w, const uint8_t* key,
                     uint16_t keyLength, uint32_t* child) {
    w->parent.valid = false;
    if (lf->root == BLOCK_NONE || lf->height < 2 || lf->height > BTREE_MAX_LEVELS) return false;
    const uint32_t bsize = block_size_of(f->db);
    uint32_t address = lf->root;
    for (unsigned L = 0; L + 1 < lf->height; ++L) {
        uint16_t slot = CACHE_NONE;
        if (block_read(f, nullptr, address, &slot)) return false;
        const uint8_t* b = block_data(f, slot);
        const BTreeMemo* m = nullptr;
        bool ok = (b[BLOCK_KIND] & 0x0F) == BT_KIND_NODE && b[BLOCK_LEVEL] == lf->height - 1 - L &&
                  le_get16(b + BLOCK_OWNER) == lf->number &&
                  (L != 0 || (b[BLOCK_KIND] & BT_KIND_ROOT)) &&
                  btree_memo(b, bsize, false, &m, block_view_stamp(f, slot)) == 0;
        if (ok) {
            size_t lo = 0, hi = m->elems.size();
            while (lo < hi) {
                const size_t mid = lo + (hi - lo) / 2;
                const BTreeMemoElem& el = m->elems[mid];
                if (el.keyLength != 0 && key_order(m->key(mid), el.keyLength, key, keyLength) < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            ok = lo < m->elems.size();
            if (ok) {
                const BTreeMemoElem& el = m->elems[lo];
                const uint32_t next = BTreeMemo::child(b, el);
                if (L + 2 == lf->height)
                    note_parent(w, address, b, next, el.offset, el.size, int(lo), m->key(lo),
                                el.keyLength);
                address = next;
            }
        }
        block_release(f, slot, false);
        if (!ok) return false;
    }
    *child = address;
    return true;
}

} // namespace

ErrorCode btree_walk_seek(CallFrame* f, LogicalFile* lf, BTreeWalk* w, const uint8_t* key,
                          uint16_t keyLength) {
    w->valid = false;
    w->hops = 0;
    BTreeStack s{};
    if (ErrorCode e = btree_search(f, lf, &s, key, keyLength, 0)) return e;
    const BTreeLevel& lv = s.leaf();
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_read(f, lf, lv.address, &slot)) return e;
    const uint8_t* b = block_data(f, slot);
    ErrorCode e = ERR_BLOCK_CORRUPT;
    // The element the search found, from the block's view (the search has
    // just taken it) instead of a scan from the block's start.
    const BTreeMemo* m = nullptr;
    if (is_leaf_of(b, lf) &&
        (e = btree_memo(b, block_size_of(f->db), true, &m, block_view_stamp(f, slot))) == 0) {
        if (lv.index < m->elems.size()) {
            take_viewed(w, *m, lv.index, b, lv.address);
            w->slot = slot;
            w->db = f->db;
            w->owner = lf->number;
        } else {
            e = ERR_BLOCK_CORRUPT;
        }
    }
    block_release(f, slot, false);
    if (e) return e;
    // Past the last key of its block: the element sought opens the next one.
    if (lv.result == 2) return btree_walk_next(f, lf, w);
    return 0;
}

ErrorCode btree_walk_resume(CallFrame* f, LogicalFile* lf, BTreeWalk* w, bool* ok, bool* advanced) {
    *ok = false;
    w->hops = 0;
    if (advanced) *advanced = false;
    if (!w->valid || w->db != f->db || w->owner != lf->number || w->atEnd) {
        w->valid = false;
        return 0;
    }
    w->valid = false;
    const uint32_t bsize = block_size_of(f->db);
    // A block past the end of file may still hold what a commit cut off.
    if (uint64_t(w->address) + bsize > f->db->trans.endOfFile) return 0;
    uint16_t slot = CACHE_NONE;
    const uint8_t* b = nullptr;
    if (read_leaf(f, lf, w, &slot, &b)) return 0; // the search will tell
    bool same = false;
    if (is_leaf_of(b, lf)) {
        if (le_get32(b + BLOCK_TRANS) == w->version && w->stamp == block_edit_stamp() &&
            le_get16(b + BLOCK_END) == w->end) {
            if (advanced) {
                // The element is as remembered: on to the next one with the
                // block already in hand.
                *ok = true;
                *advanced = true;
                return step_from(f, lf, w, slot, b);
            }
            same = true;
        } else {
            BTreeScan sc(b, bsize, true);
            while (sc.next() && sc.offset < w->offset) {
            }
            // An element continuing its key's list is not trusted: the list
            // may have been split anew around it.
            same = !sc.error && sc.offset == w->offset && sc.index == w->index &&
                   (sc.flags & BT_FIRST) && sc.keyLength == w->keyLength &&
                   std::memcmp(sc.key, w->key, w->keyLength) == 0;
            if (same) take(w, sc, b, w->address);
        }
    }
    block_release(f, slot, false);
    w->valid = same;
    *ok = same;
    return 0;
}

namespace {

template <bool Passing>
ErrorCode walk_next(CallFrame* f, LogicalFile* lf, BTreeWalk* w, BTreePass pass, void* user) {
    if (!w->valid) return ERR_BAD_ARGUMENT;
    if (w->atEnd) return ERR_EOF;
    w->valid = false;
    uint16_t slot = CACHE_NONE;
    const uint8_t* b = nullptr;
    if (ErrorCode e = read_leaf(f, lf, w, &slot, &b)) return e;
    if (!is_leaf_of(b, lf)) {
        block_release(f, slot, false);
        return ERR_BLOCK_CORRUPT;
    }
    return step_from<Passing>(f, lf, w, slot, b, pass, user);
}

} // namespace

ErrorCode btree_walk_next(CallFrame* f, LogicalFile* lf, BTreeWalk* w) {
    return walk_next<false>(f, lf, w, nullptr, nullptr);
}

ErrorCode btree_walk_next_past(CallFrame* f, LogicalFile* lf, BTreeWalk* w, BTreePass pass,
                               void* user) {
    if (!pass) return walk_next<false>(f, lf, w, nullptr, nullptr);
    return walk_next<true>(f, lf, w, pass, user);
}

namespace {

// The key's first element in the walk's leaf b (held in slot), by bisecting
// the block's view; taken as the walk's position when there. Out of line:
// records read in order are found a few elements on without it.
[[gnu::noinline]] bool find_in_view(CallFrame* f, BTreeWalk* w, uint16_t slot, const uint8_t* b,
                                    const uint8_t* key, uint16_t keyLength) {
    const BTreeMemo* m = nullptr;
    if (btree_memo(b, block_size_of(f->db), true, &m, block_view_stamp(f, slot)) != 0) return false;
    size_t count = m->elems.size();
    if (count && m->elems[count - 1].keyLength == 0) --count; // the end marker
    size_t lo = 0, hi = count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (key_order(m->key(mid), m->elems[mid].keyLength, key, keyLength) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < count && key_order(m->key(lo), m->elems[lo].keyLength, key, keyLength) == 0 &&
        (BTreeMemo::leaf_flags(b, m->elems[lo]) & BT_FIRST)) {
        take_viewed(w, *m, lo, b, w->address);
        return true;
    }
    return false;
}

} // namespace

ErrorCode btree_walk_find(CallFrame* f, LogicalFile* lf, BTreeWalk* w, const uint8_t* key,
                          uint16_t keyLength, bool* found) {
    *found = false;
    w->hops = 0;
    if (!w->valid || w->db != f->db || w->owner != lf->number || w->stamp != block_edit_stamp())
        return 0;
    // The parent element that led to the leaf bounds its keys: a key above
    // it is not in the leaf as it was then (and a changed leaf is not looked at).
    if (w->parent.valid && w->parent.child == w->address && w->parent.keyLength != 0 &&
        key_order(w->parent.key, w->parent.keyLength, key, keyLength) < 0)
        return 0;
    const uint32_t bsize = block_size_of(f->db);
    if (uint64_t(w->address) + bsize > f->db->trans.endOfFile) return 0;
    uint16_t slot = CACHE_NONE;
    const uint8_t* b = nullptr;
    if (read_leaf(f, lf, w, &slot, &b)) return 0; // the search will tell
    if (is_leaf_of(b, lf) && le_get32(b + BLOCK_TRANS) == w->version &&
        le_get16(b + BLOCK_END) == w->end) {
        // The first element at or above the key decides: the key's first
        // element (found), else the key is not in the block as remembered.
        bool decided = false;
        if (!w->atEnd && key_order(w->key, w->keyLength, key, keyLength) < 0) {
            // Above the walk's element: a few elements on first (records
            // read in order are neighbours).
            BTreeScan sc(b, bsize, true);
            scan_at(&sc, *w);
            for (int k = 0; k < 4 && !decided; ++k) {
                if (!sc.next() || sc.keyLength == 0) {
                    decided = true;
                    break;
                }
                const int d = key_order(sc.key, sc.keyLength, key, keyLength);
                if (d < 0) continue;
                decided = true;
                if (d == 0 && (sc.flags & BT_FIRST)) {
                    take(w, sc, b, w->address);
                    *found = true;
                }
            }
        }
        // Else the block's view is bisected.
        if (!decided) *found = find_in_view(f, w, slot, b, key, keyLength);
    }
    block_release(f, slot, false);
    return 0;
}

void btree_walk_locate(CallFrame* f, LogicalFile* lf, BTreeWalk* w, const uint8_t* key,
                       uint16_t keyLength, bool* found) {
    *found = false;
    w->hops = 0;
    uint32_t leaf = 0;
    if (!child_from_parent(f, lf, w, key, keyLength, &leaf) &&
        !child_from_root(f, lf, w, key, keyLength, &leaf))
        return;
    uint16_t slot = CACHE_NONE;
    if (block_read(f, lf, leaf, &slot)) return;
    const uint8_t* b = block_data(f, slot);
    if (is_leaf_of(b, lf)) {
        // A scan to the key: a leaf read for one record costs no view.
        BTreeScan sc(b, block_size_of(f->db), true);
        while (sc.next() && sc.keyLength != 0) {
            const int d = key_order(sc.key, sc.keyLength, key, keyLength);
            if (d < 0) continue;
            if (d == 0 && (sc.flags & BT_FIRST)) {
                take(w, sc, b, leaf);
                w->slot = slot;
                w->db = f->db;
                w->owner = lf->number;
                *found = true;
            }
            break;
        }
    }
    block_release(f, slot, false);
}
