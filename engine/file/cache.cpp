/*
 * Keeps database blocks in memory buffers and picks which buffer to give up when the cache is
 * full. Used slots stand in one recency list and in a chain kept by their owner; data slots are
 * also in hash buckets by owner and address, and free slots form a list of their own.
 * cache_slot_get takes a free slot or a victim and returns it unheld, after which the caller sets
 * its address and holds it. Links and chains use slot indexes, so the slot table can be moved when
 * it grows. scanStart lets the victim search skip slots known to be held or dirty, so each change
 * of the recency list has to keep it right.
 */
#include "file/cache.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/frame.h"
#include "core/heap.h"

namespace {

CacheWriter g_writer = block_write_victim;

// Epochs of slot bytes, never given twice in the process (slots of every
// environment share one view table per thread, keyed by buffer address).
std::atomic<uint64_t> g_stamps{0};
// Relaxed order is enough: the stamps only have to differ, and an atomic add never hands out the
// same value twice. The first one given is 1.
uint64_t fresh_stamp() { return g_stamps.fetch_add(1, std::memory_order_relaxed) + 1; }

// Owner chains keep slot index + 1, so that 0 means empty.
uint16_t chain_first(uint16_t stored) { return stored ? uint16_t(stored - 1) : CACHE_NONE; }
// Slot 0 is stored as 1 and slot 7 as 8, so a zeroed owner record starts with empty chains.
uint16_t chain_store(uint16_t slot) { return slot == CACHE_NONE ? 0 : uint16_t(slot + 1); }

constexpr uint16_t SCAN_NONE_LEFT = CACHE_SCAN_NONE_LEFT;

// The slot, where it stands in the recency list, may have become unheld and
// clean: the victim search must not start past it.
void scan_note_candidate(BlockCache& c, uint16_t i) {
    // scanStart has three forms: 0 means search from the oldest slot, SCAN_NONE_LEFT means no slot
    // is both unheld and clean, and any other value is a slot index + 1 with no candidate older
    // than that slot. It is only a lower bound, so the slot it names may itself be held or dirty.
    if (c.scanStart == 0) return;
    if (i == c.newest) {
        // With a real start already set, nothing needs to change: the search walks towards the
        // newest slot and reaches this one anyway.
        if (c.scanStart == SCAN_NONE_LEFT) c.scanStart = uint16_t(i + 1);
        return;
    }
    c.scanStart = 0; // its place is not known cheaply: search from the oldest
}

[[gnu::always_inline]] inline void recency_unlink(BlockCache& c, uint16_t i) {
    // Reads s.newer before the links are cleared below. If the search was to start at this slot,
    // it now starts at the next newer one; if there is none, no candidate remains.
    CacheSlot& s = c.slots[i];
    // The slots older than the search's start stay as they were.
    if (c.scanStart == i + 1)
        c.scanStart = s.newer == CACHE_NONE ? SCAN_NONE_LEFT : uint16_t(s.newer + 1);
    if (s.newer != CACHE_NONE) c.slots[s.newer].older = s.older;
    else if (c.newest == i) c.newest = s.older;
    if (s.older != CACHE_NONE) c.slots[s.older].newer = s.newer;
    else if (c.oldest == i) c.oldest = s.newer;
    s.newer = s.older = CACHE_NONE;
}

void recency_push_newest(BlockCache& c, uint16_t i) {
    CacheSlot& s = c.slots[i];
    // All other slots are known to be held or dirty here, so the search can begin at the one being
    // added.
    if (c.scanStart == SCAN_NONE_LEFT) c.scanStart = uint16_t(i + 1);
    s.newer = CACHE_NONE;
    s.older = c.newest;
    if (c.newest != CACHE_NONE) c.slots[c.newest].newer = i;
    c.newest = i;
    if (c.oldest == CACHE_NONE) c.oldest = i;
}

void recency_push_oldest(BlockCache& c, uint16_t i) {
    CacheSlot& s = c.slots[i];
    // Nothing is older than this slot now, so a start anywhere else would pass over it.
    c.scanStart = uint16_t(i + 1);
    s.older = CACHE_NONE;
    s.newer = c.oldest;
    if (c.oldest != CACHE_NONE) c.slots[c.oldest].older = i;
    c.oldest = i;
    if (c.newest == CACHE_NONE) c.newest = i;
}

uint16_t bucket_of(const BlockCache& c, const DbHandleRec* owner, uint32_t address) {
    return cache_bucket_of(c, owner, address);
}

void index_insert(BlockCache& c, uint16_t i) {
    CacheSlot& s = c.slots[i];
    // Log slots are never indexed, so a lookup by address cannot return one.
    if (!c.buckets || !s.owner || (s.flags & SLOT_STATE_MASK) != SLOT_DATA) return;
    uint16_t& head = c.buckets[bucket_of(c, s.owner, s.address)];
    s.hashNext = head;
    head = i;
}

void index_remove(BlockCache& c, uint16_t i) {
    CacheSlot& s = c.slots[i];
    if (!c.buckets || !s.owner || (s.flags & SLOT_STATE_MASK) != SLOT_DATA) return;
    // The bucket is worked out from the slot's present owner and address, so this must run before
    // either of them or the slot's state changes. Walking by pointer to the link lets the head and
    // a middle entry be unlinked the same way.
    for (uint16_t* p = &c.buckets[bucket_of(c, s.owner, s.address)]; *p != CACHE_NONE;
         p = &c.slots[*p].hashNext) {
        if (*p == i) {
            *p = s.hashNext;
            break;
        }
    }
    s.hashNext = CACHE_NONE;
}

// Buckets for the slot count (at least twice as many, a power of two), with
// every indexed slot placed again.
bool index_rebuild(BlockCache& c) {
    // For 128 slots this gives 256 buckets and a mask of 255. The cap of 32768 keeps the mask
    // within 16 bits.
    uint32_t n = 64;
    while (n < 2u * c.slotCount && n < 32768) n <<= 1;
    auto* b = static_cast<uint16_t*>(mem_alloc(n * sizeof(uint16_t)));
    // The old buckets are still in place when the allocation fails.
    if (!b) return false;
    for (uint32_t k = 0; k < n; ++k) b[k] = CACHE_NONE;
    mem_free(c.buckets);
    c.buckets = b;
    c.bucketMask = uint16_t(n - 1);
    for (uint16_t i = 0; i < c.slotCount; ++i) {
        c.slots[i].hashNext = CACHE_NONE;
        index_insert(c, i);
    }
    return true;
}

// Takes the slot out of its owner's data or log chain.
void owner_unlink(BlockCache& c, uint16_t i) {
    CacheSlot& s = c.slots[i];
    DbHandleRec* o = s.owner;
    if (!o) return;
    // Comes first because it needs the owner, which is cleared at the end.
    index_remove(c, i);
    uint8_t state = s.flags & SLOT_STATE_MASK;
    // The state picks the chain, so the flags must still be those the slot was linked with. Only
    // the log chain has a tail to maintain.
    uint16_t* head = state == SLOT_LOG ? &o->logSlotsHead : &o->dataSlots;
    if (s.ownerPrev != CACHE_NONE) c.slots[s.ownerPrev].ownerNext = s.ownerNext;
    else if (chain_first(*head) == i) *head = chain_store(s.ownerNext);
    if (s.ownerNext != CACHE_NONE) c.slots[s.ownerNext].ownerPrev = s.ownerPrev;
    else if (state == SLOT_LOG && chain_first(o->logSlotsTail) == i) o->logSlotsTail = chain_store(s.ownerPrev);
    s.ownerNext = s.ownerPrev = CACHE_NONE;
    s.owner = nullptr;
}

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
    // The unlinking needs the slot's flags, owner and neighbours, so it comes before the reset. A
    // free slot is in neither list, and its older field serves as the link of the free list.
    if ((s.flags & SLOT_STATE_MASK) != SLOT_FREE) {
        recency_unlink(c, i);
        owner_unlink(c, i);
    }
    s = CacheSlot{};
    s.flags = SLOT_FREE;
    s.newer = s.ownerNext = s.ownerPrev = s.hashNext = CACHE_NONE;
    s.older = c.freeSlots;
    c.freeSlots = i;
}

} // namespace

