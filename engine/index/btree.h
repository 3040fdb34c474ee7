// The B-tree of a logical file: element formats, prefix compression, search,
// scans, insert with shift and split, delete with merge, root growth and
// collapse.
//
// Every container and index is one tree of blocks. Leaf elements hold a key
// and up to 255 data bytes; non-leaf elements hold a child's highest key, its
// address and, when the child's last element carries one, a continuation
// bound. Keys are prefix-compressed against the element before (at most 15
// shared bytes; every block's first element is stored whole). The last leaf
// of a tree ends with the end marker C0 00 00, and the rightmost element of
// every non-leaf level has the empty key, which stands above every key.
//
// An edit of a leaf that fits and leaves the block's last element alone is
// made in place (the bytes behind move, the element after it is re-encoded);
// every other change works block by block: a block is decoded into its
// elements, changed and encoded again, so that prefixes stay right whatever
// moved.
// Every block is prepared for update before it changes, so a failure leaves
// what changed so far in the update's before-image and aborting the update
// restores it. Damaged elements give ERR_BLOCK_CORRUPT; a seventh level
// ERR_BTREE_FULL.
//
// The search stack keeps addresses and element positions, not held blocks:
// blocks are read through the cache when needed, so a deep tree never holds
// more than a few cache slots. After btree_insert or btree_delete the stack
// no longer describes a position; search again before moving.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "core/frame.h"
#include "file/block.h"
#include "file/trans.h"
#include "platform/byteorder.h"

constexpr unsigned BTREE_MAX_LEVELS = 6;
constexpr uint16_t BTREE_KEY_LIMIT = 640; // a stored key of this length or more is damage
constexpr uint16_t BTREE_PREFIX_MAX = 15;
constexpr uint16_t BTREE_LEAF_DATA_MAX = 255;
constexpr uint16_t BTREE_LIST_SPLIT = 180; // a record-number list longer than this is split
constexpr uint32_t BTREE_NEXT_RECORD_KEY = 0xFFFFFFFF;

enum : uint8_t {
    BT_KIND_LEAF = 1,
    BT_KIND_NODE = 2,
    BT_KIND_ROOT = 0x80,
    BT_FIRST = 0x80, // leaf element: first element of its key
    BT_LAST = 0x40,  // leaf element: last element of its key
    BT_BOUND = 0x80, // non-leaf element: a 3-byte bound follows the key
};

// Bytes two keys share at their start, at most BTREE_PREFIX_MAX (what an
// element stores against the one before). Eight bytes at a time: keys of an
// index often share their whole first component.
inline uint16_t btree_shared_prefix(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
    size_t n = an < bn ? an : bn;
    if (n > BTREE_PREFIX_MAX) n = BTREE_PREFIX_MAX;
    size_t i = 0;
    if (n >= 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) {
            while (a[i] == b[i])
                ++i;
            return uint16_t(i);
        }
        i = 8;
    }
    while (i < n && a[i] == b[i])
        ++i;
    return uint16_t(i);
}

// One decoded element with its full key.
struct BTreeElem {
    uint8_t flags = 0;         // BT_FIRST / BT_LAST (leaf)
    std::vector<uint8_t> key;  // empty: the end marker (leaf) or the highest key (non-leaf)
    std::vector<uint8_t> data; // leaf data
    uint32_t child = 0;        // non-leaf child address
    bool hasBound = false;     // non-leaf: bound present
    uint32_t bound = 0;        // non-leaf bound
};

// Walks a block's elements in place, rebuilding each full key in a buffer.
// next() is false at the end of used bytes or on damage (error set).
struct BTreeScan {
    BTreeScan(const uint8_t* b, uint32_t blockSize, bool isLeaf) : block(b), leaf(isLeaf) {
        end = le_get16(b + BLOCK_END);
        if (end < BLOCK_HEADER_SIZE || end > blockSize) error = ERR_BLOCK_CORRUPT;
        offset = BLOCK_HEADER_SIZE;
    }
    bool next();
    const uint8_t* block;
    bool leaf;
    uint32_t end;
    ErrorCode error = 0;
    uint32_t offset = 0, size = 0; // of the current element
    int index = -1;
    uint8_t key[BTREE_KEY_LIMIT];
    uint16_t keyLength = 0;
    uint8_t prefix = 0;            // bytes shared with the element before
    uint8_t flags = 0;             // leaf flags
    const uint8_t* data = nullptr; // leaf data
    uint8_t dataLength = 0;
    uint32_t child = 0;
    bool hasBound = false;
    uint32_t bound = 0;
};
// The continuation bound at the start of leaf data (0xFC and a number).
bool btree_data_bound(const uint8_t* data, uint32_t length, uint32_t* bound);

