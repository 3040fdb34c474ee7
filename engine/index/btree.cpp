// Search, scans, and the edits of one leaf: in place when the block holds the
// result and nothing above needs to change, else through the structural
// changes of btree_tree.cpp.
#include "index/btree.h"
#include "index/btree_memo.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "file/block.h"
#include "file/header.h"
#include "platform/byteorder.h"

namespace {

uint32_t bsize(CallFrame* f) {
    return block_size_of(f->db);
}

// Search key against an element key; the empty element key stands above all.
// Keys are short (a record number, a folder and a name): compared a word at
// a time in place, where a call to memcmp cost more than the comparing (a
// search compares about ten keys per block).
[[gnu::always_inline]] inline int compare(const uint8_t* key, uint16_t length, const uint8_t* elem,
                                          uint16_t elemLength) {
    if (elemLength == 0) return -1;
    const size_t n = std::min(length, elemLength);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, key + i, 8);
        std::memcpy(&b, elem + i, 8);
        if (a != b) {
            if constexpr (std::endian::native == std::endian::little) {
                a = __builtin_bswap64(a);
                b = __builtin_bswap64(b);
            }
            return a < b ? -1 : 1;
        }
    }
    if (i + 4 <= n) {
        const uint32_t a = be_get32(key + i), b = be_get32(elem + i);
        if (a != b) return a < b ? -1 : 1;
        i += 4;
    }
    for (; i < n; ++i)
        if (key[i] != elem[i]) return key[i] < elem[i] ? -1 : 1;
    return length < elemLength ? -1 : length > elemLength ? 1 : 0;
}

bool newer_format(CallFrame* f) {
    return f->db->shared->params.create.version != DB_VERSION_113;
}

ErrorCode usable(CallFrame* f, LogicalFile* lf, BTreeStack* s) {
    if (!f || !f->db || !lf || !s) return ERR_BAD_ARGUMENT;
    if (!s->valid || s->height == 0 || s->height > BTREE_MAX_LEVELS) return ERR_BAD_ARGUMENT;
    return 0;
}

ErrorCode parse_leaf(const uint8_t* element, uint16_t length, BTreeElemRef* e) {
    if (!element || length < 3 || (element[0] & 0x0F)) return ERR_BAD_ARGUMENT;
    const uint32_t key = (uint32_t(element[0] & 0x30) << 4) | element[1];
    if (key >= BTREE_KEY_LIMIT || 3u + key + element[2] != length) return ERR_BAD_ARGUMENT;
    *e = {uint8_t(element[0] & 0xC0), element + 3, uint16_t(key), element + 3 + key, element[2]};
    return 0;
}

// Tries an edit of the leaf at the stack's position in place: it must leave
// the block's last element as it is and fit; a delete must not empty the root
// leaf or bring the block down to the merge threshold. *done says whether it
// was made; otherwise the general path takes it.
ErrorCode in_place(CallFrame* f, LogicalFile* lf, BTreeStack* s, uint16_t index, uint16_t remove,
                   const BTreeElemRef* elems, size_t count, bool ordered, bool* done) {
    *done = false;
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_read(f, nullptr, s->leaf().address, &slot)) return e;
    uint8_t* b = block_data(f, slot);
    ErrorCode e = 0;
    BTreeSplice plan;
    bool viewed = false;
    if ((b[BLOCK_KIND] & 0x0F) != BT_KIND_LEAF || b[BLOCK_LEVEL] != 0) {
        e = ERR_BLOCK_CORRUPT;
    } else if (!(e = btree_splice_plan(b, bsize(f), index, remove, elems, count, &plan,
                                       block_view_stamp(f, slot)))) {
        if (remove && count && !plan.keysMatch && !ordered) e = ERR_BAD_ARGUMENT;
        bool ok = !e && plan.hasFollow && plan.newEnd <= bsize(f);
        if (ok && count == 0) {
            if (s->height == 1)
                ok = plan.count > 3; // what stays might be only the end marker
            else
                ok = plan.newEnd - BLOCK_HEADER_SIZE > lf->mergeBytes ||
                     le_get32(b + BLOCK_PREVIOUS) == BLOCK_NONE ||
                     le_get32(b + BLOCK_NEXT) == BLOCK_NONE;
        }
        if (ok && !(e = block_prepare_update(f, slot))) {
            const uint8_t* planned = b;
            b = block_data(f, slot);
            btree_splice_apply(b, plan, elems, count);
            viewed = b == planned && btree_memo_spliced(b, plan, elems, count);
            block_set_dirty(f, slot);
            *done = true;
        }
    }
    block_release(f, slot, false);
    // Nothing changed the block after the view followed the edit: the view
    // stands for the bytes under the stamp the release gave them (none while
    // another hold keeps the block open).
    if (viewed) btree_memo_settle(b, block_view_stamp(f, slot));
    return e;
}

