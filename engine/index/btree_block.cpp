// Element coding: blocks decoded into whole-key elements and encoded back with
// prefixes against the element before.
#include <algorithm>
#include <cstring>

#include "core/heap.h"
#include "file/block.h"
#include "index/btree.h"
#include "index/btree_memo.h"
#include "platform/byteorder.h"

namespace {

uint16_t shared_prefix(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return btree_shared_prefix(a.data(), a.size(), b.data(), b.size());
}

// Elements with buffers, given back by decodes and lists no longer needed.
constexpr size_t SPARE_MAX = 1024;
// Each thread has its own list, so decodes and recycles on different threads need no lock.
thread_local std::vector<BTreeElem> t_spare;

// Gives the bytes an element takes once the prefix is left out: a leaf element with a 10-byte key,
// prefix 4 and 7 data bytes takes 3 + 6 + 7 = 16, and a bounded non-leaf one with the same key
// takes 5 + 6 + 3 = 14. The prefix must not exceed the key length, or the subtraction wraps.
uint32_t elem_size(const BTreeElem& e, bool leaf, uint16_t prefix) {
    uint32_t key = uint32_t(e.key.size() - prefix);
    return leaf ? 3 + key + uint32_t(e.data.size()) : 5 + key + (e.hasBound ? 3 : 0);
}

} // namespace

// Steps to the next element and rebuilds its whole key. False means either the end or damage, so
// callers must look at error afterwards; once error is set, every later call also returns false.
bool BTreeScan::next() {
    if (error) return false;
    if (index >= 0) {
        // An empty key closes its level: nothing may follow it in the block.
        if (keyLength == 0 && offset + size != end) {
            error = ERR_BLOCK_CORRUPT;
            return false;
        }
        offset += size;
    }
    if (offset >= end) return false;
    const uint32_t head = leaf ? 3 : 5;
    const uint8_t* p = block + offset;
    const uint32_t prefix = p[0] & 0x0F;
    // The stored length has ten bits, its top two in bits 4 and 5 of the first byte: bytes 0x13
    // 0x05 give prefix 3 and stored 0x100 | 0x05 = 261.
    const uint32_t stored = (uint32_t(p[0] & 0x30) << 4) | p[1];
    uint32_t sz = head + stored;
    // A prefix can only borrow bytes the previous key has, so the first element must have none.
    // The subtraction cannot wrap, because offset is below end here.
    if (end - offset < head || stored >= BTREE_KEY_LIMIT || prefix > keyLength ||
        (index < 0 && prefix) || prefix + stored >= BTREE_KEY_LIMIT || (!leaf && (p[0] & 0x40))) {
        error = ERR_BLOCK_CORRUPT;
        return false;
    }
    if (leaf) {
        sz += p[2];
    } else if (p[0] & BT_BOUND) {
        sz += 3;
    }
    // Checked before the key, bound and data are used, so none of them can reach past the used
    // bytes.
    if (sz > end - offset) {
        error = ERR_BLOCK_CORRUPT;
        return false;
    }
    // key still holds the previous element's key, so only the bytes after the prefix are replaced:
    // after "apple", prefix 3 with stored "ly" gives "apply". Elements must therefore be visited
    // in order, without skipping.
    copy_small(key + prefix, p + head, stored);
    keyLength = uint16_t(prefix + stored);
    this->prefix = uint8_t(prefix);
    size = sz;
    ++index;
    if (leaf) {
        flags = p[0] & 0xC0;
        // Points into the block and is not a copy, so it holds only while the block's bytes stay
        // in place.
        data = p + head + stored;
        dataLength = p[2];
    } else {
        // Only the upper three bytes of the child address are stored; the low byte is always zero,
        // so 00 01 02 reads as 0x00010200.
        child = (uint32_t(p[2]) << 24) | (uint32_t(p[3]) << 16) | (uint32_t(p[4]) << 8);
        hasBound = p[0] & BT_BOUND;
        const uint8_t* q = p + head + stored;
        bound = hasBound ? (uint32_t(q[0]) << 16) | (uint32_t(q[1]) << 8) | q[2] : 0;
    }
    return true;
}

