// Binding a call frame to a container: the database's own, or a store file
// found through the store table or the store catalog.
#include <cstring>

#include "blob/area.h"
#include "core/heap.h"
#include "core/seams.h"
#include "dict/compiled.h"
#include "dict/shared.h"
#include "file/dbfile.h"
#include "file/header.h"
#include "platform/byteorder.h"
#include "record/record.h"
#include "store/frames.h"
#include "store/store.h"

// ---- the catalog -----------------------------------------------------------------

ErrorCode store_name_check(const char* name) {
    // The order decides which error a name gets: one that is not plain is refused before its
    // length is looked at, and a reserved name is refused last.
    if (!blob_plain_name(name)) return ERR_BAD_FILE_NAME;
    if (std::strlen(name) > STORE_NAME_MAX) return ERR_BUFFER_TOO_SMALL;
    if (file_name_reserved(name)) return ERR_BAD_FILE_NAME;
    return 0;
}

ErrorCode store_catalog_read(CallFrame* frame, uint32_t container, StoreEntry* out) {
    // Zeroing first settles what an entry without the optional nodes looks like: dictionary is 0,
    // and hasVersion and hasPassword are false.
    std::memset(out, 0, sizeof *out);
    if (container == 0 || container > 0xFFFFFFFEu) return ERR_NO_SUCH_CONTAINER;
    LogicalFile catalog{};
    ErrorCode e = logical_file_find(frame, STORE_CATALOG_CONTAINER, &catalog);
    if (e == ERR_BAD_INDEX) return ERR_NO_SUCH_CONTAINER; // a file without a catalog
    if (e) return e;
    NodePool* pool = &frame->env->scratch;
    // The call around this one may still have nodes in the scratch pool, so the tree is released
    // back to this mark instead of emptying the pool.
    void* mark = pool_mark(pool);
    Node* root = nullptr;
    e = record_read_tree(frame, &catalog, container, pool, &root);
    if (e == ERR_NOT_FOUND || e == ERR_EOF || e == ERR_BOF) e = ERR_NO_SUCH_CONTAINER;
    bool haveName = false, haveArea = false;
    // A failed read starts the loop at null, and an error inside ends it. The first usable node of
    // a kind wins: an area of 0 does not count as found, so a later area node may still supply
    // one.
    for (Node* c = e ? nullptr : node_first_child(root); c && !e; c = node_next_sibling(c)) {
        if (c->tag == TAG_STORE_NAME && !haveName) {
            uint16_t size = sizeof out->name;
            e = node_get_text(c, out->name, &size);
            haveName = !e && out->name[0];
        } else if (c->tag == TAG_STORE_AREA && !haveArea) {
            e = node_get_u16(c, &out->area);
            haveArea = !e && out->area != 0;
        } else if (c->tag == TAG_STORE_DICT && !out->dictionary) {
            e = node_get_u16(c, &out->dictionary);
        } else if (c->tag == TAG_STORE_VERSION && !out->hasVersion) {
            e = node_get_u32(c, &out->version);
            out->hasVersion = !e;
        } else if (c->tag == TAG_STORE_PASSWORD && !out->hasPassword) {
            uint16_t size = sizeof out->password;
            e = node_get_text(c, out->password, &size);
            out->hasPassword = !e;
        }
    }
    pool_reset(pool, mark);
    // Bad dictionary and version numbers end up here too, not just a bad area.
    if (e == ERR_NUMBER_OVERFLOW || e == ERR_NUMBER_UNDERFLOW || e == ERR_WRONG_TYPE)
        e = ERR_STORE_ENTRY_INCOMPLETE; // an area number that is no u16
    if (e) return e;
    if (!haveName || !haveArea) return ERR_STORE_ENTRY_INCOMPLETE;
    // The name is about to become part of a path, so a stored one must pass the same check as one
    // given at creation.
    return store_name_check(out->name);
}

ErrorCode store_catalog_version_set(CallFrame* frame, uint32_t container, uint32_t version) {
    LogicalFile catalog{};
    ErrorCode e = logical_file_find(frame, STORE_CATALOG_CONTAINER, &catalog);
    if (e == ERR_BAD_INDEX) return ERR_NO_SUCH_CONTAINER;
    if (e) return e;
    NodePool* pool = &frame->env->scratch;
    void* mark = pool_mark(pool);
    Node* root = nullptr;
    // The whole record is read, changed at one node and written back, so the name, area and
    // password survive a new version number.
    e = record_read_tree(frame, &catalog, container, pool, &root);
    if (e == ERR_NOT_FOUND) e = ERR_NO_SUCH_CONTAINER;
    Node* v = e ? nullptr : node_find(1, root, TAG_STORE_VERSION, 1);
    if (!e && !v) {
        v = node_create(pool, TAG_STORE_VERSION, 0, &e);
        if (v && !node_add_child(root, v, 32767)) e = ERR_MEMORY;
    }
    if (!e) e = node_set_u32(pool, v, version);
    if (!e) e = record_write(frame, &catalog, root, container, 0, nullptr);
    // record_write works from the tree in the pool, so the reset has to come after it.
    pool_reset(pool, mark);
    return e;
}