ErrorCode cache_size_set(DbEnv* env, uint16_t kilobytes) {
    if (!env) return ERR_MEMORY;
    BlockCache& c = env->cache;
    uint32_t kb = kilobytes ? kilobytes : 128;
    // There must be room for five blocks of the largest size in use. With 4096-byte blocks the
    // floor is 20480 bytes, so a request for 16 KB becomes 20.
    uint32_t floor = 5 * largest_open_block(env);
    if (kb * 1024 < floor) kb = floor / 1024;
    if (kb > CACHE_MAX_SLOTS) return ERR_POOL_MEMORY;
    if (c.slots && kb * 1024 == c.bytes) return 0;

    // One slot per kilobyte is enough because no buffer is smaller than 1024 bytes. The slot count
    // never falls, so growing again after a shrink may need no new table.
    if (kb > c.slotCount) {
        auto* grown = static_cast<CacheSlot*>(mem_alloc_zero(kb * sizeof(CacheSlot)));
        if (!grown) return ERR_MEMORY;
        // Moving the table leaves the indexes valid, but a CacheSlot pointer or reference taken
        // before this call is not.
        if (c.slots) std::memcpy(grown, c.slots, c.slotCount * sizeof(CacheSlot));
        // New slots join the free list ahead of the old free slots.
        uint16_t head = c.slots ? c.freeSlots : CACHE_NONE;
        // Runs downwards so that the lowest new index ends up at the head: growing from 128 to 256
        // slots gives 128, 129 and so on to 255, then the old free slots.
        for (uint32_t i = kb; i-- > c.slotCount;) {
            CacheSlot& s = grown[i];
            s.flags = SLOT_FREE;
            s.newer = s.ownerNext = s.ownerPrev = s.hashNext = CACHE_NONE;
            s.older = head;
            head = uint16_t(i);
        }
        mem_free(c.slots);
        c.slots = grown;
        c.freeSlots = head;
        // Zero would name slot 0, so an empty recency list has to be set explicitly.
        if (c.slotCount == 0) c.newest = c.oldest = CACHE_NONE;
        c.slotCount = uint16_t(kb);
        if (!index_rebuild(c)) return ERR_MEMORY;
    } else if (kb * 1024 < c.bytes) {
        // Shrinking: give back buffers from the oldest end until they fit. Held
        // and dirty blocks stay (their owners write them back); the cache then
        // runs over its size only until they are released.
        uint32_t target = kb * 1024;
        for (uint16_t i = c.oldest; i != CACHE_NONE && c.allocated > target;) {
            // Taken before the release, which resets the slot's links.
            uint16_t next = c.slots[i].newer;
            if (!c.slots[i].holds && !(c.slots[i].flags & SLOT_DIRTY)) release_slot(c, i);
            i = next;
        }
    }
    c.bytes = kb * 1024;
    c.largestBlock = c.bytes / 5 < 16384 ? c.bytes / 5 : 16384;
    return 0;
}

