// Typed values of nodes: numbers, context, binary, dates and times.
#include <cstring>

#include "data/values.h"
#include "engine/node.h"

namespace {

// Stores typed values as bytes in a node and reads them back with checks. The setters turn
// integers into the number format and dates and times into fixed layouts, then hand the bytes to
// one helper that gets room from node_alloc_value and copies them in. The integer getters share
// one reader that accepts numbers, 4-byte contexts and numeric text, and then apply the target's
// range. The date and time getters check type and length before they pick out the part they need.
ErrorCode set_bytes(NodePool* pool, Node* node, uint8_t type, const void* bytes, size_t len) {
    if (!node) return ERR_NULL_NODE;
    if (len > VALUE_MAX_LENGTH) return ERR_POOL_MEMORY;
    void* buf = node_alloc_value(pool, node, type, static_cast<uint16_t>(len));
    if (!buf) return ERR_POOL_MEMORY;
    if (len) std::memcpy(buf, bytes, len);
    return 0;
}

// A value's integer, whatever type can hold one.
ErrorCode read_integer(const Node* node, bool* negative, uint64_t* magnitude) {
    if (!node || node->length == 0) return ERR_NO_VALUE;
    auto* v = static_cast<const uint8_t*>(node_value_ptr(node));
    switch (node_type(node)) {
    case NODE_NUMBER:
        return bcd_to_integer(v, node->length, negative, magnitude);
    case NODE_CONTEXT: {
        if (node->length != 4) return ERR_DATA_ERROR;
        uint32_t n;
        std::memcpy(&n, v, 4);
        *negative = false;
        *magnitude = n;
        return 0;
    }
    case NODE_TEXT:
        return text_to_integer(v, node->length, negative, magnitude);
    default:
        return ERR_WRONG_TYPE;
    }
}

// Sign and size get separate errors: with a limit of 255, -1 gives ERR_NUMBER_UNDERFLOW and 300
// gives ERR_NUMBER_OVERFLOW. *out is written only on success.
ErrorCode read_unsigned(const Node* node, uint32_t max, uint32_t* out) {
    if (!out) return ERR_BAD_ARGUMENT;
    bool negative;
    uint64_t magnitude;
    ErrorCode rc = read_integer(node, &negative, &magnitude);
    if (rc != 0) return rc;
    if (negative) return ERR_NUMBER_UNDERFLOW;
    if (magnitude > max) return ERR_NUMBER_OVERFLOW;
    *out = static_cast<uint32_t>(magnitude);
    return 0;
}

// Indexed by month; entry 0 lets month 0 pass with days up to 31.
constexpr uint8_t kDaysInMonth[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Zero is accepted for year, month and day. Century years are leap years only when divisible by
// 400, so 29 February passes for 2000 but not for 1900.
bool date_ok(uint16_t year, uint8_t month, uint8_t day) {
    if (year > 9999 || month > 12) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    unsigned days = kDaysInMonth[month] + (month == 2 && leap ? 1 : 0);
    return day <= days;
}

bool time_ok(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths) {
    return hour <= 23 && minute <= 59 && second <= 59 && hundredths <= 99;
}

// The stored bytes of a date, time or tmstamp value, or a status.
ErrorCode datetime_bytes(const Node* node, const uint8_t** v) {
    if (!node || node->length == 0) return ERR_NO_VALUE;
    uint8_t type = node_type(node);
    // Depends on NODE_TIME lying between NODE_DATE and NODE_TMSTAMP in value.
    if (type < NODE_DATE || type > NODE_TMSTAMP) return ERR_WRONG_TYPE;
    // The exact length is checked here so that the getters can index the bytes without further
    // tests.
    if (node->length != (type == NODE_TMSTAMP ? 8 : 4)) return ERR_DATA_ERROR;
    *v = static_cast<const uint8_t*>(node_value_ptr(node));
    return 0;
}

} // namespace

ErrorCode node_set_u32(NodePool* pool, Node* node, uint32_t value) {
    uint8_t bcd[BCD_MAX_U32];
    return set_bytes(pool, node, NODE_NUMBER, bcd, bcd_from_integer(value, false, bcd));
}

ErrorCode node_set_i32(NodePool* pool, Node* node, int32_t value) {
    uint8_t bcd[BCD_MAX_U32];
    // Negating in unsigned arithmetic also covers the lowest value: -2147483648 gives magnitude
    // 2147483648, which an int32_t could not hold.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : uint32_t(value);
    return set_bytes(pool, node, NODE_NUMBER, bcd, bcd_from_integer(magnitude, value < 0, bcd));
}

ErrorCode node_get_u8(const Node* node, uint8_t* value) {
    uint32_t v;
    ErrorCode rc = value ? read_unsigned(node, 0xFF, &v) : ErrorCode{ERR_BAD_ARGUMENT};
    if (rc == 0) *value = static_cast<uint8_t>(v);
    return rc;
}

ErrorCode node_get_u16(const Node* node, uint16_t* value) {
    uint32_t v;
    ErrorCode rc = value ? read_unsigned(node, 0xFFFF, &v) : ErrorCode{ERR_BAD_ARGUMENT};
    if (rc == 0) *value = static_cast<uint16_t>(v);
    return rc;
}

ErrorCode node_get_u32(const Node* node, uint32_t* value) {
    return read_unsigned(node, 0xFFFFFFFFu, value);
}

ErrorCode node_get_i32(const Node* node, int32_t* value) {
    if (!value) return ERR_BAD_ARGUMENT;
    bool negative;
    uint64_t magnitude;
    ErrorCode rc = read_integer(node, &negative, &magnitude);
    if (rc != 0) return rc;
    if (negative) {
        // The negative side reaches one further than the positive: 2147483648 is allowed here, and
        // the detour through 64 bits lets it be negated.
        if (magnitude > 2147483648u) return ERR_NUMBER_UNDERFLOW;
        *value = static_cast<int32_t>(-static_cast<int64_t>(magnitude));
    } else {
        if (magnitude > 2147483647u) return ERR_NUMBER_OVERFLOW;
        *value = static_cast<int32_t>(magnitude);
    }
    return 0;
}

// Record number 0 is stored as four bytes too and is therefore a value, unlike an empty context.
ErrorCode node_set_context(NodePool* pool, Node* node, uint32_t record_number) {
    return set_bytes(pool, node, NODE_CONTEXT, &record_number, 4);
}

ErrorCode node_get_context(const Node* node, uint32_t* record_number) {
    if (!record_number) return ERR_BAD_ARGUMENT;
    *record_number = 0xFFFFFFFF;
    // The result is already 0xFFFFFFFF at this point, so each error from here on leaves that and
    // not an old number.
    if (!node || node->length == 0) return ERR_NO_VALUE;
    if (node_type(node) != NODE_CONTEXT) return ERR_WRONG_TYPE;
    if (node->length != 4) return ERR_DATA_ERROR;
    std::memcpy(record_number, node_value_ptr(node), 4);
    return 0;
}

ErrorCode node_set_binary(NodePool* pool, Node* node, const void* bytes, uint16_t length) {
    // Null bytes force length 0, so the copy is skipped and the node becomes an empty binary
    // value.
    return set_bytes(pool, node, NODE_BINARY, bytes, bytes ? length : 0);
}

// Stored like binary but under its own type, so node_get_binary answers ERR_WRONG_TYPE for a
// non-empty one.
ErrorCode node_set_blob_ref(NodePool* pool, Node* node, const void* bytes, uint16_t length) {
    return set_bytes(pool, node, NODE_BLOB, bytes, bytes ? length : 0);
}

ErrorCode node_set_date(NodePool* pool, Node* node, const DbDate* d) {
    if (!node) return ERR_NULL_NODE;
    if (!d) return ERR_BAD_ARGUMENT;
    // An impossible date is reported as ERR_WRONG_TYPE, and the node keeps its old value.
    if (!date_ok(d->year, d->month, d->day)) return ERR_WRONG_TYPE;
    // The year goes high byte first: 2024 is stored as 07 E8.
    uint8_t v[4] = {uint8_t(d->year >> 8), uint8_t(d->year), d->month, d->day};
    return set_bytes(pool, node, NODE_DATE, v, 4);
}

ErrorCode node_set_time(NodePool* pool, Node* node, const DbTime* t) {
    if (!node) return ERR_NULL_NODE;
    if (!t) return ERR_BAD_ARGUMENT;
    if (!time_ok(t->hour, t->minute, t->second, t->hundredths)) return ERR_WRONG_TYPE;
    uint8_t v[4] = {t->hour, t->minute, t->second, t->hundredths};
    return set_bytes(pool, node, NODE_TIME, v, 4);
}

ErrorCode node_set_tmstamp(NodePool* pool, Node* node, const DbTmstamp* s) {
    if (!node) return ERR_NULL_NODE;
    if (!s) return ERR_BAD_ARGUMENT;
    if (!date_ok(s->year, s->month, s->day) ||
        !time_ok(s->hour, s->minute, s->second, s->hundredths))
        return ERR_WRONG_TYPE;
    // The date layout followed by the time layout, which lets node_get_date and node_get_time each
    // read their half.
    uint8_t v[8] = {
        uint8_t(s->year >> 8), uint8_t(s->year), s->month, s->day, s->hour, s->minute, s->second,
        s->hundredths};
    return set_bytes(pool, node, NODE_TMSTAMP, v, 8);
}

ErrorCode node_get_date(const Node* node, DbDate* d) {
    if (!d) return ERR_BAD_ARGUMENT;
    const uint8_t* v;
    ErrorCode rc = datetime_bytes(node, &v);
    if (rc != 0) return rc;
    if (node_type(node) == NODE_TIME) return ERR_WRONG_TYPE;
    *d = DbDate{uint16_t(v[0] << 8 | v[1]), v[2], v[3]};
    return 0;
}

ErrorCode node_get_time(const Node* node, DbTime* t) {
    if (!t) return ERR_BAD_ARGUMENT;
    const uint8_t* v;
    ErrorCode rc = datetime_bytes(node, &v);
    if (rc != 0) return rc;
    uint8_t type = node_type(node);
    if (type == NODE_DATE) return ERR_WRONG_TYPE;
    // Bytes 4 to 7 of a tmstamp are its time, so the same four reads serve both types.
    if (type == NODE_TMSTAMP) v += 4;
    *t = DbTime{v[0], v[1], v[2], v[3]};
    return 0;
}

ErrorCode node_get_tmstamp(const Node* node, DbTmstamp* s) {
    if (!s) return ERR_BAD_ARGUMENT;
    const uint8_t* v;
    ErrorCode rc = datetime_bytes(node, &v);
    if (rc != 0) return rc;
    uint8_t type = node_type(node);
    if (type == NODE_TIME) return ERR_WRONG_TYPE;
    *s = DbTmstamp{uint16_t(v[0] << 8 | v[1]), v[2], v[3], 0, 0, 0, 0};
    // A plain date keeps the zeros set above and so reads as midnight.
    if (type == NODE_TMSTAMP) {
        s->hour = v[4];
        s->minute = v[5];
        s->second = v[6];
        s->hundredths = v[7];
    }
    return 0;
}
