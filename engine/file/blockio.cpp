// Blocks through the cache: reading with verification and older versions,
// writing in order, new blocks and the free-block list.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "core/heap.h"
#include "file/block.h"
#include "file/header.h"
#include "file/retry.h"
#include "file/trans.h"
#include "platform/byteorder.h"

namespace {

constexpr uint8_t kMarkerPerBlocks = 36;

void frame_hold(CallFrame* frame, uint16_t slot) {
    frame->held[frame->heldCount++] = slot;
}

bool has_log(const DbHandleRec* db) {
    return db->shared->params.logAreaOffset != 0;
}

// Blocks this transaction added past the physical end of the file go out in
// full. Those that follow one in address order, dirty, unheld and in the
// cache, go out in the same write, up to this many bytes: eviction and the
// commit write them in address order, one call each, next anyway.
constexpr uint32_t kRunBytes = 32768;

// Writes the new block in slot (address at or past the end of the file at the
// transaction's start, reaching past the physical size) and the ones that
// follow it as described above; each is written as on its own (enciphered,
// checksummed, unused tail zeroed) and left clean.
ErrorCode write_new_run(DbEnv* env, DbHandleRec* db, uint16_t slot, uint32_t b) {
    const uint32_t address = env->cache.slots[slot].address;
    uint16_t run[kRunBytes / 1024];
    uint32_t n = 1;
    run[0] = slot;
    for (const uint32_t most = std::max<uint32_t>(1, kRunBytes / b); n < most; ++n) {
        const uint16_t f = cache_find(env, db, address + n * b);
        if (f == CACHE_NONE) break;
        const CacheSlot& fs = env->cache.slots[f];
        if ((fs.flags & SLOT_STATE_MASK) != SLOT_DATA || !(fs.flags & SLOT_DIRTY) || fs.holds ||
            (fs.flags & SLOT_IMAGE_IN_LOG))
            break;
        run[n] = f;
    }
    auto* copy = static_cast<uint8_t*>(mem_alloc(size_t(n) * b));
    if (!copy) return ERR_MEMORY;
    for (uint32_t k = 0; k < n; ++k) {
        uint8_t* out = copy + size_t(k) * b;
        const uint8_t* image = env->cache.slots[run[k]].image;
        const uint32_t used = std::min(block_used_length(image), b);
        std::memcpy(out, image, used);
        std::memset(out + used, 0, b - used);
    }
    // Enciphered two at a time where the file is keyed (see
    // block_scramble_two), then checksummed.
    ErrorCode e = 0;
    uint32_t k = 0;
    if (db->shared->params.passwordVersion && b > BLOCK_HEADER_SIZE)
        for (; k + 1 < n && !e; k += 2)
            e = block_scramble_two(copy + size_t(k) * b, copy + size_t(k + 1) * b, b,
                                   db->shared->params.blockKey);
    for (; k < n && !e; ++k)
        e = block_cipher(db, copy + size_t(k) * b, b, true);
    for (k = 0; k < n && !e; ++k)
        block_checksum_set(copy + size_t(k) * b, b);
    if (!e) {
        uint16_t written = 0;
        e = file_write(&db->file, 0, address, uint16_t(n * b), copy, &written);
    }
    mem_free(copy);
    if (e) return e;
    for (uint32_t k = 0; k < n; ++k)
        cache_clear_flags(env, run[k], SLOT_DIRTY);
    db->trans.physicalSize = std::max(db->trans.physicalSize, address + n * b);
    return 0;
}

bool address_valid(const DbHandleRec* db, uint32_t address) {
    // Block sizes are powers of two (checked when a file is made or opened):
    // a mask, not a division, on every block read.
    const uint32_t b = block_size_of(db);
    return address >= HEADER_BLOCK_SIZE && ((address - HEADER_BLOCK_SIZE) & (b - 1)) == 0;
}

// The end-of-file examination: was the block cut off by another process's
// commit (ERR_OLD_VIEW), or is it simply not there (ERR_DATA_ERROR)?
ErrorCode examine_end(DbHandleRec* db, uint32_t address) {
    if (db->trans.type != TRANS_READ || address >= db->trans.endOfFile) return ERR_DATA_ERROR;
    uint8_t lh[LOG_CHANGE_TABLE];
    const uint32_t at = db->shared->params.logHeaderOffset;
    ErrorCode e = retry_run([&]() -> Attempt {
        uint16_t got = 0;
        ErrorCode r = file_read(&db->file, int32_t(at), LOG_CHANGE_TABLE, lh, &got);
        if (r && r != ERR_IO_END_OF_FILE) return {r, false};
        if (got < LOG_CHANGE_TABLE) return {ERR_DATA_ERROR, true};
        uint16_t a, b;
        uint8_t full[LOG_HEADER_SIZE] = {};
        std::memcpy(full, lh, LOG_CHANGE_TABLE);
        log_header_checksums(full, &a, &b);
        uint16_t stored = le_get16(lh + LOG_CHECK_FIRST);
        if (stored != 0 && stored != 0xFFFF && stored != a) return {0xC04F, true};
        return {0, false};
    });
    if (e) return e;
    if (lh[LOG_UNUSABLE] == '%') return 0xC057;
    if (le_get32(lh + LOG_TRANS_NUMBER) == db->trans.headerNumber) return ERR_DATA_ERROR;
    return ERR_OLD_VIEW;
}

// Reads the version of the block at address that the database's transaction
// sees, deciphered, into buf.
ErrorCode read_version(DbHandleRec* db, uint32_t address, uint8_t* buf) {
    ErrorCode e = block_read_disk(db, address, 0, buf);
    if (e == ERR_OLD_VIEW) return examine_end(db, address);
    if (e) return e;
    const uint32_t mine = db->trans.number;
    if (le_get32(buf + BLOCK_TRANS) > mine) {
        if (db->trans.type != TRANS_READ) return ERR_DATA_ERROR;
        if (!has_log(db)) return 0xC011;
        uint32_t prevNumber = le_get32(buf + BLOCK_PREV_TRANS);
        uint32_t image = le_get32(buf + BLOCK_PREV_IMAGE);
        if (prevNumber > mine || image == 0) return examine_end(db, address);
        e = block_read_disk(db, image, 0, buf);
        if (e == 0 && ((le_get32(buf) & ~0xFFu) != address || le_get32(buf + BLOCK_TRANS) > mine))
            e = ERR_OLD_VIEW;
        if (e == ERR_OLD_VIEW) return examine_end(db, address);
        if (e) return e;
        db->trans.olderVersionRead = true;
    }
    if (buf[BLOCK_SCRAMBLED]) {
        if ((e = block_cipher(db, buf, block_used_length(buf), false))) return e;
    }
    // A block without checksum must at least look like the block asked for.
    if (buf[0] == 0 && buf[BLOCK_CHECK_HIGH] == 0) {
        uint16_t end = le_get16(buf + BLOCK_END);
        if ((le_get32(buf) & ~0xFFu) != address || le_get32(buf + BLOCK_NEXT) == 0 ||
            buf[BLOCK_KIND] == 0 || end < BLOCK_HEADER_SIZE || end > block_size_of(db))
            return ERR_DATA_ERROR;
    }
    return 0;
}

// A slot of the database for a block being made (reusing a stale one there).
ErrorCode fresh_slot(CallFrame* frame, DbHandleRec* db, uint32_t address, uint16_t* out) {
    if (frame->heldCount >= FRAME_MAX_HELD) return 0xC03B;
    uint16_t slot = cache_find(frame->env, db, address);
    if (slot == CACHE_NONE) {
        if (ErrorCode e = cache_slot_get(frame, db, SLOT_DATA, block_size_of(db), &slot)) return e;
    }
    CacheSlot& s = frame->env->cache.slots[slot];
    std::memset(s.buffer, 0, s.bufferSize);
    s.image = s.buffer;
    cache_set_address(frame->env, slot, address);
    cache_open(frame->env, slot);
    cache_hold(frame->env, slot);
    frame_hold(frame, slot);
    *out = slot;
    return 0;
}

void note_change(DbHandleRec* db, uint32_t address) {
    le_put32(db->shared->logHeader + LOG_CHANGE_TABLE + 4u * log_bucket(db, address),
             db->trans.number);
}

// The physical size must be the header block plus whole blocks. The size the
// update keeps (read from the file when it began, raised by each write that
// extends the file) answers when it is; only otherwise is the file asked
// again, with the retries another process's write would need. (Asking the
// file for every new block cost a system call each.)
ErrorCode check_physical_size(DbHandleRec* db) {
    const uint32_t b = block_size_of(db);
    const uint32_t kept = db->trans.physicalSize;
    if (kept >= HEADER_BLOCK_SIZE && (kept - HEADER_BLOCK_SIZE) % b == 0) return 0;
    return retry_run([&]() -> Attempt {
        uint32_t size = 0;
        if (ErrorCode e = file_size(&db->file, &size)) return {e, false};
        if (size < HEADER_BLOCK_SIZE || (size - HEADER_BLOCK_SIZE) % b) return {0xC04E, true};
        return {0, false};
    });
}

// The lowest end of file a database can have.
uint32_t end_floor(const DbHandleRec* db) {
    const DbParams& p = db->shared->params;
    uint32_t floor = 2u * p.create.blockSize + HEADER_BLOCK_SIZE;
    if (p.logAreaOffset) floor = std::max(floor, p.logAreaOffset + p.logAreaSize);
    return floor;
}

// Blocks of the free list from head to marker, both included; 36 when the
// walk cannot tell (the count only spaces the markers).
uint8_t stretch_length(CallFrame* frame, uint32_t head, uint32_t marker) {
    uint32_t count = 0;
    for (uint32_t a = head; a != BLOCK_NONE && count < 255;) {
        ++count;
        if (a == marker) return uint8_t(count);
        uint16_t slot = CACHE_NONE;
        if (block_read(frame, nullptr, a, &slot)) break;
        a = le_get32(block_data(frame, slot) + BLOCK_NEXT);
        block_release(frame, slot, false);
    }
    return kMarkerPerBlocks;
}

} // namespace

