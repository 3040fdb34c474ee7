// Shrinking: reading the last block's header, turning the first log extension
// into free blocks, and taking a free block out of the middle of the free list.
//
// Free-list markers chain through the list in both directions: a marker's link
// (bytes 13, 28, 29) names the next older marker, its previous field the next
// newer one (BLOCK_NONE for the newest). Plain free blocks carry previous 0 and
// link 0. The database's last marker is the newest, and the since-marker count
// is the number of blocks from the head down to it, itself included.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/heap.h"
#include "file/block.h"
#include "file/header.h"
#include "file/shrink.h"
#include "platform/byteorder.h"

namespace {

constexpr uint32_t kMarkerSpacing = 36; // blocks from one marker to the next
constexpr uint32_t kNoLink = 0xFFFFFF00u;

bool has_markers(const DbHandleRec* db) {
    return db->shared->params.create.version >= 111;
}

// The number of blocks the file can hold: a bound for every walk of the list.
uint32_t walk_limit(const DbHandleRec* db) {
    return db->trans.endOfFileAtStart / block_size_of(db) + 2;
}

// One free block's list fields, read through the cache.
struct FreeBlock {
    uint32_t address;
    uint32_t previous;
    uint32_t next;
    uint32_t link; // BLOCK_NONE: no older marker
    bool marker() const { return previous != 0; }
};

ErrorCode free_read(CallFrame* frame, uint32_t address, FreeBlock* out) {
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_read(frame, nullptr, address, &slot)) return e;
    const uint8_t* blk = block_data(frame, slot);
    out->address = address;
    out->previous = le_get32(blk + BLOCK_PREVIOUS);
    out->next = le_get32(blk + BLOCK_NEXT);
    const uint32_t raw = (uint32_t(blk[BLOCK_LEVEL]) << 24) | (uint32_t(blk[BLOCK_OWNER]) << 16) |
                         (uint32_t(blk[BLOCK_OWNER + 1]) << 8);
    out->link = raw == kNoLink ? BLOCK_NONE : raw;
    // Every block met on the list must be the block it claims to be.
    const bool own = (le_get32(blk) & ~0xFFu) == address;
    block_release(frame, slot, false);
    return own ? 0 : ERR_DATA_ERROR;
}

ErrorCode set_next(CallFrame* frame, uint32_t address, uint32_t next) {
    return shrink_edit(frame, address, [&](uint8_t* blk) -> ErrorCode {
        le_put32(blk + BLOCK_NEXT, next);
        return 0;
    });
}

ErrorCode set_previous(CallFrame* frame, uint32_t address, uint32_t previous) {
    return shrink_edit(frame, address, [&](uint8_t* blk) -> ErrorCode {
        le_put32(blk + BLOCK_PREVIOUS, previous);
        return 0;
    });
}

ErrorCode set_link(CallFrame* frame, uint32_t address, uint32_t older) {
    return shrink_edit(frame, address, [&](uint8_t* blk) -> ErrorCode {
        shrink_marker_link_set(blk, older);
        return 0;
    });
}

// The block whose next field is target, walking from start; a walk that meets
// the end of the list, the target itself, or (stopAtMarker) another marker
// first has not found it.
ErrorCode find_predecessor(CallFrame* frame, uint32_t start, uint32_t target, bool stopAtMarker,
                           ErrorCode notFound, uint32_t* out) {
    const uint32_t limit = walk_limit(frame->db);
    uint32_t at = start;
    for (uint32_t steps = 0; steps < limit; ++steps) {
        if (at == BLOCK_NONE || at == target) return notFound;
        FreeBlock f{};
        if (ErrorCode e = free_read(frame, at, &f)) return e;
        if (stopAtMarker && at != start && f.marker()) return notFound;
        if (f.next == target) {
            *out = at;
            return 0;
        }
        at = f.next;
    }
    return ERR_DATA_ERROR; // the list loops
}

} // namespace

uint32_t shrink_marker_link(const uint8_t* blk) {
    const uint32_t raw = (uint32_t(blk[BLOCK_LEVEL]) << 24) | (uint32_t(blk[BLOCK_OWNER]) << 16) |
                         (uint32_t(blk[BLOCK_OWNER + 1]) << 8);
    return raw == kNoLink ? BLOCK_NONE : raw;
}

void shrink_marker_link_set(uint8_t* blk, uint32_t older) {
    const uint32_t raw = older == BLOCK_NONE ? kNoLink : older;
    blk[BLOCK_LEVEL] = uint8_t(raw >> 24);
    blk[BLOCK_OWNER] = uint8_t(raw >> 16);
    blk[BLOCK_OWNER + 1] = uint8_t(raw >> 8);
}

