// Cursors: queries over the records of one container.
//
// A cursor is built token by token: operands (values and field references)
// and operators, with parentheses, in the order they are written. Building
// calls check where each token may stand; the first failure sticks and every
// later building call returns it until cursor_reset. The first move plans the
// query (validates it against the dictionary, picks an index or the record-
// number order, builds the key range) and returns any planning failure. Moves
// go forward or backward; the end gives ERR_EOF forward and ERR_BOF backward,
// and a cursor at an end keeps returning that code in the same direction.
// Records are built in the caller's pool; their root carries the record
// number.
#pragma once

#include <cstdint>

#include "engine/dbtypes.h"
#include "engine/errors.h"
#include "engine/node.h"

extern "C" {

struct Cursor;
typedef Cursor* CursorHandle;

// Operator codes of cursor_add_op.
enum : uint16_t {
    QOP_AND = 17,     // logical and (right side skipped when the left is false)
    QOP_OR = 18,      // logical or (right side skipped when the left is true)
    QOP_AND_ALL = 19, // logical and of the weakest binding, both sides evaluated
    QOP_NOT = 20,     // prefix
    QOP_EQUAL = 21,
    QOP_EQUAL2 = 22,
    QOP_BEGINS = 23,
    QOP_MATCHES = 24,
    QOP_NOT_EQUAL = 25,
    QOP_LESS = 26,
    QOP_LESS_EQUAL = 27,
    QOP_GREATER = 28,
    QOP_GREATER_EQUAL = 29,
    QOP_BIT_AND = 30,
    QOP_BIT_OR = 31,
    QOP_BIT_XOR = 32,
    QOP_MULTIPLY = 33,
    QOP_DIVIDE = 34,
    QOP_REMAINDER = 35,
    QOP_NEGATE = 36, // prefix
    QOP_ADD = 37,
    QOP_SUBTRACT = 38,
    QOP_OPEN = 39,
    QOP_CLOSE = 40,
};

// Value kinds of cursor_add_value: what value points to.
enum : uint16_t {
    QVAL_U8 = 0,
    QVAL_I16 = 1,
    QVAL_I32 = 2,
    QVAL_U16 = 3,
    QVAL_U32 = 4,
    QVAL_U32_LIST = 5,   // length u32 values; the field compares with each
    QVAL_DATE = 8,       // DbDate
    QVAL_TIME = 9,       // DbTime
    QVAL_TMSTAMP = 10,   // DbTmstamp
    QVAL_BYTES = 11,     // length bytes
    QVAL_TEXT = 12,      // 8-bit text, zero-terminated (length 0) or at most length bytes
    QVAL_MULTIBYTE = 13, // native multibyte text, zero-terminated or at most length bytes
    QVAL_TEXT16 = 14,    // 16-bit character codes, zero-terminated or at most length bytes
};

// The pseudo-field that stands for the record number.
constexpr uint16_t QUERY_RECORD_NUMBER = 32171;

// cursor_config: the index number, or CURSOR_NO_INDEX for record-number order,
// or 0 to let the cursor choose; the read mode: 0 builds records from keys
// when every wanted field is a component, 1 reads whole records, 2 builds
// records from index keys.
constexpr uint16_t CURSOR_NO_INDEX = 0xFFFF;
enum : uint8_t { CURSOR_READ_AUTO = 0, CURSOR_READ_RECORDS = 1, CURSOR_READ_KEYS = 2 };

// db may be 0 (a cursor that only evaluates); container 0 means 32001.
ErrorCode cursor_init(DbHandle db, uint32_t store_container, uint16_t container,
                      CursorHandle* cursor);
ErrorCode cursor_free(CursorHandle* cursor);
ErrorCode cursor_reset(CursorHandle cursor);
ErrorCode cursor_config(CursorHandle cursor, uint16_t index, uint8_t flag);
ErrorCode cursor_add_op(CursorHandle cursor, uint16_t code);
ErrorCode cursor_add_value(CursorHandle cursor, uint16_t kind, const void* value, uint32_t length);
// field: the field's tag in the low word; a non-zero high word is the tag of
// its parent field (a path of two levels below the root).
ErrorCode cursor_add_field(CursorHandle cursor, uint32_t field);

ErrorCode cursor_first(CursorHandle cursor, Node** record, NodePool* pool);
ErrorCode cursor_next(CursorHandle cursor, Node** record, NodePool* pool);
ErrorCode cursor_prev(CursorHandle cursor, Node** record, NodePool* pool);
ErrorCode cursor_last(CursorHandle cursor, Node** record, NodePool* pool);

} // extern "C"
