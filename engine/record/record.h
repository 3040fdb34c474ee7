// Record storage: the byte stream of a record inside its container's B-tree,
// record numbers, and the update path that validates a record against the
// dictionary and keeps its index entries in step.
//
// These are the layer's internal operations; the interface operations
// record_add, record_modify, record_delete and record_read (engine/record.h)
// run them inside a call frame and a transaction.
#pragma once

#include <cstdint>

#include "core/frame.h"
#include "engine/keys.h"
#include "engine/node.h"
#include "file/trans.h"

// The logical file of a container or index of the frame's database, by number;
// ERR_BAD_INDEX when it has none.
ErrorCode logical_file_find(CallFrame* frame, uint16_t number, LogicalFile* out);

// 0 in *number: the container's next record number out; ERR_NO_MORE_NUMBERS
// when it has run out. A number given is left as it is.
ErrorCode record_number_assign(CallFrame* frame, LogicalFile* lf, uint32_t* number);
// Raises the container's next record number past a number just written.
ErrorCode record_number_note(CallFrame* frame, LogicalFile* lf, uint32_t number);

enum : uint8_t { RECORD_WRITE_NEW = 0x01 }; // the record must not exist yet

struct RecordHeaderInfo {
    uint32_t sequence; // update sequence number of the writer
};

// Stores (or, with a null record, deletes) record number in the container.
ErrorCode record_write(CallFrame* frame, LogicalFile* lf, Node* record, uint32_t number,
                       uint8_t flags, const RecordHeaderInfo* header);
// Reads record number into pool; the root carries the number. ERR_NOT_FOUND
// when it is not there, ERR_DATA_ERROR for a stream that does not decode.
ErrorCode record_read_tree(CallFrame* frame, LogicalFile* lf, uint32_t number, NodePool* pool,
                           Node** out);

// The key entries of one record change, collected and then applied together.
struct RecordKeys {
    KeyEntryList list;
    uint16_t onlyIndex; // when not 0: only this index takes entries (filling a new index)
};
void record_keys_init(RecordKeys* keys);
void record_keys_free(RecordKeys* keys);

enum : uint8_t {
    CHECK_DELETE = 0x01, // the record's keys are to be deleted
    CHECK_ADD = 0x02,    // add mode: occurrence counts are checked
};
// Validates the record against the dictionary and collects its key entries.
ErrorCode record_check_and_keys(CallFrame* frame, RecordKeys* keys, uint16_t container,
                                uint32_t number, Node* record, uint8_t mode);
// Sorts, cancels, checks (ERR_NOT_UNIQUE) and applies the collected entries,
// then empties the list.
ErrorCode keys_flush(CallFrame* frame, RecordKeys* keys);
