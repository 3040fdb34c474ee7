// The record stream: a record's fields in tree order, each behind a header
// whose first byte selects its form, cut into container elements.
//
//   00-3F  short field at the previous level: length (bits 5-0), tag byte, value
//   40-7F  short field, child of the previous field
//   8x     typed field: bit 3 child, bit 1 two-byte tag, bit 0 two-byte length;
//          type byte, tag (bit 15 inverted), length, value
//   9x     long field: bit 3 child, bit 1 two-byte tag, bit 0 two-byte length
//   A1-A7  the next field stands (byte & 7) levels higher
//   A8-AF  field without value: bit 2 child, bit 1 two-byte tag
//   B0/B1  record header item: bit 0 two-byte length; item type 1 and the
//          update sequence number as a record-number list entry
//
// Multi-byte numbers are low byte first. A header is never split over two
// elements: one that would start within the last ELEMENT_HEADER_ROOM bytes of
// an element starts the next one; values run on across elements.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "data/pool.h"
#include "data/values.h"
#include "dict/compiled.h"
#include "index/btree.h"
#include "record/record.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Elements already in out are filled again, keeping their room: records
// encoded one after another into the same list allocate nothing.
class Writer {
  public:
    explicit Writer(std::vector<Bytes>* out) : out_(out) {}

    // Bytes of one header, kept together in one element.
    void header(const uint8_t* p, size_t n) {
        if (cur_ && !cur_->empty() && ELEMENT_DATA_MAX - cur_->size() < ELEMENT_HEADER_ROOM)
            flush();
        room();
        const size_t at = cur_->size();
        cur_->resize(at + n);
        std::memcpy(cur_->data() + at, p, n);
    }
    void value(const uint8_t* p, size_t n) {
        while (n) {
            if (cur_ && cur_->size() == ELEMENT_DATA_MAX) flush();
            room();
            size_t take = std::min(n, size_t(ELEMENT_DATA_MAX - cur_->size()));
            cur_->insert(cur_->end(), p, p + take);
            p += take;
            n -= take;
        }
    }
    void finish() {
        if (cur_ && !cur_->empty()) flush();
        out_->resize(count_);
    }

  private:
    void flush() {
        ++count_;
        cur_ = nullptr;
    }
    // The next element, cleared; its room is taken once: grown byte by byte,
    // a record's first element took seven allocations.
    void room() {
        if (cur_) return;
        if (count_ < out_->size()) {
            cur_ = &(*out_)[count_];
            cur_->clear();
        } else {
            cur_ = &out_->emplace_back();
        }
        if (cur_->capacity() < ELEMENT_DATA_MAX) cur_->reserve(ELEMENT_DATA_MAX);
    }
    std::vector<Bytes>* out_;
    Bytes* cur_ = nullptr; // the element being filled, at index count_
    size_t count_ = 0;     // elements finished
};

// The header of one field (child: one level below the previous field).
size_t field_header(const StreamContext* ctx, const Node* n, bool child, uint8_t* h) {
    const uint16_t tag = n->tag;
    const uint16_t len = n->length;
    const uint8_t type = node_type(n);
    size_t k = 0;
    const bool typed = tag >= TAG_TYPED_FROM &&
                       (tag >= TAG_ALWAYS_TYPED ||
                        (ctx->typedKeywords && type != NODE_TEXT && type != NODE_CONTEXT));
    if (typed) {
        const uint16_t stored = uint16_t(tag ^ 0x8000);
        h[k++] =
            uint8_t(0x80 | (child ? 0x08 : 0) | (stored > 255 ? 0x02 : 0) | (len > 255 ? 1 : 0));
        h[k++] = type;
        h[k++] = uint8_t(stored);
        if (stored > 255) h[k++] = uint8_t(stored >> 8);
        h[k++] = uint8_t(len);
        if (len > 255) h[k++] = uint8_t(len >> 8);
    } else if (tag < 256 && len < 64) {
        h[k++] = uint8_t((child ? 0x40 : 0) | len);
        h[k++] = uint8_t(tag);
    } else if (len == 0) {
        h[k++] = uint8_t(0xA8 | (child ? 0x04 : 0) | (tag > 255 ? 0x02 : 0));
        h[k++] = uint8_t(tag);
        if (tag > 255) h[k++] = uint8_t(tag >> 8);
    } else {
        h[k++] = uint8_t(0x90 | (child ? 0x08 : 0) | (tag > 255 ? 0x02 : 0) | (len > 255 ? 1 : 0));
        h[k++] = uint8_t(tag);
        if (tag > 255) h[k++] = uint8_t(tag >> 8);
        h[k++] = uint8_t(len);
        if (len > 255) h[k++] = uint8_t(len >> 8);
    }
    return k;
}

