// Building a query: tokens in writing order become an expression tree.
//
// An operator is placed by climbing from the operand written last while the
// operator above sits at a deeper parenthesis depth or, at the same depth,
// binds at least as strongly; the new operator takes the climbed subtree as
// its first operand. So equal classes associate to the left and a
// parenthesised group stays one subtree.
#include <cstring>
#include <new>

#include "core/frame.h"
#include "data/charset.h"
#include "data/values.h"
#include "dict/compiled.h"
#include "query/query.h"

namespace {

// Tells value kinds from operators and fields by number. Passing this test is not enough:
// make_values still refuses a kind it has no case for.
bool is_value_kind(uint16_t kind) {
    return kind <= 5 || (kind >= 8 && kind <= 14);
}

QueryValue integer_value(uint8_t type, uint8_t size, int64_t v) {
    QueryValue q;
    q.type = type;
    q.size = size;
    q.integer = v;
    return q;
}

// Bounded read of a zero-terminated text: at most max units when max is not 0.
template <class T> size_t bounded_length(const T* p, uint32_t max) {
    // With max 0 nothing but the terminator stops the scan, so the text must have one. With a
    // limit the terminator may be absent.
    size_t n = 0;
    while ((max == 0 || n < max) && p[n] != 0)
        ++n;
    return n;
}

// Converts a caller's value to the form the evaluator compares, appending to n->values. What
// length means depends on the kind: items for a list, bytes for binary and text, unused for
// fixed-size kinds. A null value is refused even with length 0. Scalars are copied with memcpy, so
// the pointer need not be aligned.
ErrorCode make_values(uint16_t kind, const void* value, uint32_t length, QueryNode* n) {
    if (!value) return ERR_BAD_ARGUMENT;
    const auto* b = static_cast<const uint8_t*>(value);
    switch (kind) {
    case QVAL_U8:
        n->values.push_back(integer_value(QV_UNSIGNED, 1, b[0]));
        break;
    case QVAL_I16: {
        int16_t v;
        std::memcpy(&v, b, 2);
        n->values.push_back(integer_value(QV_SIGNED, 2, v));
        break;
    }
    case QVAL_I32: {
        int32_t v;
        std::memcpy(&v, b, 4);
        n->values.push_back(integer_value(QV_SIGNED, 4, v));
        break;
    }
    case QVAL_U16: {
        uint16_t v;
        std::memcpy(&v, b, 2);
        n->values.push_back(integer_value(QV_UNSIGNED, 2, v));
        break;
    }
    case QVAL_U32: {
        uint32_t v;
        std::memcpy(&v, b, 4);
        n->values.push_back(integer_value(QV_UNSIGNED, 4, v));
        break;
    }
    case QVAL_U32_LIST: {
        // Length counts 32-bit items here, not bytes. An empty list is refused because add_node
        // takes the node's kind from its first value.
        if (length == 0 || length > 4096) return ERR_BAD_ARGUMENT;
        for (uint32_t i = 0; i < length; ++i) {
            uint32_t v;
            std::memcpy(&v, b + 4 * i, 4);
            n->values.push_back(integer_value(QV_UNSIGNED, 4, v));
        }
        n->list = true;
        break;
    }
    case QVAL_DATE: {
        DbDate d;
        std::memcpy(&d, b, sizeof d);
        QueryValue q;
        q.type = QV_DATE;
        // The year goes high byte first, so that comparing the bytes in order compares the dates:
        // 2024 becomes 07 E8, followed by month and day.
        q.bytes = {uint8_t(d.year >> 8), uint8_t(d.year), d.month, d.day};
        n->values.push_back(q);
        break;
    }
    case QVAL_TIME: {
        DbTime t;
        std::memcpy(&t, b, sizeof t);
        QueryValue q;
        q.type = QV_TIME;
        q.bytes = {t.hour, t.minute, t.second, t.hundredths};
        n->values.push_back(q);
        break;
    }
    case QVAL_TMSTAMP: {
        DbTmstamp s;
        std::memcpy(&s, b, sizeof s);
        QueryValue q;
        q.type = QV_STAMP;
        q.bytes = {
            uint8_t(s.year >> 8), uint8_t(s.year), s.month, s.day, s.hour, s.minute, s.second,
            s.hundredths};
        n->values.push_back(q);
        break;
    }
    case QVAL_BYTES: {
        if (length > VALUE_MAX_LENGTH) return ERR_BAD_ARGUMENT;
        QueryValue q;
        q.type = QV_BINARY;
        // The length is exact for binary values; zero bytes inside are kept, unlike in the text
        // kinds.
        q.bytes.assign(b, b + length);
        n->values.push_back(q);
        break;
    }
    case QVAL_TEXT: {
        size_t len = bounded_length(b, length);
        if (len > VALUE_MAX_LENGTH) return ERR_BAD_ARGUMENT;
        QueryValue q;
        q.type = QV_PLAIN;
        q.bytes.assign(b, b + len);
        n->values.push_back(q);
        break;
    }
    case QVAL_MULTIBYTE: {
        size_t len = bounded_length(b, length);
        if (len > VALUE_MAX_LENGTH) return ERR_BAD_ARGUMENT;
        QueryValue q;
        q.type = QV_TEXT;
        const uint8_t* p = b;
        const uint8_t* end = b + len;
        for (;;) {
            uint16_t code = 0;
            if (ErrorCode e = multibyte_next(&p, end, &code)) return e;
            if (code == 0) break;
            // Characters that decode to CHAR_NONE are left out, so the value may hold fewer codes
            // than the input has characters. Code 0 marks the end of the input.
            if (code != CHAR_NONE) q.codes.push_back(code);
        }
        // Collated values end with a 0 code. The evaluator compares codes in place when it is
        // there and strips it before matching patterns.
        q.codes.push_back(0);
        n->values.push_back(q);
        break;
    }
    case QVAL_TEXT16: {
        // length counts bytes; 0 means zero-terminated.
        const auto* w = static_cast<const uint16_t*>(value);
        // A length of 1 would halve to 0, which bounded_length takes as no limit at all. Other odd
        // lengths round down: 5 bytes allow 2 units.
        if (length == 1) return ERR_BAD_ARGUMENT;
        size_t len = bounded_length(w, length / 2);
        if (len > VALUE_MAX_LENGTH) return ERR_BAD_ARGUMENT;
        QueryValue q;
        q.type = QV_TEXT16;
        q.codes.assign(w, w + len);
        q.codes.push_back(0);
        n->values.push_back(q);
        break;
    }
    default:
        return ERR_BAD_ARGUMENT;
    }
    return 0;
}

// Links an operand (or a prefix operator) where the expression expects one.
void attach_operand(Cursor* c, int at) {
    if (c->current < 0) {
        c->root = at;
        return;
    }
    QueryNode& op = c->nodes[c->current];
    c->nodes[at].parent = c->current;
    if (op.first < 0) {
        op.first = at;
    } else {
        int k = op.first;
        while (c->nodes[k].next >= 0)
            k = c->nodes[k].next;
        c->nodes[k].next = at;
    }
}

// The operand written last: the deepest last child down from the root.
int last_operand(const Cursor* c) {
    int k = c->root;
    for (;;) {
        int child = c->nodes[k].first;
        if (child < 0) return k;
        while (c->nodes[child].next >= 0)
            child = c->nodes[child].next;
        k = child;
    }
}

// In a + b * c the climb stops at b, since + binds less strongly, and * takes b's place under +.
// In a * b + c it passes * and + becomes the root. In (a + b) * c the + is at depth 1, so * climbs
// over it although it binds more strongly.
void place_binary(Cursor* c, int at) {
    QueryNode& op = c->nodes[at];
    int sub = last_operand(c);
    int p = c->nodes[sub].parent;
    while (p >= 0) {
        const QueryNode& up = c->nodes[p];
        bool climb = up.depth > op.depth ||
                     (up.depth == op.depth && query_op_class(up.kind) >= query_op_class(op.kind));
        if (!climb) break;
        sub = p;
        p = up.parent;
    }
    // at replaces sub in its parent's operand list and takes it as first operand.
    QueryNode& s = c->nodes[sub];
    // The new operator takes over sub's place among its siblings before the links of sub are
    // rewritten; the search below still needs the old next values to find what pointed at sub.
    c->nodes[at].parent = p;
    c->nodes[at].next = s.next;
    if (p < 0) {
        c->root = at;
    } else {
        QueryNode& par = c->nodes[p];
        if (par.first == sub) {
            par.first = at;
        } else {
            int k = par.first;
            while (c->nodes[k].next != sub)
                k = c->nodes[k].next;
            c->nodes[k].next = at;
        }
    }
    s.parent = at;
    s.next = -1;
    // The operator now has its left operand only. add_node makes it current, so attach_operand
    // appends the right one behind it.
    c->nodes[at].first = sub;
}

constexpr size_t kMaxNodes = 1024;
constexpr uint8_t kMaxDepth = 200;

// Checks one token against expectOperator, which says whether an operator or an operand must come
// next, and adds it to the tree. Failures return before a node is stored.
ErrorCode add_node(Cursor* c, uint16_t kind, const void* value, uint32_t length) {
    if (kind == QOP_OPEN) {
        // Parentheses make no nodes; they change the depth that later nodes record, and
        // place_binary groups by that. One may open only where an operand could stand.
        if (c->expectOperator || c->depth >= kMaxDepth) return ERR_BAD_ARGUMENT;
        ++c->depth;
        return 0;
    }
    if (kind == QOP_CLOSE) {
        // Closing needs a finished operand before it, which rules out an empty pair and a group
        // ending in an operator.
        if (c->depth == 0 || !c->expectOperator) return ERR_BAD_ARGUMENT;
        --c->depth;
        return 0;
    }
    if (c->nodes.size() >= kMaxNodes) return ERR_POOL_MEMORY;
    QueryNode n;
    n.depth = c->depth;
    if (kind >= QOP_AND && kind <= QOP_SUBTRACT) {
        n.kind = kind;
        bool prefix = query_op_is_prefix(kind);
        // A prefix operator stands where an operand is expected, a binary one where an operator is
        // expected, so equal flags mean a token out of place. After a prefix operator an operand
        // is still expected, and expectOperator stays false.
        if (prefix == c->expectOperator) return ERR_BAD_ARGUMENT;
        c->nodes.push_back(n);
        int at = int(c->nodes.size() - 1);
        if (prefix) {
            attach_operand(c, at);
        } else {
            place_binary(c, at);
            c->expectOperator = false;
        }
        c->current = at;
        // A plan made for the earlier expression no longer fits once a node is added.
        c->planned = false;
        return 0;
    }
    if (c->expectOperator) return ERR_BAD_ARGUMENT;
    if (kind == QNODE_FIELD) {
        const auto* tags = static_cast<const uint16_t*>(value);
        if (!tags || length == 0 || length > 32) return ERR_BAD_ARGUMENT;
        // A path holds 1 to 32 tags, from below the record's root down to the field, and tag 0 is
        // not allowed in it.
        for (uint32_t i = 0; i < length; ++i)
            if (tags[i] == 0) return ERR_BAD_ARGUMENT;
        n.kind = QNODE_FIELD;
        n.path.assign(tags, tags + length);
    } else {
        if (!is_value_kind(kind)) return ERR_BAD_ARGUMENT;
        if (ErrorCode e = make_values(kind, value, length, &n)) return e;
        // From here on the node carries the type of its value, not the kind the caller passed; a
        // list carries the type of its first item.
        n.kind = n.values.front().type;
        // The flags are copied when the value is added, so a later change of the cursor's flags
        // affects only values added after it.
        n.flags = c->flags;
    }
    c->nodes.push_back(std::move(n));
    attach_operand(c, int(c->nodes.size() - 1));
    c->expectOperator = true;
    c->planned = false;
    return 0;
}

} // namespace

