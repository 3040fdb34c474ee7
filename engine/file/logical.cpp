// Logical-file entries: one 32-byte entry per container or index in the chain
// of logical-file blocks that starts at offset 2048. Version 200 and version
// 113 files lay the entry out differently; version 113 keeps the trees of
// containers 32000 and 32001 in the transaction log header.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/heap.h"
#include "file/block.h"
#include "file/header.h"
#include "file/trans.h"
#include "platform/byteorder.h"

namespace {

// Entries are packed in 32-byte steps from BLOCK_HEADER_SIZE up to the block's BLOCK_END. The code
// here adds or rewrites entries in place and never moves one, so an entry's file address serves as
// its handle in LogicalFile::entry.
constexpr uint32_t kEntry = 32;
constexpr uint16_t kDictContainer = 32000;
constexpr uint16_t kDataContainer = 32001;

bool v113(const CallFrame* frame) {
    return frame->db->shared->params.create.version == DB_VERSION_113;
}

// In version 113 a stored kind of 2 also means a container. It is mapped here so that callers
// compare against one value; encode puts the 2 back for container 32000.
uint8_t entry_kind(bool old, const uint8_t* e) {
    uint8_t k = old ? e[13] : e[2];
    return (old && k == 2) ? uint8_t(LF_CONTAINER) : k;
}

// Blocks are counted from offset 2048, not from 0, so the header is taken off before rounding
// down. With 4096-byte blocks, entry 6216 gives 4168 / 4096 = 1 and block 6144, leaving offset 72.
// The address must be at least 2048, or the unsigned subtraction wraps.
uint32_t block_of(const CallFrame* frame, uint32_t entry) {
    uint32_t b = block_size_of(frame->db);
    return HEADER_BLOCK_SIZE + (entry - HEADER_BLOCK_SIZE) / b * b;
}

// Version 113: where the log header keeps a container's tree (or null).
uint8_t* header_tree(CallFrame* frame, uint16_t number) {
    uint8_t* lh = frame->db->shared->logHeader;
    // Each place holds two 32-bit values, the next record number and then the root. Both lie below
    // LOG_CHANGE_TABLE, so even the short form of log_header_put writes them out.
    if (number == kDataContainer) return lh + 32;
    if (number == kDictContainer) return lh + LOG_113_DICT_CONTAINER;
    return nullptr;
}

void decode(CallFrame* frame, const uint8_t* e, uint32_t address, LogicalFile* lf) {
    const uint32_t b = block_size_of(frame->db);
    // Clearing first gives fields that the file's version does not store a defined value: for
    // version 200, made, lastLeaf and syncWord stay 0.
    std::memset(lf, 0, sizeof *lf);
    lf->entry = address;
    if (v113(frame)) {
        lf->number = le_get16(e + 6);
        lf->root = le_get32(e + 8);
        lf->made = e[12];
        lf->kind = entry_kind(true, e);
        lf->height = e[14];
        lf->syncValue = le_get32(e + 16);
        lf->nextRecord = le_get32(e + 20);
        lf->lastLeaf = le_get32(e + 24);
        lf->syncWord = le_get16(e + 28);
        // The two limits are stored as 128ths of a block and used as byte counts: 116 in a
        // 4096-byte block becomes 3712.
        lf->splitBytes = uint16_t(e[30] * b / 128);
        lf->mergeBytes = uint16_t(e[31] * b / 128);
        // For containers 32000 and 32001 the log header's values win over the ones just read from
        // the entry.
        if (const uint8_t* h = header_tree(frame, lf->number)) {
            lf->nextRecord = le_get32(h);
            lf->root = le_get32(h + 4);
        }
    } else {
        lf->number = le_get16(e);
        lf->kind = e[2];
        lf->height = e[3];
        lf->root = le_get32(e + 4);
        lf->syncValue = le_get32(e + 8);
        lf->nextRecord = le_get32(e + 12);
        lf->splitBytes = uint16_t(e[16] * b / 128);
        lf->mergeBytes = uint16_t(e[17] * b / 128);
    }
}

void encode(CallFrame* frame, const LogicalFile* lf, uint8_t* e) {
    const uint32_t b = block_size_of(frame->db);
    // Reverses the scaling in decode, so 3712 bytes of 4096 become 116 again. The division rounds
    // down; a byte count that is not a whole number of 128ths would come back smaller.
    const uint8_t split = uint8_t(lf->splitBytes * 128u / b),
                  merge = uint8_t(lf->mergeBytes * 128u / b);
    if (v113(frame)) {
        // Bytes 0-5 keep the name they carry.
        le_put16(e + 6, lf->number);
        le_put32(e + 8, lf->root);
        e[12] = lf->made;
        e[13] = lf->number == kDictContainer && lf->kind == LF_CONTAINER ? 2 : lf->kind;
        e[14] = lf->height;
        e[15] = 0;
        le_put32(e + 16, lf->syncValue);
        le_put32(e + 20, lf->nextRecord);
        le_put32(e + 24, lf->lastLeaf);
        le_put16(e + 28, lf->syncWord);
        e[30] = split;
        e[31] = merge;
        // The header copy must change together with the entry, because decode prefers it. Only the
        // shared header in memory is updated here; it reaches the file with a later log header
        // write.
        if (uint8_t* h = header_tree(frame, lf->number)) {
            le_put32(h, lf->nextRecord);
            le_put32(h + 4, lf->root);
        }
    } else {
        // A version 200 entry is rebuilt from nothing, so bytes 18 to 31 end up zero. Made,
        // lastLeaf and syncWord have no place in it and are dropped.
        std::memset(e, 0, kEntry);
        le_put16(e, lf->number);
        e[2] = lf->kind;
        e[3] = lf->height;
        le_put32(e + 4, lf->root);
        le_put32(e + 8, lf->syncValue);
        le_put32(e + 12, lf->nextRecord);
        e[16] = split;
        e[17] = merge;
    }
}

// Walks the chain of logical-file blocks; f(slot, block) returns true to stop
// (the block then stays held and its slot is given back through *stopped).
template <class F> ErrorCode walk_chain(CallFrame* frame, F f, uint16_t* stopped, uint16_t* last) {
    uint32_t address = HEADER_BLOCK_SIZE;
    // The limit ends the walk with ERR_DATA_ERROR if damaged links form a loop.
    for (unsigned guard = 0; guard < 65536; ++guard) {
        uint16_t slot = CACHE_NONE;
        if (ErrorCode e = block_read(frame, nullptr, address, &slot)) return e;
        uint8_t* blk = block_data(frame, slot);
        if ((blk[BLOCK_KIND] & 0x0F) != BLOCK_KIND_LOGICAL_FILE) {
            block_release(frame, slot, false);
            return ERR_DATA_ERROR;
        }
        if (f(slot, blk)) {
            *stopped = slot;
            return 0;
        }
        // The link is read while the block is still held, since blk points into its cache buffer.
        uint32_t next = le_get32(blk + BLOCK_NEXT);
        if (next == BLOCK_NONE || next == 0) {
            // A caller that passes last receives the final block still held and must release it.
            // When f stops the walk, last is not set and only the stopped block is held.
            if (last)
                *last = slot;
            else
                block_release(frame, slot, false);
            return 0;
        }
        block_release(frame, slot, false);
        address = next;
    }
    return ERR_DATA_ERROR;
}

} // namespace

