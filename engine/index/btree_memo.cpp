// Decoded views of tree blocks, kept per thread and checked against a copy of
// the bytes they were taken of.
#include "index/btree_memo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "file/block.h"
#include "index/btree.h"
#include "platform/byteorder.h"

namespace {

// Views are kept in sets of four by the address of the bytes, the least
// recently used of a set giving way: 1,024 views, more than the cache's
// buffers, so that blocks in the cache rarely push each other's views out.
constexpr unsigned SET_BITS = 8;
constexpr unsigned WAYS = 4;

struct Entry {
    const uint8_t* block = nullptr;
    uint32_t blockSize = 0;
    bool valid = false;
    uint64_t used = 0;  // when the view was last looked up
    uint64_t stamp = 0; // the block's stamp when the view last matched its bytes (0 none)
    BTreeMemo memo;
    std::vector<uint8_t> copy; // the bytes the view was taken of
};

thread_local std::vector<Entry> t_table;
thread_local uint64_t t_clock = 0;
// The view handed out last: an edit reported for it is known to start from it.
thread_local Entry* t_last = nullptr;

Entry* set_of(const uint8_t* block) {
    if (t_table.empty()) t_table.resize(size_t(WAYS) << SET_BITS);
    const uint64_t h = (uint64_t(reinterpret_cast<uintptr_t>(block)) >> 4) * 0x9E3779B97F4A7C15ull;
    return &t_table[size_t(h >> (64 - SET_BITS)) * WAYS];
}

// The entry holding the view of block, or null.
Entry* find_entry(const uint8_t* block) {
    Entry* set = set_of(block);
    for (unsigned w = 0; w < WAYS; ++w)
        if (set[w].block == block) return &set[w];
    return nullptr;
}

// The entry for block: its own, else the least recently used of its set.
Entry& entry_for(const uint8_t* block) {
    Entry* set = set_of(block);
    Entry* pick = &set[0];
    for (unsigned w = 0; w < WAYS; ++w) {
        if (set[w].block == block) {
            pick = &set[w];
            break;
        }
        if (set[w].used < pick->used) pick = &set[w];
    }
    pick->used = ++t_clock;
    return *pick;
}

// The first offset in [from, to) where a and b differ, to when none. Equal
// runs are passed over by memcmp in chunks; the common case, no change at
// all, takes one memcmp.
uint32_t first_difference(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t to) {
    constexpr uint32_t CHUNK = 256;
    if (std::memcmp(a + from, b + from, to - from) == 0) return to;
    uint32_t i = from;
    while (to - i >= CHUNK && std::memcmp(a + i, b + i, CHUNK) == 0)
        i += CHUNK;
    if (to - i < CHUNK && std::memcmp(a + i, b + i, to - i) == 0) return to;
    while (i < to && a[i] == b[i])
        ++i;
    return i;
}

#ifndef NDEBUG
// Debug builds check every view handed out against a decode from scratch.
void verify(const uint8_t* block, uint32_t blockSize, bool leaf, const BTreeMemo& m) {
    BTreeScan sc(block, blockSize, leaf);
    size_t i = 0;
    bool same = true;
    while (same && sc.next()) {
        same = i < m.elems.size() && m.elems[i].offset == sc.offset && m.elems[i].size == sc.size &&
               m.elems[i].keyLength == sc.keyLength && m.elems[i].prefix == sc.prefix &&
               std::memcmp(m.key(i), sc.key, sc.keyLength) == 0;
        ++i;
    }
    if (!same || sc.error || i != m.elems.size() || m.end != sc.end) std::abort();
}
#endif

ErrorCode hand_out(const uint8_t* block, uint32_t blockSize, bool leaf, Entry& en,
                   const BTreeMemo** out) {
#ifndef NDEBUG
    verify(block, blockSize, leaf, en.memo);
#else
    (void)block, (void)blockSize, (void)leaf;
#endif
    t_last = &en;
    *out = &en.memo;
    return 0;
}

// Copies 16 bytes through a register, so the two ranges may overlap.
inline void copy16(uint8_t* dst, const uint8_t* src) {
    uint8_t t[16];
    std::memcpy(t, src, 16);
    std::memcpy(dst, t, 16);
}

uint16_t shared_bytes(const uint8_t* a, uint16_t an, const uint8_t* b, uint16_t bn) {
    return btree_shared_prefix(a, an, b, bn);
}

} // namespace

