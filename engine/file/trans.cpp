// Transactions: begin, commit, abort, nesting, the update lock, the header
// reads that show other processes' commits, and the core's seams.
#include <cstring>

#include "core/heap.h"
#include "core/seams.h"
#include "engine/trans.h"
#include "file/block.h"
#include "file/header.h"
#include "file/retry.h"
#include "file/trans.h"
#include "platform/byteorder.h"

namespace {

// One ended transaction object per thread waits for the next: every call
// outside a transaction starts and ends one.
struct SpareTrans {
    TransObject* t = nullptr;
    ~SpareTrans() { mem_free(t); }
};
thread_local SpareTrans t_spare;

TransObject* trans_new(uint8_t type, uint8_t lockWait) {
    TransObject* t = t_spare.t;
    if (t) {
        t_spare.t = nullptr;
        std::memset(t, 0, sizeof *t);
    } else {
        t = static_cast<TransObject*>(mem_alloc_zero(sizeof(TransObject)));
    }
    if (!t) return nullptr;
    t->self = t;
    t->type = type;
    t->lockWait = lockWait;
    return t;
}

void trans_delete(TransObject* t) {
    if (!t) return;
    t->self = nullptr;
    if (!t_spare.t) {
        t_spare.t = t;
        return;
    }
    mem_free(t);
}

bool trans_valid(const TransObject* t) {
    return t && t->self == t;
}

// Reads the log header: the shared image when the 4 bytes at offset 24 show
// that nothing changed, else all 512 bytes with their checksums verified.
// table (when given) may come back false: the copy of the image then stops
// before the change table, which a read transaction whose cached blocks all
// carry the number already never looks at.
ErrorCode log_header_read(CallFrame* frame, DbHandleRec* db, uint8_t lh[LOG_HEADER_SIZE],
                          bool* table = nullptr) {
    if (table) *table = true;
    SharedDb* s = db->shared;
    const uint32_t at = s->params.logHeaderOffset;
    if (!s->logHeader[LOG_UPDATE_IN_PROGRESS] && !s->updater) {
        uint8_t v[4];
        uint16_t got = 0;
        // Every start looks at the number: through a view of the header when
        // the file can be mapped (no call; other processes' header writes
        // show in it at once), else with a read.
        if (const uint8_t* view = file_view(&db->file, at + LOG_HEADER_SIZE)) {
            // One load when the number is aligned, as it is in both file
            // versions: four byte loads stored and read back as a word
            // stalled the store forwarding at every start.
            const uint8_t* n = view + at + LOG_TRANS_NUMBER;
            if (reinterpret_cast<uintptr_t>(n) % 4 == 0) {
                const uint32_t word = *reinterpret_cast<const volatile uint32_t*>(n);
                std::memcpy(v, &word, 4);
            } else {
                const volatile uint8_t* b = n;
                for (int i = 0; i < 4; ++i)
                    v[i] = b[i];
            }
            got = 4;
        } else {
            ErrorCode e = file_read(&db->file, int32_t(at + LOG_TRANS_NUMBER), 4, v, &got);
            if (e && e != ERR_IO_END_OF_FILE) return e;
        }
        if (got == 4 && le_get32(v) == le_get32(s->logHeader + LOG_TRANS_NUMBER)) {
            const bool whole = !table || !db->slotsKnown || db->slotsNumber != le_get32(v);
            std::memcpy(lh, s->logHeader, whole ? LOG_HEADER_SIZE : LOG_CHANGE_TABLE);
            if (table) *table = whole;
            return lh[LOG_UNUSABLE] == '%' ? 0xC057 : 0;
        }
    }
    ErrorCode e = retry_run([&]() -> Attempt {
        uint16_t got = 0;
        ErrorCode r = file_read(&db->file, int32_t(at), LOG_HEADER_SIZE, lh, &got);
        if (r && r != ERR_IO_END_OF_FILE) return {r, false};
        if (got < LOG_HEADER_SIZE) return {ERR_DATA_ERROR, true};
        if (!log_header_checksums_ok(lh)) return {0xC04F, true};
        return {0, false};
    });
    if (e) return e;
    if (lh[LOG_UNUSABLE] == '%') return 0xC057;
    // The image follows the file unless a handle of this process is updating.
    if (!s->updater) {
        registry_lock(frame);
        std::memcpy(s->logHeader, lh, LOG_HEADER_SIZE);
        registry_unlock(frame);
    }
    return 0;
}

void state_from_header(DbHandleRec* db, const uint8_t* lh) {
    DbTransState& t = db->trans;
    t.updateWasInProgress = lh[LOG_UPDATE_IN_PROGRESS] != 0;
    t.headerNumber = le_get32(lh + LOG_TRANS_NUMBER);
    t.endOfFile = le_get32(lh + LOG_END_OF_FILE);
    t.freeHead = le_get32(lh + LOG_FREE_HEAD);
    t.freeCount = le_get32(lh + LOG_FREE_COUNT);
    t.lastMarker = le_get32(lh + LOG_LAST_MARKER);
    t.sinceMarker = lh[LOG_SINCE_MARKER];
    t.localDictSeq = le_get32(lh + LOG_LOCAL_DICT);
    if (db->shared->params.create.version != DB_VERSION_113) t.sharedDictSeq = le_get32(lh + 36);
    db->endOfFile = t.endOfFile;
}

// Cached blocks that a later transaction changed go (the header lh's change
// table tells); the others are current for the database's number.
void drop_stale(CallFrame* frame, DbHandleRec* db, const uint8_t* lh) {
    BlockCache& c = frame->env->cache;
    const uint32_t number = db->trans.number;
    if (db->slotsKnown && db->slotsNumber == number) return;
    uint16_t i = db->dataSlots ? uint16_t(db->dataSlots - 1) : CACHE_NONE;
    while (i != CACHE_NONE) {
        uint16_t next = c.slots[i].ownerNext;
        CacheSlot& s = c.slots[i];
        if (s.transNumber != number) {
            uint32_t changed = le_get32(lh + LOG_CHANGE_TABLE + 4u * log_bucket(db, s.address));
            if (changed > s.transNumber && !s.holds)
                cache_slot_free(frame->env, i);
            else
                s.transNumber = number;
        }
        i = next;
    }
    // Read transactions give the blocks they read this number too.
    db->slotsKnown = db->trans.type == TRANS_READ;
    db->slotsNumber = number;
}

void link_database(TransObject* t, DbHandleRec* db, uint8_t type) {
    zero_fill(&db->trans);
    db->trans.trans = t;
    db->trans.type = type;
    db->trans.next = t->databases;
    if (t->databases) t->databases->trans.prev = db;
    t->databases = db;
}

void end_update(DbHandleRec* db) {
    if (!(db->flags & DB_EXCLUSIVE)) file_unlock(&db->file);
    if (db->shared->updater == db) db->shared->updater = nullptr;
}

} // namespace

