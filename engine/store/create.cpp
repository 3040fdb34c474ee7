// store_create: a new store file for a container of a parent database, and
// its record in the parent's store catalog.
#include <cstring>

#include "core/fileio.h"
#include "core/registry.h"
#include "dict/compiled.h"
#include "dict/shared.h"
#include "engine/shared_dict.h"
#include "engine/db.h"
#include "file/dbfile.h"
#include "engine/store.h"
#include "file/header.h"
#include "platform/byteorder.h"
#include "record/record.h"
#include "store/frames.h"
#include "store/store.h"

namespace {

// The parent must not know the container yet; the store file's path.
ErrorCode plan(DbHandleRec* parent, uint32_t container, const char* name, uint16_t area,
               char* path) {
    // A container can be known in two places, the parent's dictionary and its catalog, and both
    // are searched before a path is built.
    ParentRead pr(parent);
    ErrorCode e = pr.status;
    LogicalFile catalog{};
    if (!e) e = logical_file_find(&pr.frame, STORE_CATALOG_CONTAINER, &catalog);
    if (e == ERR_BAD_INDEX) e = ERR_DICT_VERSION; // a version 113 file keeps no catalog
    // The cast loses nothing, because store_create_shared has already refused numbers of 32000 and
    // above.
    if (!e && dict_is_container(&pr.frame, uint16_t(container))) e = ERR_EXISTS;
    if (!e) {
        bool listed = false;
        e = record_exists(&pr.frame, &catalog, container, &listed);
        if (!e && listed) e = ERR_EXISTS;
    }
    if (!e) e = store_path_in(&pr.frame, area, name, path);
    return pr.end(e);
}

// The store link record of the new file names the container it holds.
ErrorCode link_set(const char* path, uint32_t container) {
    // Writes the field straight into the file, without a database handle, so the new database must
    // be closed by then. open_store later compares this number with the container it opens the
    // file for.
    FileHandle fh{};
    if (ErrorCode e = file_open(path, FILE_READ_WRITE | FILE_SHARE_ALL | FILE_ENGINE, &fh, 1))
        return e;
    uint8_t value[4];
    // The number is stored low byte first: container 300 is 0x12C and becomes 2C 01 00 00.
    le_put32(value, container);
    uint16_t written = 0;
    ErrorCode e = file_write(&fh, 0, HDR_LINK, 4, value, &written);
    // A short write can come back without an error code, so the byte count is checked as well.
    if (!e && written != 4) e = ERR_IO;
    if (!e) e = file_flush(&fh);
    file_close(&fh);
    return e;
}

// db_create leaves the file's shared state in the registry for a quick
// reopen; it describes a main database, which this file no longer is.
void forget_state(DbEnv* env, const char* path) {
    CallFrame frame;
    if (call_enter_env(env, &frame)) return;
    // Lookup and removal share one hold of the registry lock, so the state cannot be picked up by
    // another open in between.
    if (registry_lock(&frame) == 0) {
        SharedDb* s = nullptr;
        if (shared_find(frame.registry, path, &s) == 0) shared_remove(frame.registry, s);
        registry_unlock(&frame);
    }
    ErrorCode r = 0;
    call_exit(&frame, &r);
}

// Does nothing once an error is set, so the calls in catalog_write can follow one another without
// a test between them, and the first error is the one that stays.
Node* child(NodePool* pool, Node* root, uint16_t tag, ErrorCode* e) {
    Node* n = *e ? nullptr : node_create(pool, tag, 0, e);
    if (n && !node_add_child(root, n, 32767)) *e = ERR_MEMORY;
    return *e ? nullptr : n;
}

ErrorCode catalog_write(DbHandleRec* parent, uint32_t container, const char* name, uint16_t area,
                        const char* password, uint16_t dictionary) {
    CallFrame f;
    uint32_t implicit = 0;
    ErrorCode e =
        call_enter(parent, 0, NEED_UPDATE, ENTER_IN_TRANSACTION, 5 | TFLAG_IMPLICIT, &implicit, &f);
    LogicalFile catalog{};
    if (!e) e = logical_file_find(&f, STORE_CATALOG_CONTAINER, &catalog);
    // If entering failed, pool and root stay null and the error already in e keeps child() from
    // touching them.
    NodePool* pool = e ? nullptr : &f.env->scratch;
    Node* root = pool ? node_create(pool, TAG_STORE_RECORD, 0, &e) : nullptr;
    if (Node* n = child(pool, root, TAG_STORE_NAME, &e)) e = node_set_text(pool, n, name);
    if (Node* n = child(pool, root, TAG_STORE_AREA, &e)) e = node_set_u32(pool, n, area);
    // Without a password no node is written, and store_catalog_read then reports hasPassword as
    // false.
    if (password && *password)
        if (Node* n = child(pool, root, TAG_STORE_PASSWORD, &e))
            e = node_set_text(pool, n, password);
    // A store that takes a shared dictionary has taken no version of it yet.
    if (dictionary) {
        if (Node* n = child(pool, root, TAG_STORE_DICT, &e)) e = node_set_u32(pool, n, dictionary);
        if (Node* n = child(pool, root, TAG_STORE_VERSION, &e)) e = node_set_u32(pool, n, 0);
        // The link in the shared dictionary's record is made in the same transaction as the
        // catalog entry, so the two are kept or dropped together.
        if (!e) e = shared_child_link(&f, dictionary, container, true);
    }
    if (!e) e = record_write(&f, &catalog, root, container, RECORD_WRITE_NEW, nullptr);
    if (!e) e = record_number_note(&f, &catalog, container);
    // The result of ending the transaction becomes the function's result, so a failure at that
    // point also makes store_create_shared delete the new file.
    e = call_end_implicit(&f, implicit, e);
    call_exit(&f, &e);
    return e;
}

// Takes a failed store's entry out of the catalog (and its link out of the
// shared dictionary's record).
void catalog_remove(DbHandleRec* parent, uint32_t container, uint16_t dictionary) {
    CallFrame f;
    uint32_t implicit = 0;
    ErrorCode e =
        call_enter(parent, 0, NEED_UPDATE, ENTER_IN_TRANSACTION, 5 | TFLAG_IMPLICIT, &implicit, &f);
    LogicalFile catalog{};
    if (!e) e = logical_file_find(&f, STORE_CATALOG_CONTAINER, &catalog);
    // Writing a null tree under the container's number takes the record out.
    if (!e) e = record_write(&f, &catalog, nullptr, container, 0, nullptr);
    if (!e && dictionary) e = shared_child_link(&f, dictionary, container, false);
    e = call_end_implicit(&f, implicit, e);
    call_exit(&f, &e);
}

// Closes the store handle a failed creation opened through the parent.
void store_close_container(DbHandleRec* parent, uint32_t container) {
    CallFrame f;
    if (call_enter_env(parent->env, &f)) return;
    // Every chain is searched, and the table may be absent if no store was opened. Setting i to
    // 256 ends the outer loop, since the break leaves just the inner one; st is not used again
    // after the close.
    for (int i = 0; parent->storeTable && i < 256; ++i)
        for (DbHandleRec* st = parent->storeTable[i]; st; st = st->storeNext)
            if (st->container == container) {
                db_close_one(&f, st);
                i = 256;
                break;
            }
    ErrorCode r = 0;
    call_exit(&f, &r);
}

// The parent must hold the shared dictionary.
ErrorCode shared_check(DbHandleRec* parent, uint16_t dictionary) {
    // Runs before the file is created, so a missing dictionary leaves nothing to undo.
    ParentRead pr(parent);
    SharedRecord rec;
    ErrorCode e = pr.status;
    if (!e) e = shared_record_read(&pr.frame, dictionary, &rec);
    return pr.end(e);
}

} // namespace