ErrorCode block_cipher(const DbHandleRec* db, uint8_t* block, uint32_t length, bool encipher) {
    if (!db->shared->params.passwordVersion) return 0;
    if (length <= BLOCK_HEADER_SIZE) {
        block[BLOCK_SCRAMBLED] = encipher ? 1 : 0;
        return 0;
    }
    return block_scramble(block, length, db->shared->params.blockKey, encipher);
}

ErrorCode block_read_disk(DbHandleRec* db, uint32_t address, uint32_t length, uint8_t* buf) {
    const uint32_t b = block_size_of(db);
    bool whole = length == b;
    return retry_run([&]() -> Attempt {
        uint16_t got = 0;
        // One read of the whole block: only its used part counts (the rest
        // may be anything, or missing at the end of the file).
        ErrorCode e = file_read(&db->file, int32_t(address), uint16_t(b), buf, &got);
        if (e && e != ERR_IO_END_OF_FILE) return {e, false};
        if (got == 0) return {ERR_OLD_VIEW, false};
        uint32_t need = b;
        if (!whole && got >= 16) {
            const uint32_t end = le_get16(buf + BLOCK_END);
            need = (end >= BLOCK_HEADER_SIZE && end <= b) ? ((end + 3) & ~3u) : b;
        }
        if (got < need) {
            whole = true;
            return {ERR_DATA_ERROR, true};
        }
        if (!block_checksum_ok(buf, b)) return {0xC04F, true};
        return {0, false};
    });
}