// A leaf element given by pointers (full key, prefix not applied).
struct BTreeElemRef {
    uint8_t flags;
    const uint8_t* key;
    uint16_t keyLength;
    const uint8_t* data;
    uint8_t dataLength;
};

// An in-place edit of a leaf block: elements [index, index + remove) give way
// to new ones, and the element after them is re-encoded against its new
// predecessor; nothing else moves but the bytes behind. Planned on the block
// as it is (which also checks the whole block), applied once it is prepared
// for update. The new elements' bytes must not lie inside the block.
struct BTreeSplice {
    uint16_t index, remove;
    uint32_t count;       // elements in the block before the edit
    uint32_t start;       // offset of element index (end of used bytes when none)
    uint32_t end, newEnd; // end of used bytes before and after
    bool keysMatch;       // every new element has the key of element index
    bool hasFollow;       // an element follows the removed ones
    uint32_t follow;      // its offset
    uint32_t followHead;  // its header and stored key bytes as they are
    uint8_t followFlags, followData;
    uint16_t followKeyLength;
    uint8_t followKey[BTREE_KEY_LIMIT];
    uint16_t prevKeyLength; // the key before index (0: index is 0)
    uint8_t prevKey[BTREE_KEY_LIMIT];
};
// ERR_BLOCK_CORRUPT when the block does not decode or the range is outside it.
// stamp: the block's view stamp when it is a cached block (see btree_memo).
ErrorCode btree_splice_plan(const uint8_t* block, uint32_t blockSize, uint16_t index,
                            uint16_t remove, const BTreeElemRef* elems, size_t count,
                            BTreeSplice* plan, uint64_t stamp = 0);
void btree_splice_apply(uint8_t* block, const BTreeSplice& plan, const BTreeElemRef* elems,
                        size_t count);

// Decodes the elements of a block (leaf when leaf is true). ERR_BLOCK_CORRUPT
// for lengths or offsets that do not hold together.
ErrorCode btree_decode(const uint8_t* block, uint32_t blockSize, bool leaf,
                       std::vector<BTreeElem>* out);
// Takes the elements of a list no longer needed (the list is left empty):
// their buffers serve later decodes instead of being freed.
void btree_recycle(std::vector<BTreeElem>* elems);
// Bytes the elements take when encoded from the start of a block.
uint32_t btree_encoded_size(const std::vector<BTreeElem>& elems, bool leaf, size_t from, size_t to);
// Bytes of element k, stored against element k - 1 when prefixed, else whole.
uint32_t btree_elem_bytes(const std::vector<BTreeElem>& elems, bool leaf, size_t k, bool prefixed);
// Writes one element at p, its key stored after the prefix bytes it shares
// with the element before; returns the bytes it takes. Inline: every split
// and merge writes each element it moves through it.
inline uint32_t btree_put_elem(uint8_t* p, bool leaf, uint8_t flags, const uint8_t* key,
                               uint16_t keyLength, uint16_t prefix, const uint8_t* data,
                               uint8_t dataLength, uint32_t child, bool hasBound, uint32_t bound) {
    const uint32_t stored = uint32_t(keyLength - prefix);
    p[0] = uint8_t(((stored >> 8) & 3) << 4 | prefix);
    p[1] = uint8_t(stored);
    uint32_t head = 3;
    if (leaf) {
        p[0] |= flags & 0xC0;
        p[2] = dataLength;
    } else {
        head = 5;
        if (hasBound) p[0] |= BT_BOUND;
        p[2] = uint8_t(child >> 24);
        p[3] = uint8_t(child >> 16);
        p[4] = uint8_t(child >> 8);
    }
    if (stored) std::memcpy(p + head, key + prefix, stored);
    uint32_t size = head + stored;
    if (leaf) {
        if (dataLength) std::memcpy(p + size, data, dataLength);
        size += dataLength;
    } else if (hasBound) {
        p[size] = uint8_t(bound >> 16);
        p[size + 1] = uint8_t(bound >> 8);
        p[size + 2] = uint8_t(bound);
        size += 3;
    }
    return size;
}
// Writes elems[from, to) from offset 32 and sets the end of used bytes (they fit).
void btree_encode(uint8_t* block, const std::vector<BTreeElem>& elems, bool leaf, size_t from,
                  size_t to);
// The continuation bound a leaf element's data begins with (0xFC), if any.
bool btree_leaf_bound(const BTreeElem& e, uint32_t* bound);

struct BTreeLevel {
    uint32_t address;
    uint16_t index;  // element number in the block
    uint16_t offset; // its byte offset
    uint16_t end;    // end of used bytes of the block
    uint16_t result; // leaf level: 0 equal, 1 search key lower, 2 higher, 0xFFFF end
};