extern "C" ErrorCode store_create(DbHandle parent, uint32_t container, const char* fileName,
                                  uint16_t area, const char* password, const char* dictionaryText,
                                  const CreateParams* params) {
    return store_create_shared(parent, container, fileName, area, password, dictionaryText, params,
                               0);
}

extern "C" ErrorCode store_synchronise(DbHandle parent, uint32_t container) {
    CallFrame f;
    uint32_t implicit = 0;
    // There is no separate synchronising step: binding the store and starting an update on it is
    // what takes over the shared definitions.
    ErrorCode e = call_enter(parent, container, NEED_UPDATE, ENTER_IN_TRANSACTION,
                             5 | TFLAG_IMPLICIT, &implicit, &f);
    // For a container of the database itself, binding leaves f.db at that database, which has no
    // parent.
    if (!e && !f.db->parent) e = ERR_BAD_ARGUMENT; // not a store
    e = call_end_implicit(&f, implicit, e);
    call_exit(&f, &e);
    return e;
}

extern "C" ErrorCode store_create_shared(DbHandle parent, uint32_t container, const char* fileName,
                                         uint16_t area, const char* password,
                                         const char* dictionaryText, const CreateParams* params,
                                         uint32_t dictionary) {
    if (dictionary == LOCAL_DICTIONARY) dictionary = 0;
    // The range is tested on the full 32-bit value, before it is narrowed to 16 bits further down.
    if (dictionary && (dictionary < FIRST_SHARED_DICT || dictionary > LAST_SHARED_DICT))
        return ERR_NOT_A_DICTIONARY;
    // Container numbers run from 1 to 31999 here, a narrower range than store_catalog_read
    // accepts.
    if (!parent || !parent->env || container == 0 || container >= 32000 || area == 0)
        return ERR_BAD_ARGUMENT;
    if (params && params->version == DB_VERSION_113) return ERR_BAD_ARGUMENT;
    if (ErrorCode e = store_name_check(fileName)) return e;
    if (password && std::strlen(password) > STORE_PASSWORD_MAX) return ERR_BUFFER_TOO_SMALL;
    char path[PATH_BUFFER];
    if (ErrorCode e = plan(parent, container, fileName, area, path)) return e;
    const uint16_t shared = uint16_t(dictionary);
    if (shared)
        if (ErrorCode e = shared_check(parent, shared)) return e;

    // A store that takes a shared dictionary gets its own definitions once
    // it has taken the shared ones: they may refer to them.
    DbEnv* env = parent->env;
    DbHandle store = nullptr;
    if (ErrorCode e = db_create(env, path, password, 0, nullptr, shared ? nullptr : dictionaryText,
                                params, &store))
        return e;
    // The steps depend on each other: the file is closed before its link field is written, and the
    // catalog entry comes last, because from then on a bind can find the store and expects the
    // link to match.
    ErrorCode e = db_close(&store);
    if (!e) e = link_set(path, container);
    forget_state(env, path);
    if (!e) e = catalog_write(parent, container, fileName, area, password, shared);
    if (e) {
        // The catalog entry was not kept at this point, so deleting the file is the whole undo.
        file_delete(path);
        return e;
    }
    if (!shared) return 0;
    // This opens the new store through its catalog entry for the first time. The entry's version
    // of 0 marks the shared definitions as not yet taken, and the store's own text follows once
    // they are in.
    e = store_synchronise(parent, container);
    if (!e && dictionaryText)
        e = db_import_dictionary(parent, container, dictionaryText, 5 | TFLAG_IMPLICIT);
    if (e) {
        // The undo runs backwards: the handle is closed, the entry and its link are removed, then
        // the file is deleted. Neither helper returns an error, so the caller sees the failure
        // that led here.
        store_close_container(parent, container);
        catalog_remove(parent, container, shared);
        file_delete(path);
    }
    return e;
}

extern "C" ErrorCode db_import_dictionary(DbHandle db, uint32_t store, const char* text,
                                          uint16_t transFlags) {
    if (!text) return ERR_BAD_ARGUMENT;
    CallFrame f;
    uint32_t implicit = 0;
    // The store number goes through call_enter, so the text is imported into whichever database
    // the frame ends up bound to, the parent or one of its stores.
    ErrorCode e =
        call_enter(db, store, NEED_UPDATE, ENTER_IN_TRANSACTION, transFlags, &implicit, &f);
    if (!e) e = shared_import_text(&f, text);
    // The import's error is handed to the end of the transaction, which takes place whether or not
    // the import worked.
    e = call_end_implicit(&f, implicit, e);
    call_exit(&f, &e);
    return e;
}