void trans_detach(DbHandleRec* db) {
    TransObject* t = db->trans.trans;
    if (!t) return;
    // An update given up leaves its number taken: a reader then sees that
    // number, but not what the update wrote into entries.
    if (db->trans.type == TRANS_UPDATE) logical_entry_stamp_raise();
    if (db->trans.prev)
        db->trans.prev->trans.next = db->trans.next;
    else if (t->databases == db)
        t->databases = db->trans.next;
    if (db->trans.next) db->trans.next->trans.prev = db->trans.prev;
    if (db->shared && db->shared->updater == db) db->shared->updater = nullptr;
    zero_fill(&db->trans);
}

ErrorCode trans_start_db(CallFrame* frame, TransObject* t, uint8_t type) {
    DbHandleRec* db = frame->db;
    SharedDb* s = db->shared;
    link_database(t, db, type);
    uint8_t lh[LOG_HEADER_SIZE];
    bool locked = false, table = true;
    ErrorCode e = 0;
    if (type == TRANS_UPDATE) {
        if (!(db->flags & DB_EXCLUSIVE)) {
            e = file_lock(&db->file, t->lockWait);
            locked = e == 0;
        }
        if (!e) e = log_header_read(frame, db, lh);
        if (!e && lh[LOG_UPDATE_IN_PROGRESS]) e = log_roll_back(db, lh);
        if (!e) {
            registry_lock(frame);
            std::memcpy(s->logHeader, lh, LOG_HEADER_SIZE);
            s->updater = db;
            registry_unlock(frame);
        }
    } else {
        e = log_header_read(frame, db, lh, &table);
    }
    if (e) {
        if (locked) file_unlock(&db->file);
        trans_detach(db);
        return e;
    }
    state_from_header(db, lh);
    const uint32_t current = le_get32(lh + LOG_TRANS_NUMBER);
    db->trans.number = current - (lh[LOG_UPDATE_IN_PROGRESS] ? 1 : 0);
    // The image's change table, when the copy left it out and it is needed
    // after all (the number is not the one the cached blocks carry).
    if (!table && !(db->slotsKnown && db->slotsNumber == db->trans.number))
        std::memcpy(lh + LOG_CHANGE_TABLE, s->logHeader + LOG_CHANGE_TABLE,
                    LOG_HEADER_SIZE - LOG_CHANGE_TABLE);
    drop_stale(frame, db, lh);
    // The transaction takes up the compiled dictionary of its view.
    if ((e = seam_dict_bind(frame))) {
        if (type == TRANS_UPDATE) end_update(db);
        trans_detach(db);
        return e;
    }
    if (type == TRANS_UPDATE) {
        const uint32_t n = current + 1;
        uint32_t size = 0;
        if ((e = file_size(&db->file, &size))) {
            end_update(db);
            trans_detach(db);
            return e;
        }
        registry_lock(frame);
        s->logHeader[LOG_UPDATE_IN_PROGRESS] = 1;
        le_put32(s->logHeader + LOG_UPDATES, le_get32(s->logHeader + LOG_UPDATES) + 1);
        le_put32(s->logHeader + LOG_TRANS_NUMBER, n);
        registry_unlock(frame);
        DbTransState& st = db->trans;
        st.number = n;
        st.endOfFileAtStart = st.endOfFile;
        st.physicalSize = size;
        st.logSegment = s->params.logAreaOffset;
        st.logOffset = 0;
        log_buffers_discard(frame->env, db);
        db->slotsKnown = false;
        BlockCache& c = frame->env->cache;
        for (uint16_t i = db->dataSlots ? uint16_t(db->dataSlots - 1) : CACHE_NONE; i != CACHE_NONE;
             i = c.slots[i].ownerNext)
            if (c.slots[i].transNumber == current) c.slots[i].transNumber = n;
        // A store whose shared dictionary moved on takes it up now.
        if ((e = seam_dict_sync(frame))) {
            trans_abort_db(frame);
            return e;
        }
    }
    return 0;
}

