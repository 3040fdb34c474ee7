#include "file/cache.h"

#include <cstring>

#include "core/frame.h"
#include "core/heap.h"

namespace {

uint32_t largest_open_block(const DbEnv* env) {
    uint32_t largest = 1024;
    for (const DbHandleRec* db = env->newest; db; db = db->older)
        if (db->shared && db->shared->params.create.blockSize > largest)
            largest = db->shared->params.create.blockSize;
    return largest;
}

void release_slot(BlockCache& c, uint16_t i) {
    CacheSlot& s = c.slots[i];
    if (s.buffer) {
        c.allocated -= s.bufferSize;
        mem_free(s.buffer);
    }
    // Unlink from the recency list.
    if (s.newer != CACHE_NONE) c.slots[s.newer].older = s.older;
    else if (c.newest == i) c.newest = s.older;
    if (s.older != CACHE_NONE) c.slots[s.older].newer = s.newer;
    else if (c.oldest == i) c.oldest = s.newer;
    s = CacheSlot{};
    s.flags = SLOT_FREE;
    s.newer = s.ownerNext = s.ownerPrev = CACHE_NONE;
    s.older = c.freeSlots;
    c.freeSlots = i;
}

} // namespace

ErrorCode cache_size_set(DbEnv* env, uint16_t kilobytes) {
    if (!env) return ERR_MEMORY;
    BlockCache& c = env->cache;
    uint32_t kb = kilobytes ? kilobytes : 128;
    uint32_t floor = 5 * largest_open_block(env);
    if (kb * 1024 < floor) kb = floor / 1024;
    if (kb > CACHE_MAX_SLOTS) return ERR_POOL_MEMORY;
    if (c.slots && kb * 1024 == c.bytes) return 0;

    if (kb > c.slotCount) {
        auto* grown = static_cast<CacheSlot*>(mem_alloc_zero(kb * sizeof(CacheSlot)));
        if (!grown) return ERR_MEMORY;
        if (c.slots) std::memcpy(grown, c.slots, c.slotCount * sizeof(CacheSlot));
        // New slots join the free list ahead of the old free slots.
        uint16_t head = c.slots ? c.freeSlots : CACHE_NONE;
        for (uint32_t i = kb; i-- > c.slotCount;) {
            CacheSlot& s = grown[i];
            s.flags = SLOT_FREE;
            s.newer = s.ownerNext = s.ownerPrev = CACHE_NONE;
            s.older = head;
            head = uint16_t(i);
        }
        mem_free(c.slots);
        c.slots = grown;
        c.freeSlots = head;
        if (c.slotCount == 0) c.newest = c.oldest = CACHE_NONE;
        c.slotCount = uint16_t(kb);
    } else if (kb * 1024 < c.bytes) {
        // Shrinking: give back buffers from the oldest end until they fit. Dirty
        // blocks are written back by their owners before the cache is resized.
        uint32_t target = kb * 1024;
        while (c.allocated > target && c.oldest != CACHE_NONE) release_slot(c, c.oldest);
    }
    c.bytes = kb * 1024;
    c.largestBlock = c.bytes / 5 < 16384 ? c.bytes / 5 : 16384;
    return 0;
}

void cache_free(DbEnv* env) {
    if (!env || !env->cache.slots) return;
    BlockCache& c = env->cache;
    for (uint16_t i = 0; i < c.slotCount; ++i)
        if (c.slots[i].buffer) mem_free(c.slots[i].buffer);
    mem_free(c.slots);
    c = BlockCache{};
}
