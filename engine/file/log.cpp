// The roll-back log: before-images in log buffers, their way into the log
// area and its extensions, the header writes, and the roll-back.
//
// The write position in the header is an absolute file position (address of
// the block-sized slot, offset 0 or 40 within it); the log is empty when it is
// the log area's start. At the start of every update the log is empty, so the
// segment being filled is kept in the database's transaction state.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/heap.h"
#include "file/block.h"
#include "file/header.h"
#include "file/trans.h"
#include "platform/byteorder.h"

namespace {

constexpr uint32_t kExtHeader = 40;

ErrorCode write_at(DbHandleRec* db, uint32_t at, uint32_t length, const void* data) {
    uint16_t written = 0;
    return file_write(&db->file, 0, at, uint16_t(length), data, &written);
}

ErrorCode read_u32(DbHandleRec* db, uint32_t at, uint32_t* value) {
    uint8_t v[4];
    uint16_t got = 0;
    ErrorCode e = file_read(&db->file, int32_t(at), 4, v, &got);
    if (e) return e == ERR_IO_END_OF_FILE ? 0xC032 : e;
    *value = le_get32(v);
    return 0;
}

uint32_t image_length(const DbHandleRec* db, const uint8_t* image) {
    uint32_t used = block_used_length(image);
    return std::clamp<uint32_t>(used, BLOCK_HEADER_SIZE, block_size_of(db));
}

// The chain's end as the last extension this update made left it, so that
// a long update does not walk the whole chain for every extension it adds.
// It holds only while the header still names the same first and last
// extensions in the same update; every trim forgets it.
struct ChainEnd {
    const DbHandleRec* db = nullptr;
    uint32_t trans = 0, first = BLOCK_NONE, last = BLOCK_NONE;
};
thread_local ChainEnd g_chainEnd;

bool chain_end_known(const DbHandleRec* db, const uint8_t* lh) {
    const ChainEnd& c = g_chainEnd;
    return c.db == db && c.trans == db->trans.number && c.first == le_get32(lh + LOG_FIRST_EXT) &&
           c.last == le_get32(lh + LOG_LAST_EXT) && c.last != BLOCK_NONE;
}

// Makes a new extension at the end of the file and links it last.
ErrorCode extension_make(DbHandleRec* db, uint8_t* lh, uint32_t* out) {
    const uint32_t b = block_size_of(db);
    const uint32_t size = db->shared->params.logExtensionSize;
    uint32_t at = std::max(db->trans.endOfFile, db->trans.physicalSize);
    at = HEADER_BLOCK_SIZE + (at - HEADER_BLOCK_SIZE + b - 1) / b * b;
    auto* piece = static_cast<uint8_t*>(mem_alloc_zero(b));
    if (!piece) return ERR_MEMORY;
    ErrorCode e = 0;
    for (uint32_t p = db->trans.physicalSize; !e && p < at; p += b)
        e = write_at(db, p, b, piece);
    mem_free(piece);
    // The extension's 1 KB pieces, each stamped with its own address, go out
    // up to 32 at a time: written one by one, a long update's log growth was
    // thousands of system calls.
    constexpr uint32_t kPiece = 1024, kRunPieces = 32;
    std::vector<uint8_t> run;
    for (uint32_t p = at; !e && p < at + size;) {
        const uint32_t pieces = std::min((at + size - p + kPiece - 1) / kPiece, kRunPieces);
        run.assign(size_t(pieces) * kPiece, 0);
        for (uint32_t k = 0; k < pieces; ++k) {
            uint8_t* one = run.data() + size_t(k) * kPiece;
            const uint32_t q = p + k * kPiece;
            le_put32(one, q);
            if (q == at) {
                le_put32(one + BLOCK_TRANS, BLOCK_NONE);
                le_put16(one + BLOCK_END, BLOCK_HEADER_SIZE);
                std::memset(one + 32, 0xFF, 8);
            }
        }
        e = write_at(db, p, pieces * kPiece, run.data());
        p += pieces * kPiece;
    }
    if (e) return e;
    db->trans.physicalSize = std::max(db->trans.physicalSize, at + size);
    // Linked from the chain's real end: a cut of the chain that a crash kept
    // from reaching the header leaves the header's "last" behind.
    uint32_t last = BLOCK_NONE;
    if (chain_end_known(db, lh)) last = g_chainEnd.last;
    for (uint32_t x = last != BLOCK_NONE ? BLOCK_NONE : le_get32(lh + LOG_FIRST_EXT), guard = 0;
         x != BLOCK_NONE && guard < 65536; ++guard) {
        last = x;
        if (x == le_get32(lh + LOG_LAST_EXT)) break;
        if ((e = read_u32(db, x + 32, &x))) return e;
    }
    if (last != BLOCK_NONE) {
        uint8_t v[4];
        le_put32(v, at);
        if ((e = write_at(db, last + 32, 4, v))) return e;
    } else {
        le_put32(lh + LOG_FIRST_EXT, at);
    }
    le_put32(lh + LOG_LAST_EXT, at);
    g_chainEnd = {db, db->trans.number, le_get32(lh + LOG_FIRST_EXT), at};
    *out = at;
    return 0;
}

// The segment after seg in the chain (BLOCK_NONE at its end).
ErrorCode segment_next(DbHandleRec* db, const uint8_t* lh, uint32_t seg, uint32_t* next) {
    if (seg == db->shared->params.logAreaOffset) {
        *next = le_get32(lh + LOG_FIRST_EXT);
        return 0;
    }
    if (seg == le_get32(lh + LOG_LAST_EXT)) {
        *next = BLOCK_NONE;
        return 0;
    }
    return read_u32(db, seg + 32, next);
}

uint32_t segment_size(const DbHandleRec* db, uint32_t seg) {
    const DbParams& p = db->shared->params;
    return seg == p.logAreaOffset ? p.logAreaSize : p.logExtensionSize;
}

void write_position_set(DbHandleRec* db, uint8_t* lh, uint32_t position) {
    const uint32_t b = block_size_of(db);
    uint32_t offset = (position - HEADER_BLOCK_SIZE) % b;
    le_put32(lh + LOG_WRITE_ADDRESS, position - offset);
    le_put16(lh + LOG_WRITE_OFFSET, uint16_t(offset));
}

uint32_t write_position(const uint8_t* lh) {
    return le_get32(lh + LOG_WRITE_ADDRESS) + le_get16(lh + LOG_WRITE_OFFSET);
}

// Writes one image (enciphered, checksum set) at the write position.
ErrorCode log_append(DbHandleRec* db, const uint8_t* image, uint32_t* address) {
    uint8_t* lh = db->shared->logHeader;
    const uint32_t b = block_size_of(db);
    const uint32_t length = image_length(db, image);
    DbTransState& t = db->trans;
    if (t.logOffset >= segment_size(db, t.logSegment)) {
        uint32_t next = BLOCK_NONE;
        if (ErrorCode e = segment_next(db, lh, t.logSegment, &next)) return e;
        if (next == BLOCK_NONE) {
            if (ErrorCode e = extension_make(db, lh, &next)) return e;
        }
        t.logSegment = next;
        t.logOffset = length <= b - kExtHeader ? kExtHeader : b;
        uint8_t v[4];
        le_put32(v, t.logOffset == kExtHeader ? next : 0);
        if (ErrorCode e = write_at(db, next + 36, 4, v)) return e;
    }
    const uint32_t at = t.logSegment + t.logOffset;
    if (ErrorCode e = write_at(db, at, length, image)) return e;
    *address = at;
    t.logOffset = t.logOffset == kExtHeader ? b : t.logOffset + b;
    write_position_set(db, lh, t.logSegment + t.logOffset);
    return 0;
}

// The image of a block as it goes to the log: enciphered, checksum set.
ErrorCode image_prepare(const DbHandleRec* db, uint8_t* image) {
    if (ErrorCode e = block_cipher(db, image, image_length(db, image), true)) return e;
    block_checksum_set(image, block_size_of(db));
    return 0;
}

} // namespace