uint32_t shrink_floor(const DbHandleRec* db) {
    const DbParams& p = db->shared->params;
    uint32_t floor = 2u * p.create.blockSize + HEADER_BLOCK_SIZE;
    if (p.logAreaOffset) floor = std::max(floor, p.logAreaOffset + p.logAreaSize);
    return floor;
}

ErrorCode shrink_header_read(CallFrame* frame, uint32_t address, ShrinkHeader* out) {
    DbHandleRec* db = frame->db;
    uint8_t h[BLOCK_HEADER_SIZE];
    uint16_t slot = cache_find(frame->env, db, address);
    if (slot != CACHE_NONE) {
        std::memcpy(h, block_data(frame, slot), BLOCK_HEADER_SIZE);
    } else {
        uint16_t got = 0;
        ErrorCode e = file_read(&db->file, int32_t(address), BLOCK_HEADER_SIZE, h, &got);
        if (e && e != ERR_IO_END_OF_FILE) return e;
        // Below the committed end of file every block is on disk.
        if (got < BLOCK_HEADER_SIZE) return ERR_DATA_ERROR;
    }
    out->next = le_get32(h + BLOCK_NEXT);
    out->kind = h[BLOCK_KIND] & 0x0F;
    if ((le_get32(h) & ~0xFFu) != address || (out->kind == BLOCK_KIND_FREE && out->next == 0))
        out->kind = SHRINK_NO_BLOCK;
    return 0;
}

ErrorCode shrink_extension_to_free(CallFrame* frame, uint32_t endOfFile, bool* converted) {
    *converted = false;
    DbHandleRec* db = frame->db;
    SharedDb* s = db->shared;
    DbTransState& t = db->trans;
    const uint32_t b = block_size_of(db);
    const uint32_t size = s->params.logExtensionSize;
    const uint32_t first = le_get32(s->logHeader + LOG_FIRST_EXT);
    if (t.freeHead != BLOCK_NONE || first == BLOCK_NONE || size < b) return 0;
    if (first < shrink_floor(db) || (first - HEADER_BLOCK_SIZE) % b || first + size > endOfFile)
        return 0;
    uint8_t v[4];
    uint16_t got = 0;
    ErrorCode e = file_read(&db->file, int32_t(first + 32), 4, v, &got);
    if (e || got < 4) return e ? e : ERR_DATA_ERROR;
    const uint32_t following = le_get32(v);

    // Pieces p0 (the new head) .. pn-1 (the tail). The tail is a marker with no
    // older one, and further markers stand every 36 pieces towards the head,
    // so that the since-marker count stays what the list holds.
    const uint32_t n = size / b;
    auto piece = [&](uint32_t i) { return first + i * b; };
    auto is_marker = [&](uint32_t i) { return (n - 1 - i) % kMarkerSpacing == 0; };
    const uint32_t newest = (n - 1) % kMarkerSpacing;
    uint8_t h[BLOCK_HEADER_SIZE];
    for (uint32_t i = 0; i < n && !e; ++i) {
        std::memset(h, 0, sizeof h);
        le_put32(h + BLOCK_ADDRESS, piece(i));
        le_put32(h + BLOCK_NEXT, i + 1 < n ? piece(i + 1) : BLOCK_NONE);
        le_put16(h + BLOCK_END, BLOCK_HEADER_SIZE);
        // Stamped as of the last commit, so that using a piece in this update
        // logs its image like any other block's.
        le_put32(h + BLOCK_TRANS, t.number - 1);
        if (is_marker(i)) {
            le_put32(h + BLOCK_PREVIOUS, i == newest ? BLOCK_NONE : piece(i - kMarkerSpacing));
            shrink_marker_link_set(h,
                                   i + kMarkerSpacing < n ? piece(i + kMarkerSpacing) : BLOCK_NONE);
        }
        if (!(e = block_cipher(db, h, BLOCK_HEADER_SIZE, true))) {
            block_checksum_set(h, b);
            uint16_t written = 0;
            e = file_write(&db->file, 0, piece(i), BLOCK_HEADER_SIZE, h, &written);
        }
        uint16_t stale = cache_find(frame->env, db, piece(i));
        if (stale != CACHE_NONE && !frame->env->cache.slots[stale].holds)
            cache_slot_free(frame->env, stale);
    }
    // The pieces are free blocks on disk before the header lists them; until
    // then the extension still works as one (its bytes 32-39 are untouched).
    if (!e) e = file_flush(&db->file);
    if (e) return e;
    t.freeHead = first;
    t.freeCount += n;
    t.lastMarker = piece(newest);
    t.sinceMarker = uint8_t(newest + 1);
    registry_lock(frame);
    uint8_t* lh = s->logHeader;
    le_put32(lh + LOG_FIRST_EXT, following);
    if (following == BLOCK_NONE) le_put32(lh + LOG_LAST_EXT, BLOCK_NONE);
    le_put32(lh + LOG_FREE_HEAD, t.freeHead);
    le_put32(lh + LOG_FREE_COUNT, t.freeCount);
    le_put32(lh + LOG_LAST_MARKER, t.lastMarker);
    lh[LOG_SINCE_MARKER] = t.sinceMarker;
    registry_unlock(frame);
    if ((e = log_header_write(db, false))) return e;
    t.progressOnDisk = true;
    *converted = true;
    return 0;
}