ErrorCode block_read(CallFrame* frame, LogicalFile* lf, uint32_t address, uint16_t* out) {
    return block_read_hinted(frame, lf, address, CACHE_NONE, out);
}

ErrorCode block_read_hinted(CallFrame* frame, LogicalFile*, uint32_t address, uint16_t hint,
                            uint16_t* out, const uint8_t** bytes) {
    if (out) *out = CACHE_NONE;
    DbHandleRec* db = frame ? frame->db : nullptr;
    if (!db || !out) return ERR_BAD_ARGUMENT;
    if (!db->trans.trans) return ERR_NO_TRANS;
    if (!address_valid(db, address)) return ERR_DATA_ERROR;
    if (frame->heldCount >= FRAME_MAX_HELD) return 0xC03B;
    const BlockCache& c = frame->env->cache;
    uint16_t slot = CACHE_NONE;
    if (hint < c.slotCount) {
        // The slot is taken only when it is exactly what the lookup would find.
        const CacheSlot& h = c.slots[hint];
        if (h.address == address && h.owner == db && h.image &&
            (h.flags & SLOT_STATE_MASK) == SLOT_DATA)
            slot = hint;
    }
    if (slot == CACHE_NONE) slot = cache_find_in(c, db, address);
    if (slot == CACHE_NONE) {
        if (ErrorCode e = cache_slot_get(frame, db, SLOT_DATA, block_size_of(db), &slot)) return e;
        CacheSlot& s = frame->env->cache.slots[slot];
        if (ErrorCode e = read_version(db, address, s.buffer)) {
            cache_slot_free(frame->env, slot);
            return e;
        }
        cache_clear_flags(frame->env, slot, SLOT_DIRTY | SLOT_IMAGE_IN_LOG);
        cache_set_address(frame->env, slot, address);
        s.transNumber = db->trans.number;
    }
    cache_hold_in(frame->env->cache, slot);
    frame_hold(frame, slot);
    *out = slot;
    if (bytes) *bytes = frame->env->cache.slots[slot].image;
    return 0;
}

