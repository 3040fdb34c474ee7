// Record storage: the byte stream of a record inside its container's B-tree,
// record numbers, and the update path that validates a record against the
// dictionary and keeps its index entries in step.
//
// These are the layer's internal operations; the interface operations
// record_add, record_modify, record_delete and record_read (engine/record.h)
// run them inside a call frame and a transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "core/frame.h"
#include "engine/keys.h"
#include "engine/node.h"
#include "file/trans.h"
#include "index/btree.h"

// The logical file of a container or index of the frame's database, by number;
// ERR_BAD_INDEX when it has none.
ErrorCode logical_file_find(CallFrame* frame, uint16_t number, LogicalFile* out);

// 0 in *number: the container's next record number out; ERR_NO_MORE_NUMBERS
// when it has run out. A number given is left as it is.
// spot, when given, receives where the next-number element sits (newer files
// whose container has a tree; spot->valid is false otherwise).
ErrorCode record_number_assign(CallFrame* frame, LogicalFile* lf, uint32_t* number,
                               BTreeStack* spot = nullptr);
// Raises the container's next record number past a number just written.
ErrorCode record_number_note(CallFrame* frame, LogicalFile* lf, uint32_t number);

enum : uint8_t { RECORD_WRITE_NEW = 0x01 }; // the record must not exist yet

struct RecordHeaderInfo {
    uint32_t sequence; // update sequence number of the writer
};

// Stores (or, with a null record, deletes) record number in the container.
// nextSpot: record_number_assign's spot for this number, with no change to
// the container's tree since; it spares a new record's search.
ErrorCode record_write(CallFrame* frame, LogicalFile* lf, Node* record, uint32_t number,
                       uint8_t flags, const RecordHeaderInfo* header,
                       const BTreeStack* nextSpot = nullptr);
// Reads record number into pool; the root carries the number. ERR_NOT_FOUND
// when it is not there, ERR_DATA_ERROR for a stream that does not decode.
ErrorCode record_read_tree(CallFrame* frame, LogicalFile* lf, uint32_t number, NodePool* pool,
                           Node** out);
// The same, starting from the leaf a walk of the container stands on when it
// still holds the record (records read in order then cost no search); the
// walk is left on the record's last element.
struct BTreeWalk;
ErrorCode record_read_near(CallFrame* frame, LogicalFile* lf, uint32_t number, NodePool* pool,
                           Node** out, BTreeWalk* near);
// Decodes the stored bytes of record number (all its elements' data) into pool.
ErrorCode record_read_bytes(CallFrame* frame, const uint8_t* stream, size_t length, uint32_t number,
                            NodePool* pool, Node** out);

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

// ---- additions of the record layer --------------------------------------------------

// Status of a number that is not a container the operation may use.
constexpr ErrorCode ERR_NOT_CONTAINER = 0xC008;
constexpr ErrorCode ERR_ROOT_CHANGED = 0xC062;  // versioned record: other root tag
constexpr ErrorCode ERR_STALE_VERSION = 0xC063; // versioned record changed since read
constexpr ErrorCode ERR_READ_STOPPED = 0xC097;  // the read callback said stop

constexpr uint32_t RECORD_NUMBER_MAX = 0xFFFFFFFD;
constexpr uint16_t TAG_TYPED_FROM = 32100; // tags from here may carry their type
constexpr uint16_t TAG_ALWAYS_TYPED = 32769;
constexpr uint16_t ELEMENT_DATA_MAX = 255;
constexpr uint16_t ELEMENT_HEADER_ROOM = 9; // a field header never starts closer to the end

struct CompiledDict;

// What the stream coder needs to know about the file and the dictionary.
struct StreamContext {
    bool typedKeywords; // newer files: keyword-range fields of other types carry their type
    bool headerItems;   // newer files: the record header item may appear
    // Type of an untyped field with a tag below TAG_TYPED_FROM: typeOf when
    // set, else the type the dictionaries give the tag (the shared one first),
    // binary for a tag neither defines.
    uint8_t (*typeOf)(void* user, uint16_t tag);
    void* user;
    const CompiledDict* dicts[2] = {nullptr, nullptr}; // shared, local
};

