// Queries: the expression tree a cursor builds, its evaluation against a
// record tree, and the plan that turns it into a key or record-number range.
//
// Building keeps the tree in a vector of nodes linked by position. Evaluation
// is three-valued (false, true, both) so that a field occurring several times
// can satisfy a comparison for one occurrence and fail it for another. The
// planner works on compiled dictionaries only, so it runs without a database;
// iteration (walk.cpp) reads through a CursorSource so that the B-tree walk is
// independent of how records are found and read.
#pragma once

#include <cstdint>
#include <vector>

#include "core/frame.h"
#include "dict/compiled.h"
#include "engine/cursor.h"
#include "engine/keys.h"
#include "file/trans.h"
#include "index/btree_walk.h"
#include "record/record.h"

// Value types of query values.
enum : uint8_t {
    QV_SIGNED = 2,
    QV_UNSIGNED = 3,
    QV_TIME = 6,  // hour, minute, second, hundredths
    QV_DATE = 7,  // year (high byte first), month, day
    QV_STAMP = 8, // date then time
    QV_PLAIN = 9, // bytes, compared byte by byte
    QV_BINARY = 10,
    QV_TEXT = 11,   // character codes, collated
    QV_TEXT16 = 12, // character codes given as 16-bit text, collated
    QV_FIELD_BINARY = 13,
};

constexpr uint16_t QNODE_FIELD = 15;

// Truth values.
enum : uint8_t { QT_FALSE = 1, QT_TRUE = 2, QT_BOTH = 3 };

// Comparison flags.
enum : uint16_t {
    QF_PATTERN = 0x0002,
    QF_IGNORE_CASE = 0x0004,
    QF_RESERVED = 0x0100,
    QF_DEFAULT = 0x0106,
};

struct QueryValue {
    uint8_t type = 0;
    uint8_t size = 4;            // bytes of an integer as the caller gave it
    int64_t integer = 0;         // QV_SIGNED, QV_UNSIGNED
    std::vector<uint8_t> bytes;  // dates and times (stored layout), plain text, binary
    std::vector<uint16_t> codes; // collated text, zero-terminated
    // The collation key of the text last compared (a value of the query is
    // compared with every record's): kept with the codes and settings it was
    // made from, and made again when they differ.
    struct Collated {
        std::vector<uint16_t> codes;
        uint8_t type = 0, language = 0;
        bool ignore = false;
        std::vector<uint8_t> key;
    };
    mutable Collated collated;
};

struct QueryNode {
    uint16_t kind = 0; // operator 17-38, QNODE_FIELD, or a value type
    uint8_t depth = 0; // parenthesis depth it was written at
    int parent = -1, first = -1, next = -1;
    uint16_t flags = 0;             // comparison flags (values)
    bool list = false;              // a value list (kind 5)
    std::vector<QueryValue> values; // one, or a list
    std::vector<uint16_t> path;     // field reference: tags below the root
};

// Operator classes: binding strength, 1 weakest (19 binds weaker still).
int query_op_class(uint16_t op);
bool query_op_is_prefix(uint16_t op);
bool query_op_is_comparison(uint16_t op); // 21-29
bool query_op_is_arith(uint16_t op);      // 30-38 (36 negate)

enum : uint8_t { RANGE_INCLUSIVE = 16, RANGE_EXCLUSIVE = 32 };
enum : uint8_t {
    RQ_EXACT = 1,
    RQ_TWO_SIDED = 2,
    RQ_ONE_SIDED = 3,
    RQ_UNUSABLE = 5,
    RQ_IGNORED = 6,
};

// The bounds the and-chain puts on one field path.
struct FieldRange {
    std::vector<uint16_t> path;
    bool presence = false; // the field stands alone: it must occur
    bool hasLower = false, hasUpper = false;
    QueryValue lower, upper;
    uint8_t lowerFlag = 0, upperFlag = 0;
    uint16_t flags = QF_DEFAULT;
    uint8_t quality() const;
};