ErrorCode btree_memo(const uint8_t* block, uint32_t blockSize, bool leaf, const BTreeMemo** out,
                     uint64_t stamp) {
    const uint32_t end = le_get16(block + BLOCK_END);
    if (end < BLOCK_HEADER_SIZE || end > blockSize) return ERR_BLOCK_CORRUPT;
    Entry& en = entry_for(block);
    BTreeMemo& m = en.memo;
    size_t keep = 0;
    if (en.valid && en.block == block && en.blockSize == blockSize && m.leaf == leaf) {
        if (stamp && en.stamp == stamp && m.end == end) {
#ifndef NDEBUG
            // The stamp vouches for the bytes: debug builds hold it to that.
            if (first_difference(block, en.copy.data(), BLOCK_HEADER_SIZE, end) != end)
                std::abort();
#endif
            return hand_out(block, blockSize, leaf, en, out);
        }
        en.stamp = stamp;
        const uint32_t limit = m.end < end ? m.end : end;
        const uint32_t d = first_difference(block, en.copy.data(), BLOCK_HEADER_SIZE, limit);
        if (d == limit && m.end == end) return hand_out(block, blockSize, leaf, en, out);
        // Elements that end before the first change decode as they did.
        // (Their ends rise with their index: bisect for the first one past d.)
        keep = size_t(std::partition_point(m.elems.begin(), m.elems.end(),
                                           [d](const BTreeMemoElem& e) {
                                               return uint32_t(e.offset) + e.size <= d;
                                           }) -
                      m.elems.begin());
    }
    en.valid = false;
    en.stamp = stamp;
    t_last = nullptr;
    en.block = block;
    en.blockSize = blockSize;
    m.leaf = leaf;
    m.elems.resize(keep);
    m.keys.resize(keep ? m.elems[keep - 1].key + m.elems[keep - 1].keyLength : 0);
    if (en.copy.size() < blockSize) en.copy.resize(blockSize);

    // The elements from the first change on, checked as BTreeScan checks
    // them, each full key built in place from the one before it.
    const uint32_t from = keep ? uint32_t(m.elems[keep - 1].offset) + m.elems[keep - 1].size
                               : uint32_t(BLOCK_HEADER_SIZE);
    const uint32_t head = leaf ? 3 : 5;
    uint32_t prevLength = keep ? m.elems[keep - 1].keyLength : 0;
    // An empty key closes its level: nothing may follow it in the block.
    if (keep && prevLength == 0 && from != end) return ERR_BLOCK_CORRUPT;
    // Keys are written in 16-byte steps (see copy16): the room always holds
    // 16 bytes past the key being built. Elements are gathered in a list of
    // the thread's (each takes at least head bytes) and appended at the end.
    // The room is first taken for as many key bytes as the elements hold;
    // shared prefixes can make the keys longer, and the loop grows it then.
    // A thread keeps up to 1,024 views: room for twice the block on each
    // made them take more memory than the block cache itself.
    size_t at = m.keys.size();
    if (m.keys.capacity() < at + (end - from) + 16) m.keys.reserve(at + (end - from) + 16);
    uint8_t* keys = m.keys.data();
    size_t room = m.keys.capacity() - 16;
    thread_local std::vector<BTreeMemoElem> t_fresh;
    if (t_fresh.size() < blockSize / 3 + 1) t_fresh.resize(blockSize / 3 + 1);
    BTreeMemoElem* const first = t_fresh.data();
    BTreeMemoElem* el = first;
    for (uint32_t off = from; off < end;) {
        const uint8_t* p = block + off;
        if (end - off < head) return ERR_BLOCK_CORRUPT;
        const uint32_t prefix = p[0] & 0x0F;
        const uint32_t stored = (uint32_t(p[0] & 0x30) << 4) | p[1];
        const uint32_t length = prefix + stored;
        // A prefix needs a key before it that long (so the first element has
        // none); a non-leaf element has no leaf flag.
        if (length >= BTREE_KEY_LIMIT || prefix > prevLength || (!leaf && (p[0] & 0x40)))
            return ERR_BLOCK_CORRUPT;
        const uint32_t size = head + stored + (leaf ? p[2] : (p[0] & BT_BOUND) ? 3u : 0u);
        if (size > end - off) return ERR_BLOCK_CORRUPT;
        if (at + length > room) {
            m.keys.count = at;
            m.keys.reserve(at + length + 16);
            keys = m.keys.data();
            room = m.keys.capacity() - 16;
        }
        uint8_t* k = keys + at;
        // The shared bytes come from the key before, which ends at k (a
        // prefix is at most 15 bytes: one step takes them all).
        copy16(k, k - prevLength);
        const uint8_t* src = p + head;
        if (off + head + stored + 16 <= blockSize) {
            copy16(k + prefix, src);
            for (uint32_t j = 16; j < stored; j += 16)
                copy16(k + prefix + j, src + j);
        } else {
            std::memcpy(k + prefix, src, stored);
        }
        *el++ = {uint16_t(off), uint16_t(size), uint32_t(at), uint16_t(length), uint8_t(prefix)};
        if (length == 0 && off + size != end) return ERR_BLOCK_CORRUPT;
        prevLength = length;
        at += length;
        off += size;
    }
    m.keys.count = at;
    m.elems.insert(m.elems.end(), first, el);
    std::memcpy(en.copy.data() + from, block + from, end - from);
    m.end = end;
    en.valid = true;
    return hand_out(block, blockSize, leaf, en, out);
}