struct BTreeStack {
    uint8_t height;
    bool valid;
    BTreeLevel levels[BTREE_MAX_LEVELS]; // root first
    BTreeLevel& leaf() { return levels[height - 1]; }
};

constexpr uint16_t BTREE_END = 0xFFFF;

// Positions every level on the first element whose key is at or above the
// search key (an equal element whose continuation bound is not below bound
// counts as lower; bound 0 means none). Creates the tree when it has none.
ErrorCode btree_search(CallFrame* frame, LogicalFile* lf, BTreeStack* stack, const uint8_t* key,
                       uint16_t keyLength, uint32_t bound);
// Moves the leaf position one element on or back, across blocks. Past the
// last element the result is BTREE_END (ERR_EOF); before the first ERR_BOF.
ErrorCode btree_next(CallFrame* frame, LogicalFile* lf, BTreeStack* stack);
ErrorCode btree_prev(CallFrame* frame, LogicalFile* lf, BTreeStack* stack);
// The leaf element at the stack's position.
ErrorCode btree_current(CallFrame* frame, LogicalFile* lf, const BTreeStack* stack, BTreeElem* out);
// The same into fixed buffers (no allocation), for the per-key hot paths.
struct BTreeElemBuf {
    uint8_t flags;
    uint16_t keyLength;
    uint8_t dataLength;
    uint8_t key[BTREE_KEY_LIMIT];
    uint8_t data[BTREE_LEAF_DATA_MAX];
};
ErrorCode btree_current_into(CallFrame* frame, LogicalFile* lf, const BTreeStack* stack,
                             BTreeElemBuf* out);
// btree_search that also gives the leaf element found when the search key
// is there (result 0), read from the block the search looked at.
ErrorCode btree_search_into(CallFrame* frame, LogicalFile* lf, BTreeStack* stack,
                            const uint8_t* key, uint16_t keyLength, uint32_t bound,
                            BTreeElemBuf* found);
// Up to count elements of the stack's leaf from index first on, with one
// read of the block; *got stops short at the leaf's end (no other leaf is
// looked at). ERR_BLOCK_CORRUPT when first is not an element of the leaf.
ErrorCode btree_leaf_elements_into(CallFrame* frame, LogicalFile* lf, const BTreeStack* stack,
                                   uint16_t first, size_t count, BTreeElemBuf* out, size_t* got);

// Inserts a leaf element (encoded with prefix 0) before the stack's position.
ErrorCode btree_insert(CallFrame* frame, LogicalFile* lf, BTreeStack* stack, const uint8_t* element,
                       uint16_t length);
// Replaces the element at the stack's position (same key).
ErrorCode btree_replace(CallFrame* frame, LogicalFile* lf, BTreeStack* stack,
                        const uint8_t* element, uint16_t length);
// Replaces the element at the stack's position with one to eight elements of its key.
ErrorCode btree_replace_with(CallFrame* frame, LogicalFile* lf, BTreeStack* stack,
                             const std::vector<BTreeElem>& elems);
// Puts one to eight elements at the stack's position (where btree_insert
// would), in place of the element there when remove is 1. Their keys may
// differ from the removed one's: the caller has made sure they ascend and
// sort between the neighbours (a search for the first key found this spot).
ErrorCode btree_splice_at(CallFrame* frame, LogicalFile* lf, BTreeStack* stack, uint16_t remove,
                          const BTreeElemRef* elems, size_t count);
// Removes the element at the stack's position (never the end marker).
ErrorCode btree_delete(CallFrame* frame, LogicalFile* lf, BTreeStack* stack);
// The first block of an empty tree.
ErrorCode btree_create_root(CallFrame* frame, LogicalFile* lf);
// Gives every block of the tree back to the file (update transaction only)
// and leaves the logical file empty (root none, height 0), its entry written.
// A tree that does not hold together is ERR_BLOCK_CORRUPT before anything is
// freed. *freed (optional): the number of blocks given back.
ErrorCode btree_free_tree(CallFrame* frame, LogicalFile* lf, uint32_t* freed);

// ---- structural changes (btree_tree.cpp) ------------------------------------------
// Replaces elements [index, index + remove) of the leaf at the stack's
// position with count new ones and keeps the tree balanced: a block that
// overflows shifts its tail into the next block or splits, one that shrinks
// below the merge threshold is merged into its neighbours, parent entries
// follow. The stack no longer describes a position afterwards. A replace
// keeps the key unless ordered says the caller placed other keys in order.
ErrorCode btree_change(CallFrame* frame, LogicalFile* lf, BTreeStack* stack, uint16_t index,
                       uint16_t remove, const BTreeElemRef* elems, size_t count,
                       bool ordered = false);
