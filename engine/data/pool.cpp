// Node pools: chained arenas for record trees and temporary memory.
#include <cstdlib>
#include <cstring>

#include "data/pool.h"
#include "engine/node.h"

namespace {

// Hands out memory from a chain of malloc'd blocks, newest at the head, by moving each block's
// used offset forward. Sizes are rounded to multiples of 8, so used and free stay multiples of 8
// too. Single allocations are not freed: memory goes back by resetting to a mark, by returning the
// tail of a block, or by freeing the pool. A pool needs pool_init before its first use.
constexpr size_t kHeader = POOL_BLOCK_HEADER;
static_assert(kHeader + POOL_MAX_ALLOC <= 0xFFFF);

size_t round8(size_t n) {
    return (n + 7) & ~size_t(7);
}

uint8_t* block_bytes(PoolBlock* b) {
    return reinterpret_cast<uint8_t*>(b);
}

// The caller has checked that size fits in free and is a multiple of 8; otherwise free would wrap
// or later allocations lose their alignment.
void* take(PoolBlock* b, size_t size) {
    void* p = block_bytes(b) + b->used;
    b->used = static_cast<uint16_t>(b->used + size);
    b->free = static_cast<uint16_t>(b->free - size);
    return p;
}

} // namespace

void pool_init(NodePool* pool, uint16_t block_size) {
    if (!pool) return;
    pool->head = nullptr;
    pool->block_size = block_size;
}

// With want 0 exactly the rounded size is taken; a size of 0 still takes 8 bytes.
void* pool_alloc(NodePool* pool, uint16_t size) {
    size_t got = 0;
    return pool_alloc_upto(pool, size, 0, &got);
}

void* pool_alloc_upto_any(NodePool* pool, size_t need, size_t want, size_t* got) {
    *got = 0;
    if (!pool) return nullptr;
    need = round8(need ? need : 1);
    if (need > POOL_MAX_ALLOC) return nullptr;
    want = want > need ? round8(want) : need;
    // First fit, newest to oldest, so room left in older blocks is still used.
    for (PoolBlock* b = pool->head; b; b = b->next)
        if (b->free >= need) {
            *got = b->free < want ? b->free : want;
            return take(b, *got);
        }
    // Only need can enlarge a block, not want: with block_size 256, need 8 and want 1000 the
    // caller gets 256 bytes.
    size_t data = pool->block_size > need ? pool->block_size : need;
    data = round8(data);
    // A block_size of 65535 rounds up to 65536, which the 16-bit header fields could not record.
    if (data > POOL_MAX_ALLOC) data = POOL_MAX_ALLOC;
    auto* b = static_cast<PoolBlock*>(std::malloc(kHeader + data));
    if (!b) return nullptr;
    b->next = pool->head;
    b->total = static_cast<uint16_t>(kHeader + data);
    b->used = static_cast<uint16_t>(kHeader);
    b->free = static_cast<uint16_t>(data);
    b->to_free = b;
    pool->head = b;
    *got = data < want ? data : want;
    return take(b, *got);
}

void* pool_alloc_zero(NodePool* pool, uint16_t size) {
    void* p = pool_alloc(pool, size);
    if (p) std::memset(p, 0, size);
    return p;
}

void* pool_mark(NodePool* pool) {
    if (!pool) return nullptr;
    // An empty pool gets a block first, since a null mark would mean a full reset.
    if (!pool->head && !pool_alloc(pool, 1)) return nullptr;
    return block_bytes(pool->head) + pool->head->used;
}

void pool_reset(NodePool* pool, void* mark) {
    if (!pool) return;
    if (mark) {
        auto* m = static_cast<uint8_t*>(mark);
        PoolBlock* holder = pool->head;
        auto holds = [&](PoolBlock* b) {
            // The end is included because a mark taken in a full block points just past it.
            return m >= block_bytes(b) + kHeader && m <= block_bytes(b) + b->total;
        };
        while (holder && !holds(holder))
            holder = holder->next;
        // The search comes before any freeing, so a foreign mark leaves the pool unchanged.
        if (!holder) return;
        while (pool->head != holder) {
            PoolBlock* next = pool->head->next;
            std::free(pool->head->to_free);
            pool->head = next;
        }
        holder->used = static_cast<uint16_t>(m - block_bytes(holder));
        holder->free = static_cast<uint16_t>(holder->total - holder->used);
        return;
    }
    if (!pool->head) return;
    while (pool->head->next) {
        PoolBlock* next = pool->head->next;
        std::free(pool->head->to_free);
        pool->head = next;
    }
    PoolBlock* oldest = pool->head;
    // A block of ordinary size is kept for reuse; one enlarged for a big request is freed.
    if (oldest->total <= kHeader + round8(pool->block_size)) {
        oldest->used = static_cast<uint16_t>(kHeader);
        oldest->free = static_cast<uint16_t>(oldest->total - kHeader);
    } else {
        std::free(oldest->to_free);
        pool->head = nullptr;
    }
}

void pool_free(NodePool* pool) {
    if (!pool) return;
    while (pool->head) {
        PoolBlock* next = pool->head->next;
        std::free(pool->head->to_free);
        pool->head = next;
    }
}

void pool_give_back_any(NodePool* pool, void* from, size_t n) {
    if (!pool || !from || !n || n % 8) return;
    auto* p = static_cast<uint8_t*>(from);
    // The allocation may have come from an older block, so the whole chain is searched.
    for (PoolBlock* b = pool->head; b; b = b->next) {
        uint8_t* const used = block_bytes(b) + b->used;
        if (p + n == used && p >= block_bytes(b) + kHeader) {
            b->used = static_cast<uint16_t>(b->used - n);
            b->free = static_cast<uint16_t>(b->free + n);
            return;
        }
    }
}

size_t pool_block_count(const NodePool* pool) {
    size_t n = 0;
    for (PoolBlock* b = pool ? pool->head : nullptr; b; b = b->next)
        ++n;
    return n;
}
