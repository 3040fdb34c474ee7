// The environment's block cache: one slot descriptor per kilobyte of cache, in
// one array, linked by 16-bit indexes (CACHE_NONE = no slot) so that every list
// link fits in 16 bits. Slots are free, hold a data block, or hold a roll-back
// log buffer; buffers are sized to their block. Log buffers are the first
// victims, clean data blocks before dirty ones.
//
// This file holds the cache's slots, sizing and victim choice; reading and
// writing blocks belong to the block layer (trans.h).
#pragma once

#include <cstdint>

#include "engine/errors.h"

struct DbEnv;
struct DbHandleRec;

constexpr uint16_t CACHE_NONE = 0xFFFF;
constexpr uint16_t CACHE_MAX_SLOTS = 1927; // keeps the slot array within 64 KB

enum : uint8_t {
    SLOT_FREE = 1,
    SLOT_DATA = 2,
    SLOT_LOG = 3,
    SLOT_STATE_MASK = 0x0F,
    SLOT_DIRTY = 0x10,
    SLOT_IMAGE_IN_LOG = 0x20,
};

struct CacheSlot {
    uint8_t* buffer;
    uint8_t* image;         // current image pointer
    uint16_t bufferSize;
    uint8_t flags;          // state in the low nibble, SLOT_DIRTY, SLOT_IMAGE_IN_LOG
    uint16_t used;          // bytes used in a log buffer
    uint16_t holds;
    uint32_t transNumber;   // of the image in the buffer
    uint32_t address;
    uint16_t newer, older;  // recency list
    DbHandleRec* owner;
    uint16_t ownerNext, ownerPrev; // owner's data chain or log chain
    uint16_t hashNext;             // next data slot in its (owner, address) bucket
    // The epoch of the bytes in the buffer, unique in the process (0: not
    // known), for decoded views of the block (cache_slot_view_stamp). open: a
    // holder may be changing the bytes; it closes, with a new epoch, when the
    // last hold goes.
    uint64_t stamp;
    bool open;
};

struct BlockCache {
    CacheSlot* slots;
    uint16_t slotCount;
    uint32_t bytes;         // cache size in bytes
    uint32_t allocated;     // bytes currently allocated to buffers
    uint32_t largestBlock;  // min(bytes / 5, 16384)
    uint16_t newest, oldest;
    uint16_t freeSlots;     // head of the free-slot list (linked through older)
    bool writingVictim;     // a dirty victim is being written to free a slot
    uint16_t writingSlot;   // that victim
    // Where the victim search starts: every slot older than it in the recency
    // list is held or dirty, so that the search does not walk the dirty
    // slots that pile up at the oldest end again and again. 0: from the
    // oldest; SCAN_NONE_LEFT: no slot in the list is both unheld and clean;
    // else the slot's index + 1.
    uint16_t scanStart;
    // Data slots by (owner, address), so that finding a block never walks
    // the whole cache: every data slot with an owner is in one bucket.
    uint16_t* buckets;
    uint16_t bucketMask;
};

struct CallFrame;

// ---- the per-block path, inline for the block layer -----------------------------
// Victim search state: no slot in the recency list is both unheld and clean.
constexpr uint16_t CACHE_SCAN_NONE_LEFT = 0xFFFF;

inline uint16_t cache_bucket_of(const BlockCache& c, const DbHandleRec* owner, uint32_t address) {
    const uint64_t h =
        (reinterpret_cast<uintptr_t>(owner) >> 4) ^ (uint64_t(address >> 8) * 2654435761u);
    return uint16_t((h ^ (h >> 16)) & c.bucketMask);
}

// As cache_find, for a cache known to exist.
inline uint16_t cache_find_in(const BlockCache& c, const DbHandleRec* owner, uint32_t address) {
    if (!c.buckets) return CACHE_NONE;
    for (uint16_t i = c.buckets[cache_bucket_of(c, owner, address)]; i != CACHE_NONE;
         i = c.slots[i].hashNext) {
        const CacheSlot& s = c.slots[i];
        if (s.address == address && s.owner == owner && s.image) return i;
    }
    return CACHE_NONE;
}

