// db_reduce_size: making the database file shorter by moving the blocks at its
// end into free blocks nearer its start.
//
// The work is done in passes, each one update transaction of its own: a
// failure rolls back only the pass in progress. Between passes the update lock
// is given up, so other processes get their turn.
#include <cstring>

#include "core/heap.h"
#include "core/seams.h"
#include "engine/db.h"
#include "file/block.h"
#include "file/header.h"
#include "file/shrink.h"
#include "platform/byteorder.h"

namespace {

constexpr uint8_t kLockWaitSeconds = 15;

bool limit_reached(uint32_t limit, uint32_t freed) {
    return limit != 0 && freed >= limit;
}

// Drops the cached blocks at or beyond the new end of file.
void forget_cut_blocks(DbEnv* env, DbHandleRec* db, uint32_t endOfFile) {
    BlockCache& c = env->cache;
    uint16_t i = db->dataSlots ? uint16_t(db->dataSlots - 1) : CACHE_NONE;
    while (i != CACHE_NONE) {
        const uint16_t next = c.slots[i].ownerNext;
        if (c.slots[i].address >= endOfFile && !c.slots[i].holds) cache_slot_free(env, i);
        i = next;
    }
}

// One step at the end of the file: what the last block is decides.
ErrorCode step(CallFrame* frame, uint32_t* end, uint32_t* freed) {
    DbHandleRec* db = frame->db;
    const uint32_t b = block_size_of(db);
    const uint32_t last = *end - b;
    ShrinkHeader h{};
    if (ErrorCode e = shrink_header_read(frame, last, &h)) return e;
    ErrorCode e = 0;
    switch (h.kind) {
    case SHRINK_NO_BLOCK: {
        // Only a roll-back log extension may end the file without a block there;
        // anything else is damage, and stepping over it would lose data.
        const uint32_t size = db->shared->params.logExtensionSize;
        if (size < b || *end < size || !log_extension_at(db, *end - size)) return ERR_DATA_ERROR;
        *end -= size;
        *freed += size / b;
        return 0;
    }
    case BLOCK_KIND_FREE:
        e = shrink_unlink_free(frame, last);
        break;
    case 1:
    case 2:
        e = shrink_move_tree_block(frame, last);
        break;
    case BLOCK_KIND_LOGICAL_FILE:
    case BLOCK_KIND_DICTIONARY:
        e = shrink_move_chain_block(frame, last);
        break;
    default:
        return ERR_DATA_ERROR;
    }
    if (e) return e;
    *end -= b;
    *freed += 1;
    return 0;
}

// One pass: an update transaction that frees what it can from the end and
// commits the shorter file. *freed counts the blocks cut; *progress tells
// whether the pass changed anything at all.
ErrorCode pass(CallFrame* frame, uint32_t limit, uint32_t before, uint32_t* freed, bool* progress) {
    *freed = 0;
    *progress = false;
    DbHandleRec* db = frame->db;
    auto* t = static_cast<TransObject*>(mem_alloc_zero(sizeof(TransObject)));
    if (!t) return ERR_MEMORY;
    t->self = t;
    t->type = TRANS_UPDATE;
    t->lockWait = kLockWaitSeconds;
    ErrorCode e = trans_start_db(frame, t, TRANS_UPDATE);
    if (e) {
        t->self = nullptr;
        mem_free(t);
        return e;
    }
    DbTransState& st = db->trans;
    const uint32_t floor = shrink_floor(db);
    uint32_t end = st.endOfFile;
    if (st.freeHead == BLOCK_NONE) e = shrink_extension_to_free(frame, end, progress);
    while (!e && st.freeHead != BLOCK_NONE && !limit_reached(limit, before + *freed) && end > floor)
        e = step(frame, &end, freed);
    seam_release_blocks(frame);
    if (!e) {
        // What lies beyond the new end is cut, changed or not: it is never
        // written, and its cached images go before anyone takes them for blocks.
        forget_cut_blocks(frame->env, db, end);
        st.endOfFile = end;
        db->endOfFile = end;
        e = trans_commit_db(frame);
    } else {
        trans_abort_db(frame);
    }
    t->self = nullptr;
    mem_free(t);
    if (e) {
        *freed = 0;
        return e;
    }
    if (*freed) *progress = true;
    return 0;
}

// Whether another pass could do anything: tested on the shared image of the
// log header, under the registry lock.
bool more_to_do(CallFrame* frame, uint32_t limit, uint32_t freed) {
    DbHandleRec* db = frame->db;
    if (db->endOfFile <= shrink_floor(db) || limit_reached(limit, freed)) return false;
    registry_lock(frame);
    const uint8_t* lh = db->shared->logHeader;
    const bool busy = lh[LOG_UPDATE_IN_PROGRESS] != 0 || db->shared->updater != nullptr;
    const bool empty =
        le_get32(lh + LOG_FREE_HEAD) == BLOCK_NONE && le_get32(lh + LOG_FIRST_EXT) == BLOCK_NONE;
    registry_unlock(frame);
    return !busy && !empty;
}

} // namespace

extern "C" ErrorCode db_reduce_size(DbHandle db, uint32_t container, uint32_t maxBlocks,
                                    uint32_t* blocksFreed) {
    if (blocksFreed) *blocksFreed = 0;
    if (!blocksFreed) return ERR_BAD_ARGUMENT;
    CallFrame frame;
    uint32_t implicit = 0;
    ErrorCode r = call_enter(db, container, NEED_NONE, ENTER_IN_TRANSACTION, 0, &implicit, &frame);
    DbHandleRec* d = frame.db;
    // Refusals leave a transaction the client is running as it is.
    ErrorCode refusal = 0;
    if (!r && (d->flags & DB_READ_ONLY)) refusal = ERR_READ_ONLY;
    if (!r && !refusal && d->trans.trans) refusal = ERR_TRANS_ACTIVE;
    uint32_t freed = 0;
    while (!r && !refusal) {
        uint32_t now = 0;
        bool progress = false;
        r = pass(&frame, maxBlocks, freed, &now, &progress);
        if (r) {
            freed = 0;
            break;
        }
        freed += now;
        // A pass that changed nothing would change nothing the next time either.
        if (!progress || !more_to_do(&frame, maxBlocks, freed)) break;
    }
    *blocksFreed = freed;
    call_exit(&frame, &r);
    return refusal ? refusal : r;
}