// A higher class binds more strongly, and place_binary compares these numbers. As in C,
// comparisons bind more strongly than the bit operators, so a & b = c groups as a & (b = c).
// QOP_AND_ALL is weakest, below QOP_OR.
int query_op_class(uint16_t op) {
    switch (op) {
    case QOP_AND_ALL:
        return 0;
    case QOP_OR:
        return 1;
    case QOP_AND:
        return 2;
    case QOP_BIT_OR:
        return 3;
    case QOP_BIT_XOR:
        return 4;
    case QOP_BIT_AND:
        return 5;
    case QOP_EQUAL:
    case QOP_EQUAL2:
    case QOP_BEGINS:
    case QOP_MATCHES:
    case QOP_NOT_EQUAL:
        return 6;
    case QOP_LESS:
    case QOP_LESS_EQUAL:
    case QOP_GREATER:
    case QOP_GREATER_EQUAL:
        return 7;
    case QOP_ADD:
    case QOP_SUBTRACT:
        return 8;
    case QOP_MULTIPLY:
    case QOP_DIVIDE:
    case QOP_REMAINDER:
        return 9;
    case QOP_NOT:
    case QOP_NEGATE:
        return 10;
    default:
        return -1;
    }
}

bool query_op_is_prefix(uint16_t op) {
    return op == QOP_NOT || op == QOP_NEGATE;
}
// Rests on the comparison codes being numbered without a gap; an operator added inside the range
// would be taken for a comparison. The arithmetic test below works the same way.
bool query_op_is_comparison(uint16_t op) {
    return op >= QOP_EQUAL && op <= QOP_GREATER_EQUAL;
}
bool query_op_is_arith(uint16_t op) {
    return op >= QOP_BIT_AND && op <= QOP_SUBTRACT;
}