ErrorCode btree_decode(const uint8_t* block, uint32_t blockSize, bool leaf,
                       std::vector<BTreeElem>* out) {
    const BTreeMemo* m = nullptr;
    if (ErrorCode e = btree_memo(block, blockSize, leaf, &m)) {
        out->clear();
        return e;
    }
    // Elements already in out keep their buffers; those left over wait for
    // the next decode that needs more than it has.
    std::vector<BTreeElem>& spare = t_spare;
    const size_t want = m->elems.size();
    // Surplus elements are moved to the spare list for their buffers; once that list is full they
    // are simply destroyed.
    while (out->size() > want) {
        if (spare.size() < SPARE_MAX) spare.push_back(std::move(out->back()));
        out->pop_back();
    }
    out->reserve(want);
    while (out->size() < want) {
        if (spare.empty()) {
            out->resize(want);
            break;
        }
        out->push_back(std::move(spare.back()));
        spare.pop_back();
    }
    for (size_t i = 0; i < m->elems.size(); ++i) {
        const BTreeMemoElem& el = m->elems[i];
        BTreeElem& e = (*out)[i];
        // Reused elements still carry old contents, so both branches below set every field.
        // Assigning keeps the buffer when it is large enough.
        e.key.assign(m->key(i), m->key(i) + el.keyLength);
        if (leaf) {
            e.flags = BTreeMemo::leaf_flags(block, el);
            const uint8_t* d = BTreeMemo::leaf_data(block, el);
            e.data.assign(d, d + BTreeMemo::leaf_data_length(block, el));
            e.child = 0;
            e.hasBound = false;
            e.bound = 0;
        } else {
            e.flags = 0;
            e.data.clear();
            e.child = BTreeMemo::child(block, el);
            // Zeroed first, so a reused element's old bound cannot survive if the call leaves the
            // value alone.
            e.bound = 0;
            e.hasBound = BTreeMemo::bound(block, el, &e.bound);
        }
    }
    return 0;
}

// Empties the list but keeps the buffers for later decodes on this thread. Elements that own no
// buffer are not worth a place and are dropped.
void btree_recycle(std::vector<BTreeElem>* elems) {
    for (BTreeElem& e : *elems) {
        if (t_spare.size() >= SPARE_MAX) break;
        if (e.key.capacity() || e.data.capacity()) t_spare.push_back(std::move(e));
    }
    elems->clear();
}

// Must count the way btree_encode writes: the element at from opens a block and has no predecessor
// there, so its key counts in full even if elems[from - 1] shares bytes with it.
uint32_t btree_encoded_size(const std::vector<BTreeElem>& elems, bool leaf, size_t from,
                            size_t to) {
    uint32_t total = 0;
    for (size_t i = from; i < to; ++i)
        total += elem_size(elems[i], leaf,
                           i == from ? 0 : shared_prefix(elems[i - 1].key, elems[i].key));
    return total;
}

// With prefixed set, k must be at least 1, because the element before it is read.
uint32_t btree_elem_bytes(const std::vector<BTreeElem>& elems, bool leaf, size_t k, bool prefixed) {
    return elem_size(elems[k], leaf, prefixed ? shared_prefix(elems[k - 1].key, elems[k].key) : 0);
}

// Writes elems[from, to) from offset 32 and sets the end of used bytes. The
// caller has checked that they fit.
void btree_encode(uint8_t* block, const std::vector<BTreeElem>& elems, bool leaf, size_t from,
                  size_t to) {
    uint32_t off = BLOCK_HEADER_SIZE;
    for (size_t i = from; i < to; ++i) {
        const BTreeElem& e = elems[i];
        const uint16_t prefix = i == from ? 0 : shared_prefix(elems[i - 1].key, e.key);
        off +=
            btree_put_elem(block + off, leaf, e.flags, e.key.data(), uint16_t(e.key.size()), prefix,
                           e.data.data(), uint8_t(e.data.size()), e.child, e.hasBound, e.bound);
    }
    le_put16(block + BLOCK_END, uint16_t(off));
}

