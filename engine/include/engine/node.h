// Record trees, node pools and typed field values.
//
// A record travels as a tree of fields kept as a level-numbered list in
// document order: every Node carries its level, and a node's children are the
// nodes after it with a greater level. The record's root has level 0, its tag
// is the record type and it may carry the record number. Nodes and their
// values are carved from a NodePool, a chain of blocks freed as a whole or back
// to a mark; nothing is freed piecemeal. Values of up to 4 bytes (text: 3, as
// text always has a terminating zero after its length) live inside the node.
//
// Navigation takes and returns nodes; a null input gives null. Value setters
// return ERR_NULL_NODE for a null node and ERR_POOL_MEMORY when the pool cannot
// grow; getters return ERR_NO_VALUE for a null node or an empty value,
// ERR_WRONG_TYPE for a type they cannot read, ERR_BAD_ARGUMENT for a null
// output. Text getters take the buffer size in bytes including the terminator
// and always give back the size the whole text needs; a null buffer or size 0
// only asks for that size, a smaller buffer gets ERR_BUFFER_TOO_SMALL and is
// left untouched.
#pragma once

#include <cstdint>

#include "engine/errors.h"

extern "C" {

enum : uint8_t {
    NODE_TEXT = 0,
    NODE_NUMBER = 1,
    NODE_BINARY = 2,
    NODE_CONTEXT = 3,
    NODE_REAL = 4,
    NODE_DATE = 5,
    NODE_TIME = 6,
    NODE_TMSTAMP = 7,
    NODE_BLOB = 8,
    NODE_TYPE_MASK = 0x7F,
    NODE_HAS_RECORD_NUMBER = 0x80,
};

struct PoolBlock;

struct NodePool {
    PoolBlock* head; // newest block first
    uint16_t block_size;
};

struct Node {
    Node* next; // following node in document order
    Node* prev;
    union {
        uint8_t bytes[8]; // inline value (up to 4 bytes are used)
        uint8_t* ptr;     // value bytes in the pool
    } value;
    uint16_t length; // value length in bytes, 0 = no value
    uint16_t tag;
    uint8_t level;
    uint8_t type; // value type in bits 0-6; NODE_HAS_RECORD_NUMBER
    // A node that carries a record number is followed by it (a larger node).
};

// Native forms of dates and times exchanged with callers.
struct DbDate {
    uint16_t year;
    uint8_t month;
    uint8_t day;
};
struct DbTime {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t hundredths;
};
struct DbTmstamp {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t hundredths;
};

// ---- Pools ----------------------------------------------------------------
// Allocations are rounded up to 8 bytes (the nodes hold pointers). A request
// that no block of at most 64 KB can hold gets 0.
void pool_init(NodePool* pool, uint16_t block_size);
void* pool_alloc(NodePool* pool, uint16_t size);
void* pool_alloc_zero(NodePool* pool, uint16_t size);
void* pool_mark(NodePool* pool);
// With a mark: frees the blocks taken after it and continues at the mark (a
// mark the pool does not hold changes nothing). With 0: frees every block but
// the oldest, which is kept empty when it is no larger than a default block.
void pool_reset(NodePool* pool, void* mark);
void pool_free(NodePool* pool);

// ---- Nodes ----------------------------------------------------------------
Node* node_create(NodePool* pool, uint16_t tag, uint32_t record_number, ErrorCode* status);
// A node without room for a record number is replaced by a larger copy that
// takes its place in the list; *node then points to the copy.
ErrorCode node_set_record_number(NodePool* pool, Node** node, uint32_t record_number);
// The node's record number, 0 when it carries none.
uint32_t node_record_number(const Node* node);
// Room for a value of the type and length, inline when it fits; text gets its
// terminating zero. 0 when the pool cannot give the space.
void* node_alloc_value(NodePool* pool, Node* node, uint8_t type, uint16_t length);
void* node_value_ptr(const Node* node);
uint8_t node_type(const Node* node);

// ---- Navigation and editing ------------------------------------------------
// The occurrence-th node (0 counts as 1) with the tag among start, its
// subtree and, by scope, its following siblings: scope 1 = start's subtree,
// n = start and the next n - 1 siblings, 0 or negative = all of them.
Node* node_find(int16_t scope, Node* start, uint16_t tag, uint16_t occurrence);
Node* node_next_sibling(Node* node);
Node* node_parent(Node* node);
Node* node_first_child(Node* node);
// Cuts the node's subtree (and of the next count - 1 siblings; count 0 or
// negative: all following siblings) out of its list, re-levelled so that the
// node has level 0, and returns the node.
Node* node_detach(int16_t count, Node* node);
// The subtree (a detached list whose first node has level 0) becomes a child
// of parent at the position (0 = first, 32767 = last). Returns the subtree,
// or null when it cannot be placed (null arguments, the subtree still linked
// into a list or holding parent, levels beyond 255).
Node* node_add_child(Node* parent, Node* subtree, int16_t position);
// Inserts the subtree among at's siblings: 0 = right after at's subtree,
// p > 0 after the p-th following sibling (the last when fewer), -1 = right
// before at, -p before the (p - 1)-th preceding sibling (the first when fewer).
// Returns the subtree when it went before at, else at; null when it cannot be
// placed (as for node_add_child).
Node* node_add_sibling(Node* at, Node* subtree, int16_t position);

// ---- Values -----------------------------------------------------------------
ErrorCode node_set_u32(NodePool* pool, Node* node, uint32_t value);
ErrorCode node_set_i32(NodePool* pool, Node* node, int32_t value);
ErrorCode node_get_u8(const Node* node, uint8_t* value);
ErrorCode node_get_u16(const Node* node, uint16_t* value);
ErrorCode node_get_u32(const Node* node, uint32_t* value);
ErrorCode node_get_i32(const Node* node, int32_t* value);

ErrorCode node_set_context(NodePool* pool, Node* node, uint32_t record_number);
ErrorCode node_get_context(const Node* node, uint32_t* record_number);

ErrorCode node_set_binary(NodePool* pool, Node* node, const void* bytes, uint16_t length);
ErrorCode node_set_blob_ref(NodePool* pool, Node* node, const void* bytes, uint16_t length);
// Binary values as they are, text values as native single-byte text (no
// terminator); *length gives the buffer size and returns the value's length.
ErrorCode node_get_binary(const Node* node, void* buffer, uint16_t* length);

// Setters check the fields (year <= 9999, month <= 12, the day against the
// month, February 29 only in leap years, hour <= 23 ...): ERR_WRONG_TYPE.
ErrorCode node_set_date(NodePool* pool, Node* node, const DbDate* date);
ErrorCode node_set_time(NodePool* pool, Node* node, const DbTime* time);
ErrorCode node_set_tmstamp(NodePool* pool, Node* node, const DbTmstamp* stamp);
// Dates read from a date or a tmstamp, times from a time or a tmstamp,
// tmstamps from a tmstamp or a date (at midnight).
ErrorCode node_get_date(const Node* node, DbDate* date);
ErrorCode node_get_time(const Node* node, DbTime* time);
ErrorCode node_get_tmstamp(const Node* node, DbTmstamp* stamp);

// Text in: native single-byte text (bytes 127 and above kept as they are),
// native multibyte text (zero-terminated, element lengths believed; the _n form
// is bounded by len and is the one for untrusted bytes), (index, set) byte
// pairs ended by (0, 0), UTF-16. Null or empty text makes an empty text value.
// Malformed or invalid characters: ERR_BAD_CHARACTER, nothing stored.
ErrorCode node_set_text(NodePool* pool, Node* node, const char* text);
ErrorCode node_set_multibyte(NodePool* pool, Node* node, const uint8_t* text);
ErrorCode node_set_multibyte_n(NodePool* pool, Node* node, const uint8_t* text, uint32_t len);
ErrorCode node_set_char_pairs(NodePool* pool, Node* node, const uint8_t* pairs);
ErrorCode node_set_text_unicode(NodePool* pool, Node* node, const uint16_t* text);

// Text out, zero-terminated, in the same forms. Numbers, dates, times and
// tmstamps are converted to text first; binary, context, real and blob values
// are ERR_WRONG_TYPE. Single-byte output gives 0xFF for characters outside set
// 0; multibyte output gives code 0xFFFF for characters kept by Unicode value;
// pairs give (255, 255) for them.
ErrorCode node_get_text(const Node* node, char* buffer, uint16_t* size);
ErrorCode node_get_multibyte(const Node* node, uint8_t* buffer, uint16_t* size);
ErrorCode node_get_char_pairs(const Node* node, uint8_t* buffer, uint16_t* size);
ErrorCode node_get_text_unicode(const Node* node, uint16_t* buffer, uint16_t* size);

// ---- Receiving records ------------------------------------------------------
typedef int32_t (*RecordCallback)(Node* record, void* user);

struct RecordBuffer {
    NodePool records; // the records read (block size as given, 1024 for 0)
    NodePool work;    // a second pool of 685-byte blocks
    Node* tree;       // the first record; further records follow as siblings
    uint32_t count;   // records read
    RecordCallback callback;
    void* user;
    uint8_t no_retry; // forbids the automatic re-read after an outdated view
};

void record_buffer_init(RecordBuffer* buffer, uint16_t block_size);
// what: bit 0 empties the record pool and forgets the tree, bit 1 empties the
// second pool, bit 2 resets the count (the callback and flag stay).
void record_buffer_reset(RecordBuffer* buffer, uint8_t what);
// Frees both pools (a reset keeps one block of each).
void record_buffer_free(RecordBuffer* buffer);

} // extern "C"
