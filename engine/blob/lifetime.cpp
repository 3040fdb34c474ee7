/*
 * Counts, per database handle, how often a transaction adds and removes references to area blob
 * files, and gets rid of the files no longer wanted. The touch functions fill the list, matching
 * blobs by the bytes of their reference. blob_touched_commit then hands each dropped blob to the
 * writer or, for an exclusive database, keeps its path; blob_touched_committed deletes those files
 * and must follow once the commit stands. An abort forgets everything. All of them share
 * g_touched.
 */
#include "blob/lifetime.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "blob/area.h"
#include "blob/stream.h"
#include "core/heap.h"
#include "core/seams.h"

namespace {

// Touched blobs per database handle. The list lives beside the handle (the
// handle record belongs to the core) and is emptied at commit and abort.
struct DbTouched {
    const DbHandleRec* db;
    std::vector<TouchedBlob> blobs;
    // Dropped blobs of an exclusive database whose files go once the commit
    // stands (deleted earlier, a commit that fails would keep the record and
    // lose its blob).
    std::vector<std::string> afterCommit;
};
// entry_for and list_for return pointers into this vector: adding or dropping an entry makes them
// invalid.
std::vector<DbTouched> g_touched;

DbTouched* entry_for(const DbHandleRec* db, bool make) {
    for (DbTouched& t : g_touched)
        if (t.db == db) return &t;
    if (!make) return nullptr;
    g_touched.push_back(DbTouched{db, {}, {}});
    return &g_touched.back();
}

std::vector<TouchedBlob>* list_for(const DbHandleRec* db, bool make) {
    DbTouched* t = entry_for(db, make);
    return t ? &t->blobs : nullptr;
}

// Also discards the paths waiting in afterCommit, without deleting their files.
void list_drop(const DbHandleRec* db) {
    g_touched.erase(std::remove_if(g_touched.begin(), g_touched.end(),
                                   [db](const DbTouched& t) { return t.db == db; }),
                    g_touched.end());
}

ErrorCode touch(CallFrame* frame, const Node* field, uint8_t mode) {
    const auto* r = static_cast<const uint8_t*>(node_value_ptr(field));
    // Inline blobs and caller's files are passed over without an error: just area files are
    // counted.
    if (!r || field->length < REF_FIXED || r[1] != REF_AREA_FILE) return 0;
    std::vector<TouchedBlob>* list = list_for(frame->db, true);
    auto same = [&](const TouchedBlob& t) {
        return t.reference.size() == field->length &&
               std::memcmp(t.reference.data(), r, field->length) == 0;
    };
    auto it = std::find_if(list->begin(), list->end(), same);
    if (it == list->end()) {
        // The last value, firstAdd, is fixed by the first touch and settles ties in
        // blob_touched_dropped.
        list->push_back(
            TouchedBlob{std::vector<uint8_t>(r, r + field->length), 0, 0, mode == BLOB_TOUCH_ADD});
        it = list->end() - 1;
    }
    if (mode == BLOB_TOUCH_ADD)
        ++it->taken;
    else
        ++it->released;
    return 0;
}

// The path of a dropped blob's file. The commit's frame carries no
// dictionary, and the area's directory needs one: a copy of the frame gets the
// transaction's view bound.
bool file_path(CallFrame* frame, const TouchedBlob& t, std::string* path) {
    CallFrame bound = *frame;
    // On any failure here the caller falls back to writeBdel.
    if (seam_dict_bind(&bound)) return false;
    void* m = mem_alloc(sizeof(BlobRec));
    if (!m) return false;
    auto* b = new (m) BlobRec{};
    bool found = blob_reference_parse(b, t.reference.data(), uint32_t(t.reference.size())) == 0 &&
                 blob_area_file_path(&bound, b, false) == 0;
    if (found) *path = b->path;
    // This scratch record has no self mark, stream or open file, so it is released by hand; memory
    // is set if the reference was inline.
    mem_free(b->memory);
    mem_free(b);
    return found;
}

} // namespace

ErrorCode blob_touch_record(CallFrame* frame, const Node* record, uint8_t mode) {
    if (!frame || !frame->db || !record) return ERR_BAD_ARGUMENT;
    if (mode != BLOB_TOUCH_ADD && mode != BLOB_TOUCH_DELETE) return ERR_BAD_ARGUMENT;
    for (const Node* n = record; n; n = n->next) {
        // The record's fields are the nodes after it with a deeper level: for a record at level 2,
        // following levels 3, 4, 3, 2 end the walk at the last.
        if (n != record && n->level <= record->level) break;
        if ((n->type & NODE_TYPE_MASK) == NODE_BLOB)
            if (ErrorCode e = touch(frame, n, mode)) return e;
    }
    return 0;
}

// The node's type is not checked here, so the caller must pass a blob field.
ErrorCode blob_touch_field(CallFrame* frame, Node* field, bool deleting) {
    if (!frame || !frame->db || !field) return ERR_BAD_ARGUMENT;
    return touch(frame, field, deleting ? BLOB_TOUCH_DELETE : BLOB_TOUCH_ADD);
}

const std::vector<TouchedBlob>* blob_touched(const DbHandleRec* db) {
    const std::vector<TouchedBlob>* list = list_for(db, false);
    return list && !list->empty() ? list : nullptr;
}

// With one add and one delete the order decides: a blob first added and then deleted is dropped,
// one first deleted and then added again stays.
bool blob_touched_dropped(const TouchedBlob& t) {
    return t.released > t.taken || (t.released == t.taken && t.firstAdd);
}

ErrorCode blob_touched_commit(CallFrame* frame, BdelWriter writeBdel) {
    if (!frame || !frame->db) return ERR_BAD_ARGUMENT;
    DbTouched* entry = entry_for(frame->db, false);
    if (!entry) return 0;
    const bool exclusive = frame->db->flags & DB_EXCLUSIVE;
    ErrorCode result = 0;
    for (const TouchedBlob& t : entry->blobs) {
        if (!blob_touched_dropped(t)) continue;
        std::string path;
        if (exclusive && file_path(frame, t, &path)) {
            entry->afterCommit.push_back(std::move(path));
            continue;
        }
        ErrorCode e = writeBdel ? writeBdel(frame, t.reference.data(), uint16_t(t.reference.size()))
                                : ERR_STATE_PENDING;
        // The first error is kept, but the remaining blobs are still handled.
        if (e && !result) result = e;
    }
    entry->blobs.clear();
    // With paths waiting, the entry must survive until blob_touched_committed or an abort.
    if (entry->afterCommit.empty()) list_drop(frame->db);
    return result;
}

void blob_touched_committed(CallFrame* frame) {
    if (!frame || !frame->db) return;
    if (DbTouched* entry = entry_for(frame->db, false))
        for (const std::string& path : entry->afterCommit)
            file_delete(path.c_str()); // one that cannot go stays, unreferenced
    list_drop(frame->db);
}

void blob_abort_touched(CallFrame* frame) {
    if (frame && frame->db) list_drop(frame->db);
}