ErrorCode trans_commit_db(CallFrame* frame) {
    DbHandleRec* db = frame->db;
    if (db->trans.type != TRANS_UPDATE) {
        trans_detach(db);
        return 0;
    }
    // Blob files the update no longer refers to are settled first: their
    // deferred-deletion records are part of the update.
    SharedDb* s = db->shared;
    const DbParams& p = s->params;
    DbTransState& t = db->trans;
    ErrorCode e = seam_blob_commit(frame);
    if (!e) e = blocks_write_all(frame, db);
    if (!e) {
        log_buffers_discard(frame->env, db);
        registry_lock(frame);
        uint8_t* lh = s->logHeader;
        le_put32(lh + LOG_COMMITS, le_get32(lh + LOG_COMMITS) + 1);
        le_put32(lh + LOG_FREE_HEAD, t.freeHead);
        le_put32(lh + LOG_FREE_COUNT, t.freeCount);
        le_put32(lh + LOG_LAST_MARKER, t.lastMarker);
        lh[LOG_SINCE_MARKER] = t.sinceMarker;
        le_put32(lh + LOG_END_OF_FILE, t.endOfFile);
        le_put32(lh + LOG_WRITE_ADDRESS, p.logAreaOffset);
        le_put16(lh + LOG_WRITE_OFFSET, 0);
        lh[LOG_UPDATE_IN_PROGRESS] = 0;
        registry_unlock(frame);
        e = file_flush(&db->file);
        if (!e) e = log_header_write(db, true);
        if (!e) e = file_flush(&db->file);
    }
    if (e) {
        trans_abort_db(frame);
        return e;
    }
    // The header is on disk: the update stands; the blob files it dropped go.
    seam_blob_committed(frame);
    // Trimming the log and cutting
    // the file are housekeeping that the next commit does again if they fail
    // here, so their failure does not make a committed update look failed.
    log_trim_extensions(db, s->logHeader, t.endOfFile, true);
    if (t.endOfFile < t.physicalSize) {
        uint32_t floor = 2u * p.create.blockSize + HEADER_BLOCK_SIZE;
        if (p.logAreaOffset && p.logAreaOffset + p.logAreaSize > floor)
            floor = p.logAreaOffset + p.logAreaSize;
        if (t.endOfFile < floor)
            e = 0xC04E; // the header is damaged: nothing is cut
        else
            file_truncate(&db->file, t.endOfFile);
    }
    db->endOfFile = t.endOfFile;
    end_update(db);
    trans_detach(db);
    return e;
}