// Bounded reading of the stream.
struct Reader {
    const uint8_t* p;
    size_t left;
    bool take(size_t n, const uint8_t** out) {
        if (n > left) return false;
        *out = p;
        p += n;
        left -= n;
        return true;
    }
    bool byte(uint8_t* b) {
        const uint8_t* q = nullptr;
        if (!take(1, &q)) return false;
        *b = *q;
        return true;
    }
    bool number(bool two, uint16_t* v) {
        uint8_t lo = 0, hi = 0;
        if (!byte(&lo) || (two && !byte(&hi))) return false;
        *v = uint16_t(lo | hi << 8);
        return true;
    }
};

// The sequence number of a header item (item type 1 and a list entry).
bool header_sequence(const uint8_t* p, size_t n, uint32_t* seq) {
    if (n < 2 || p[0] != 1) return false;
    const uint8_t b = p[1];
    size_t need = b < 0x80 ? 1 : b < 0xC0 ? 2 : b < 0xD0 ? 3 : b < 0xE0 ? 4 : b == 0xE0 ? 5 : 0;
    if (need == 0 || 1 + need > n) return false;
    uint32_t v = 0;
    if (b < 0x80)
        v = b;
    else if (b < 0xC0)
        v = uint32_t(b & 0x3F) << 8 | p[2];
    else if (b < 0xD0)
        v = uint32_t(b & 0x0F) << 16 | uint32_t(p[2]) << 8 | p[3];
    else if (b < 0xE0)
        v = uint32_t(b & 0x0F) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 8 | p[4];
    else
        v = uint32_t(p[2]) << 24 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 8 | p[5];
    *seq = v;
    return true;
}

// A record's nodes are carved one after another from chunks of the pool. A
// chunk is what the pool's block has free, up to the most the stream can
// need (every field takes at least two bytes of it) or CHUNK_MAX, so a
// record usually takes one; the end of a chunk that went unused goes back.
// The root carries the record number right after its node, as node_create
// lays out a numbered node.
struct NumberedRoot {
    Node node;
    uint32_t number;
};
static_assert(sizeof(Node) % 8 == 0, "nodes follow one another in a chunk");
static_assert(sizeof(NumberedRoot) % 8 == 0, "nodes follow the root in a chunk");
constexpr size_t CHUNK_MAX = 8192;

struct Chunk {
    uint8_t* at;
    uint8_t* end;
};

// The next chunk, with room for need bytes; the unused end of the last one
// goes back first. Null at when the pool has no memory.
[[gnu::noinline]] Chunk next_chunk(NodePool* pool, Chunk last, size_t need, size_t bound) {
    pool_give_back(pool, last.at, size_t(last.end - last.at));
    size_t got = 0;
    auto* at = static_cast<uint8_t*>(pool_alloc_upto(pool, need, bound, &got));
    return {at, at ? at + got : nullptr};
}

// A value of 4 to 64 bytes copied without a call, so that the decoding loop
// keeps its state in registers: words, the last one overlapping.
inline void copy_short(uint8_t* to, const uint8_t* from, size_t n) {
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            std::memcpy(to + i, from + i, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    }
}

// The room a node's value takes after the node: none for a value kept in
// the node, as the node layer keeps them (text up to 3 bytes, its
// terminator follows; anything else up to 4), else the value (text with
// its terminator) rounded up to 8 bytes.
inline size_t value_room(uint8_t type, size_t len) {
    const bool inlined = type == NODE_TEXT ? len <= 3 : len <= 4;
    return inlined ? 0 : (len + (type == NODE_TEXT ? 8u : 7u)) & ~size_t(7);
}

