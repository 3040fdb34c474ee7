// The commit step for blobs with its deferred-deletion records, written
// through the record layer. Kept apart from lifetime.cpp so that programs that
// never commit blob lifetimes do not need the record layer at link time.
#include "blob/lifetime.h"
#include "core/seams.h"
#include "file/header.h"
#include "record/record.h"

namespace {

ErrorCode bdel_record_add(CallFrame* frame, const uint8_t* reference, uint16_t length) {
    LogicalFile lf;
    if (ErrorCode e = logical_file_find(frame, BDEL_CONTAINER, &lf)) return e;
    uint32_t number = 0;
    if (ErrorCode e = record_number_assign(frame, &lf, &number)) return e;
    if (number < BDEL_FIRST_NUMBER) number = BDEL_FIRST_NUMBER;
    NodePool pool;
    pool_init(&pool, 1024);
    ErrorCode e = 0;
    Node* root = node_create(&pool, TAG_BDEL, number, &e);
    if (!e) e = node_set_blob_ref(&pool, root, reference, length);
    RecordHeaderInfo header{frame->db ? frame->db->trans.number : 0};
    if (!e) e = record_write(frame, &lf, root, number, RECORD_WRITE_NEW, &header);
    if (!e) e = record_number_note(frame, &lf, number);
    pool_free(&pool);
    return e;
}

} // namespace

ErrorCode blob_commit_touched(CallFrame* frame) {
    return blob_touched_commit(frame, bdel_record_add);
}

ErrorCode seam_blob_commit(CallFrame* frame) {
    // Version 113 files have no container for deferred deletions: their
    // commits settle no blob files, and a dropped file simply stays.
    if (frame && frame->db && frame->db->shared &&
        frame->db->shared->params.create.version == DB_VERSION_113) {
        blob_abort_touched(frame);
        return 0;
    }
    return blob_commit_touched(frame);
}
void seam_blob_committed(CallFrame* frame) {
    blob_touched_committed(frame);
}
void seam_blob_abort(CallFrame* frame) {
    blob_abort_touched(frame);
}