// Makes a data slot the newest in the recency list (cache_hold's move).
void cache_make_newest(BlockCache& c, uint16_t slot);
// cache_release's general case.
void cache_release_slow(BlockCache& c, uint16_t slot, bool drop);

// As cache_hold, for a valid slot.
inline void cache_hold_in(BlockCache& c, uint16_t slot) {
    CacheSlot& s = c.slots[slot];
    ++s.holds;
    if ((s.flags & SLOT_STATE_MASK) == SLOT_DATA && c.newest != slot) cache_make_newest(c, slot);
}

// As cache_release, for a valid slot. The usual last release, of a closed
// block that is already the newest, moves nothing: only the victim search
// may learn that a clean slot is free to go again.
inline void cache_release_in(BlockCache& c, uint16_t slot, bool drop) {
    CacheSlot& s = c.slots[slot];
    if (s.holds > 1) {
        --s.holds;
        return;
    }
    if (s.holds == 1 && !s.open && !drop && c.newest == slot) {
        s.holds = 0;
        if (!(s.flags & SLOT_DIRTY) && c.scanStart == CACHE_SCAN_NONE_LEFT)
            c.scanStart = uint16_t(slot + 1);
        return;
    }
    cache_release_slow(c, slot, drop);
}

// Writes a dirty data block back (the block layer's block_write); the cache calls
// it for a dirty victim. Returns 0 or the write's status.
// By default the block layer's block_write; a null writer restores it.
using CacheWriter = ErrorCode (*)(CallFrame* frame, uint16_t slot);
void cache_set_writer(CacheWriter writer);
ErrorCode block_write_victim(CallFrame* frame, uint16_t slot);

// Buffer size for a block size: a power of two between 1024 and 16384.
uint32_t cache_buffer_size(uint32_t blockSize);

// Gets a slot of the given state (SLOT_DATA or SLOT_LOG) with a buffer of the
// block size for the owner: from free memory while the cache has room, else by
// reusing the oldest unheld slot (clean ones first, a dirty one written first).
// 0xC03B when every slot is held or a victim is already being written.
ErrorCode cache_slot_get(CallFrame* frame, DbHandleRec* owner, uint8_t state, uint32_t blockSize,
                         uint16_t* out);
// Clears flags (SLOT_DIRTY, SLOT_IMAGE_IN_LOG) of a slot. Every clearing of
// SLOT_DIRTY goes through here: a clean slot may be a victim again.
void cache_clear_flags(DbEnv* env, uint16_t slot, uint8_t flags);
// The data slot of the owner holding the address, or CACHE_NONE.
uint16_t cache_find(const DbEnv* env, const DbHandleRec* owner, uint32_t address);
// Gives a data slot the block address it now holds (keeps the lookup index).
void cache_set_address(DbEnv* env, uint16_t slot, uint32_t address);
// Hold count + 1; a data block becomes the newest in the recency list.
void cache_hold(DbEnv* env, uint16_t slot);
// Hold count - 1; at 0 a data block becomes the newest, or with drop loses its image.
void cache_release(DbEnv* env, uint16_t slot, bool drop);
// The slot's bytes may change from now until its last hold goes (a block
// prepared for a change, made or marked dirty).
void cache_open(DbEnv* env, uint16_t slot);
// A number that stands for the slot's bytes as they are: it changes whenever
// they may have changed (a new address or buffer, a hold that opened the
// slot ending), and no other slot's bytes ever had it. 0 while the slot is
// open: its bytes may change under any number.
inline uint64_t cache_slot_view_stamp(const CacheSlot& s) { return s.open ? 0 : s.stamp; }
// Frees a slot (its buffer goes back; the slot goes to the free list).
void cache_slot_free(DbEnv* env, uint16_t slot);
// Drops every slot of a database (at close and abort).
void cache_release_db(DbEnv* env, DbHandleRec* owner);

// (Re)sizes the environment's cache; 0 kilobytes means 128.
ErrorCode cache_size_set(DbEnv* env, uint16_t kilobytes);
// Releases every slot and the slot array (buffers of dirty slots are dropped:
// callers write them back first).
void cache_free(DbEnv* env);
