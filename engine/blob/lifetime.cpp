#include "blob/lifetime.h"

#include <algorithm>
#include <cstring>
#include <new>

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
};
std::vector<DbTouched> g_touched;

std::vector<TouchedBlob>* list_for(const DbHandleRec* db, bool make) {
    for (DbTouched& t : g_touched)
        if (t.db == db) return &t.blobs;
    if (!make) return nullptr;
    g_touched.push_back(DbTouched{db, {}});
    return &g_touched.back().blobs;
}

void list_drop(const DbHandleRec* db) {
    g_touched.erase(std::remove_if(g_touched.begin(), g_touched.end(),
                                   [db](const DbTouched& t) { return t.db == db; }),
                    g_touched.end());
}

ErrorCode touch(CallFrame* frame, const Node* field, uint8_t mode) {
    const auto* r = static_cast<const uint8_t*>(node_value_ptr(field));
    if (!r || field->length < REF_FIXED || r[1] != REF_AREA_FILE) return 0;
    std::vector<TouchedBlob>* list = list_for(frame->db, true);
    auto same = [&](const TouchedBlob& t) {
        return t.reference.size() == field->length &&
               std::memcmp(t.reference.data(), r, field->length) == 0;
    };
    auto it = std::find_if(list->begin(), list->end(), same);
    if (it == list->end()) {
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

// Deletes the file of a dropped blob when the database is held exclusively.
bool delete_file(CallFrame* frame, const TouchedBlob& t) {
    if (!frame->db || !(frame->db->flags & DB_EXCLUSIVE)) return false;
    void* m = mem_alloc(sizeof(BlobRec));
    if (!m) return false;
    auto* b = new (m) BlobRec{};
    bool deleted = blob_reference_parse(b, t.reference.data(), uint32_t(t.reference.size())) == 0 &&
                   blob_area_file_path(frame, b, false) == 0 && file_delete(b->path) == 0;
    mem_free(b->memory);
    mem_free(b);
    return deleted;
}

} // namespace

ErrorCode blob_touch_record(CallFrame* frame, const Node* record, uint8_t mode) {
    if (!frame || !frame->db || !record) return ERR_BAD_ARGUMENT;
    if (mode != BLOB_TOUCH_ADD && mode != BLOB_TOUCH_DELETE) return ERR_BAD_ARGUMENT;
    for (const Node* n = record; n; n = n->next) {
        if (n != record && n->level <= record->level) break;
        if ((n->type & NODE_TYPE_MASK) == NODE_BLOB)
            if (ErrorCode e = touch(frame, n, mode)) return e;
    }
    return 0;
}

ErrorCode blob_touch_field(CallFrame* frame, Node* field, bool deleting) {
    if (!frame || !frame->db || !field) return ERR_BAD_ARGUMENT;
    return touch(frame, field, deleting ? BLOB_TOUCH_DELETE : BLOB_TOUCH_ADD);
}

const std::vector<TouchedBlob>* blob_touched(const DbHandleRec* db) {
    return list_for(db, false);
}

bool blob_touched_dropped(const TouchedBlob& t) {
    return t.released > t.taken || (t.released == t.taken && t.firstAdd);
}

ErrorCode blob_touched_commit(CallFrame* frame, BdelWriter writeBdel) {
    if (!frame || !frame->db) return ERR_BAD_ARGUMENT;
    std::vector<TouchedBlob>* list = list_for(frame->db, false);
    ErrorCode result = 0;
    if (list) {
        for (const TouchedBlob& t : *list) {
            if (!blob_touched_dropped(t) || delete_file(frame, t)) continue;
            ErrorCode e = writeBdel
                              ? writeBdel(frame, t.reference.data(), uint16_t(t.reference.size()))
                              : ERR_STATE_PENDING;
            if (e && !result) result = e;
        }
    }
    list_drop(frame->db);
    return result;
}

void blob_abort_touched(CallFrame* frame) {
    if (frame && frame->db) list_drop(frame->db);
}
