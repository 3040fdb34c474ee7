// Database handles, the file-handle limit, header reading, open and close.
#include "file/dbfile.h"

#include <cstring>

#include "platform/byteorder.h"
#include "core/heap.h"
#include "core/seams.h"
#include "crypt/password.h"
#include "engine/db.h"
#include "file/block.h"
#include "file/header.h"
#include "file/retry.h"
#include "file/trans.h"
#include "store/store.h"

// ---- handles -------------------------------------------------------------------

DbHandleRec* handle_new(DbEnv* env) {
    auto* db = static_cast<DbHandleRec*>(mem_alloc_zero(sizeof(DbHandleRec)));
    if (!db) return nullptr;
    db->self = db;
    db->env = env;
    db->file = FileHandle{};
    db->flags = DB_MAY_CLOSE;
    env_touch_database(env, db);
    return db;
}

void handle_free(DbHandleRec* db) {
    if (!db) return;
    // Its address may come back for another file: logical files kept for
    // this handle must not match that one.
    logical_entry_stamp_raise();
    if (DbEnv* env = db->env) {
        if (db->newer)
            db->newer->older = db->older;
        else if (env->newest == db)
            env->newest = db->older;
        if (db->older)
            db->older->newer = db->newer;
        else if (env->oldest == db)
            env->oldest = db->newer;
    }
    mem_free(db->storeTable);
    db->self = nullptr;
    mem_free(db);
}

// ---- files ----------------------------------------------------------------------

uint32_t db_open_flags(uint16_t handleFlags) {
    uint32_t share = (handleFlags & DB_EXCLUSIVE) ? FILE_DENY_ALL : FILE_SHARE_ALL;
    uint32_t access = (handleFlags & DB_READ_ONLY) ? FILE_READ_ONLY : FILE_READ_WRITE;
    return share | FILE_ENGINE | access;
}

ErrorCode db_file_open(CallFrame* frame, DbHandleRec* db, const char* path) {
    if (ErrorCode e = db_release_file(frame, db)) return e;
    if (ErrorCode e = file_open(path, db_open_flags(db->flags), &db->file, 1)) return e;
    db->flags |= DB_FILE_OPEN;
    ++db->env->filesOpen;
    return 0;
}

void db_file_close(DbHandleRec* db) {
    if (!(db->flags & DB_FILE_OPEN)) return;
    file_close(&db->file);
    db->flags &= uint16_t(~DB_FILE_OPEN);
    if (db->env && db->env->filesOpen) --db->env->filesOpen;
}

ErrorCode db_release_file(CallFrame* frame, DbHandleRec* current) {
    DbEnv* env = frame->env;
    if (env->filesOpen < env->fileLimit) return 0;
    for (DbHandleRec* d = env->oldest; d; d = d->newer) {
        // A file in an update holds the update lock: closing it would drop the lock.
        if (d == current || d->useCount || !(d->flags & DB_FILE_OPEN) ||
            !(d->flags & DB_MAY_CLOSE) || (d->flags & DB_EXCLUSIVE) ||
            (d->trans.trans && d->trans.type == TRANS_UPDATE))
            continue;
        // A client's handle, or one in a transaction, must survive: it only
        // gives up its file and reopens it on demand.
        if ((d->flags & DB_CLIENT) || d->trans.trans)
            db_file_close(d);
        else
            db_close_one(frame, d);
        return 0;
    }
    return ERR_IO_TOO_MANY_FILES;
}

bool file_name_reserved(const char* path) {
    if (!path) return false;
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    const char* dot = std::strchr(name, '.');
    if (!dot) return false;
    const char* ext = dot + 1;
    if (std::strlen(ext) != 3) return false;
    for (int i = 0; i < 3; ++i)
        if (ext[i] < '0' || ext[i] > '9') return false;
    return true;
}

// ---- passwords -------------------------------------------------------------------

namespace {
bool value_fits(const DbParams& p, const uint8_t* value, uint16_t length, uint8_t key[8]) {
    uint16_t valid = 0;
    if (password_record_check(length, p.passwordVersion, value, p.passwordRecord, &valid) !=
            PWREC_OK ||
        !valid)
        return false;
    std::memset(key, 0, 8);
    std::memcpy(key, value, length < 8 ? length : 8);
    return true;
}
} // namespace