ErrorCode shrink_unlink_free(CallFrame* frame, uint32_t address) {
    DbHandleRec* db = frame->db;
    DbTransState& t = db->trans;
    if (address == t.freeHead) {
        // Taken as a new block would be, markers and counts included.
        uint16_t slot = CACHE_NONE;
        ErrorCode e = block_new(frame, &slot);
        block_release(frame, slot, false);
        return e;
    }
    FreeBlock self{};
    if (ErrorCode e = free_read(frame, address, &self)) return e;
    if (!has_markers(db)) {
        uint32_t p = BLOCK_NONE;
        if (ErrorCode e = find_predecessor(frame, t.freeHead, address, false, ERR_NOT_FOUND, &p))
            return e;
        return set_next(frame, p, self.next);
    }
    if (t.freeCount) --t.freeCount;

    // The marker that closes the block's stretch of the list tells where the
    // stretch starts: after the next newer marker, or at the head.
    FreeBlock closing = self;
    const uint32_t limit = walk_limit(db);
    for (uint32_t steps = 0; !closing.marker(); ++steps) {
        if (closing.next == BLOCK_NONE || steps >= limit) return ERR_DATA_ERROR;
        if (ErrorCode e = free_read(frame, closing.next, &closing)) return e;
    }
    const bool fromHead = closing.previous == BLOCK_NONE;
    uint32_t p = BLOCK_NONE;
    if (ErrorCode e = find_predecessor(frame, fromHead ? t.freeHead : closing.previous, address,
                                       true, ERR_DATA_ERROR, &p))
        return e;
    const bool consistent = self.marker() ? (self.link != 0) : (self.link == 0);
    if (!consistent || p == address) return ERR_DATA_ERROR;

    if (!self.marker()) {
        if (fromHead && t.sinceMarker) --t.sinceMarker;
        return set_next(frame, p, self.next);
    }
    const bool newest = self.previous == BLOCK_NONE;
    const uint32_t newer = newest ? BLOCK_NONE : self.previous; // W
    const uint32_t older = self.link;                           // O
    ErrorCode e = 0;
    if (p == newer) {
        // The marker's stretch was itself alone: the newer marker links past it.
        e = shrink_edit(frame, p, [&](uint8_t* blk) -> ErrorCode {
            le_put32(blk + BLOCK_NEXT, self.next);
            shrink_marker_link_set(blk, older);
            return 0;
        });
        if (!e && older != BLOCK_NONE) e = set_previous(frame, older, newer);
        return e;
    }
    if (older != BLOCK_NONE && self.next == older) {
        // The older marker's stretch was itself alone: it takes this one's place.
        if ((e = set_next(frame, p, older))) return e;
        if ((e = set_previous(frame, older, self.previous))) return e;
        if (!newest) return set_link(frame, newer, older);
        t.lastMarker = older;
        return 0;
    }
    // The predecessor becomes the marker in its place.
    e = shrink_edit(frame, p, [&](uint8_t* blk) -> ErrorCode {
        le_put32(blk + BLOCK_PREVIOUS, self.previous);
        le_put32(blk + BLOCK_NEXT, self.next);
        shrink_marker_link_set(blk, older);
        return 0;
    });
    if (!e && older != BLOCK_NONE) e = set_previous(frame, older, p);
    if (e) return e;
    if (!newest) return set_link(frame, newer, p);
    t.lastMarker = p;
    if (fromHead && t.sinceMarker) --t.sinceMarker;
    return 0;
}