// An edit of the leaf at the stack's position, in place when it can be.
// ordered: the caller vouches that the new elements' keys differ from the
// removed ones but keep the block in order.
ErrorCode edit(CallFrame* f, LogicalFile* lf, BTreeStack* s, uint16_t index, uint16_t remove,
               const BTreeElemRef* elems, size_t count, bool ordered = false) {
    bool done = false;
    ErrorCode e = in_place(f, lf, s, index, remove, elems, count, ordered, &done);
    s->valid = false;
    if (e || done) return e;
    return btree_change(f, lf, s, index, remove, elems, count, ordered);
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
        const bool leaf = k == BT_KIND_LEAF;
        const BTreeMemo* m = nullptr;
        e = btree_memo(b, bsize(f), leaf, &m, block_view_stamp(f, slot));
        if (!e) {
            const int count = int(m->elems.size());
            out->found = want < 0 ? count > 0 : want < count;
            out->index = want < 0 || want >= count ? count - 1 : want;
            out->end = uint16_t(m->end);
            if (out->index >= 0) {
                const BTreeMemoElem& el = m->elems[size_t(out->index)];
                out->offset = el.offset;
                out->endKey = el.keyLength == 0;
                out->child = leaf ? 0 : BTreeMemo::child(b, el);
                if (fill && out->found) {
                    fill->key.assign(m->key(size_t(out->index)),
                                     m->key(size_t(out->index)) + el.keyLength);
                    if (leaf) {
                        fill->flags = BTreeMemo::leaf_flags(b, el);
                        const uint8_t* d = BTreeMemo::leaf_data(b, el);
                        fill->data.assign(d, d + BTreeMemo::leaf_data_length(b, el));
                        fill->child = 0;
                        fill->hasBound = false;
                        fill->bound = 0;
                    } else {
                        fill->flags = 0;
                        fill->data.clear();
                        fill->child = out->child;
                        fill->bound = 0;
                        fill->hasBound = BTreeMemo::bound(b, el, &fill->bound);
                    }
                }
            }
        }
    }
    block_release(f, slot, false);
    return e;
}

// Moves level L one element on (+1) or back (-1), crossing blocks and moving
// the levels above along.
ErrorCode step(CallFrame* f, BTreeStack* s, unsigned L, int dir) {
    if (L >= s->height) return ERR_BAD_ARGUMENT;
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

// Element i of a leaf's view into fixed buffers.
void fill_elem(const uint8_t* b, const BTreeMemo* m, size_t i, BTreeElemBuf* out) {
    const BTreeMemoElem& el = m->elems[i];
    out->flags = BTreeMemo::leaf_flags(b, el);
    out->keyLength = el.keyLength;
    out->dataLength = BTreeMemo::leaf_data_length(b, el);
    std::memcpy(out->key, m->key(i), el.keyLength);
    std::memcpy(out->data, BTreeMemo::leaf_data(b, el), out->dataLength);
}

} // namespace