// Reads the number behind a leading 0xFC, whose first byte tells how many more follow. FC 81 05
// has one extra byte: 0x81 & 0x3F = 1, then (1 << 8) | 5 = 261. On false, *bound is left
// untouched.
bool btree_data_bound(const uint8_t* data, uint32_t length, uint32_t* bound) {
    if (length < 2 || data[0] != 0xFC) return false;
    const uint8_t* p = data + 1;
    const uint8_t b = *p;
    const unsigned extra = b < 0x80    ? 0
                           : b < 0xC0  ? 1
                           : b < 0xD0  ? 2
                           : b < 0xE0  ? 3
                           : b == 0xE0 ? 4
                                       : 9;
    // length - 1 is what remains after the 0xFC, and it must hold the first byte of the number and
    // all its extra bytes.
    if (extra == 9 || length - 1 < 1 + extra) return false;
    uint32_t v = extra == 4 ? 0 : extra == 0 ? b : b & (extra == 1 ? 0x3F : 0x0F);
    for (unsigned i = 1; i <= extra; ++i)
        v = (v << 8) | p[i];
    *bound = v & 0xFFFFFF;
    return true;
}

bool btree_leaf_bound(const BTreeElem& e, uint32_t* bound) {
    return btree_data_bound(e.data.data(), uint32_t(e.data.size()), bound);
}

// Builds a leaf element with its whole key, so the prefix bits stay zero. The header keeps only
// ten bits of key length, so longer keys cannot be expressed.
std::vector<uint8_t> btree_leaf_element(uint8_t flags, const uint8_t* key, uint16_t keyLength,
                                        const uint8_t* data, uint8_t dataLength) {
    std::vector<uint8_t> out(3u + keyLength + dataLength);
    out[0] = uint8_t((flags & 0xC0) | ((keyLength >> 8) & 3) << 4);
    out[1] = uint8_t(keyLength);
    out[2] = dataLength;
    if (keyLength) std::memcpy(out.data() + 3, key, keyLength);
    if (dataLength) std::memcpy(out.data() + 3 + keyLength, data, dataLength);
    return out;
}

namespace {

uint16_t shared_bytes(const uint8_t* a, uint16_t an, const uint8_t* b, uint16_t bn) {
    return btree_shared_prefix(a, an, b, bn);
}

} // namespace

// Works out the replacement of remove elements at index by count new ones without touching the
// block, so newEnd can be compared with the room available before btree_splice_apply writes. The
// plan copies the neighbouring keys and so does not depend on the memo afterwards.
ErrorCode btree_splice_plan(const uint8_t* block, uint32_t blockSize, uint16_t index,
                            uint16_t remove, const BTreeElemRef* elems, size_t count,
                            BTreeSplice* plan, uint64_t stamp) {
    plan->index = index;
    plan->remove = remove;
    // Stays true only if one element is removed and every new element has exactly its key; with no
    // new elements it stays true as well.
    plan->keysMatch = remove == 1;
    plan->hasFollow = false;
    plan->prevKeyLength = 0;
    const BTreeMemo* m = nullptr;
    if (ErrorCode e = btree_memo(block, blockSize, true, &m, stamp)) return e;
    // Added in 32 bits so that two large 16-bit values cannot wrap past the check below. A sum
    // equal to the count is valid: nothing follows the splice.
    const uint32_t followIndex = uint32_t(index) + remove;
    plan->count = uint32_t(m->elems.size());
    plan->end = m->end;
    if (followIndex > plan->count) return ERR_BLOCK_CORRUPT;
    if (index > 0) {
        const BTreeMemoElem& p = m->elems[index - 1u];
        std::memcpy(plan->prevKey, m->key(index - 1u), p.keyLength);
        plan->prevKeyLength = p.keyLength;
    }
    if (index < plan->count) {
        const BTreeMemoElem& at = m->elems[index];
        plan->start = at.offset;
        for (size_t j = 0; j < count && plan->keysMatch; ++j)
            plan->keysMatch = elems[j].keyLength == at.keyLength &&
                              std::memcmp(elems[j].key, m->key(index), at.keyLength) == 0;
    } else {
        plan->start = m->end;
    }
    if (followIndex < plan->count) {
        const BTreeMemoElem& fo = m->elems[followIndex];
        plan->hasFollow = true;
        plan->follow = fo.offset;
        // The follower gets a new predecessor, so its prefix may change. Its header and stored key
        // are written anew, while its data and everything behind it only move.
        plan->followHead = 3u + fo.keyLength - fo.prefix;
        plan->followFlags = BTreeMemo::leaf_flags(block, fo);
        plan->followData = BTreeMemo::leaf_data_length(block, fo);
        std::memcpy(plan->followKey, m->key(followIndex), fo.keyLength);
        plan->followKeyLength = fo.keyLength;
    } else {
        plan->follow = m->end;
    }
    // Bytes of the new elements, each against the key before it.
    const uint8_t* last = plan->prevKey;
    uint16_t lastLength = plan->prevKeyLength;
    bool any = index > 0;
    uint32_t bytes = 0;
    for (size_t j = 0; j < count; ++j) {
        const BTreeElemRef& e = elems[j];
        const uint16_t prefix = any ? shared_bytes(last, lastLength, e.key, e.keyLength) : 0;
        bytes += 3u + e.keyLength - prefix + e.dataLength;
        last = e.key, lastLength = e.keyLength, any = true;
    }
    // With start 100, 20 new bytes, follow 115, an old follower head of 7, a new one of 9 and end
    // 200, newEnd is 100 + 20 + 9 + (200 - 115 - 7) = 207.
    uint32_t after = plan->start + bytes;
    if (plan->hasFollow) {
        const uint16_t prefix =
            any ? shared_bytes(last, lastLength, plan->followKey, plan->followKeyLength) : 0;
        after += 3u + plan->followKeyLength - prefix;
        after += plan->end - plan->follow - plan->followHead;
    }
    plan->newEnd = after;
    return 0;
}