enum : uint8_t { SCAN_RECORDS = 1, SCAN_INDEX = 2 };

struct QueryPlan {
    uint8_t scan = SCAN_RECORDS;
    uint16_t index = 0; // the index scanned (SCAN_INDEX)
    const IndexDef* def = nullptr;
    uint16_t matched = 0; // components with a range
    uint32_t score = 0;
    bool evaluate = false; // every record goes through query_eval_record
    bool fromKeys = false; // records are built from index keys
    // Index scan: the key range; an empty from-key starts at the lowest key.
    std::vector<uint8_t> from, until;
    bool hasUntil = false;
    bool fromExclusive = false, untilExclusive = false;
    bool untilPrefix = false; // the until-key stands for every key it begins
    // The until-key is a text value's letters without its case part: every
    // spelling of that value goes on with a section marker (below 8), so a
    // key that goes on with a letter holds a longer value and is past it.
    bool untilLetters = false;
    // Record-number scan: the inclusive record-number range.
    uint32_t lowRecord = 1, highRecord = 0xFFFFFFFD;
    bool empty = false; // the range holds no record at all
    std::vector<FieldRange> ranges;
};

// The dictionaries of one database of the cursor.
struct PlanDict {
    const CompiledDict* local;
    const CompiledDict* shared;
};

// A field of a record read from its stored stream without building a tree
// (a record is its fields in tree order, the root first at level 0).
using QueryField = RecordField;

// Reading of the storage during iteration: the logical file of a container or
// index of the frame's database, and a record read by number (ERR_NOT_FOUND
// when there is none).
struct CursorSource {
    ErrorCode (*find)(CallFrame* frame, uint16_t number, LogicalFile* out);
    ErrorCode (*read)(CallFrame* frame, LogicalFile* lf, uint32_t number, NodePool* pool,
                      Node** out);
    // A record from its stored bytes, met while walking its container.
    ErrorCode (*decode)(CallFrame* frame, const uint8_t* stream, size_t length, uint32_t number,
                        NodePool* pool, Node** out);
    // read, starting from the container leaf a walk stands on (optional).
    ErrorCode (*readNear)(CallFrame* frame, LogicalFile* lf, uint32_t number, NodePool* pool,
                          Node** out, BTreeWalk* near);
    // The fields of a record's stored bytes, so that a record the query
    // turns down costs no tree (optional; an error: decode reports it).
    // Types may be left to look up through *ctx, which stays valid for the step.
    // ctxReady: *ctx already holds what an earlier call of the step put there.
    ErrorCode (*fields)(CallFrame* frame, const uint8_t* stream, size_t length,
                        std::vector<QueryField>* out, StreamContext* ctx, bool ctxReady);
};

enum : uint8_t { CS_BEFORE_FIRST = 0, CS_POSITIONED = 1, CS_AFTER_LAST = 2 };

struct Cursor {
    Cursor* self;
    std::vector<DbHandle> dbs;
    uint32_t store = 0;
    uint16_t container = 32001;
    uint16_t tagFilter = 0; // only records with this root tag (0: any)
    uint8_t language = 0;   // collation of text comparisons
    NodePool pool;

    // Building.
    std::vector<QueryNode> nodes;
    int root = -1;
    int current = -1; // the operator waiting for an operand
    bool expectOperator = false;
    uint8_t depth = 0;
    ErrorCode error = 0;
    uint16_t flags = QF_DEFAULT;

    // Configuration.
    uint16_t index = 0;
    bool indexFixed = false;
    uint8_t mode = CURSOR_READ_AUTO;
    std::vector<uint16_t> wanted; // fields the caller wants back