ErrorCode trans_abort_db(CallFrame* frame) {
    DbHandleRec* db = frame->db;
    if (db->trans.type != TRANS_UPDATE) {
        trans_detach(db);
        return 0;
    }
    SharedDb* s = db->shared;
    seam_blob_abort(frame);
    seam_release_blocks(frame);
    cache_release_db(frame->env, db);
    uint8_t lh[LOG_HEADER_SIZE];
    const uint32_t at = s->params.logHeaderOffset;
    ErrorCode e = retry_run([&]() -> Attempt {
        uint16_t got = 0;
        ErrorCode r = file_read(&db->file, int32_t(at), LOG_HEADER_SIZE, lh, &got);
        if (r && r != ERR_IO_END_OF_FILE) return {r, false};
        if (got < LOG_HEADER_SIZE) return {ERR_DATA_ERROR, true};
        if (!log_header_checksums_ok(lh)) return {0xC04F, true};
        return {0, false};
    });
    if (!e) {
        // The number this update took stays taken.
        le_put32(lh + LOG_UPDATES, le_get32(s->logHeader + LOG_UPDATES));
        le_put32(lh + LOG_TRANS_NUMBER, le_get32(s->logHeader + LOG_TRANS_NUMBER));
        e = log_roll_back(db, lh);
    }
    if (!e) {
        registry_lock(frame);
        std::memcpy(s->logHeader, lh, LOG_HEADER_SIZE);
        registry_unlock(frame);
        e = log_header_write(db, false);
    }
    if (!e) e = log_trim_extensions(db, s->logHeader, le_get32(lh + LOG_END_OF_FILE), false);
    if (e) {
        // What is on disk stays marked "in progress" where it was: the next
        // update rolls it back. The image must not claim otherwise.
        s->logHeader[LOG_UPDATE_IN_PROGRESS] = 1;
    }
    db->endOfFile = le_get32(s->logHeader + LOG_END_OF_FILE);
    end_update(db);
    trans_detach(db);
    return e;
}

// ---- the interface -------------------------------------------------------------------

extern "C" ErrorCode trans_begin(DbHandle db, uint32_t container, uint8_t type, uint8_t lockWait,
                                 TransHandle* out) {
    if (out) *out = nullptr;
    if (!out) return ERR_BAD_ARGUMENT;
    CallFrame frame;
    uint32_t implicit = 0;
    ErrorCode r = call_enter(db, container, NEED_NONE, ENTER_IN_TRANSACTION, 0, &implicit, &frame);
    ErrorCode refusal = 0; // refusals leave a running transaction as it is
    if (!r && type != TRANS_UPDATE && type != TRANS_READ) refusal = ERR_BAD_TRANS_TYPE;
    DbHandleRec* d = frame.db;
    if (!r && !refusal && d->trans.trans) {
        TransObject* inner = d->trans.trans;
        while (inner->inner)
            inner = inner->inner;
        if (inner->type != type) {
            refusal = ERR_BAD_TRANS_TYPE;
        } else if (TransObject* t = trans_new(type, lockWait)) {
            t->outer = inner;
            inner->inner = t;
            *out = t;
        } else {
            r = ERR_MEMORY;
        }
    } else if (!r && !refusal) {
        if (type == TRANS_UPDATE && (d->flags & DB_READ_ONLY)) {
            refusal = ERR_READ_ONLY;
        } else if (TransObject* t = trans_new(type, lockWait)) {
            r = trans_start_db(&frame, t, type);
            if (r)
                trans_delete(t);
            else
                *out = t;
        } else {
            r = ERR_MEMORY;
        }
    }
    ErrorCode exit = refusal ? 0 : r;
    call_exit(&frame, &exit);
    return refusal ? refusal : r;
}