ErrorCode password_accept(const DbParams& p, const char* password, uint8_t key[8]) {
    std::memset(key, 0, 8);
    if (p.passwordVersion == 0) return 0;
    if (p.passwordVersion != PASSWORD_RECORD_VERSION) return ERR_BAD_PASSWORD_FORMAT;
    if (password && *password) {
        size_t n = std::strlen(password);
        uint16_t length = uint16_t(n > 63 ? 63 : n);
        if (value_fits(p, reinterpret_cast<const uint8_t*>(password), length, key)) return 0;
    }
    uint8_t value[8];
    uint16_t length = 0;
    if (ErrorCode e = password_default_value(value, &length)) return e;
    if (length && value_fits(p, value, length, key)) return 0;
    return ERR_BAD_PASSWORD;
}

// ---- header_read -------------------------------------------------------------------

ErrorCode header_read(DbHandleRec* db, const char* password, DbParams* params,
                      uint8_t logHeader[512]) {
    uint8_t buf[HEADER_READ_SIZE];
    const bool exclusive = db->flags & DB_EXCLUSIVE;
    return retry_run([&]() -> Attempt {
        // Byte 0 is never read from disk: it always reads 0xFF.
        std::memset(buf, 0, HEADER_BLOCK_SIZE);
        uint16_t got = 0;
        ErrorCode e = file_read(&db->file, 1, uint16_t(HEADER_READ_SIZE - 1), buf + 1, &got);
        buf[0] = 0xFF;
        if (e && e != ERR_IO_END_OF_FILE) return {e, false};
        uint32_t have = uint32_t(got) + 1;
        // A short file may still be growing, unless nobody else can have it open.
        if (have < HEADER_BLOCK_SIZE) return {ERR_NOT_A_DATABASE, !exclusive};

        HeaderCheck hc = header_check(buf, params);
        if (hc.status) return {hc.status, hc.retry};
        if (ErrorCode pe = password_accept(*params, password, params->blockKey)) return {pe, false};
        if (!log_header_checksums_ok(buf + params->logHeaderOffset)) return {0xC04F, true};

        // The blocks the read brought along must be whole and carry right
        // checksums (stopping at the end of the log area, if there is one).
        const uint32_t b = params->create.blockSize;
        uint32_t end = have;
        if (params->logAreaOffset) {
            uint64_t logEnd = uint64_t(params->logAreaOffset) + params->logAreaSize;
            if (logEnd < end) end = uint32_t(logEnd);
        }
        for (uint32_t at = HEADER_BLOCK_SIZE; at + b <= end; at += b)
            if (!block_checksum_ok(buf + at, b)) return {0xC04F, true};
        // These blocks are not yet handed to the block cache: in which form
        // (enciphered or not) the cache keeps a keyed block is the block
        // layer's to decide.
        std::memcpy(logHeader, buf + params->logHeaderOffset, LOG_HEADER_SIZE);
        return {0, false};
    });
}

// ---- db_open ----------------------------------------------------------------------

namespace {

// Under the registry lock: finds the file's shared state or makes a new one
// (flagged as being set up), and links the handle to it.
ErrorCode shared_attach(CallFrame* frame, DbHandleRec* db, const char* path, const char* password,
                        bool exclusive, bool* fresh) {
    StateRegistry* r = frame->registry;
    registry_tidy(r, 0);
    SharedDb* s = nullptr;
    shared_find(r, path, &s);
    if (s && (s->flags & SHARED_SETUP)) {
        if (ErrorCode e = shared_wait_setup(frame, s)) return e;
        // A failed set-up frees the state: look again rather than trust s.
        shared_find(r, path, &s);
        if (s && (s->flags & SHARED_SETUP)) return ERR_IO_LOCKED;
    }
    if (s) {
        if (s->useCount && (exclusive || (s->flags & SHARED_EXCLUSIVE))) return ERR_IO_ACCESS;
        // Every open proves it may read the file, not only the first one.
        uint8_t key[8];
        if (ErrorCode e = password_accept(s->params, password, key)) return e;
        if (exclusive)
            s->flags |= SHARED_EXCLUSIVE;
        else if (!s->useCount)
            s->flags &= uint8_t(~SHARED_EXCLUSIVE);
        shared_link(db, s);
        *fresh = false;
        return 0;
    }
    s = shared_create(frame, path, 0, nullptr, exclusive ? 1 : 0);
    if (!s) return ERR_MEMORY;
    shared_link(db, s);
    *fresh = true;
    return 0;
}

} // namespace

void open_undo(CallFrame* frame, DbHandleRec* db, bool fresh, ErrorCode failure) {
    db_file_close(db);
    if (SharedDb* s = db->shared) {
        registry_lock(frame);
        shared_unlink(db, s);
        if (fresh) {
            shared_wake(s, failure);
            shared_remove(frame->registry, s);
        }
        registry_unlock(frame);
    }
    handle_free(db);
}