// Works in three stages: search the chain, append an empty entry if none is unused, then fill it
// through logical_file_write. The new tree is empty, with root BLOCK_NONE and height 1. *out is
// set only on success.
ErrorCode logical_file_create(CallFrame* frame, uint16_t number, uint8_t kind, LogicalFile* out) {
    if (!frame || !frame->db || !out) return ERR_BAD_ARGUMENT;
    const bool old = v113(frame);
    const uint32_t b = block_size_of(frame->db);
    // The whole chain is read: a number that already has an entry is refused
    // (two trees under one number would each hold half of its records), and
    // the first unused entry is taken.
    uint32_t entry = 0;
    bool taken = false;
    uint16_t found = CACHE_NONE, last = CACHE_NONE;
    ErrorCode e = walk_chain(
        frame,
        [&](uint16_t, uint8_t* blk) {
            uint32_t end = le_get16(blk + BLOCK_END);
            for (uint32_t off = BLOCK_HEADER_SIZE; off + kEntry <= end; off += kEntry) {
                if (entry_kind(old, blk + off) == LF_UNUSED) {
                    // The low byte of a block's first word is not part of its address, so 0x1803
                    // means block 0x1800. Zero can stand for "none found" because every entry lies
                    // beyond the 2048-byte header.
                    if (!entry) entry = le_get32(blk) - (le_get32(blk) & 0xFF) + off;
                } else if (le_get16(blk + off + (old ? 6 : 0)) == number) {
                    taken = true;
                    return true;
                }
            }
            return false;
        },
        &found, &last);
    if (e) return e;
    if (taken) {
        block_release(frame, found, false);
        return ERR_EXISTS;
    }
    if (entry) {
        block_release(frame, last, false);
    } else {
        uint8_t* blk = block_data(frame, last);
        uint32_t lastAddress = frame->env->cache.slots[last].address;
        uint16_t target = last;
        // A full tail block needs a successor: with 1024-byte blocks, an end of 1000 would grow to
        // 1032.
        if (le_get16(blk + BLOCK_END) + kEntry > b) {
            uint16_t fresh = CACHE_NONE;
            // Both calls that can fail come before the links change, so an error here leaves the
            // chain's links as they were.
            if ((e = block_new(frame, &fresh)) || (e = block_prepare_update(frame, last))) {
                block_release(frame, fresh, false);
                block_release(frame, last, false);
                return e;
            }
            uint8_t* nb = block_data(frame, fresh);
            nb[BLOCK_KIND] = BLOCK_KIND_LOGICAL_FILE;
            le_put32(nb + BLOCK_PREVIOUS, lastAddress);
            le_put32(nb + BLOCK_NEXT, BLOCK_NONE);
            // The new block starts with no entries, so the code below appends to it just as to an
            // old tail with room.
            le_put16(nb + BLOCK_END, BLOCK_HEADER_SIZE);
            le_put32(blk + BLOCK_NEXT, frame->env->cache.slots[fresh].address);
            block_set_dirty(frame, last);
            block_release(frame, last, false);
            target = fresh;
        }
        if ((e = block_prepare_update(frame, target))) {
            block_release(frame, target, false);
            return e;
        }
        uint8_t* tb = block_data(frame, target);
        uint16_t end = le_get16(tb + BLOCK_END);
        // The end must already cover the entry when logical_file_write runs, as that refuses an
        // entry reaching past BLOCK_END.
        std::memset(tb + end, 0, kEntry);
        le_put16(tb + BLOCK_END, uint16_t(end + kEntry));
        block_set_dirty(frame, target);
        entry = frame->env->cache.slots[target].address + end;
        block_release(frame, target, false);
    }
    LogicalFile lf{};
    lf.number = number;
    lf.kind = kind;
    lf.entry = entry;
    lf.height = 1;
    lf.made = 1;
    lf.root = BLOCK_NONE;
    lf.nextRecord = 1;
    // In 1024-byte blocks these give 928 and 352 bytes, which encode stores as 116 and 44.
    lf.splitBytes = uint16_t(116u * b / 128);
    lf.mergeBytes = uint16_t(44u * b / 128);
    lf.lastLeaf = BLOCK_NONE;
    if ((e = logical_file_write(frame, &lf))) return e;
    *out = lf;
    return 0;
}

