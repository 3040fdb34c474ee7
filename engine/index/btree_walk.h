// A leaf-level position in a tree that outlives the call that found it, so
// that a walk over many calls moves element by element instead of searching
// from the root each time.
//
// The position is the leaf block's address, the element's offset and number,
// and the element itself (full key and data). Before it is used again in a
// later call, btree_walk_resume checks that the block is still a leaf of the
// same tree, inside the transaction's end of file, holding the same key at the
// same offset. When the block carries the version it had (the transaction
// number in its header) and no block of this process was changed since
// (block_edit_stamp), the check trusts the remembered element; otherwise it
// scans the block from its start to compare the key (and then trusts only the
// first element of a key, since a list split over several elements may have
// been split anew). A position that fails the
// check is dropped and the caller searches the key again.
#pragma once

#include <cstdint>

#include "index/btree.h"

// Longest key of a parent element a walk remembers (container keys are 4 bytes).
constexpr uint16_t BTREE_WALK_PARENT_KEY = 32;

struct BTreeWalk {
    bool valid = false;
    bool atEnd = false;              // on the end marker
    const DbHandleRec* db = nullptr; // the database it was positioned in
    uint32_t address = 0;
    uint16_t offset = 0, size = 0, end = 0;
    int index = -1;
    uint16_t owner = 0;
    // The cache slot the leaf was in when last read: looked at first when
    // the walk reads it again (only a hint; see block_read_hinted).
    uint16_t slot = 0xFFFF;
    uint32_t version = 0; // the block's transaction number when positioned
    uint64_t stamp = 0;   // block_edit_stamp() when positioned
    // The element at the position.
    uint8_t flags = 0;
    uint16_t keyLength = 0;
    uint8_t dataLength = 0;
    uint8_t key[BTREE_KEY_LIMIT];
    uint8_t data[BTREE_LEAF_DATA_MAX];
    // The element of the leaf's parent block that led to it, when
    // btree_walk_locate came down to the leaf: its key bounds the leaf's keys
    // from above, and the elements after it lead to the leaves that follow.
    struct Parent {
        bool valid = false;
        uint32_t address = 0, child = 0;
        uint16_t offset = 0, size = 0, end = 0;
        int index = -1;
        uint32_t version = 0; // the parent block's transaction number
        uint64_t stamp = 0;   // block_edit_stamp() when taken
        uint16_t keyLength = 0;
        uint8_t key[BTREE_WALK_PARENT_KEY];
    } parent;
    // Leaves moved on to since the walk was last positioned or checked: a
    // walk that moves on past more leaves than its file has blocks goes
    // round a ring of damaged links.
    uint32_t hops = 0;
};

// Positions the walk on the first leaf element at or above the key (see
// btree_search); atEnd when that is the end marker. ERR_EOF for an empty tree
// in a read transaction.
ErrorCode btree_walk_seek(CallFrame* frame, LogicalFile* lf, BTreeWalk* w, const uint8_t* key,
                          uint16_t keyLength);
// *ok: the remembered position still holds (the walk is then current for
// this call); otherwise the walk is dropped. Only a failure to read the
// block's neighbourhood that a search would meet too is returned.
// With advanced given, a position whose block is unchanged since it was
// taken moves straight on to the next element (*advanced, and the result is
// btree_walk_next's); a position that holds after its block changed stays
// on its element for the caller to look at again.
ErrorCode btree_walk_resume(CallFrame* frame, LogicalFile* lf, BTreeWalk* w, bool* ok,
                            bool* advanced = nullptr);
// The next leaf element, across blocks; the end marker sets atEnd. Only on a
// walk positioned or resumed in this call. Keys never fall from one leaf to
// the next (an equal key only continues its list): a link that leads back
// to lower keys, or round more leaves than the file has blocks, is
// ERR_BLOCK_CORRUPT.
ErrorCode btree_walk_next(CallFrame* frame, LogicalFile* lf, BTreeWalk* w);
// Decides on an element a walk comes to (pointers into its held block):
// true passes over it. It reports nothing; an element it cannot judge is one
// to stop on, for the caller to look at.
using BTreePass = bool (*)(void* user, const BTreeScan& element);
// btree_walk_next, passing over the elements pass turns down: each leaf is
// read once for all the elements passed in it. The end marker is never
// offered to pass.
ErrorCode btree_walk_next_past(CallFrame* frame, LogicalFile* lf, BTreeWalk* w, BTreePass pass,
                               void* user);
// Positions the walk on the first element of key (a unique key of a
// container) when the leaf it stood on still holds it, unchanged since the
// walk was positioned: scanning on from the walk's element when the key lies
// above it, else from the block's start. *found false: the caller searches.
ErrorCode btree_walk_find(CallFrame* frame, LogicalFile* lf, BTreeWalk* w, const uint8_t* key,
                          uint16_t keyLength, bool* found);
// Positions the walk on the first element of key (a unique key of a
// container) by coming down to its leaf: from the parent element the walk
// remembers when the key lies a few leaves on under the same parent block,
// unchanged since, else from the root through the blocks' views; the leaf
// itself is scanned. *found false: the key's first element was not where
// this looked, or anything looked amiss (nothing is reported); the caller
// then searches as before, which reports what a search meets.
void btree_walk_locate(CallFrame* frame, LogicalFile* lf, BTreeWalk* w, const uint8_t* key,
                       uint16_t keyLength, bool* found);
