// Blob lifetime per transaction: blob files in areas (kind-2 references) are
// counted by the records that refer to them.
//
// While a record is added, modified or deleted, the record layer's check walk
// hands the record to blob_touch_record (add mode: one reference taken per
// kind-2 blob field; delete mode: one released; a modify walks the old record
// in delete mode and the new one in add mode). The database handle keeps one
// entry per distinct reference. At commit every entry whose blob is no longer
// referenced (more released than taken, or equal counts for a blob first met
// in add mode: made and dropped in one transaction) loses its file: deleted
// once the commit stands when the database is held exclusively (a file that
// cannot be deleted then stays unreferenced), otherwise recorded in a "bdel"
// record (tag 32156, the reference as value) of container 32002 numbered from
// the container's next record number and at least 0x10001. At abort the list
// is emptied and nothing is deleted.
#pragma once

#include <cstdint>
#include <vector>

#include "core/frame.h"
#include "engine/node.h"

enum : uint8_t { BLOB_TOUCH_ADD = 1, BLOB_TOUCH_DELETE = 2 };
constexpr uint16_t TAG_BDEL = 32156;
constexpr uint16_t BDEL_CONTAINER = 32002;
constexpr uint32_t BDEL_FIRST_NUMBER = 0x10001;

struct TouchedBlob {
    std::vector<uint8_t> reference;
    uint32_t taken;
    uint32_t released;
    bool firstAdd; // first met in add mode
};

// Notes every kind-2 blob field of the record (any depth).
ErrorCode blob_touch_record(CallFrame* frame, const Node* record, uint8_t mode);
// The same for one blob field (the record layer's check walk calls it).
ErrorCode blob_touch_field(CallFrame* frame, Node* field, bool deleting);
// The database's touched blobs (for inspection).
const std::vector<TouchedBlob>* blob_touched(const DbHandleRec* db);
// True when the entry's blob is no longer referenced after the transaction.
bool blob_touched_dropped(const TouchedBlob& t);

// Writes one deferred-deletion record for a reference.
using BdelWriter = ErrorCode (*)(CallFrame* frame, const uint8_t* reference, uint16_t length);
// Commit step for blobs, before the update is written: every dropped blob is
// handed to writeBdel, or (exclusive database) kept for
// blob_touched_committed; the list of touched blobs is emptied.
ErrorCode blob_touched_commit(CallFrame* frame, BdelWriter writeBdel);
// After the commit stands: the kept files are deleted and the list dropped.
void blob_touched_committed(CallFrame* frame);
// The commit step with the record layer's writer (in lifetime_commit.cpp,
// which needs the record layer).
ErrorCode blob_commit_touched(CallFrame* frame);
// Abort (also of a commit that failed after its blob step): the list is
// emptied; no file is deleted.
void blob_abort_touched(CallFrame* frame);