void seam_release_blocks(CallFrame* frame) {
    if (!frame) return;
    while (frame->heldCount)
        block_release(frame, frame->held[frame->heldCount - 1], false);
}

std::atomic<uint64_t> g_blockEditStamp{1};

namespace {
std::atomic<uint64_t> g_entryStamp{1};
void edit_stamp_raise() {
    g_blockEditStamp.fetch_add(1, std::memory_order_relaxed);
}
// A change to a block of logical-file entries also moves the entry stamp.
void entry_stamp_note(const CacheSlot& s) {
    if (s.image && (s.image[BLOCK_KIND] & 0x0F) == BLOCK_KIND_LOGICAL_FILE)
        logical_entry_stamp_raise();
}
} // namespace

uint64_t logical_entry_stamp() {
    return g_entryStamp.load(std::memory_order_acquire);
}

void logical_entry_stamp_raise() {
    g_entryStamp.fetch_add(1, std::memory_order_acq_rel);
}

void block_set_dirty(CallFrame* frame, uint16_t slot) {
    edit_stamp_raise();
    cache_open(frame->env, slot);
    entry_stamp_note(frame->env->cache.slots[slot]);
    frame->env->cache.slots[slot].flags |= SLOT_DIRTY;
}

ErrorCode block_prepare_update(CallFrame* frame, uint16_t slot) {
    edit_stamp_raise();
    cache_open(frame->env, slot);
    CacheSlot& s = frame->env->cache.slots[slot];
    entry_stamp_note(s);
    DbHandleRec* db = s.owner;
    if (!db || db->trans.type != TRANS_UPDATE) return ERR_NO_TRANS;
    uint8_t* block = s.image;
    const uint32_t mine = db->trans.number;
    if (le_get32(block + BLOCK_TRANS) == mine) return 0;
    note_change(db, s.address);
    if (has_log(db) && s.address < db->trans.endOfFileAtStart) {
        if (ErrorCode e = log_keep_image(frame, db, block)) return e;
        // The image went to a buffer unless it had to go straight to the log
        // (then offset 24 already holds its address).
        if (le_get32(block + BLOCK_PREV_IMAGE) == 0) s.flags |= SLOT_IMAGE_IN_LOG;
    } else {
        le_put32(block + BLOCK_PREV_IMAGE, 0);
    }
    le_put32(block + BLOCK_PREV_TRANS, le_get32(block + BLOCK_TRANS));
    le_put32(block + BLOCK_TRANS, mine);
    s.transNumber = mine;
    return 0;
}