// Fills node n (its value room, when it needs one, at room) as node_create
// and node_alloc_value leave a node.
inline void fill_node(Node* n, Node* prev, const uint8_t* value, uint16_t tag, uint16_t length,
                      uint8_t type, uint8_t level, bool inlined, uint8_t* room) {
    n->next = nullptr;
    n->prev = prev;
    n->value.ptr = nullptr;
    n->length = length;
    n->tag = tag;
    n->level = level;
    n->type = type;
    if (!length) return;
    if (inlined) {
        uint8_t* v = n->value.bytes;
        switch (length) {
        case 4:
            v[3] = value[3];
            [[fallthrough]];
        case 3:
            v[2] = value[2];
            [[fallthrough]];
        case 2:
            v[1] = value[1];
            [[fallthrough]];
        default:
            v[0] = value[0];
        }
        return;
    }
    n->value.ptr = room;
    if (length <= 64)
        copy_short(room, value, length);
    else [[unlikely]]
        std::memcpy(room, value, length);
    if (type == NODE_TEXT) room[length] = 0;
}

// A word that keeps the first k bytes (in memory order) of a 4-byte word.
constexpr uint32_t keep_first(size_t k) {
    std::array<uint8_t, 4> b{};
    for (size_t i = 0; i < k; ++i)
        b[i] = 0xFF;
    return std::bit_cast<uint32_t>(b);
}
constexpr uint32_t KEEP_FIRST[5] = {keep_first(0), keep_first(1), keep_first(2), keep_first(3),
                                    keep_first(4)};

// A stream's items one by one, with the checks every reader of a stream
// makes: the item forms and their lengths, the levels (the first field is
// the root at level 0, the others 1-255, a rise never with a child) and a
// header item only before the root.
struct StreamItem {
    const uint8_t* value; // in the stream; null without a value
    uint16_t tag, length;
    uint8_t type; // as the item carries it (typed items only)
    uint8_t level;
    bool typed;
};

class StreamItems {
  public:
    StreamItems(const StreamContext* ctx, const uint8_t* stream, size_t length)
        : ctx_(ctx), r_{stream, length} {}
    // *got: whether *out holds the next field; false at a clean end.
    ErrorCode next(StreamItem* out, bool* got);
    // Every field to its end, each handed to take(const StreamItem&), which
    // stops the reading with an error of its own: as next() item by item,
    // with runs of short fields and rises after the root (the usual items)
    // read from a position held in locals. A short field goes to
    // takeShort(header, length, level) instead, header pointing at its
    // two header bytes (the tag is the second, the value follows).
    template <class Take, class TakeShort> ErrorCode each(Take&& take, TakeShort&& takeShort);
    template <class Take> ErrorCode each(Take&& take) {
        return each(take, [&](const uint8_t* h, size_t len, int level) {
            return take(StreamItem{len ? h + 2 : nullptr, h[1], uint16_t(len), 0, uint8_t(level),
                                   false});
        });
    }
    uint32_t sequence = 0; // of the header item; 0 without one
    bool wantSequence = true; // false: the header item is checked, not read

  private:
    const StreamContext* ctx_;
    Reader r_;
    int rise_ = 0;
    int level_ = -1; // of the field before; -1 before the root
};

// Inlined in each reader: the item loop is the whole of their work.
[[gnu::always_inline]] inline ErrorCode StreamItems::next(StreamItem* out, bool* got) {
    *got = false;
    while (r_.left) {
        uint8_t b = 0;
        r_.byte(&b);
        bool child = false, typed = false, hasValue = true;
        uint8_t type = 0;
        uint16_t tag = 0, len = 0;
        if (b < 0x80) {
            child = b & 0x40;
            len = b & 0x3F;
            uint8_t t = 0;
            if (!r_.byte(&t)) return ERR_DATA_ERROR;
            tag = t;
        } else if (b < 0xA0) {
            typed = b < 0x90;
            child = b & 0x08;
            if (typed && !r_.byte(&type)) return ERR_DATA_ERROR;
            if (!r_.number(b & 0x02, &tag) || !r_.number(b & 0x01, &len)) return ERR_DATA_ERROR;
            if (typed) {
                tag = uint16_t(tag ^ 0x8000);
                if (type > NODE_BLOB) return ERR_DATA_ERROR;
            }
        } else if (b >= 0xA1 && b <= 0xA7) {
            rise_ += b & 7;
            continue;
        } else if (b >= 0xA8 && b <= 0xAF) {
            child = b & 0x04;
            hasValue = false;
            if (!r_.number(b & 0x02, &tag)) return ERR_DATA_ERROR;
        } else if (b == 0xB0 || b == 0xB1) {
            uint16_t n = 0;
            const uint8_t* item = nullptr;
            if (!ctx_->headerItems || level_ >= 0 || !r_.number(b & 1, &n) || !r_.take(n, &item))
                return ERR_DATA_ERROR;
            uint32_t seq = 0;
            if (wantSequence && header_sequence(item, n, &seq)) sequence = seq;
            continue;
        } else {
            return ERR_DATA_ERROR;
        }
        const uint8_t* value = nullptr;
        if (hasValue && !r_.take(len, &value)) return ERR_DATA_ERROR;
        if (!hasValue) len = 0;
        int level = 0;
        if (level_ < 0) {
            if (child || rise_) return ERR_DATA_ERROR;
        } else {
            level = level_ - rise_ + (child ? 1 : 0);
            if (level < 1 || level > 255 || (child && rise_)) return ERR_DATA_ERROR;
        }
        rise_ = 0;
        level_ = level;
        *out = StreamItem{len ? value : nullptr, tag, len, type, uint8_t(level), typed};
        *got = true;
        return 0;
    }
    if (level_ < 0 || rise_) return ERR_DATA_ERROR;
    return 0;
}