// Returns null when memory runs out. The self pointer is the mark by which the interface functions
// recognise a handle, so it must hold the cursor's own address.
Cursor* cursor_make() {
    Cursor* c = new (std::nothrow) Cursor;
    if (!c) return nullptr;
    c->self = c;
    pool_init(&c->pool, 512);
    return c;
}

// Drops the expression, its error, the plan and the position, and empties the pool. The databases,
// container, chosen index, mode, flags and language stay, so a new query can be built on the same
// cursor.
void query_clear(Cursor* c) {
    c->nodes.clear();
    c->root = -1;
    c->current = -1;
    c->expectOperator = false;
    c->depth = 0;
    c->error = 0;
    c->planned = false;
    c->plan = QueryPlan{};
    c->state = CS_BEFORE_FIRST;
    c->dbPos = 0;
    c->key.clear();
    c->record = 0;
    pool_reset(&c->pool, nullptr);
}

ErrorCode query_add_node(Cursor* c, uint16_t kind, const void* value, uint32_t length) {
    if (!c || c->self != c) return ERR_BAD_ARGUMENT;
    // The first failure sticks: later tokens are refused with the same error until the query is
    // cleared. Otherwise a query that lost one term could run and select the wrong records.
    if (c->error) return c->error;
    ErrorCode e = add_node(c, kind, value, length);
    if (e) c->error = e;
    return e;
}