ErrorCode block_write(CallFrame* frame, uint16_t slot) {
    DbEnv* env = frame->env;
    CacheSlot* s = &env->cache.slots[slot];
    if (!(s->flags & SLOT_DIRTY)) return 0;
    DbHandleRec* db = s->owner;
    if ((s->flags & SLOT_STATE_MASK) == SLOT_LOG) return log_flush(frame, db);
    if (s->flags & SLOT_IMAGE_IN_LOG) {
        if (ErrorCode e = log_flush(frame, db)) return e;
    }
    // The header says "update in progress" before anything changes in place.
    if (!db->trans.progressOnDisk) {
        if (ErrorCode e = log_header_write(db, false)) return e;
        db->trans.progressOnDisk = true;
    }
    const uint32_t b = block_size_of(db);
    const uint32_t address = s->address;
    // No holes: the blocks between the physical end and this one go first.
    while (db->trans.physicalSize < address) {
        uint16_t gap = cache_find(env, db, db->trans.physicalSize);
        if (gap == CACHE_NONE || !(env->cache.slots[gap].flags & SLOT_DIRTY)) return ERR_DATA_ERROR;
        if (ErrorCode e = block_write(frame, gap)) return e;
    }
    s = &env->cache.slots[slot];
    // A gap's write may have taken this block along.
    if (!(s->flags & SLOT_DIRTY)) return 0;
    if (address >= db->trans.endOfFileAtStart && address + b > db->trans.physicalSize)
        return write_new_run(env, db, slot, b);
    // Any other block: its used length.
    const uint32_t length = std::max<uint32_t>(std::min(block_used_length(s->image), b), 32);
    auto* copy = static_cast<uint8_t*>(mem_alloc_zero(b));
    if (!copy) return ERR_MEMORY;
    std::memcpy(copy, s->image, length);
    ErrorCode e = block_cipher(db, copy, length, true);
    if (!e) {
        block_checksum_set(copy, b);
        uint16_t written = 0;
        e = file_write(&db->file, 0, address, uint16_t(length), copy, &written);
    }
    mem_free(copy);
    if (e) return e;
    cache_clear_flags(env, slot, SLOT_DIRTY);
    db->trans.physicalSize = std::max(db->trans.physicalSize, address + length);
    return 0;
}

// The cache writes dirty victims through here.
ErrorCode block_write_victim(CallFrame* frame, uint16_t slot) {
    return block_write(frame, slot);
}

ErrorCode blocks_write_all(CallFrame* frame, DbHandleRec* db) {
    DbEnv* env = frame->env;
    std::vector<std::pair<uint32_t, uint16_t>> dirty;
    for (uint16_t i = 0; i < env->cache.slotCount; ++i) {
        const CacheSlot& s = env->cache.slots[i];
        if (s.owner == db && (s.flags & SLOT_STATE_MASK) == SLOT_DATA && (s.flags & SLOT_DIRTY))
            dirty.emplace_back(s.address, i);
    }
    std::sort(dirty.begin(), dirty.end());
    for (auto& d : dirty)
        if (ErrorCode e = block_write(frame, d.second)) return e;
    return 0;
}

ErrorCode block_new(CallFrame* frame, uint16_t* out) {
    edit_stamp_raise();
    logical_entry_stamp_raise(); // the new block may become one of entries
    if (out) *out = CACHE_NONE;
    DbHandleRec* db = frame ? frame->db : nullptr;
    if (!db || !out) return ERR_BAD_ARGUMENT;
    if (db->trans.type != TRANS_UPDATE) return ERR_NO_TRANS;
    DbTransState& t = db->trans;
    const uint32_t b = block_size_of(db);
    uint16_t slot = CACHE_NONE;
    if (t.freeHead != BLOCK_NONE) {
        if (ErrorCode e = block_read(frame, nullptr, t.freeHead, &slot)) return e;
        ErrorCode e = block_prepare_update(frame, slot);
        if (e) {
            block_release(frame, slot, false);
            return e;
        }
        uint8_t* blk = block_data(frame, slot);
        const uint32_t next = le_get32(blk + BLOCK_NEXT);
        if (le_get32(blk + BLOCK_PREVIOUS) == BLOCK_NONE) {
            // The newest marker is taken: the older one, if any, becomes the newest.
            uint32_t older = (uint32_t(blk[BLOCK_LEVEL]) << 24) |
                             (uint32_t(blk[BLOCK_OWNER]) << 16) |
                             (uint32_t(blk[BLOCK_OWNER + 1]) << 8);
            le_put32(blk + BLOCK_PREVIOUS, 0);
            blk[BLOCK_LEVEL] = blk[BLOCK_OWNER] = blk[BLOCK_OWNER + 1] = 0;
            if (older != 0xFFFFFF00u) {
                uint16_t m = CACHE_NONE;
                if (!(e = block_read(frame, nullptr, older, &m)) &&
                    !(e = block_prepare_update(frame, m))) {
                    le_put32(block_data(frame, m) + BLOCK_PREVIOUS, BLOCK_NONE);
                    block_set_dirty(frame, m);
                }
                block_release(frame, m, false);
                if (e) {
                    block_release(frame, slot, false);
                    return e;
                }
                t.lastMarker = older;
                // The stretch up to the older marker held 36 blocks when it was
                // made, but shrinking the file can take blocks out of its middle
                // (file/shrink_free.cpp): count what it holds now.
                t.sinceMarker = stretch_length(frame, next, older);
            } else {
                t.lastMarker = BLOCK_NONE;
                t.sinceMarker = 0;
            }
        } else if (t.sinceMarker) {
            --t.sinceMarker;
        }
        le_put32(blk + BLOCK_NEXT, 0);
        le_put16(blk + BLOCK_END, BLOCK_HEADER_SIZE);
        t.freeHead = next;
        if (t.freeCount) --t.freeCount;
        block_set_dirty(frame, slot);
        *out = slot;
        return 0;
    }
    if (ErrorCode e = check_physical_size(db)) return e;
    uint32_t address = t.endOfFile;
    const uint32_t extension = db->shared->params.logExtensionSize;
    while (has_log(db) && log_extension_at(db, address))
        address += extension;
    if (ErrorCode e = fresh_slot(frame, db, address, &slot)) return e;
    uint8_t* blk = block_data(frame, slot);
    le_put32(blk + BLOCK_ADDRESS, address);
    le_put32(blk + BLOCK_TRANS, t.number);
    le_put16(blk + BLOCK_END, BLOCK_HEADER_SIZE);
    CacheSlot& s = frame->env->cache.slots[slot];
    s.transNumber = t.number;
    s.flags = uint8_t((s.flags & ~SLOT_IMAGE_IN_LOG) | SLOT_DIRTY);
    note_change(db, address);
    t.endOfFile = address + b;
    db->endOfFile = t.endOfFile;
    *out = slot;
    return 0;
}

