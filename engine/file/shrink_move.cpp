// Shrinking: moving a block from the end of the file into the free-list head.
//
// The copy keeps the block's bytes; only its own address changes, and its
// version fields stay those of the free block it replaces (its before-image in
// the log is the free block's). What pointed at the old place is redirected:
// chain and level neighbours, and for a tree block its parent element or the
// logical file's root. The old block is left as it is: it lies beyond the end
// of file the pass commits.
#include <cstring>
#include <vector>

#include "core/heap.h"
#include "file/block.h"
#include "file/header.h"
#include "file/shrink.h"
#include "index/btree.h"
#include "platform/byteorder.h"

namespace {

constexpr uint16_t kDictContainer = 32000;
constexpr uint16_t kDataContainer = 32001;

struct Moved {
    uint32_t from;
    uint32_t to;
    uint32_t previous;
    uint32_t next;
    uint8_t kind; // the whole kind byte
    uint8_t level;
    uint16_t owner;
    std::vector<uint8_t> firstKey;
};

// Copies the block at from into a block taken from the free list and notes
// what the caller needs to redirect.
ErrorCode copy_block(CallFrame* frame, uint32_t from, Moved* m) {
    const uint32_t b = block_size_of(frame->db);
    uint16_t a = CACHE_NONE, n = CACHE_NONE;
    ErrorCode e = block_read(frame, nullptr, from, &a);
    if (!e) e = block_prepare_update(frame, a);
    if (!e) e = block_new(frame, &n);
    if (!e && frame->env->cache.slots[n].address >= from)
        e = ERR_DATA_ERROR; // list names a cut block
    if (!e) {
        const uint8_t* src = block_data(frame, a);
        uint8_t* dst = block_data(frame, n);
        m->from = from;
        m->to = frame->env->cache.slots[n].address;
        m->previous = le_get32(src + BLOCK_PREVIOUS);
        m->next = le_get32(src + BLOCK_NEXT);
        m->kind = src[BLOCK_KIND];
        m->level = src[BLOCK_LEVEL];
        m->owner = le_get16(src + BLOCK_OWNER);
        uint8_t version[12];
        std::memcpy(version, dst + BLOCK_TRANS, sizeof version);
        std::memcpy(dst, src, b);
        std::memcpy(dst + BLOCK_TRANS, version, sizeof version);
        le_put32(dst + BLOCK_ADDRESS, m->to);
        block_set_dirty(frame, n);
        const uint8_t kind = m->kind & 0x0F;
        if (kind == BT_KIND_LEAF || kind == BT_KIND_NODE) {
            BTreeScan scan(src, b, kind == BT_KIND_LEAF);
            if (scan.next())
                m->firstKey.assign(scan.key, scan.key + scan.keyLength);
            else if (scan.error)
                e = scan.error;
        }
    }
    block_release(frame, n, false);
    block_release(frame, a, false);
    return e;
}

// The neighbour's link that named the old place names the new one.
ErrorCode relink(CallFrame* frame, const Moved& m) {
    if (m.previous != BLOCK_NONE) {
        ErrorCode e = shrink_edit(frame, m.previous, [&](uint8_t* blk) -> ErrorCode {
            if (le_get32(blk + BLOCK_NEXT) != m.from) return ERR_BLOCK_CORRUPT;
            le_put32(blk + BLOCK_NEXT, m.to);
            return 0;
        });
        if (e) return e;
    }
    if (m.next != BLOCK_NONE) {
        return shrink_edit(frame, m.next, [&](uint8_t* blk) -> ErrorCode {
            if (le_get32(blk + BLOCK_PREVIOUS) != m.from) return ERR_BLOCK_CORRUPT;
            le_put32(blk + BLOCK_PREVIOUS, m.to);
            return 0;
        });
    }
    return 0;
}

ErrorCode find_logical_file(CallFrame* frame, uint16_t number, LogicalFile* out) {
    LogicalFile* files = nullptr;
    uint16_t count = 0;
    if (ErrorCode e = logical_files_load(frame, &files, &count)) return e;
    ErrorCode e = ERR_DATA_ERROR; // a tree block that no logical file owns
    for (uint16_t i = 0; i < count; ++i)
        if (files[i].number == number) {
            *out = files[i];
            e = 0;
            break;
        }
    mem_free(files);
    return e;
}

// Finds the parent element of the moved block and points it at the new place:
// a search for the block's first key reaches the level above it; that level's
// elements are then walked in order, across blocks, to the one naming it.
ErrorCode redirect_parent(CallFrame* frame, LogicalFile* lf, const Moved& m) {
    BTreeStack stack{};
    if (ErrorCode e =
            btree_search(frame, lf, &stack, m.firstKey.data(), uint16_t(m.firstKey.size()), 0))
        return e;
    if (unsigned(m.level) + 1 >= stack.height) return ERR_BLOCK_CORRUPT;
    const uint32_t b = block_size_of(frame->db);
    uint32_t at = stack.levels[stack.height - 2 - m.level].address;
    const uint32_t limit = frame->db->trans.endOfFileAtStart / b + 1;
    for (uint32_t steps = 0; at != BLOCK_NONE && steps < limit; ++steps) {
        uint16_t slot = CACHE_NONE;
        if (ErrorCode e = block_read(frame, lf, at, &slot)) return e;
        const uint8_t* blk = block_data(frame, slot);
        if ((blk[BLOCK_KIND] & 0x0F) != BT_KIND_NODE || blk[BLOCK_LEVEL] != m.level + 1) {
            block_release(frame, slot, false);
            return ERR_BLOCK_CORRUPT;
        }
        BTreeScan scan(blk, b, false);
        uint32_t found = 0;
        while (scan.next())
            if (scan.child == m.from) {
                found = scan.offset;
                break;
            }
        const ErrorCode damaged = scan.error;
        const uint32_t next = le_get32(blk + BLOCK_NEXT);
        block_release(frame, slot, false);
        if (damaged) return damaged;
        if (found) {
            return shrink_edit(frame, at, [&](uint8_t* p) -> ErrorCode {
                p[found + 2] = uint8_t(m.to >> 24);
                p[found + 3] = uint8_t(m.to >> 16);
                p[found + 4] = uint8_t(m.to >> 8);
                return 0;
            });
        }
        at = next;
    }
    return ERR_BLOCK_CORRUPT;
}

// Version 113 files record the last leaf of a container's tree: the data and
// dictionary containers' in the log header, the others' in their entry.
ErrorCode note_last_leaf(CallFrame* frame, LogicalFile* lf, uint32_t leaf) {
    if (lf->number == kDataContainer || lf->number == kDictContainer) {
        uint8_t* lh = frame->db->shared->logHeader;
        registry_lock(frame);
        le_put32(lh + (lf->number == kDataContainer ? 40 : LOG_113_DICT_CONTAINER + 8), leaf);
        registry_unlock(frame);
        return 0;
    }
    lf->lastLeaf = leaf;
    return logical_file_write(frame, lf);
}

} // namespace