// Dirty blocks are dropped without being written, so whatever must reach the file has to be
// written first.
void cache_free(DbEnv* env) {
    if (!env || !env->cache.slots) return;
    BlockCache& c = env->cache;
    for (uint16_t i = 0; i < c.slotCount; ++i)
        if (c.slots[i].buffer) mem_free(c.slots[i].buffer);
    mem_free(c.slots);
    mem_free(c.buckets);
    c = BlockCache{};
}

void cache_set_writer(CacheWriter writer) { g_writer = writer ? writer : block_write_victim; }

uint32_t cache_buffer_size(uint32_t blockSize) {
    // Sizes are powers of two from 1024 to 16384: a 3000-byte block gets 4096. The few distinct
    // sizes make it likely that a victim's buffer can be reused as it is.
    uint32_t size = 1024;
    while (size < blockSize && size < 16384) size <<= 1;
    return size;
}

uint16_t cache_find(const DbEnv* env, const DbHandleRec* owner, uint32_t address) {
    if (!env || !owner) return CACHE_NONE;
    return cache_find_in(env->cache, owner, address);
}

void cache_set_address(DbEnv* env, uint16_t slot, uint32_t address) {
    if (!env || slot >= env->cache.slotCount) return;
    BlockCache& c = env->cache;
    // The slot has to leave its bucket under the old address before the new one is stored. The
    // fresh stamp marks the slot's bytes as a different content.
    index_remove(c, slot);
    c.slots[slot].address = address;
    c.slots[slot].stamp = fresh_stamp();
    index_insert(c, slot);
}