    // Plan and position.
    bool planned = false;
    QueryPlan plan;
    uint8_t state = CS_BEFORE_FIRST;
    size_t dbPos = 0;
    std::vector<uint8_t> key; // current key (index scan)
    uint32_t record = 0;      // current record number
    // The leaf element of the position (the current key's, or the current
    // record's last), checked again before the next move forward uses it.
    BTreeWalk walk;
    // The container leaf of the last record read for an index walk.
    BTreeWalk near;
    // The logical files the last read transactions found (container, index):
    // valid for a later read transaction of the same database with the same
    // number while no block of this process was changed since.
    struct FileMemo {
        const DbHandleRec* db = nullptr;
        uint16_t number = 0;
        uint32_t trans = 0;
        uint64_t stamp = 0;
        LogicalFile file{};
    } files[2];
    // Room a move reuses instead of allocating for every step.
    struct Scratch {
        std::vector<uint8_t> keptKey;
        std::vector<uint32_t> list;
        std::vector<RefRun> runs;
        std::vector<uint8_t> stored;
        std::vector<QueryField> fields;
    } scratch;
};

// ---- building --------------------------------------------------------------
Cursor* cursor_make();
void query_clear(Cursor* c); // forgets the expression, the plan and the position
// kind: an operator 17-40, QNODE_FIELD (path in value/length as uint16_t
// tags), or a value kind 0-14 (value and length as cursor_add_value).
ErrorCode query_add_node(Cursor* c, uint16_t kind, const void* value, uint32_t length);
ErrorCode query_add_field_path(Cursor* c, const uint16_t* path, uint8_t length);
// The expression is complete (no open parenthesis, no missing operand).
ErrorCode query_check_complete(const Cursor* c);

// ---- evaluation ------------------------------------------------------------
bool query_eval_record(Cursor* c, Node* record, ErrorCode* error);
// query_eval_record for a record given as its fields and its number.
// ctx finds the types the fields left to look up.
bool query_eval_fields(Cursor* c, const QueryField* fields, size_t count, uint32_t number,
                       const StreamContext* ctx, ErrorCode* error);
// The truth of a node of the cursor's tree for the record.
uint8_t query_eval_node(Cursor* c, int node, Node* record, ErrorCode* error);
uint8_t query_compare(uint16_t op, const std::vector<QueryValue>& left,
                      const std::vector<QueryValue>& right, uint8_t language, uint16_t flags,
                      ErrorCode* error);
ErrorCode query_arith(uint16_t op, const QueryValue& left, const QueryValue& right,
                      QueryValue* result);
// -1, 0, 1, or ERR_BAD_ARGUMENT in *error for types that do not compare.
int query_value_compare(const QueryValue& a, const QueryValue& b, uint8_t language, uint16_t flags,
                        ErrorCode* error);
// The values a field of a record reads as.
ErrorCode query_field_value(const Node* field, QueryValue* out);

// ---- planning ----------------------------------------------------------------
// Validates the expression against every database's dictionaries, extracts
// the ranges, chooses the index (unless fixed) and builds the key range.
ErrorCode query_plan_dicts(Cursor* c, const PlanDict* dicts, size_t count, QueryPlan* out);
ErrorCode query_plan(CallFrame* frame, Cursor* c);
// Key order with the range rule: compared over the shorter length, then by
// length. Inside: the key is not past the end; an exclusive bound also
// stops at a key it is a prefix of.
bool query_key_past_until(const uint8_t* key, size_t length, const QueryPlan& plan);
bool query_key_before_from(const uint8_t* key, size_t length, const QueryPlan& plan);

// ---- iteration -----------------------------------------------------------------
// One step in the direction (forward true) in the frame's database.
// ERR_EOF / ERR_BOF at the end of this database's range.
ErrorCode cursor_step(CallFrame* frame, Cursor* c, const CursorSource* source, bool forward,
                      NodePool* pool, Node** record, uint32_t* number);
// A move of the cursor in read calls of its databases: plans first when the
// query or configuration changed, keeps the end it reached, goes on in the
// next (or previous) database. A failed move keeps the position.
ErrorCode cursor_move_with(Cursor* c, const CursorSource* source, bool forward, NodePool* pool,
                           Node** record);
// Back to before the first record (or after the last, toEnd).
void cursor_rewind(Cursor* c, bool toEnd);