uint8_t log_bucket(const DbHandleRec* db, uint32_t address) {
    uint8_t shift = db->shared->params.blockShift;
    if (shift >= 12) shift = 11;
    return uint8_t((address >> shift) % 106);
}

ErrorCode log_header_put(DbHandleRec* db, uint8_t* lh, bool full) {
    if (full) {
        log_header_checksums_set(lh);
    } else {
        uint16_t a, b;
        log_header_checksums(lh, &a, &b);
        le_put16(lh + LOG_CHECK_FIRST, a);
    }
    return write_at(db, db->shared->params.logHeaderOffset,
                    full ? LOG_HEADER_SIZE : LOG_CHANGE_TABLE, lh);
}

ErrorCode log_header_write(DbHandleRec* db, bool full) {
    return log_header_put(db, db->shared->logHeader, full);
}

bool log_extension_at(DbHandleRec* db, uint32_t address) {
    const uint8_t* lh = db->shared->logHeader;
    uint32_t e = le_get32(lh + LOG_FIRST_EXT);
    for (unsigned guard = 0; e != BLOCK_NONE && guard < 65536; ++guard) {
        if (e == address) return true;
        if (e == le_get32(lh + LOG_LAST_EXT) || read_u32(db, e + 32, &e)) return false;
    }
    return false;
}