// Takes a path of several tags; a null, empty or too long path is refused by add_node and, like
// other build errors, stays on the cursor.
ErrorCode query_add_field_path(Cursor* c, const uint16_t* path, uint8_t length) {
    return query_add_node(c, QNODE_FIELD, path, length);
}

// Tells whether the expression may be evaluated. An open parenthesis is an error even when nothing
// follows it, so depth is tested before the empty expression is accepted.
ErrorCode query_check_complete(const Cursor* c) {
    if (c->error) return c->error;
    if (c->depth != 0) return ERR_BAD_ARGUMENT;
    if (c->root < 0) return 0; // no expression: every record
    // The last token was an operator that still lacks its operand.
    if (!c->expectOperator) return ERR_BAD_ARGUMENT;
    return 0;
}

// ---- the interface ------------------------------------------------------------

extern "C" ErrorCode cursor_init(DbHandle db, uint32_t store_container, uint16_t container,
                                 CursorHandle* cursor) {
    if (!cursor) return ERR_BAD_ARGUMENT;
    *cursor = nullptr;
    if (container == 0) container = 32001;
    if (db) {
        CallFrame frame{};
        uint32_t implicit = 0;
        ErrorCode e = call_enter(db, store_container, NEED_READ, ENTER_IN_TRANSACTION,
                                 TFLAG_IMPLICIT, &implicit, &frame);
        // 32000 and 32001 are accepted without a dictionary lookup; container 0 has already become
        // 32001.
        if (!e && container != 32000 && container != 32001 && !dict_is_container(&frame, container))
            e = ERR_NO_CONTAINER;
        // The call must be closed even when the container was refused. Both closing steps take
        // part in the result, so e is tested after them.
        if (frame.env) {
            e = call_end_implicit(&frame, implicit, e);
            call_exit(&frame, &e);
        }
        if (e) return e;
    }
    Cursor* c = cursor_make();
    if (!c) return ERR_MEMORY;
    if (db) c->dbs.push_back(db);
    c->store = store_container;
    c->container = container;
    *cursor = c;
    return 0;
}