// Moves the stack at the given level one element on (+1) or back (-1),
// crossing blocks and moving the levels above along (btree.cpp).
ErrorCode btree_step(CallFrame* frame, BTreeStack* stack, unsigned level, int dir);

// How often the rarer structural changes happened in this process (for tests
// and tuning).
struct BTreeCounters {
    uint64_t shifts;      // tails moved into the next block
    uint64_t splits;      // blocks split
    uint64_t rebalances;  // new blocks topped up from a fuller next block
    uint64_t merges;      // blocks merged into their two neighbours
    uint64_t crossMerges; // ... where a neighbour sat under another parent
    uint64_t freed;       // emptied blocks unlinked and freed
    uint64_t collapses;   // roots replaced by their single child
};
BTreeCounters btree_counters();

// Encodes a leaf element with prefix 0.
std::vector<uint8_t> btree_leaf_element(uint8_t flags, const uint8_t* key, uint16_t keyLength,
                                        const uint8_t* data, uint8_t dataLength);

// A container's next record number: kept in the tree (newer files) or in the
// logical file while the tree is empty.
ErrorCode btree_next_record_get(CallFrame* frame, LogicalFile* lf, uint32_t* out);
ErrorCode btree_next_record_set(CallFrame* frame, LogicalFile* lf, uint32_t value);

// ---- record-number lists ------------------------------------------------------------
// Lists keep record numbers in descending order: the first entry is a number,
// later ones differences, consecutive numbers folded into run codes.
// *length: the list's length in, the new length out; out holds at least
// *length + 11 bytes. A number already present is ERR_BLOCK_CORRUPT, a
// missing one ERR_KEY_NOT_FOUND, a list that does not decode ERR_BLOCK_CORRUPT.
ErrorCode reflist_insert(uint8_t* out, const uint8_t* list, uint32_t record, uint16_t* length);
ErrorCode reflist_remove(uint8_t* out, const uint8_t* list, uint32_t record, uint16_t* length);

struct RefRun {
    uint32_t top;   // highest number of the run
    uint32_t count; // numbers top, top-1, ... top-count+1
};
// Decodes a list into runs (descending, merged, no overlap): ERR_BLOCK_CORRUPT otherwise.
ErrorCode reflist_decode(const uint8_t* list, uint16_t length, std::vector<RefRun>* runs);
std::vector<uint8_t> reflist_encode(const std::vector<RefRun>& runs);
// Shortest encoding of a number (1-5 bytes).
void reflist_put_number(std::vector<uint8_t>* out, uint32_t value);
// The same into out (room for 5 bytes); returns the bytes written.
unsigned reflist_put_number(uint8_t* out, uint32_t value);

// ---- index keys ----------------------------------------------------------------------
struct KeyEntry;
// Statistics of counting indexes, kept by record storage in container 32002:
// called with +1/-1 for keys and references after each applied entry. Without
// a keeper, an entry of a counting index fails with ERR_NO_CONTAINER.
using IndexCountKeeper = ErrorCode (*)(CallFrame* frame, uint16_t index, int32_t keys,
                                       int32_t refs);
void index_count_keeper_set(IndexCountKeeper keeper);
// Adds (or, with KEY_ENTRY_DELETE, removes) the entry's record number under
// its key in the index's tree. counting: the index counts keys or references.
ErrorCode index_apply_key(CallFrame* frame, LogicalFile* lf, const KeyEntry* entry, bool counting);
// The same without a search of its own: found is where a search for the
// entry's key, made since the tree last changed, found no element of it.
ErrorCode index_apply_key_at(CallFrame* frame, LogicalFile* lf, const KeyEntry* entry,
                             bool counting, BTreeStack* found);

// ---- structural check -------------------------------------------------------------------
using BTreeReport = void (*)(const char* problem, void* context);
// Checks one tree: keys ascending within and across blocks, prefixes, parent
// keys and bounds, sibling links, levels and owners, record-number lists of
// indexes. seen collects the tree's blocks (a block met twice, or one in
// seen already, is reported). Returns the number of problems.
uint32_t btree_check(CallFrame* frame, const LogicalFile* lf, std::set<uint32_t>* seen,
                     BTreeReport report, void* context);
// Every logical file of the database, and no tree block on the free list.
uint32_t btree_check_all(CallFrame* frame, BTreeReport report, void* context);
// The same for an open database, in a read transaction of its own (for the
// database tool's check).
uint32_t btree_check_database(DbHandle db, BTreeReport report, void* context);