// Needs the same elems and count the plan was made with, and a block unchanged since then. The
// elements' keys and data must lie outside the block, because the tail is moved before they are
// copied.
void btree_splice_apply(uint8_t* block, const BTreeSplice& plan, const BTreeElemRef* elems,
                        size_t count) {
    const uint32_t tailFrom = plan.hasFollow ? plan.follow + plan.followHead : plan.end;
    const uint32_t tailLength = plan.end - tailFrom;
    const uint32_t tailTo = plan.newEnd - tailLength;
    // The tail goes first, since the new elements may grow over its old place; the ranges can
    // overlap. In the numbers of the plan's example, 78 bytes move from 122 to 129.
    std::memmove(block + tailTo, block + tailFrom, tailLength);
    auto put = [&](uint32_t off, uint8_t flags, uint16_t prefix, const uint8_t* key,
                   uint16_t keyLength, uint8_t dataLength) {
        const uint32_t stored = uint32_t(keyLength - prefix);
        uint8_t* p = block + off;
        // The prefix is merged in unmasked, so it must fit the low four bits or it would spill
        // into the stored length.
        p[0] = uint8_t((flags & 0xC0) | ((stored >> 8) & 3) << 4 | prefix);
        p[1] = uint8_t(stored);
        p[2] = dataLength;
        if (stored) std::memcpy(p + 3, key + prefix, stored);
        return off + 3 + stored;
    };
    const uint8_t* last = plan.prevKey;
    uint16_t lastLength = plan.prevKeyLength;
    bool any = plan.index > 0;
    uint32_t off = plan.start;
    for (size_t j = 0; j < count; ++j) {
        const BTreeElemRef& e = elems[j];
        const uint16_t prefix = any ? shared_bytes(last, lastLength, e.key, e.keyLength) : 0;
        off = put(off, e.flags, prefix, e.key, e.keyLength, e.dataLength);
        if (e.dataLength) std::memcpy(block + off, e.data, e.dataLength);
        off += e.dataLength;
        last = e.key, lastLength = e.keyLength, any = true;
    }
    if (plan.hasFollow) {
        const uint16_t prefix =
            any ? shared_bytes(last, lastLength, plan.followKey, plan.followKeyLength) : 0;
        // Only the head is written, because the follower's data already lies right behind it: 100
        // + 20 + 9 = 129, where the tail was moved.
        off = put(off, plan.followFlags, prefix, plan.followKey, plan.followKeyLength,
                  plan.followData);
    }
    le_put16(block + BLOCK_END, uint16_t(plan.newEnd));
}