ErrorCode block_free(CallFrame* frame, uint16_t slot) {
    edit_stamp_raise();
    logical_entry_stamp_raise();
    CacheSlot* s = &frame->env->cache.slots[slot];
    DbHandleRec* db = s->owner;
    if (!db || db->trans.type != TRANS_UPDATE) return ERR_NO_TRANS;
    if (ErrorCode e = block_prepare_update(frame, slot)) return e;
    s = &frame->env->cache.slots[slot];
    DbTransState& t = db->trans;
    const uint32_t b = block_size_of(db);
    const uint32_t address = s->address;
    // The last block of the file is given back to the file rather than listed:
    // the commit then shrinks the file.
    if (address + b == t.endOfFile && address >= end_floor(db)) {
        t.endOfFile -= b;
        db->endOfFile = t.endOfFile;
        cache_clear_flags(frame->env, slot, SLOT_DIRTY | SLOT_IMAGE_IN_LOG);
        cache_set_address(frame->env, slot, BLOCK_NONE);
        return 0;
    }
    uint8_t* blk = s->image;
    const bool marker = t.freeHead == BLOCK_NONE || t.sinceMarker >= kMarkerPerBlocks;
    blk[BLOCK_KIND] = BLOCK_KIND_FREE;
    blk[BLOCK_LEVEL] = 0;
    le_put32(blk + BLOCK_PREVIOUS, 0);
    le_put32(blk + BLOCK_NEXT, t.freeHead);
    le_put16(blk + BLOCK_END, BLOCK_HEADER_SIZE);
    blk[BLOCK_OWNER] = blk[BLOCK_OWNER + 1] = blk[BLOCK_SCRAMBLED] = 0;
    if (marker) {
        const uint32_t older = t.lastMarker;
        le_put32(blk + BLOCK_PREVIOUS, BLOCK_NONE);
        blk[BLOCK_LEVEL] = uint8_t(older >> 24);
        blk[BLOCK_OWNER] = uint8_t(older >> 16);
        blk[BLOCK_OWNER + 1] = uint8_t(older >> 8);
        if (older != BLOCK_NONE) {
            uint16_t m = CACHE_NONE;
            ErrorCode e = block_read(frame, nullptr, older, &m);
            if (!e && !(e = block_prepare_update(frame, m))) {
                le_put32(block_data(frame, m) + BLOCK_PREVIOUS, address);
                block_set_dirty(frame, m);
            }
            block_release(frame, m, false);
            if (e) return e;
        }
        t.lastMarker = address;
        t.sinceMarker = 1;
    } else {
        ++t.sinceMarker;
    }
    t.freeHead = address;
    ++t.freeCount;
    frame->env->cache.slots[slot].flags |= SLOT_DIRTY;
    return 0;
}