void shared_flags_from_params(SharedDb* s) {
    if (s->params.logAreaOffset) s->flags |= SHARED_HAS_LOG;
    if (s->params.passwordVersion) s->flags |= SHARED_HAS_KEY;
}

namespace {

ErrorCode open_main(CallFrame* frame, const char* path, const char* password, uint32_t flags,
                    DbHandle* out, DbOpenInfo* info) {
    if (!out) return ERR_BAD_ARGUMENT;
    if (!path || !*path) return ERR_NO_PATH;
    if (std::strlen(path) > PATH_MAX_CHARS) return ERR_IO_PATH_TOO_LONG;
    if (file_name_reserved(path)) return ERR_BAD_FILE_NAME;
    const bool exclusive = flags & DB_OPEN_EXCLUSIVE;
    DbHandleRec* db = handle_new(frame->env);
    if (!db) return ERR_MEMORY;
    db->flags |= DB_CLIENT | (exclusive ? DB_EXCLUSIVE : 0) |
                 ((flags & DB_OPEN_READ_ONLY) ? DB_READ_ONLY : 0);

    bool fresh = false;
    ErrorCode e = registry_lock(frame);
    if (!e) {
        e = shared_attach(frame, db, path, password, exclusive, &fresh);
        registry_unlock(frame);
    }
    if (!e) e = db_file_open(frame, db, path);
    SharedDb* s = db->shared;
    if (!e && fresh) {
        e = header_read(db, password, &s->params, s->logHeader);
        // A store of another database is not to be opened on its own, and
        // says so rather than asking for a password.
        if ((e == 0 || e == ERR_BAD_PASSWORD) && s->params.linkValue != 0) e = 0xC06E;
        if (!e) shared_flags_from_params(s);
    }
    if (e) {
        open_undo(frame, db, fresh, e);
        return e;
    }
    db->endOfFile = le_get32(s->logHeader + LOG_END_OF_FILE);
    if (info) {
        info->params = s->params.create;
        info->blockShift = s->params.blockShift;
        info->passwordVersion = s->params.passwordVersion;
    }
    // A read transaction shows the file's current state (and, once the
    // dictionary layer exists, binds its compiled dictionary).
    frame->db = db;
    frame->shared = s;
    e = seam_trans_start_implicit(frame, TRANS_READ, 0);
    if (!e) e = seam_trans_commit_implicit(frame);
    frame->db = nullptr;
    frame->shared = nullptr;
    if (e) {
        open_undo(frame, db, fresh, e);
        return e;
    }
    if (fresh) {
        registry_lock(frame);
        shared_wake(s, 0);
        registry_unlock(frame);
    }
    *out = db;
    return 0;
}

} // namespace

extern "C" ErrorCode db_open(DbEnvHandle env, const char* path, const char* password,
                             uint32_t flags, DbHandle* out, DbOpenInfo* info) {
    if (out) *out = nullptr;
    CallFrame frame;
    ErrorCode r = call_enter_env(env, &frame);
    if (!r) r = open_main(&frame, path, password, flags, out, info);
    call_exit(&frame, &r);
    return r;
}

// ---- db_close --------------------------------------------------------------------------

namespace {

// A database may leave only a read transaction without nested users.
ErrorCode transaction_allows_close(const DbHandleRec* db) {
    const TransObject* t = db->trans.trans;
    if (t && (db->trans.type != TRANS_READ || t->inner)) return ERR_TRANS_ACTIVE;
    return 0;
}

template <class F> void for_each_store(DbHandleRec* db, F f) {
    if (!db->storeTable) return;
    for (int i = 0; i < 256; ++i)
        for (DbHandleRec* st = db->storeTable[i]; st;) {
            DbHandleRec* next = st->storeNext;
            f(st);
            st = next;
        }
}

void store_table_remove(CallFrame* frame, DbHandleRec* db) {
    DbHandleRec* parent = db->parent;
    if (!parent || !parent->storeTable) return;
    uint8_t h = table_hash_number(frame->registry, db->container);
    for (DbHandleRec** p = &parent->storeTable[h]; *p; p = &(*p)->storeNext) {
        if (*p == db) {
            *p = db->storeNext;
            if (parent->storeCount) --parent->storeCount;
            break;
        }
    }
    db->parent = nullptr;
}

} // namespace

ErrorCode db_close_one(CallFrame* frame, DbHandleRec* db) {
    if (ErrorCode e = transaction_allows_close(db)) return e;
    trans_detach(db);
    // Its cached blocks go with it (dirty ones were written by the commit that
    // made them; a read transaction leaves none).
    cache_release_db(frame->env, db);
    registry_lock(frame);
    shared_unlink(db, db->shared);
    registry_unlock(frame);
    store_table_remove(frame, db);
    db_file_close(db);
    handle_free(db);
    return 0;
}