// The record's stream cut into element data (each at most ELEMENT_DATA_MAX
// bytes). header: the record header item to lead with, or null.
// ERR_BAD_ARGUMENT for a tree that is not a record (levels that jump).
ErrorCode record_encode(const StreamContext* ctx, const Node* record,
                        const RecordHeaderInfo* header,
                        std::vector<std::vector<uint8_t>>* elements);
// Decodes a whole stream into a tree in pool; the root gets the record
// number. header (optional) receives the header item's sequence number (0 without).
ErrorCode record_decode(const StreamContext* ctx, const uint8_t* stream, size_t length,
                        uint32_t number, NodePool* pool, Node** out, uint32_t* sequence);
// One field of a stored stream, read in place: its value points into the stream.
struct RecordField {
    const uint8_t* value;
    uint16_t length;
    uint16_t tag;
    uint8_t level; // 0: the root
    uint8_t type;  // node value type
};
// The fields of a whole stream in tree order, without building a tree; the
// same checks as record_decode (ERR_DATA_ERROR for a stream that does not decode).
// lazyTypes: a field whose type the dictionary gives is left RECORD_TYPE_LATER
// (record_field_type finds it), so fields nobody looks at cost no lookup.
constexpr uint8_t RECORD_TYPE_LATER = 0xFF;
ErrorCode record_fields(const StreamContext* ctx, const uint8_t* stream, size_t length,
                        std::vector<RecordField>* out, bool lazyTypes = false);
// The type of an untyped field with a tag below TAG_TYPED_FROM, as ctx gives it.
uint8_t record_untyped_type(const StreamContext* ctx, uint16_t tag);
inline uint8_t record_field_type(const StreamContext* ctx, const RecordField& f) {
    return f.type == RECORD_TYPE_LATER ? record_untyped_type(ctx, f.tag) : f.type;
}
// Whether the container holds record number.
ErrorCode record_exists(CallFrame* frame, LogicalFile* lf, uint32_t number, bool* exists);
// The stream context of the frame's database and dictionary.
StreamContext record_stream_context(CallFrame* frame);
// The update sequence number that stamps records written now.
uint32_t record_update_sequence(CallFrame* frame);

// Blob fields: every type-8 field of a record being checked is handed to this
// hook (deleting: the record's references are released), except while a new
// index is filled. By default it is the blob layer's reference counting; a
// null hook restores that.
using RecordBlobHook = ErrorCode (*)(CallFrame* frame, Node* field, bool deleting);
void record_blob_hook_set(RecordBlobHook hook);

// The statistics of counting indexes: the record of container 32002 numbered
// like the index, root tag 32101 with the number fields 32108 (keys) and 32109
// (references). keys_flush installs this keeper in the B-tree layer.
constexpr uint16_t STATS_CONTAINER = 32002;
constexpr uint16_t STATS_ROOT_TAG = 32101;
constexpr uint16_t STATS_KEYS_TAG = 32108;
constexpr uint16_t STATS_REFS_TAG = 32109;
ErrorCode record_count_keeper(CallFrame* frame, uint16_t index, int32_t keys, int32_t refs);

// Detail of the last validation or uniqueness failure of this thread.
struct RecordFailure {
    uint16_t tag; // the failing field (or the index for ERR_NOT_UNIQUE)
    uint8_t type; // the field's value type
};
RecordFailure record_last_failure();
void record_failure_set(uint16_t tag, uint8_t type);

// The records-and-indexes check of the database check: every record of every
// container of the compiled dictionary (the dictionary's own containers
// aside) decodes and passes the dictionary's checks, and every index holds
// exactly the keys its container's records produce. Each problem is one line
// through report (at most 20 lines per index; all are counted); returns the
// number of problems. Reads only, in the frame's transaction.
using RecordCheckReport = void (*)(const char* problem, void* context);
uint32_t record_check_all(CallFrame* frame, RecordCheckReport report, void* context);
// The same for an open database, in a read transaction of its own.
uint32_t record_check_database(DbHandle db, RecordCheckReport report, void* context);
