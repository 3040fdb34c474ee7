// Shrinking the database file: the pieces one pass of db_reduce_size is made of.
//
// A pass works inside an update transaction on the frame's database, from the
// end of the file downwards: a free block there is unlinked from the free list,
// a tree, logical-file or dictionary block is copied into the free-list head and
// everything that pointed at it is redirected, a roll-back log extension is
// stepped over. The blocks left behind are never changed; the commit cuts the
// file below them. Each function leaves the blocks it changed prepared for
// update and dirty, holds no cache slot when it returns, and on failure leaves
// the rest to the transaction's abort.
#pragma once

#include <cstdint>

#include "core/frame.h"

// What the header of the block at an address says, for deciding what to do
// with the last block of the file.
enum : int { SHRINK_NO_BLOCK = -1 };
struct ShrinkHeader {
    int kind;      // low nibble of the kind byte, or SHRINK_NO_BLOCK
    uint32_t next; // next field
};
// Reads the 32-byte header from the cache when the block is cached, else from
// the file. A header that does not carry its own address, or a free kind with
// next 0 (never written as a block), is SHRINK_NO_BLOCK.
ErrorCode shrink_header_read(CallFrame* frame, uint32_t address, ShrinkHeader* out);

// With an empty free list: the first roll-back log extension, when it lies
// wholly below endOfFile, becomes free blocks (written and flushed before the
// log header names them). *converted tells whether it happened.
ErrorCode shrink_extension_to_free(CallFrame* frame, uint32_t endOfFile, bool* converted);

// Takes the free block at address off the free list, keeping the markers'
// chain and the counts right. ERR_DATA_ERROR when the list does not hold
// together around it; ERR_NOT_FOUND (files without markers) when it is not on
// the list.
ErrorCode shrink_unlink_free(CallFrame* frame, uint32_t address);

// Moves the B-tree block at address into the free-list head: the root address
// or the parent element, the neighbours' links and (version 113 containers)
// the recorded last leaf follow it. ERR_BLOCK_CORRUPT when no parent element
// points to it.
ErrorCode shrink_move_tree_block(CallFrame* frame, uint32_t address);

// Moves a logical-file or compiled-dictionary block into the free-list head and
// relinks its chain neighbours.
ErrorCode shrink_move_chain_block(CallFrame* frame, uint32_t address);

// Helpers shared by the pieces.
// The free-list marker link kept in bytes 13, 28 and 29 (BLOCK_NONE for none).
uint32_t shrink_marker_link(const uint8_t* block);
void shrink_marker_link_set(uint8_t* block, uint32_t older);
// Reads the block, prepares it for update, lets change edit it, marks it dirty
// and releases it. change returns a status (non-zero stops).
template <class F> ErrorCode shrink_edit(CallFrame* frame, uint32_t address, F change);
// The lowest end of file a shrink may reach: the end of the log area, and never
// below the first two blocks.
uint32_t shrink_floor(const DbHandleRec* db);

#include "file/trans.h"

template <class F> ErrorCode shrink_edit(CallFrame* frame, uint32_t address, F change) {
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_read(frame, nullptr, address, &slot)) return e;
    ErrorCode e = block_prepare_update(frame, slot);
    if (!e) e = change(block_data(frame, slot));
    if (!e) block_set_dirty(frame, slot);
    block_release(frame, slot, false);
    return e;
}