// Releases the pool before the cursor that holds it and clears the caller's handle, so a second
// call through the same variable gives ERR_BAD_ARGUMENT.
extern "C" ErrorCode cursor_free(CursorHandle* cursor) {
    if (!cursor || !*cursor || (*cursor)->self != *cursor) return ERR_BAD_ARGUMENT;
    Cursor* c = *cursor;
    pool_free(&c->pool);
    c->self = nullptr;
    delete c;
    *cursor = nullptr;
    return 0;
}

extern "C" ErrorCode cursor_reset(CursorHandle cursor) {
    if (!cursor || cursor->self != cursor) return ERR_BAD_ARGUMENT;
    query_clear(cursor);
    return 0;
}

// Sets the index and read mode and moves the cursor back before the first record, while the
// expression stays. The settings change after all checks have passed; a refused call leaves them
// as they were and does not mark the query as failed.
extern "C" ErrorCode cursor_config(CursorHandle cursor, uint16_t index, uint8_t flag) {
    if (!cursor || cursor->self != cursor) return ERR_BAD_ARGUMENT;
    if (cursor->error) return cursor->error;
    if (flag > CURSOR_READ_KEYS) return ERR_BAD_ARGUMENT;
    // The index must serve the container in every database of the cursor.
    if (index != 0 && index != CURSOR_NO_INDEX) {
        for (DbHandle db : cursor->dbs) {
            CallFrame frame{};
            uint32_t implicit = 0;
            ErrorCode e = call_enter(db, cursor->store, NEED_READ, ENTER_IN_TRANSACTION,
                                     TFLAG_IMPLICIT, &implicit, &frame);
            const IndexDef* def = nullptr;
            if (!e) e = dict_index_find(&frame, index, &def);
            // An index that exists but belongs to another container is refused too.
            if (!e && def->container != cursor->container) e = ERR_BAD_INDEX;
            if (frame.env) {
                e = call_end_implicit(&frame, implicit, e);
                call_exit(&frame, &e);
            }
            if (e) return e;
        }
    }
    cursor->index = index;
    // Index 0 leaves the choice open. CURSOR_NO_INDEX counts as a fixed choice, although it names
    // no index.
    cursor->indexFixed = index != 0;
    cursor->mode = flag;
    cursor->planned = false;
    cursor->state = CS_BEFORE_FIRST;
    cursor->dbPos = 0;
    return 0;
}

extern "C" ErrorCode cursor_add_op(CursorHandle cursor, uint16_t code) {
    // Keeps value and field kinds out of this entry, which has no value to pass on. The handle is
    // checked here because query_add_node is not reached, and the error is kept on the cursor as
    // for other bad tokens.
    if (code < QOP_AND || code > QOP_CLOSE) {
        if (!cursor || cursor->self != cursor) return ERR_BAD_ARGUMENT;
        if (cursor->error) return cursor->error;
        return cursor->error = ERR_BAD_ARGUMENT;
    }
    return query_add_node(cursor, code, nullptr, 0);
}

extern "C" ErrorCode cursor_add_value(CursorHandle cursor, uint16_t kind, const void* value,
                                      uint32_t length) {
    // Operators and fields have their own entries. A wrong kind spoils the query until it is
    // reset, just as a refused token does.
    if (kind == QNODE_FIELD || !is_value_kind(kind)) {
        if (!cursor || cursor->self != cursor) return ERR_BAD_ARGUMENT;
        if (cursor->error) return cursor->error;
        return cursor->error = ERR_BAD_ARGUMENT;
    }
    return query_add_node(cursor, kind, value, length);
}

extern "C" ErrorCode cursor_add_field(CursorHandle cursor, uint32_t field) {
    uint16_t path[2];
    uint8_t n = 0;
    // The high half is an optional parent tag: 0x00050007 gives the path 5, 7 and 0x00000007 gives
    // 7 alone. A low half of 0 is refused by add_node.
    if (field >> 16) path[n++] = uint16_t(field >> 16);
    path[n++] = uint16_t(field);
    return query_add_node(cursor, QNODE_FIELD, path, n);
}