ErrorCode store_path_in(CallFrame* frame, uint16_t area, const char* name, char* path) {
    if (ErrorCode e = store_name_check(name)) return e;
    char dir[PATH_BUFFER];
    if (ErrorCode e = area_directory(frame, area, dir)) return e;
    return path_build(dir, name, path);
}

// The shared state keeps an area number and a plain file name, not a full path, so the directory
// is looked up through the parent. A null handle, or one without a parent, gives
// ERR_STATE_PENDING.
ErrorCode store_path(DbHandleRec* store, char* path) {
    const SharedDb* s = store ? store->shared : nullptr;
    if (!s || !store->parent || (s->flags & SHARED_NO_PATH) || !s->path[0])
        return ERR_STATE_PENDING;
    ParentRead pr(store->parent);
    ErrorCode e = pr.status;
    if (!e) e = store_path_in(&pr.frame, s->storeArea, s->path, path);
    return pr.end(e);
}

// ---- opening a store ---------------------------------------------------------------

namespace {

// Finds a store handle already open beneath this parent. Different numbers can share a chain, so
// the container itself is compared as well.
DbHandleRec* table_find(StateRegistry* r, DbHandleRec* parent, uint32_t container) {
    if (!parent->storeTable) return nullptr;
    for (DbHandleRec* st = parent->storeTable[table_hash_number(r, container)]; st;
         st = st->storeNext)
        if (st->container == container) return st;
    return nullptr;
}

ErrorCode table_enter(StateRegistry* r, DbHandleRec* parent, DbHandleRec* st) {
    // The table is made with the first store, which is why table_find accepts its absence. Failing
    // here leaves the handle out of the parent's chains and count.
    if (!parent->storeTable) {
        parent->storeTable = static_cast<DbHandleRec**>(mem_alloc_zero(256 * sizeof(DbHandleRec*)));
        if (!parent->storeTable) return ERR_MEMORY;
    }
    DbHandleRec*& head = parent->storeTable[table_hash_number(r, st->container)];
    st->parent = parent;
    st->storeNext = head;
    head = st;
    ++parent->storeCount;
    return 0;
}

// The same search over shared states instead of handles, comparing the link value. A state whose
// linkValue no longer matches the number it was entered under cannot be found here.
SharedDb* shared_store_find(StateRegistry* r, SharedDb* parent, uint32_t container) {
    if (!parent->storeTable) return nullptr;
    for (SharedDb* s = parent->storeTable[table_hash_number(r, container)]; s; s = s->chainNext)
        if (s->params.linkValue == container) return s;
    return nullptr;
}

// Under the registry lock: the store's shared state, found beneath the
// parent's or made (flagged as being set up and entered under its link
// value), and the handle linked to it.
ErrorCode attach(CallFrame* frame, DbHandleRec* parent, DbHandleRec* st, const StoreEntry& entry,
                 bool* fresh) {
    SharedDb* p = parent->shared;
    SharedDb* s = shared_store_find(frame->registry, p, st->container);
    if (s && (s->flags & SHARED_SETUP)) {
        if (ErrorCode e = shared_wait_setup(frame, s)) return e;
        // The wait may end with the state gone, for instance when the open that was setting it up
        // failed, so it is looked up again and the old pointer is not reused.
        s = shared_store_find(frame->registry, p, st->container);
        if (s && (s->flags & SHARED_SETUP)) return ERR_IO_LOCKED;
    }
    if (s) {
        // Joining an existing state skips the header read in open_store, so the password is
        // checked here against the parameters in memory.
        uint8_t key[8];
        if (ErrorCode e = password_accept(s->params, entry.hasPassword ? entry.password : "", key))
            return e;
        shared_link(st, s);
        *fresh = false;
        return 0;
    }
    s = shared_create(frame, nullptr, entry.area, entry.name, 0);
    if (!s) return ERR_MEMORY;
    // Entered under the number it is opened for; the header read below
    // proves the file carries it.
    s->params.linkValue = st->container;
    if (ErrorCode e = shared_store_link(s, p)) {
        shared_remove(frame->registry, s);
        return e;
    }
    shared_link(st, s);
    *fresh = true;
    return 0;
}

// Works in a fixed order: the shared state under the registry lock, then the file, the header and
// a first transaction with that lock released, and the parent's table last. The setup flag on a
// fresh state makes other openers wait during the unlocked part.
ErrorCode open_store(CallFrame* frame, DbHandleRec* parent, uint32_t container,
                     const StoreEntry& entry, const char* path, DbHandleRec** out) {
    DbHandleRec* st = handle_new(frame->env);
    if (!st) return ERR_MEMORY;
    st->container = container;
    st->flags |= uint16_t(parent->flags & DB_READ_ONLY);
    const char* password = entry.hasPassword ? entry.password : "";
    bool fresh = false;
    ErrorCode e = registry_lock(frame);
    if (!e) {
        e = attach(frame, parent, st, entry, &fresh);
        registry_unlock(frame);
    }
    if (!e) e = db_file_open(frame, st, path);
    SharedDb* s = st->shared;
    if (!e && fresh) {
        // header_read fills the parameters anew, link value included. If a file opened for
        // container 300 says 301, the open fails and the state goes back to 300, the number its
        // hash chain was chosen by.
        const uint32_t expected = container;
        e = header_read(st, password, &s->params, s->logHeader);
        // A file that is not this container's store says so rather than
        // asking for a password.
        if ((e == 0 || e == ERR_BAD_PASSWORD) && s->params.linkValue != expected) {
            e = ERR_STORE_OTHER_CONTAINER;
            s->params.linkValue = expected; // stays findable until it is removed
        }
        if (!e) shared_flags_from_params(s);
    }
    if (!e) {
        st->endOfFile = le_get32(s->logHeader + LOG_END_OF_FILE);
        // A read transaction shows the file's current state and binds its
        // dictionary, as at db_open (with the shared dictionary the parent
        // keeps for it).
        st->parent = parent;
        CallFrame of = *frame;
        of.db = st;
        of.shared = s;
        // The copied frame starts with no held blocks and no lock depth, so finishing with it does
        // not give back what the caller's frame holds.
        of.heldCount = 0;
        of.lockDepth = 0;
        e = seam_trans_start_implicit(&of, TRANS_READ, 0);
        if (!e) e = seam_trans_commit_implicit(&of);
        // A store whose shared dictionary moved on is synchronised in an
        // update of its own and read once more; a read-only one says so.
        if (e == ERR_SHARED_OUTDATED && !(st->flags & DB_READ_ONLY)) {
            e = seam_trans_start_implicit(&of, TRANS_UPDATE, 5);
            if (!e) e = seam_trans_commit_implicit(&of);
            if (!e) e = seam_trans_start_implicit(&of, TRANS_READ, 0);
            if (!e) e = seam_trans_commit_implicit(&of);
        }
        seam_release_blocks(&of);
    }
    // This is the last step that can fail, so table_find does not meet a half-opened store, and on
    // an error the handle is not yet in the parent's table when open_undo gets it.
    if (!e) e = table_enter(frame->registry, parent, st);
    if (e) {
        open_undo(frame, st, fresh, e);
        return e;
    }
    if (fresh) {
        registry_lock(frame);
        // Openers held in shared_wait_setup may go on now that the header has been read and
        // checked.
        shared_wake(s, 0);
        registry_unlock(frame);
    }
    *out = st;
    return 0;
}

// Moves the frame's hold from the parent to the store: for a holding frame, use counts of 2 and 0
// become 1 and 1. Afterwards the frame holds the store even if it held nothing before.
void rebind(CallFrame* frame, DbHandleRec* st) {
    DbHandleRec* parent = frame->db;
    if (frame->holdsDb && parent->useCount) --parent->useCount;
    frame->db = st;
    frame->shared = st->shared;
    ++st->useCount;
    frame->holdsDb = true;
    env_touch_database(frame->env, st);
}

} // namespace