ErrorCode log_keep_image(CallFrame* frame, DbHandleRec* db, const uint8_t* block) {
    const uint32_t b = block_size_of(db);
    const uint32_t length = image_length(db, block);
    BlockCache& c = frame->env->cache;
    uint16_t slot = CACHE_NONE;
    for (uint16_t i = db->logSlotsHead ? uint16_t(db->logSlotsHead - 1) : CACHE_NONE;
         i != CACHE_NONE; i = c.slots[i].ownerNext)
        if (c.slots[i].used + length <= b) {
            slot = i;
            break;
        }
    if (slot == CACHE_NONE) {
        ErrorCode e = cache_slot_get(frame, db, SLOT_LOG, b, &slot);
        if (e == 0xC03B) {
            // No buffer to be had: the image goes straight into the log.
            auto* image = static_cast<uint8_t*>(mem_alloc(b));
            if (!image) return ERR_MEMORY;
            std::memcpy(image, block, length);
            uint32_t at = 0;
            e = image_prepare(db, image);
            if (!e) e = log_append(db, image, &at);
            mem_free(image);
            if (!e) e = log_header_write(db, false);
            if (e) return e;
            db->trans.progressOnDisk = true;
            le_put32(const_cast<uint8_t*>(block) + BLOCK_PREV_IMAGE, at);
            return 0;
        }
        if (e) return e;
    }
    CacheSlot& s = c.slots[slot];
    uint8_t* image = s.buffer + s.used;
    std::memcpy(image, block, length);
    if (ErrorCode e = image_prepare(db, image)) return e;
    s.used = uint16_t(s.used + ((length + 3) & ~3u));
    s.flags |= SLOT_DIRTY; // pending images: a victim is flushed, never lost
    le_put32(const_cast<uint8_t*>(block) + BLOCK_PREV_IMAGE, 0);
    return 0;
}

ErrorCode log_flush(CallFrame* frame, DbHandleRec* db) {
    BlockCache& c = frame->env->cache;
    bool wrote = false;
    for (uint16_t i = db->logSlotsHead ? uint16_t(db->logSlotsHead - 1) : CACHE_NONE;
         i != CACHE_NONE; i = c.slots[i].ownerNext) {
        CacheSlot& s = c.slots[i];
        for (uint32_t off = 0; off < s.used;) {
            const uint8_t* image = s.buffer + off;
            uint32_t at = 0;
            if (ErrorCode e = log_append(db, image, &at)) return e;
            wrote = true;
            uint16_t live = cache_find(frame->env, db, le_get32(image) & ~0xFFu);
            if (live != CACHE_NONE) {
                le_put32(c.slots[live].image + BLOCK_PREV_IMAGE, at);
                c.slots[live].flags &= uint8_t(~SLOT_IMAGE_IN_LOG);
            }
            off += (image_length(db, image) + 3) & ~3u;
        }
        s.used = 0;
        cache_clear_flags(frame->env, i, SLOT_DIRTY);
    }
    if (!wrote) return 0;
    if (ErrorCode e = log_header_write(db, false)) return e;
    db->trans.progressOnDisk = true;
    return 0;
}