bool btree_memo_spliced(const uint8_t* block, const BTreeSplice& plan, const BTreeElemRef* elems,
                        size_t count) {
    Entry* found = find_entry(block);
    if (!found) {
        t_last = nullptr;
        return false;
    }
    Entry& en = *found;
    BTreeMemo& m = en.memo;
    en.stamp = 0; // the block is being changed: its stamp will move on
    if (t_last != &en || !en.valid || en.block != block || !m.leaf ||
        m.elems.size() != plan.count || m.end != plan.end) {
        en.valid = false;
        t_last = nullptr;
        return false;
    }
    // The new elements, each against the key before it, as the edit wrote them.
    thread_local std::vector<BTreeMemoElem> fresh;
    fresh.resize(count);
    const size_t at = plan.index;
    uint32_t keyPos = at < m.elems.size() ? m.elems[at].key : uint32_t(m.keys.size());
    uint32_t removedKeys = 0;
    for (size_t j = at; j < at + plan.remove; ++j)
        removedKeys += m.elems[j].keyLength;
    const uint8_t* last = plan.prevKey;
    uint16_t lastLength = plan.prevKeyLength;
    bool any = plan.index > 0;
    uint32_t off = plan.start, addedKeys = 0;
    for (size_t j = 0; j < count; ++j) {
        const BTreeElemRef& e = elems[j];
        const uint16_t prefix = any ? shared_bytes(last, lastLength, e.key, e.keyLength) : 0;
        const uint32_t size = 3u + e.keyLength - prefix + e.dataLength;
        fresh[j] = {uint16_t(off), uint16_t(size), keyPos + addedKeys, e.keyLength,
                    uint8_t(prefix)};
        off += size;
        addedKeys += e.keyLength;
        last = e.key, lastLength = e.keyLength, any = true;
    }
    // Keys: the removed elements' give way to the new ones' (the keys after
    // them move once).
    const size_t tail = m.keys.size() - (keyPos + removedKeys);
    if (addedKeys > removedKeys) m.keys.resize(m.keys.size() + (addedKeys - removedKeys));
    if (tail && addedKeys != removedKeys)
        std::memmove(m.keys.data() + keyPos + addedKeys, m.keys.data() + keyPos + removedKeys,
                     tail);
    if (addedKeys < removedKeys) m.keys.resize(m.keys.size() - (removedKeys - addedKeys));
    uint32_t put = keyPos;
    for (size_t j = 0; j < count; ++j) {
        if (elems[j].keyLength) std::memcpy(m.keys.data() + put, elems[j].key, elems[j].keyLength);
        put += elems[j].keyLength;
    }
    if (count == plan.remove) {
        std::copy(fresh.begin(), fresh.end(), m.elems.begin() + ptrdiff_t(at));
    } else {
        m.elems.erase(m.elems.begin() + ptrdiff_t(at),
                      m.elems.begin() + ptrdiff_t(at + plan.remove));
        m.elems.insert(m.elems.begin() + ptrdiff_t(at), fresh.begin(), fresh.end());
    }
    // The element after them was encoded again; the rest only moved.
    const size_t follow = at + count;
    const int32_t keyShift = int32_t(addedKeys) - int32_t(removedKeys);
    const int32_t byteShift = int32_t(plan.newEnd) - int32_t(plan.end);
    if (plan.hasFollow) {
        BTreeMemoElem& fo = m.elems[follow];
        const uint16_t prefix =
            any ? shared_bytes(last, lastLength, plan.followKey, plan.followKeyLength) : 0;
        fo.offset = uint16_t(off);
        fo.size = uint16_t(3u + fo.keyLength - prefix + plan.followData);
        fo.prefix = uint8_t(prefix);
        fo.key = uint32_t(int32_t(fo.key) + keyShift);
        for (size_t j = follow + 1; j < m.elems.size(); ++j) {
            m.elems[j].offset = uint16_t(int32_t(m.elems[j].offset) + byteShift);
            m.elems[j].key = uint32_t(int32_t(m.elems[j].key) + keyShift);
        }
    }
    std::memcpy(en.copy.data() + plan.start, block + plan.start, plan.newEnd - plan.start);
    m.end = plan.newEnd;
#ifndef NDEBUG
    verify(block, en.blockSize, true, m);
#endif
    return true;
}

void btree_memo_settle(const uint8_t* block, uint64_t stamp) {
    Entry* en = t_last;
    if (!stamp || !en || !en->valid || en->block != block) return;
#ifndef NDEBUG
    if (first_difference(block, en->copy.data(), BLOCK_HEADER_SIZE, en->memo.end) != en->memo.end ||
        le_get16(block + BLOCK_END) != en->memo.end)
        std::abort();
#endif
    en->stamp = stamp;
}