template <class Take, class TakeShort>
ErrorCode StreamItems::each(Take&& take, TakeShort&& takeShort) {
    for (;;) {
        if (level_ >= 0) {
            const uint8_t* p = r_.p;
            const uint8_t* const end = p + r_.left;
            int level = level_, rise = rise_;
            while (p != end) {
                const uint8_t b = p[0];
                if (b >= 0xA1 && b <= 0xA7) {
                    rise += b & 7;
                    ++p;
                    continue;
                }
                if (b >= 0x80 || end - p < 2) break;
                // A short field: length (bits 5-0), tag byte, a child when bit 6 is set.
                const size_t len = b & 0x3F;
                if (size_t(end - p) - 2 < len) return ERR_DATA_ERROR;
                const bool child = b & 0x40;
                const int at = level - rise + (child ? 1 : 0);
                if (at < 1 || at > 255 || (child && rise)) return ERR_DATA_ERROR;
                if (ErrorCode e = takeShort(p, len, at)) return e;
                level = at;
                rise = 0;
                p += 2 + len;
            }
            r_.left -= size_t(p - r_.p);
            r_.p = p;
            level_ = level;
            rise_ = rise;
            if (p == end) return rise ? ERR_DATA_ERROR : 0; // as next() ends
        }
        StreamItem f{};
        bool got = false;
        if (ErrorCode e = next(&f, &got)) return e;
        if (!got) return 0;
        if (ErrorCode e = take(f)) return e;
    }
}

} // namespace

namespace {

// The type of an untyped field (a tag below TAG_TYPED_FROM), as field_info
// gives it; asked once per field of every record read.
[[gnu::always_inline]] inline uint8_t untyped_type(const StreamContext* ctx, uint16_t tag) {
    if (ctx->typeOf) return ctx->typeOf(ctx->user, tag);
    for (const CompiledDict* d : ctx->dicts) {
        if (!d || d->fields.empty() || tag < d->lowTag || tag > d->highTag) continue;
        const uint8_t type = d->fields[tag - d->lowTag].byte & FIELD_TYPE_MASK;
        if (type != FIELD_TYPE_NONE) return type;
    }
    // A tag the dictionary no longer defines keeps its bytes as binary.
    return NODE_BINARY;
}

// The type a field of the stream reads as.
[[gnu::always_inline]] inline uint8_t item_type(const StreamContext* ctx, const StreamItem& f) {
    return f.typed                  ? f.type
           : f.tag < TAG_TYPED_FROM ? untyped_type(ctx, f.tag)
                                    : uint8_t(NODE_TEXT);
}

// item_type kept out of the decoding loop: the dictionaries' tables give
// the types of nearly every field.
[[gnu::noinline]] uint8_t other_type(const StreamContext* ctx, const StreamItem& f) {
    return item_type(ctx, f);
}

} // namespace

uint8_t record_untyped_type(const StreamContext* ctx, uint16_t tag) {
    return untyped_type(ctx, tag);
}

