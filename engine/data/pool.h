// Internal view of the node pools (engine/node.h has the interface).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/node.h"

// The largest single allocation: a block, header included, stays within the
// 16-bit sizes its header records.
constexpr size_t POOL_MAX_ALLOC = 65504;

// A block of the chain: its header, then the bytes it hands out from used on.
struct PoolBlock {
    PoolBlock* next; // the next older block
    uint16_t total;  // bytes of the block, header included
    uint16_t used;   // offset of the first free byte
    uint16_t free;   // bytes left
    void* to_free;   // the address the block was allocated at
};
constexpr size_t POOL_BLOCK_HEADER = (sizeof(PoolBlock) + 7) & ~size_t(7);

void* pool_alloc_upto_any(NodePool* pool, size_t need, size_t want, size_t* got);
void pool_give_back_any(NodePool* pool, void* from, size_t n);

// As pool_alloc, for a caller that fills memory as it goes: at least need
// bytes and, when the block that has them has more free, up to want; *got
// tells how many (a multiple of 8). pool_give_back returns what goes unused.
// Inline for the usual case, a newest block with room (a record read takes
// one chunk per record, each of its nodes built by hand one).
inline void* pool_alloc_upto(NodePool* pool, size_t need, size_t want, size_t* got) {
    PoolBlock* b = pool ? pool->head : nullptr;
    if (b && need && need <= b->free) {
        const size_t need8 = (need + 7) & ~size_t(7); // free is a multiple of 8
        const size_t want8 = want >= b->free ? b->free : (want + 7) & ~size_t(7);
        *got = want8 > need8 ? want8 : need8;
        void* p = reinterpret_cast<uint8_t*>(b) + b->used;
        b->used = static_cast<uint16_t>(b->used + *got);
        b->free = static_cast<uint16_t>(b->free - *got);
        return p;
    }
    return pool_alloc_upto_any(pool, need, want, got);
}

// Gives back the unused end [from, from + n) of the pool's latest
// allocation from its block, for a caller that took more room than it
// needed; n a multiple of 8. Does nothing when the bytes are not the end of
// what a block has handed out.
inline void pool_give_back(NodePool* pool, void* from, size_t n) {
    PoolBlock* b = pool ? pool->head : nullptr;
    if (!b || !from || !n) return;
    if (n % 8 == 0 &&
        static_cast<uint8_t*>(from) + n == reinterpret_cast<uint8_t*>(b) + b->used &&
        static_cast<uint8_t*>(from) >= reinterpret_cast<uint8_t*>(b) + POOL_BLOCK_HEADER) {
        b->used = static_cast<uint16_t>(b->used - n);
        b->free = static_cast<uint16_t>(b->free + n);
        return;
    }
    pool_give_back_any(pool, from, n);
}

// Number of blocks in the pool's chain.
size_t pool_block_count(const NodePool* pool);