// Only lf->entry has to be set on the way in; decode replaces the whole structure. If the block
// cannot be read or the entry lies past the used end, *lf is left unchanged.
ErrorCode logical_file_read(CallFrame* frame, LogicalFile* lf) {
    if (!frame || !frame->db || !lf) return ERR_BAD_ARGUMENT;
    uint32_t at = block_of(frame, lf->entry);
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_read(frame, nullptr, at, &slot)) return e;
    const uint8_t* blk = block_data(frame, slot);
    uint32_t off = lf->entry - at;
    ErrorCode e = off + kEntry <= le_get16(blk + BLOCK_END) ? 0 : ERR_DATA_ERROR;
    if (!e) decode(frame, blk + off, lf->entry, lf);
    block_release(frame, slot, false);
    return e;
}

ErrorCode logical_file_write(CallFrame* frame, const LogicalFile* lf) {
    if (!frame || !frame->db || !lf) return ERR_BAD_ARGUMENT;
    uint32_t at = block_of(frame, lf->entry);
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_read(frame, nullptr, at, &slot)) return e;
    // The block is prepared for update before encode touches it. Later failures fall through to
    // the single release at the end.
    ErrorCode e = block_prepare_update(frame, slot);
    uint8_t* blk = block_data(frame, slot);
    uint32_t off = lf->entry - at;
    if (!e && off + kEntry > le_get16(blk + BLOCK_END)) e = ERR_DATA_ERROR;
    if (!e) {
        encode(frame, lf, blk + off);
        block_set_dirty(frame, slot);
    }
    block_release(frame, slot, false);
    return e;
}

// Collects the containers and indexes of the whole chain into one table in ascending number order.
// A chain with none succeeds with a null table and count 0.
ErrorCode logical_files_load(CallFrame* frame, LogicalFile** out, uint16_t* count) {
    if (!frame || !frame->db || !out || !count) return ERR_BAD_ARGUMENT;
    *out = nullptr;
    *count = 0;
    const bool old = v113(frame);
    std::vector<LogicalFile> files;
    uint16_t stopped = CACHE_NONE;
    ErrorCode e = walk_chain(
        frame,
        [&](uint16_t slot, uint8_t* blk) {
            // The stored end is capped at the block size, so a damaged value cannot lead the scan
            // past the buffer.
            uint32_t end = std::min<uint32_t>(le_get16(blk + BLOCK_END), block_size_of(frame->db));
            uint32_t address = frame->env->cache.slots[slot].address;
            for (uint32_t off = BLOCK_HEADER_SIZE; off + kEntry <= end; off += kEntry) {
                uint8_t k = entry_kind(old, blk + off);
                if (k != LF_CONTAINER && k != LF_INDEX) continue;
                LogicalFile lf;
                decode(frame, blk + off, address + off, &lf);
                files.push_back(lf);
            }
            return false;
        },
        &stopped, nullptr);
    // No block is held here: the callback never stops the walk, and without a last pointer
    // walk_chain releases the tail too.
    if (e) return e;
    std::sort(files.begin(), files.end(),
              [](const LogicalFile& a, const LogicalFile& b) { return a.number < b.number; });
    if (files.empty()) return 0;
    // The table comes from mem_alloc and passes to the caller, who has to free it.
    auto* table = static_cast<LogicalFile*>(mem_alloc(files.size() * sizeof(LogicalFile)));
    if (!table) return ERR_MEMORY;
    std::copy(files.begin(), files.end(), table);
    *out = table;
    *count = uint16_t(files.size());
    return 0;
}