ErrorCode record_encode(const StreamContext* ctx, const Node* record,
                        const RecordHeaderInfo* header, std::vector<Bytes>* elements) {
    if (!ctx || !record || !elements || record->level != 0) return ERR_BAD_ARGUMENT;
    Writer w(elements);
    uint8_t h[16];
    if (header && ctx->headerItems) {
        // Item type 1, then the sequence number as a list entry.
        h[0] = 0xB0;
        h[2] = 1;
        h[1] = uint8_t(1 + reflist_put_number(h + 3, header->sequence));
        w.header(h, 2 + h[1]);
    }
    int prevLevel = -1;
    for (const Node* n = record; n; n = n->next) {
        if (n != record && n->level == 0) break; // the next record of a list
        const int level = n->level;
        bool child = false;
        if (prevLevel < 0) {
            child = false;
        } else if (level == prevLevel + 1) {
            child = true;
        } else if (level <= prevLevel) {
            for (int rise = prevLevel - level; rise > 0;) {
                const int step = rise < 7 ? rise : 7;
                h[0] = uint8_t(0xA0 + step);
                w.header(h, 1);
                rise -= step;
            }
        } else {
            elements->clear();
            return ERR_BAD_ARGUMENT;
        }
        w.header(h, field_header(ctx, n, child, h));
        if (n->length) w.value(static_cast<const uint8_t*>(node_value_ptr(n)), n->length);
        prevLevel = level;
    }
    w.finish();
    return 0;
}