ErrorCode shrink_move_tree_block(CallFrame* frame, uint32_t address) {
    DbHandleRec* db = frame->db;
    uint16_t owner = 0;
    {
        uint16_t slot = CACHE_NONE;
        if (ErrorCode e = block_read(frame, nullptr, address, &slot)) return e;
        owner = le_get16(block_data(frame, slot) + BLOCK_OWNER);
        block_release(frame, slot, false);
    }
    LogicalFile lf{};
    if (ErrorCode e = find_logical_file(frame, owner, &lf)) return e;
    Moved m{};
    if (ErrorCode e = copy_block(frame, address, &m)) return e;
    if (m.kind & BT_KIND_ROOT) {
        if (lf.root != address) return ERR_BLOCK_CORRUPT;
        lf.root = m.to;
        if (ErrorCode e = logical_file_write(frame, &lf)) return e;
    } else {
        if (ErrorCode e = relink(frame, m)) return e;
        if (ErrorCode e = redirect_parent(frame, &lf, m)) return e;
    }
    if (db->shared->params.create.version == DB_VERSION_113 && m.level == 0 &&
        m.next == BLOCK_NONE && lf.kind == LF_CONTAINER)
        return note_last_leaf(frame, &lf, m.to);
    return 0;
}

ErrorCode shrink_move_chain_block(CallFrame* frame, uint32_t address) {
    Moved m{};
    if (ErrorCode e = copy_block(frame, address, &m)) return e;
    return relink(frame, m);
}