void log_buffers_discard(DbEnv* env, DbHandleRec* db) {
    BlockCache& c = env->cache;
    for (uint16_t i = db->logSlotsHead ? uint16_t(db->logSlotsHead - 1) : CACHE_NONE;
         i != CACHE_NONE; i = c.slots[i].ownerNext) {
        c.slots[i].used = 0;
        cache_clear_flags(env, i, SLOT_DIRTY);
    }
}

ErrorCode log_roll_back(DbHandleRec* db, uint8_t* lh) {
    if (!lh[LOG_UPDATE_IN_PROGRESS]) return 0;
    const DbParams& p = db->shared->params;
    if (!p.logAreaOffset) return 0xC04B;
    const uint32_t b = p.create.blockSize;
    const uint32_t end = write_position(lh);
    const uint32_t endOfFile = le_get32(lh + LOG_END_OF_FILE);
    auto* image = static_cast<uint8_t*>(mem_alloc(b));
    if (!image) return ERR_MEMORY;
    // Walks the log from the area's start to the write position; each image
    // must name a block of the file outside the log area. The first pass only
    // checks, so that a damaged log changes nothing; the second writes.
    auto walk = [&](bool write) -> ErrorCode {
        std::vector<uint32_t> segments{p.logAreaOffset};
        uint32_t seg = p.logAreaOffset, off = 0;
        while (seg + off != end) {
            if (off >= segment_size(db, seg)) {
                uint32_t next = BLOCK_NONE, mark = 0;
                if (ErrorCode e = segment_next(db, lh, seg, &next)) return e;
                if (next == BLOCK_NONE || next < HEADER_BLOCK_SIZE ||
                    std::find(segments.begin(), segments.end(), next) != segments.end())
                    return 0xC032;
                if (ErrorCode e = read_u32(db, next + 36, &mark)) return e;
                segments.push_back(next);
                seg = next;
                off = mark == next ? kExtHeader : b;
                continue;
            }
            if (block_read_disk(db, seg + off, 0, image)) return 0xC032;
            const uint32_t home = le_get32(image) & ~0xFFu;
            if (home < HEADER_BLOCK_SIZE || (home - HEADER_BLOCK_SIZE) % b || home >= endOfFile ||
                (home >= p.logAreaOffset && home < p.logAreaOffset + p.logAreaSize))
                return 0xC032;
            // The image is the home block's own form: same address, same cipher.
            if (write) {
                if (ErrorCode e = write_at(db, home, image_length(db, image), image)) return e;
            }
            off = off == kExtHeader ? b : off + b;
        }
        return 0;
    };
    ErrorCode e = walk(false);
    if (!e) e = walk(true);
    mem_free(image);
    if (!e) e = file_flush(&db->file);
    if (e) return e;
    write_position_set(db, lh, p.logAreaOffset);
    lh[LOG_UPDATE_IN_PROGRESS] = 0;
    if ((e = log_header_put(db, lh, true))) return e;
    return file_flush(&db->file);
}

ErrorCode log_trim_extensions(DbHandleRec* db, uint8_t* lh, uint32_t endOfFile, bool full) {
    g_chainEnd = {};
    uint32_t prev = BLOCK_NONE, e = le_get32(lh + LOG_FIRST_EXT);
    for (unsigned guard = 0; e != BLOCK_NONE && guard < 65536; ++guard) {
        if (e >= endOfFile) {
            if (prev == BLOCK_NONE) {
                le_put32(lh + LOG_FIRST_EXT, BLOCK_NONE);
            } else {
                uint8_t v[4];
                le_put32(v, BLOCK_NONE);
                if (ErrorCode r = write_at(db, prev + 32, 4, v)) return r;
            }
            le_put32(lh + LOG_LAST_EXT, prev);
            le_put32(lh + LOG_TRANS_NUMBER, le_get32(lh + LOG_TRANS_NUMBER) + 1);
            write_position_set(db, lh, db->shared->params.logAreaOffset);
            return log_header_put(db, lh, full);
        }
        if (e == le_get32(lh + LOG_LAST_EXT)) break;
        prev = e;
        if (ErrorCode r = read_u32(db, e + 32, &e)) return r;
    }
    return 0;
}