void cache_make_newest(BlockCache& c, uint16_t slot) {
    recency_unlink(c, slot);
    recency_push_newest(c, slot);
}

void cache_hold(DbEnv* env, uint16_t slot) { cache_hold_in(env->cache, slot); }

void cache_release(DbEnv* env, uint16_t slot, bool drop) {
    if (!env || slot >= env->cache.slotCount) return;
    cache_release_in(env->cache, slot, drop);
}

void cache_release_slow(BlockCache& c, uint16_t slot, bool drop) {
    CacheSlot& s = c.slots[slot];
    if (s.holds) --s.holds;
    if (s.holds) return;
    // The bytes may have been changed while the slot was open, so the last release gives them a
    // new stamp.
    if (s.open) {
        s.open = false;
        s.stamp = fresh_stamp();
    }
    if (drop) {
        s.image = nullptr;
    } else if ((s.flags & SLOT_STATE_MASK) == SLOT_DATA && c.newest != slot) {
        // Pushing to the newest end also updates scanStart, so this path needs no
        // scan_note_candidate. Dropped slots and log slots keep their place in the list.
        recency_unlink(c, slot);
        recency_push_newest(c, slot);
        return;
    }
    if (!(s.flags & SLOT_DIRTY)) scan_note_candidate(c, slot);
}

void cache_open(DbEnv* env, uint16_t slot) { env->cache.slots[slot].open = true; }

void cache_clear_flags(DbEnv* env, uint16_t slot, uint8_t flags) {
    BlockCache& c = env->cache;
    CacheSlot& s = c.slots[slot];
    // Only a real change from dirty to clean can make a new candidate; clearing the flag on a
    // clean slot must not throw away the search position.
    const bool cleaned = (flags & SLOT_DIRTY) && (s.flags & SLOT_DIRTY);
    s.flags &= uint8_t(~flags);
    // A dirty victim being written leaves the list once written.
    if (cleaned && !s.holds && !(c.writingVictim && slot == c.writingSlot))
        scan_note_candidate(c, slot);
}

void cache_slot_free(DbEnv* env, uint16_t slot) {
    if (!env || slot >= env->cache.slotCount) return;
    release_slot(env->cache, slot);
}

// Releases dirty slots too, without writing them. Each release_slot moves the chain head on
// through owner_unlink, which is what ends the loops.
void cache_release_db(DbEnv* env, DbHandleRec* owner) {
    if (!env || !owner || !env->cache.slots) return;
    BlockCache& c = env->cache;
    while (uint16_t i = owner->dataSlots) release_slot(c, uint16_t(i - 1));
    while (uint16_t i = owner->logSlotsHead) release_slot(c, uint16_t(i - 1));
    owner->logSlotsTail = 0;
}

