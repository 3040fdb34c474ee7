// Internal view of the node pools (engine/node.h has the interface).
#pragma once

#include <cstddef>

#include "engine/node.h"

// The largest single allocation: a block, header included, stays within the
// 16-bit sizes its header records.
constexpr size_t POOL_MAX_ALLOC = 65504;

// As pool_alloc, for a caller that fills memory as it goes: at least need
// bytes and, when the block that has them has more free, up to want; *got
// tells how many (a multiple of 8). pool_give_back returns what goes unused.
void* pool_alloc_upto(NodePool* pool, size_t need, size_t want, size_t* got);

// Gives back the unused end [from, from + n) of the pool's latest
// allocation from its block, for a caller that took more room than it
// needed; n a multiple of 8. Does nothing when the bytes are not the end of
// what a block has handed out.
void pool_give_back(NodePool* pool, void* from, size_t n);

// Number of blocks in the pool's chain.
size_t pool_block_count(const NodePool* pool);
