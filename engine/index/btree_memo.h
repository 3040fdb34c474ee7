// A decoded view of a tree block: where each element starts, how long it is
// and its full key, so that a search can bisect a block instead of walking
// its prefix-compressed elements one by one.
//
// Views are kept per thread for the blocks searched lately, keyed by the
// address of the bytes, and each keeps a copy of the bytes it was taken of.
// A lookup compares the block with that copy: unchanged, the view is used as
// it is; changed, the elements that end before the first changed byte are
// kept and the rest is decoded again. A view is therefore a function of the
// block's bytes alone and can never be stale; nothing is stored on disk.
// Cached blocks also come with a stamp of their bytes' epoch from the cache;
// a view taken under the stamp the block still has skips the comparison,
// which otherwise read both copies of each block looked at.
// Decoding checks exactly what BTreeScan checks (ERR_BLOCK_CORRUPT).
//
// A view stays valid until the calling thread's next btree_memo call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/errors.h"

struct BTreeMemoElem {
    uint16_t offset;    // of the element in the block
    uint16_t size;      // its encoded bytes
    uint32_t key;       // where its full key starts in keys
    uint16_t keyLength; // full key
    uint8_t prefix;     // bytes shared with the element before
};

// Bytes whose room only grows and whose new bytes are not cleared: a view
// writes every key byte before it is read, once per element decoded.
struct BTreeMemoBytes {
    std::unique_ptr<uint8_t[]> bytes;
    size_t count = 0, room = 0;
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    size_t capacity() const { return room; }
    uint8_t* data() { return bytes.get(); }
    const uint8_t* data() const { return bytes.get(); }
    void reserve(size_t n) {
        if (n <= room) return;
        if (n < 2 * room) n = 2 * room;
        std::unique_ptr<uint8_t[]> grown(new uint8_t[n]);
        if (count) std::memcpy(grown.get(), bytes.get(), count);
        bytes = std::move(grown);
        room = n;
    }
    void resize(size_t n) {
        reserve(n);
        count = n;
    }
};

struct BTreeMemo {
    bool leaf = false;
    uint32_t end = 0; // end of used bytes
    std::vector<BTreeMemoElem> elems;
    BTreeMemoBytes keys; // full keys back to back
    // Never null, even when every key is empty (memcpy and memcmp take it).
    const uint8_t* key(size_t i) const {
        static const uint8_t none = 0;
        return keys.empty() ? &none : keys.data() + elems[i].key;
    }
    // Leaf elements: their flags, data and data length, read from the block.
    static uint8_t leaf_flags(const uint8_t* block, const BTreeMemoElem& e) {
        return block[e.offset] & 0xC0;
    }
    static const uint8_t* leaf_data(const uint8_t* block, const BTreeMemoElem& e) {
        return block + e.offset + 3 + (e.keyLength - e.prefix);
    }
    static uint8_t leaf_data_length(const uint8_t* block, const BTreeMemoElem& e) {
        return block[e.offset + 2];
    }
    // Non-leaf elements: child address, and the continuation bound if any.
    static uint32_t child(const uint8_t* block, const BTreeMemoElem& e) {
        const uint8_t* p = block + e.offset;
        return (uint32_t(p[2]) << 24) | (uint32_t(p[3]) << 16) | (uint32_t(p[4]) << 8);
    }
    static bool bound(const uint8_t* block, const BTreeMemoElem& e, uint32_t* out) {
        const uint8_t* p = block + e.offset;
        if (!(p[0] & 0x80)) return false;
        const uint8_t* q = p + 5 + (e.keyLength - e.prefix);
        *out = (uint32_t(q[0]) << 16) | (uint32_t(q[1]) << 8) | q[2];
        return true;
    }
};

struct BTreeSplice;
struct BTreeElemRef;

// The view of a block of blockSize bytes (leaf or not); *out is set only on
// success. stamp, when not 0, stands for the bytes as they are (a cached
// block's block_view_stamp): a view taken of them under the same stamp is
// handed out without comparing the bytes with its copy.
ErrorCode btree_memo(const uint8_t* block, uint32_t blockSize, bool leaf, const BTreeMemo** out,
                     uint64_t stamp = 0);

// After btree_splice_apply on the block whose view btree_splice_plan used
// (no other view taken since), brings that view up to date without decoding
// again (true); otherwise the view is dropped.
bool btree_memo_spliced(const uint8_t* block, const BTreeSplice& plan, const BTreeElemRef* elems,
                        size_t count);
// The view btree_memo_spliced just brought up to date (no other view taken
// since, the block's bytes unchanged since) stands for the bytes under stamp
// (see btree_memo); a stamp of 0 changes nothing.
void btree_memo_settle(const uint8_t* block, uint64_t stamp);