ErrorCode cache_slot_get(CallFrame* frame, DbHandleRec* owner, uint8_t state, uint32_t blockSize,
                         uint16_t* out) {
    if (out) *out = CACHE_NONE;
    if (!frame || !frame->env || !owner || !out) return ERR_MEMORY;
    BlockCache& c = frame->env->cache;
    // The writer runs in the middle of a victim choice, so a request for a slot from inside it is
    // refused rather than allowed to alter the lists.
    if (c.writingVictim) return 0xC03B;
    uint32_t size = cache_buffer_size(blockSize);
    uint16_t slot = CACHE_NONE;
    // Each round either gets a slot or gives up one victim and tries again. In a full cache of
    // 1024-byte buffers, a 4096-byte request releases four victims before its allocation fits.
    for (;;) {
        if (c.allocated + size <= c.bytes && c.freeSlots != CACHE_NONE) {
            auto* buf = static_cast<uint8_t*>(mem_alloc(size));
            if (!buf) return ERR_MEMORY;
            slot = c.freeSlots;
            c.freeSlots = c.slots[slot].older;
            c.slots[slot].buffer = buf;
            c.slots[slot].bufferSize = uint16_t(size);
            c.allocated += size;
            break;
        }
        // A victim from the oldest end: unheld and clean first, then unheld.
        // The clean one is looked for from where the last search left off.
        uint16_t victim = CACHE_NONE;
        const uint16_t start = c.scanStart == 0                ? c.oldest
                               : c.scanStart == SCAN_NONE_LEFT ? CACHE_NONE
                                                               : uint16_t(c.scanStart - 1);
        for (uint16_t i = start; i != CACHE_NONE; i = c.slots[i].newer) {
            if (!c.slots[i].holds && !(c.slots[i].flags & SLOT_DIRTY)) {
                victim = i;
                break;
            }
        }
        if (victim != CACHE_NONE) {
            // When this victim is unlinked, recency_unlink moves the start on to its newer
            // neighbour, so the next search carries on from there.
            c.scanStart = uint16_t(victim + 1);
        } else {
            c.scanStart = SCAN_NONE_LEFT;
            for (uint16_t i = c.oldest; i != CACHE_NONE; i = c.slots[i].newer) {
                if (!c.slots[i].holds) {
                    victim = i;
                    break;
                }
            }
        }
#ifndef NDEBUG
        // Debug builds check the choice against a walk of the whole list.
        uint16_t walked = CACHE_NONE;
        for (uint16_t i = c.oldest; i != CACHE_NONE; i = c.slots[i].newer) {
            if (c.slots[i].holds) continue;
            if (!(c.slots[i].flags & SLOT_DIRTY)) {
                walked = i;
                break;
            }
            if (walked == CACHE_NONE) walked = i;
        }
        if (walked != victim) std::abort();
#endif
        // Every slot in the list is held, so nothing can be given up.
        if (victim == CACHE_NONE) return 0xC03B;
        CacheSlot& v = c.slots[victim];
        if (v.flags & SLOT_DIRTY) {
            if (!g_writer) return 0xC03B;
            c.writingVictim = true;
            c.writingSlot = victim;
            ErrorCode e = g_writer(frame, victim);
            c.writingVictim = false;
            if (e) {
                c.scanStart = 0; // the victim stays, perhaps clean now
                return e;
            }
        }
        // A buffer of the right size is kept with its slot, and the allocated total does not
        // change.
        if (v.bufferSize == size) {
            recency_unlink(c, victim);
            owner_unlink(c, victim);
            slot = victim;
            break;
        }
        release_slot(c, victim);
    }
    CacheSlot& s = c.slots[slot];
    // The buffer still has its earlier or uninitialised bytes; the caller fills it.
    s.image = s.buffer;
    s.stamp = fresh_stamp();
    s.open = false;
    s.flags = state;
    s.holds = 0;
    s.transNumber = 0;
    // A data slot is indexed under address 0 until cache_set_address is called. block_read cannot
    // hit it there, since address_valid refuses addresses below HEADER_BLOCK_SIZE.
    s.address = 0;
    s.used = 0;
    s.owner = owner;
    s.ownerNext = s.ownerPrev = CACHE_NONE;
    if (state == SLOT_LOG) {
        // Log slots join at the oldest end, so once unheld and clean they are given up before data
        // blocks. Their owner chain grows at the tail and so keeps the order in which they were
        // obtained.
        recency_push_oldest(c, slot);
        uint16_t tail = chain_first(owner->logSlotsTail);
        s.ownerPrev = tail;
        if (tail != CACHE_NONE) c.slots[tail].ownerNext = slot;
        else owner->logSlotsHead = chain_store(slot);
        owner->logSlotsTail = chain_store(slot);
    } else {
        recency_push_newest(c, slot);
        uint16_t head = chain_first(owner->dataSlots);
        s.ownerNext = head;
        if (head != CACHE_NONE) c.slots[head].ownerPrev = slot;
        owner->dataSlots = chain_store(slot);
        s.hashNext = CACHE_NONE;
        index_insert(c, slot);
    }
    *out = slot;
    return 0;
}