ErrorCode record_decode(const StreamContext* ctx, const uint8_t* stream, size_t length,
                        uint32_t number, NodePool* pool, Node** out, uint32_t* sequence) {
    if (!ctx || !pool || !out || (!stream && length)) return ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (sequence) *sequence = 0;
    StreamItems items(ctx, stream, length);
    items.wantSequence = sequence != nullptr;
    // The root first (header items come only before it), then the rest.
    StreamItem f{};
    bool got = false;
    if (ErrorCode e = items.next(&f, &got)) return e;
    if (!got) {
        if (sequence) *sequence = items.sequence;
        return 0;
    }
    // The types of short tags from the dictionaries' tables, when both have one.
    static const struct Undefined {
        uint8_t t[256];
        constexpr Undefined() : t{} {
            for (uint8_t& v : t)
                v = FIELD_TYPE_NONE;
        }
    } NONE;
    const CompiledDict* const d0 = ctx->dicts[0];
    const CompiledDict* const d1 = ctx->dicts[1];
    const bool tables = !ctx->typeOf && (!d0 || d0->shortTypesSet) && (!d1 || d1->shortTypesSet);
    // Without a shared dictionary (most files) the local table alone is asked.
    const uint8_t* const t0 = d0 ? d0->shortTypes : d1 ? d1->shortTypes : NONE.t;
    const uint8_t* const t1 = d0 && d1 ? d1->shortTypes : NONE.t;
    auto type_of = [&](const StreamItem& g) -> uint8_t {
        if (!tables || g.typed || g.tag > 255) [[unlikely]]
            return other_type(ctx, g);
        uint8_t t = t0[g.tag];
        if (t == FIELD_TYPE_NONE) [[unlikely]]
            t = t1[g.tag];
        // A tag the dictionary no longer defines keeps its bytes as binary.
        return t == FIELD_TYPE_NONE ? uint8_t(NODE_BINARY) : t;
    };
    // The nodes' state in locals (no address taken), so that the loop keeps
    // it in registers: the node stores below could otherwise alias it.
    const size_t bound =
        std::min((length / 2 + 1) * (sizeof(Node) + 8) + sizeof(NumberedRoot), CHUNK_MAX);
    Chunk chunk{nullptr, nullptr};
    Node* last = nullptr;
    auto add = [&](const uint8_t* value, uint16_t tag, uint16_t len, uint8_t type,
                   uint8_t level) -> ErrorCode {
        if (len > VALUE_MAX_LENGTH) [[unlikely]]
            return ERR_POOL_MEMORY; // as the node layer refuses it
        const size_t room = value_room(type, len);
        const bool inlined = room == 0;
        const size_t head = last || !number ? sizeof(Node) : sizeof(NumberedRoot);
        if (size_t(chunk.end - chunk.at) < head + room) [[unlikely]] {
            chunk = next_chunk(pool, chunk, head + room, bound);
            if (!chunk.at) return ERR_POOL_MEMORY;
        }
        Node* n = reinterpret_cast<Node*>(chunk.at);
        fill_node(n, last, value, tag, len, type, level, inlined, chunk.at + head);
        chunk.at += head + room;
        if (last) {
            last->next = n;
        } else if (number) {
            NumberedRoot* r = reinterpret_cast<NumberedRoot*>(n);
            r->number = number;
            std::memset(reinterpret_cast<uint8_t*>(r) + offsetof(NumberedRoot, number) + 4, 0,
                        sizeof(NumberedRoot) - offsetof(NumberedRoot, number) - 4);
            n->type |= NODE_HAS_RECORD_NUMBER;
        }
        last = n;
        return 0;
    };
    const uint8_t rootType = type_of(f);
    if (f.length <= VALUE_MAX_LENGTH) {
        // The first chunk here, not through next_chunk: every record takes one.
        const size_t need =
            (number ? sizeof(NumberedRoot) : sizeof(Node)) + value_room(rootType, f.length);
        size_t got = 0;
        auto* at = static_cast<uint8_t*>(pool_alloc_upto(pool, need, std::max(need, bound), &got));
        if (at) chunk = {at, at + got};
    }
    ErrorCode e = add(f.value, f.tag, f.length, rootType, 0);
    Node* const root = last;
    // A short field after the root: its tag is below 256 and it has no
    // type of its own, so the table gives its type (else the general lookup).
    const uint8_t* const table = tables ? t0 : nullptr;
    const uint8_t* const streamEnd = stream + length;
    auto add_short = [&, table](const uint8_t* h, size_t len, int level) -> ErrorCode {
        const uint8_t tag = h[1];
        uint8_t type = table ? table[tag] : uint8_t(FIELD_TYPE_NONE);
        if (type == FIELD_TYPE_NONE) [[unlikely]]
            type = type_of(StreamItem{nullptr, tag, uint16_t(len), 0, uint8_t(level), false});
        const size_t room = value_room(type, len);
        const bool inlined = room == 0;
        if (size_t(chunk.end - chunk.at) < sizeof(Node) + room) [[unlikely]] {
            chunk = next_chunk(pool, chunk, sizeof(Node) + room, bound);
            if (!chunk.at) return ERR_POOL_MEMORY;
        }
        Node* n = reinterpret_cast<Node*>(chunk.at);
        if (inlined && streamEnd - h >= 6) {
            // The value's four bytes are in the stream: one load, the bytes
            // past its length cleared, as the node layer leaves them.
            fill_node(n, last, nullptr, tag, 0, type, uint8_t(level), true, nullptr);
            n->length = uint16_t(len);
            uint32_t v;
            std::memcpy(&v, h + 2, 4);
            v &= KEEP_FIRST[len];
            std::memcpy(n->value.bytes, &v, 4);
        } else {
            fill_node(n, last, h + 2, tag, uint16_t(len), type, uint8_t(level), inlined,
                      chunk.at + sizeof(Node));
        }
        chunk.at += sizeof(Node) + room;
        last->next = n;
        last = n;
        return ErrorCode(0);
    };
    if (!e)
        e = items.each(
            [&](const StreamItem& g) {
                return add(g.value, g.tag, g.length, type_of(g), g.level);
            },
            add_short);
    pool_give_back(pool, chunk.at, size_t(chunk.end - chunk.at));
    if (e) return e;
    if (sequence) *sequence = items.sequence;
    *out = root;
    return 0;
}

ErrorCode record_fields(const StreamContext* ctx, const uint8_t* stream, size_t length,
                        std::vector<RecordField>* out, bool lazyTypes) {
    if (!ctx || !out || (!stream && length)) return ERR_BAD_ARGUMENT;
    out->clear();
    StreamItems items(ctx, stream, length);
    return items.each([&](const StreamItem& f) -> ErrorCode {
        const uint8_t type = f.typed                   ? f.type
                             : f.tag >= TAG_TYPED_FROM ? uint8_t(NODE_TEXT)
                             : lazyTypes               ? RECORD_TYPE_LATER
                                                       : record_untyped_type(ctx, f.tag);
        out->push_back(RecordField{f.value, f.length, f.tag, f.level, type});
        return 0;
    });
}
