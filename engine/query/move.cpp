// The cursor's moves over the record layer: records are found through the
// container's logical file and read as trees. Kept apart from the walk so
// that everything else of the query layer links without the record layer.
#include "query/query.h"
#include "record/record.h"

namespace {

ErrorCode read_fields(CallFrame* frame, const uint8_t* stream, size_t length,
                      std::vector<QueryField>* out, StreamContext* ctx, bool ctxReady) {
    // The context depends on the frame alone: once per step, not per record.
    if (!ctxReady) *ctx = record_stream_context(frame);
    return record_fields(ctx, stream, length, out, true);
}

const CursorSource kRecordSource = {logical_file_find, record_read_tree, record_read_bytes,
                                    record_read_near, read_fields};

} // namespace

extern "C" ErrorCode cursor_first(CursorHandle cursor, Node** record, NodePool* pool) {
    if (!cursor || cursor->self != cursor) return ERR_BAD_ARGUMENT;
    cursor_rewind(cursor, false);
    return cursor_move_with(cursor, &kRecordSource, true, pool, record);
}

extern "C" ErrorCode cursor_next(CursorHandle cursor, Node** record, NodePool* pool) {
    return cursor_move_with(cursor, &kRecordSource, true, pool, record);
}

extern "C" ErrorCode cursor_prev(CursorHandle cursor, Node** record, NodePool* pool) {
    return cursor_move_with(cursor, &kRecordSource, false, pool, record);
}

extern "C" ErrorCode cursor_last(CursorHandle cursor, Node** record, NodePool* pool) {
    if (!cursor || cursor->self != cursor) return ERR_BAD_ARGUMENT;
    cursor_rewind(cursor, true);
    return cursor_move_with(cursor, &kRecordSource, false, pool, record);
}