extern "C" ErrorCode db_close(DbHandle* handle) {
    if (!handle) return ERR_MEMORY;
    DbHandleRec* db = *handle;
    CallFrame frame;
    uint32_t implicit = 0;
    ErrorCode r = call_enter(db, 0, NEED_NONE, ENTER_IN_TRANSACTION, 0, &implicit, &frame);
    if (!r && !(db->flags & DB_CLIENT)) r = 0xC00D;
    if (!r) {
        r = transaction_allows_close(db);
        for_each_store(db, [&](DbHandleRec* st) {
            if (!r) r = transaction_allows_close(st);
        });
    }
    if (!r) {
        // The frame lets go of the handle before the handle goes.
        --db->useCount;
        frame.holdsDb = false;
        frame.db = nullptr;
        frame.shared = nullptr;
        for_each_store(db, [&](DbHandleRec* st) { db_close_one(&frame, st); });
        r = db_close_one(&frame, db);
        if (!r) *handle = nullptr;
    }
    call_exit(&frame, &r);
    return r;
}

// ---- header fields -------------------------------------------------------------------

extern "C" ErrorCode db_header_info(DbHandle db, DbHeaderInfo* out) {
    if (!out) return ERR_BAD_ARGUMENT;
    std::memset(out, 0, sizeof *out);
    CallFrame frame;
    uint32_t implicit = 0;
    ErrorCode r = call_enter(db, 0, NEED_NONE, ENTER_IN_TRANSACTION, 0, &implicit, &frame);
    if (!r) {
        const SharedDb* s = db->shared;
        const DbParams& p = s->params;
        // The version as the file spells it (1.10-1.13 all read as one format).
        uint8_t v[4] = {};
        uint16_t got = 0;
        r = file_read(&db->file, int32_t(HDR_VERSION), 4, v, &got);
        if (!r) out->version = uint16_t((v[0] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0'));
        out->blockSize = p.create.blockSize;
        out->firstBlock = p.firstBlock;
        out->secondBlock = p.secondBlock;
        out->logAreaOffset = p.logAreaOffset;
        out->logAreaSize = p.logAreaSize;
        out->extensionSize = p.logExtensionSize;
        out->hasKey = p.passwordVersion != 0;
        out->passwordVersion = p.passwordVersion;
        const uint8_t* lh = s->logHeader;
        out->endOfFile = le_get32(lh + LOG_END_OF_FILE);
        out->freeBlocks = le_get32(lh + LOG_FREE_COUNT);
        out->transactionNumber = le_get32(lh + LOG_TRANS_NUMBER);
        out->updateInProgress = lh[LOG_UPDATE_IN_PROGRESS];
    }
    call_exit(&frame, &r);
    return r;
}

// ---- seams of the core -------------------------------------------------------------------

ErrorCode seam_make_current(CallFrame* frame) {
    DbHandleRec* db = frame ? frame->db : nullptr;
    if (!db) return ERR_MEMORY;
    if (db->flags & DB_FILE_OPEN) return 0;
    // A database without a file has nothing to reopen; a store rebuilds its
    // path through the parent database.
    const SharedDb* s = db->shared;
    if (!s || (s->flags & SHARED_NO_PATH)) return ERR_STATE_PENDING;
    if (db->parent) {
        char path[PATH_BUFFER];
        if (ErrorCode e = store_path(db, path)) return e;
        return db_file_open(frame, db, path);
    }
    // Bringing the shared state up to date with the file is the work of the
    // transaction start, which reads the log header.
    return db_file_open(frame, db, s->path);
}

void seam_close_databases(DbEnv* env) {
    CallFrame frame;
    if (call_enter_env(env, &frame)) return;
    // Databases the client opened close through db_close (their stores with
    // them); whatever refuses to close properly is taken apart all the same.
    for (;;) {
        DbHandleRec* db = env->newest;
        while (db && !(db->flags & DB_CLIENT))
            db = db->older;
        if (!db) break;
        DbHandle h = db;
        if (db_close(&h) != 0) {
            db->trans = DbTransState{};
            db->useCount = 0;
            db_close_one(&frame, db);
        }
    }
    while (DbHandleRec* db = env->newest) {
        db->trans = DbTransState{};
        db->useCount = 0;
        db_close_one(&frame, db);
    }
    ErrorCode r = 0;
    call_exit(&frame, &r);
}