// Tries a store that is already open first, which needs no read of the parent, then the database's
// own dictionary, then the catalog. For a store the frame leaves here bound to the store's handle
// instead of the parent's.
ErrorCode seam_bind_container(CallFrame* frame, uint32_t container) {
    DbHandleRec* db = frame->db;
    if (DbHandleRec* st = table_find(frame->registry, db, container)) {
        rebind(frame, st);
        return 0;
    }
    // The database's own containers, else the catalog, with the database
    // bound for a read as an interface call binds it.
    bool own = false;
    StoreEntry entry;
    char path[PATH_BUFFER];
    {
        ParentRead pr(db);
        ErrorCode e = pr.status;
        // The range test must precede the cast: 65541 cut to 16 bits is 5, and would be taken for
        // the database's own container 5.
        if (!e) own = container < 0x10000 && dict_is_container(&pr.frame, uint16_t(container));
        if (!e && !own) e = store_catalog_read(&pr.frame, container, &entry);
        if (!e && !own) e = store_path_in(&pr.frame, entry.area, entry.name, path);
        // Ending the read can itself fail, so the result of end() is the one tested. The parent's
        // frame is let go before open_store begins.
        if ((e = pr.end(e))) return e;
    }
    if (own) {
        frame->shared = db->shared;
        return 0;
    }
    DbHandleRec* st = nullptr;
    if (ErrorCode e = open_store(frame, db, container, entry, path, &st)) return e;
    rebind(frame, st);
    return 0;
}