ErrorCode btree_step(CallFrame* f, BTreeStack* s, unsigned level, int dir) {
    if (!f || !s) return ERR_BAD_ARGUMENT;
    return step(f, s, level, dir);
}

ErrorCode btree_search(CallFrame* f, LogicalFile* lf, BTreeStack* s, const uint8_t* key,
                       uint16_t keyLength, uint32_t bound) {
    return btree_search_into(f, lf, s, key, keyLength, bound, nullptr);
}

ErrorCode btree_search_into(CallFrame* f, LogicalFile* lf, BTreeStack* s, const uint8_t* key,
                            uint16_t keyLength, uint32_t bound, BTreeElemBuf* out) {
    if (!f || !f->db || !lf || !s || (!key && keyLength)) return ERR_BAD_ARGUMENT;
    s->valid = false;
    s->height = 0;
    if (lf->root == BLOCK_NONE) {
        if (f->db->trans.type != TRANS_UPDATE) return ERR_EOF;
        if (ErrorCode e = btree_create_root(f, lf)) return e;
    }
    // The root must be this file's; when it is not, the entry is read again
    // (another change may have moved the root) and the walk starts over once.
    const auto is_root = [&](const uint8_t* b) {
        return (b[BLOCK_KIND] & BT_KIND_ROOT) && le_get16(b + BLOCK_OWNER) == lf->number;
    };
    int attempt = 0;
    const auto reread = [&]() -> ErrorCode {
        if (attempt++) return ERR_BLOCK_CORRUPT;
        if (ErrorCode e = logical_file_read(f, lf)) return e;
        return lf->root == BLOCK_NONE ? ERR_BLOCK_CORRUPT : 0;
    };
    if (lf->height == 0 || lf->height > BTREE_MAX_LEVELS) {
        // No walk can follow this height: only an entry read again may give
        // another one, when the root is not this file's.
        for (;;) {
            uint16_t slot = CACHE_NONE;
            if (ErrorCode e = block_read(f, nullptr, lf->root, &slot)) return e;
            const bool ok = is_root(block_data(f, slot));
            block_release(f, slot, false);
            if (ok) break;
            if (ErrorCode e = reread()) return e;
        }
        if (lf->height == 0 || lf->height > BTREE_MAX_LEVELS) return ERR_BLOCK_CORRUPT;
    }
    uint32_t address = lf->root;
    for (unsigned L = 0; L < lf->height; ++L) {
        uint16_t slot = CACHE_NONE;
        if (ErrorCode e = block_read(f, nullptr, address, &slot)) return e;
        const uint8_t* b = block_data(f, slot);
        if (L == 0 && !is_root(b)) {
            block_release(f, slot, false);
            if (ErrorCode e = reread()) return e;
            if (lf->height == 0 || lf->height > BTREE_MAX_LEVELS) {
                // Damaged either way; a failing read of the new root still
                // reports itself first.
                uint16_t again = CACHE_NONE;
                if (ErrorCode e = block_read(f, nullptr, lf->root, &again)) return e;
                block_release(f, again, false);
                return ERR_BLOCK_CORRUPT;
            }
            address = lf->root;
            L = unsigned(-1); // the walk starts over from the new root
            continue;
        }
        const bool leaf = (b[BLOCK_KIND] & 0x0F) == BT_KIND_LEAF;
        const bool kindOk = leaf ? b[BLOCK_LEVEL] == 0 : (b[BLOCK_KIND] & 0x0F) == BT_KIND_NODE;
        const uint32_t next = le_get32(b + BLOCK_NEXT);
        if (!kindOk || b[BLOCK_LEVEL] != lf->height - 1 - L || leaf != (L + 1u == lf->height)) {
            block_release(f, slot, false);
            return ERR_BLOCK_CORRUPT;
        }
        const BTreeMemo* m = nullptr;
        if (ErrorCode e = btree_memo(b, bsize(f), leaf, &m, block_view_stamp(f, slot))) {
            block_release(f, slot, false);
            return e;
        }
        // Elements below the search key (or equal with a continuation bound
        // at or above the one sought) come first: bisect for the first other.
        auto lower = [&](size_t i) {
            const BTreeMemoElem& el = m->elems[i];
            const int c = compare(key, keyLength, m->key(i), el.keyLength);
            if (c != 0 || !bound) return c > 0;
            uint32_t eb = 0;
            const bool bounded = leaf ? btree_data_bound(BTreeMemo::leaf_data(b, el),
                                                         BTreeMemo::leaf_data_length(b, el), &eb)
                                      : BTreeMemo::bound(b, el, &eb);
            return bounded && eb >= bound;
        };
        const size_t count = m->elems.size();
        size_t lo = 0, hi = count;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (lower(mid))
                lo = mid + 1;
            else
                hi = mid;
        }
        const bool found = lo < count;
        const size_t at = found ? lo : count - 1;
        const BTreeMemoElem* el = count ? &m->elems[at] : nullptr;
        const int c = el ? compare(key, keyLength, m->key(at), el->keyLength) : 0;
        const uint32_t child = el && !leaf ? BTreeMemo::child(b, *el) : 0;
        if (out && leaf && found && c == 0 && el->keyLength) fill_elem(b, m, at, out);
        block_release(f, slot, false);
        if (!count) return ERR_BLOCK_CORRUPT;
        BTreeLevel& lv = s->levels[L];
        lv.address = address;
        lv.index = uint16_t(at);
        lv.offset = el->offset;
        lv.end = uint16_t(m->end);
        lv.result = 0;
        if (!leaf) {
            if (!found) return ERR_BLOCK_CORRUPT;
            address = child;
            continue;
        }
        if (!found) {
            // Past the block's last key: only a damaged parent leads here.
            if (next == BLOCK_NONE) return ERR_BLOCK_CORRUPT;
            lv.result = 2;
        } else if (el->keyLength == 0) {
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

namespace {

// Up to count elements of the stack's leaf from first on.
ErrorCode leaf_elements(CallFrame* f, LogicalFile* lf, const BTreeStack* s, size_t first,
                        size_t count, BTreeElemBuf* out, size_t* got) {
    *got = 0;
    if (ErrorCode e = usable(f, lf, const_cast<BTreeStack*>(s))) return e;
    const BTreeLevel& lv = s->levels[s->height - 1];
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_read(f, nullptr, lv.address, &slot)) return e;
    const uint8_t* b = block_data(f, slot);
    ErrorCode e = ERR_BLOCK_CORRUPT;
    if ((b[BLOCK_KIND] & 0x0F) == BT_KIND_LEAF && b[BLOCK_LEVEL] == 0) {
        const BTreeMemo* m = nullptr;
        e = btree_memo(b, bsize(f), true, &m, block_view_stamp(f, slot));
        if (!e && first < m->elems.size()) {
            const size_t n = std::min(count, m->elems.size() - first);
            for (size_t k = 0; k < n; ++k)
                fill_elem(b, m, first + k, out + k);
            *got = n;
        } else if (!e) {
            e = ERR_BLOCK_CORRUPT;
        }
    }
    block_release(f, slot, false);
    return e;
}

} // namespace

ErrorCode btree_current_into(CallFrame* f, LogicalFile* lf, const BTreeStack* s,
                             BTreeElemBuf* out) {
    if (!s) return ERR_BAD_ARGUMENT;
    size_t got = 0;
    const bool placed = s->valid && s->height && s->height <= BTREE_MAX_LEVELS;
    return leaf_elements(f, lf, s, placed ? s->levels[s->height - 1].index : 0, 1, out, &got);
}

ErrorCode btree_leaf_elements_into(CallFrame* f, LogicalFile* lf, const BTreeStack* s,
                                   uint16_t first, size_t count, BTreeElemBuf* out, size_t* got) {
    if (!got || !out) return ERR_BAD_ARGUMENT;
    *got = 0;
    return leaf_elements(f, lf, s, first, count, out, got);
}

ErrorCode btree_insert(CallFrame* f, LogicalFile* lf, BTreeStack* s, const uint8_t* element,
                       uint16_t length) {
    if (ErrorCode e = usable(f, lf, s)) return e;
    BTreeElemRef el;
    if (ErrorCode e = parse_leaf(element, length, &el)) return e;
    if (el.keyLength == 0) return ERR_BAD_ARGUMENT;
    const BTreeLevel& lv = s->leaf();
    const uint16_t i = uint16_t(lv.index + (lv.result == 2 ? 1u : 0u));
    return edit(f, lf, s, i, 0, &el, 1);
}

ErrorCode btree_replace(CallFrame* f, LogicalFile* lf, BTreeStack* s, const uint8_t* element,
                        uint16_t length) {
    if (ErrorCode e = usable(f, lf, s)) return e;
    BTreeElemRef el;
    if (ErrorCode e = parse_leaf(element, length, &el)) return e;
    return edit(f, lf, s, s->leaf().index, 1, &el, 1);
}

ErrorCode btree_replace_with(CallFrame* f, LogicalFile* lf, BTreeStack* s,
                             const std::vector<BTreeElem>& elems) {
    if (ErrorCode e = usable(f, lf, s)) return e;
    if (elems.empty() || elems.size() > 8) return ERR_BAD_ARGUMENT;
    BTreeElemRef refs[8];
    for (size_t j = 0; j < elems.size(); ++j) {
        const BTreeElem& e = elems[j];
        if (e.data.size() > BTREE_LEAF_DATA_MAX || e.key.empty() || e.key.size() >= BTREE_KEY_LIMIT)
            return ERR_BAD_ARGUMENT;
        refs[j] = {e.flags, e.key.data(), uint16_t(e.key.size()), e.data.data(),
                   uint8_t(e.data.size())};
    }
    return edit(f, lf, s, s->leaf().index, 1, refs, elems.size());
}

ErrorCode btree_splice_at(CallFrame* f, LogicalFile* lf, BTreeStack* s, uint16_t remove,
                          const BTreeElemRef* elems, size_t count) {
    if (ErrorCode e = usable(f, lf, s)) return e;
    if (count > 8 || remove > 1) return ERR_BAD_ARGUMENT;
    for (size_t j = 0; j < count; ++j)
        if (elems[j].keyLength == 0 || elems[j].keyLength >= BTREE_KEY_LIMIT)
            return ERR_BAD_ARGUMENT;
    const BTreeLevel& lv = s->leaf();
    if (remove && (lv.result == BTREE_END || lv.result == 2)) return ERR_BAD_ARGUMENT;
    const uint16_t i = uint16_t(lv.index + (lv.result == 2 ? 1u : 0u));
    return edit(f, lf, s, i, remove, elems, count, true);
}

ErrorCode btree_delete(CallFrame* f, LogicalFile* lf, BTreeStack* s) {
    if (ErrorCode e = usable(f, lf, s)) return e;
    return edit(f, lf, s, s->leaf().index, 1, nullptr, 0);
}

ErrorCode btree_next_record_get(CallFrame* f, LogicalFile* lf, uint32_t* out) {
    if (!f || !lf || !out || lf->kind != LF_CONTAINER) return ERR_BAD_ARGUMENT;
    if (lf->root == BLOCK_NONE || !newer_format(f)) {
        *out = lf->nextRecord;
        return 0;
    }
    const uint8_t key[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    BTreeStack s{};
    BTreeElemBuf el;
    if (ErrorCode e = btree_search_into(f, lf, &s, key, 4, 0, &el)) return e;
    if (s.leaf().result != 0) return ERR_BLOCK_CORRUPT;
    if (el.dataLength != 4) return ERR_BLOCK_CORRUPT;
    *out = le_get32(el.data);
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