namespace {
bool must_abort(const TransObject* t) {
    for (; t; t = t->outer)
        if (t->mustAbort) return true;
    return false;
}

// Runs f(frame) for every database of the outermost transaction t, each
// inside a call frame; the first failure is kept.
template <class F> ErrorCode for_each_database(TransObject* t, F f) {
    ErrorCode first = 0;
    while (DbHandleRec* db = t->databases) {
        CallFrame frame;
        uint32_t implicit = 0;
        ErrorCode r = call_enter(db, 0, NEED_NONE, ENTER_IN_TRANSACTION, 0, &implicit, &frame);
        if (!r) {
            r = f(&frame);
        } else {
            trans_detach(db);
        }
        if (db->trans.trans == t) trans_detach(db); // never loop on a database
        ErrorCode none = 0;
        call_exit(&frame, &none);
        if (!first) first = r;
    }
    return first;
}
} // namespace

extern "C" ErrorCode trans_commit(TransHandle* handle) {
    if (!handle || !trans_valid(*handle)) return ERR_BAD_ARGUMENT;
    TransObject* t = *handle;
    if (t->inner) return ERR_TRANS_STATE;
    if (must_abort(t)) return ERR_MUST_ABORT;
    if (t->outer) {
        t->outer->inner = nullptr;
        trans_delete(t);
        *handle = nullptr;
        return 0;
    }
    ErrorCode r = for_each_database(t, [](CallFrame* f) { return trans_commit_db(f); });
    trans_delete(t);
    *handle = nullptr;
    return r;
}

extern "C" ErrorCode trans_abort(TransHandle* handle) {
    if (!handle || !trans_valid(*handle)) return ERR_BAD_ARGUMENT;
    TransObject* t = *handle;
    if (t->inner) return ERR_TRANS_STATE;
    if (t->outer) {
        for (TransObject* o = t->outer; o; o = o->outer)
            o->mustAbort = 1;
        t->outer->inner = nullptr;
        trans_delete(t);
        *handle = nullptr;
        return 0;
    }
    ErrorCode r = for_each_database(t, [](CallFrame* f) { return trans_abort_db(f); });
    trans_delete(t);
    *handle = nullptr;
    return r;
}

// ---- seams of the core ---------------------------------------------------------------

ErrorCode seam_trans_start_implicit(CallFrame* frame, uint8_t type, uint8_t waitSeconds) {
    TransObject* t = trans_new(type, waitSeconds);
    if (!t) return ERR_MEMORY;
    ErrorCode e = trans_start_db(frame, t, type);
    if (e) trans_delete(t);
    return e;
}

ErrorCode seam_trans_commit_implicit(CallFrame* frame) {
    TransObject* t = frame->db->trans.trans;
    seam_release_blocks(frame);
    ErrorCode e = trans_commit_db(frame);
    trans_delete(t);
    return e;
}

void seam_trans_abort_implicit(CallFrame* frame) {
    TransObject* t = frame->db->trans.trans;
    trans_abort_db(frame);
    trans_delete(t);
}

void seam_abort_transactions(DbEnv* env) {
    for (;;) {
        DbHandleRec* db = env->newest;
        while (db && !db->trans.trans)
            db = db->older;
        if (!db) return;
        TransObject* t = db->trans.trans;
        for (TransObject* in = t->inner; in;) {
            TransObject* next = in->inner;
            trans_delete(in);
            in = next;
        }
        t->inner = nullptr;
        while (DbHandleRec* d = t->databases) {
            CallFrame frame;
            if (call_enter_env(env, &frame) == 0) {
                frame.db = d;
                frame.shared = d->shared;
                trans_abort_db(&frame);
                ErrorCode none = 0;
                call_exit(&frame, &none);
            }
            if (d->trans.trans == t) trans_detach(d);
        }
        trans_delete(t);
    }
}
