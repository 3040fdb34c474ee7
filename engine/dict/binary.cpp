// The binary dictionary file: 0xFF "KVRDICT", then per definition a header
// section and the definition's nodes, each a list of items ended by tag 0.
// An item is u16 tag, u16 value length, u8 level, u8 value type and the value
// (little-endian). Header items: 32170 marks a record file (its end is an
// error), 32171 the record number of the next root, 32172 a sequence number.
#include <cstring>

#include "core/fileio.h"
#include "core/heap.h"
#include "engine/dict.h"
#include "platform/byteorder.h"

namespace {

constexpr uint8_t kSignature[8] = {0xFF, 'K', 'V', 'R', 'D', 'I', 'C', 'T'};
constexpr uint32_t kBufferSize = 32768;
constexpr uint32_t kBufferStep = 512;
constexpr uint32_t kBufferMin = 1024;

// Copies n bytes from the reader into out (null: skips them); *got counts
// what was there. ERR_IO_END_OF_FILE when the source ends first.
ErrorCode take(DictBinaryReader* r, uint8_t* out, uint32_t n, uint32_t* got) {
    *got = 0;
    while (*got < n) {
        if (r->pos == r->filled) {
            if (r->at_end || !r->file) return ERR_IO_END_OF_FILE;
            uint16_t read = 0;
            ErrorCode e = file_read(r->file, -1, uint16_t(r->capacity), r->buffer, &read);
            if (e && e != ERR_IO_END_OF_FILE) return e;
            if (read < r->capacity) r->at_end = 1;
            r->pos = 0;
            r->filled = read;
            continue;
        }
        uint32_t chunk = r->filled - r->pos;
        if (chunk > n - *got) chunk = n - *got;
        if (out) std::memcpy(out + *got, r->data + r->pos, chunk);
        r->pos += chunk;
        *got += chunk;
    }
    return 0;
}

struct Item {
    uint16_t tag;
    uint16_t length;
    uint8_t level;
    uint8_t type;
};

// An item's head; *none is set when the source ended before its first byte.
ErrorCode read_item_head(DictBinaryReader* r, Item* item, bool* none) {
    uint8_t b[6];
    uint32_t got;
    ErrorCode e = take(r, b, 2, &got);
    *none = got == 0;
    if (e) return e;
    item->tag = le_get16(b);
    if (item->tag == 0) return 0;
    if ((e = take(r, b + 2, 4, &got))) return e;
    item->length = le_get16(b + 2);
    item->level = b[4];
    item->type = b[5];
    return 0;
}

// Reads a value into a node of the pool (types 0-8 only).
ErrorCode read_value(DictBinaryReader* r, NodePool* pool, Node* node, const Item& item) {
    if (item.type > NODE_BLOB) return ERR_DATA_ERROR;
    if (item.length == 0) {
        node->type = uint8_t((node->type & NODE_HAS_RECORD_NUMBER) | item.type);
        return 0;
    }
    auto* v = static_cast<uint8_t*>(node_alloc_value(pool, node, item.type, item.length));
    if (!v) return ERR_POOL_MEMORY;
    uint32_t got;
    return take(r, v, item.length, &got);
}

ErrorCode read_header(DictBinaryReader* r, uint32_t* number, uint32_t* sequence) {
    NodePool scratch;
    pool_init(&scratch, 256);
    ErrorCode e = 0;
    for (bool first = true;; first = false) {
        Item item;
        bool none;
        if ((e = read_item_head(r, &item, &none))) {
            if (first && none && !r->record_file && e == ERR_IO_END_OF_FILE) e = ERR_END_OF_INPUT;
            break;
        }
        if (item.tag == 0) break;
        Node* node = node_create(&scratch, item.tag, 0, &e);
        if (!node) break;
        if ((e = read_value(r, &scratch, node, item))) break;
        if (item.tag == TAG_RECORD_FILE) r->record_file = 1;
        if (item.tag == TAG_NEXT_NUMBER && node_get_u32(node, number) != 0) e = ERR_DATA_ERROR;
        if (item.tag == TAG_SEQUENCE && node_get_u32(node, sequence) != 0) e = ERR_DATA_ERROR;
        if (e) break;
    }
    pool_free(&scratch);
    return e;
}

// The definition's nodes, linked by level: a deeper node becomes the last
// child of the one before it, any other the last sibling of that node's
// ancestor at its level. The first node is the root; no other node may have
// level 0.
ErrorCode read_nodes(DictBinaryReader* r, NodePool* pool, uint32_t number, Node** root) {
    Node* last = nullptr;
    for (;;) {
        Item item;
        bool none;
        if (ErrorCode e = read_item_head(r, &item, &none)) return e;
        if (item.tag == 0) break;
        if (last && item.level == 0) return ERR_DATA_ERROR;
        ErrorCode e = 0;
        Node* node = node_create(pool, item.tag, last ? 0 : number, &e);
        if (!node) return e ? e : ERR_POOL_MEMORY;
        if ((e = read_value(r, pool, node, item))) return e;
        if (last) {
            node->level = item.level > last->level ? uint8_t(last->level + 1) : item.level;
            last->next = node;
            node->prev = last;
        } else {
            *root = node;
        }
        last = node;
    }
    return last ? 0 : ERR_DATA_ERROR; // a definition without a root
}

} // namespace

extern "C" {

ErrorCode dict_file_kind(FileHandle* file, uint8_t* binary) {
    if (!file || !binary) return ERR_BAD_ARGUMENT;
    *binary = 0;
    uint8_t head[sizeof kSignature];
    uint16_t got = 0;
    ErrorCode e = file_read(file, 0, sizeof head, head, &got);
    if (e && e != ERR_IO_END_OF_FILE) return e;
    if (got == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0) {
        *binary = 1;
        return 0;
    }
    return file_seek(file, 0, 0, nullptr);
}

ErrorCode dict_binary_open_file(DictBinaryReader* reader, FileHandle* file) {
    if (!reader || !file) return ERR_BAD_ARGUMENT;
    std::memset(reader, 0, sizeof *reader);
    reader->file = file;
    for (uint32_t size = kBufferSize; size >= kBufferMin; size -= kBufferStep) {
        reader->buffer = static_cast<uint8_t*>(mem_alloc(size));
        if (reader->buffer) {
            // file_read moves at most 65535 bytes at a time; the buffer fits.
            reader->capacity = size;
            reader->data = reader->buffer;
            return 0;
        }
    }
    return ERR_MEMORY;
}

void dict_binary_open_memory(DictBinaryReader* reader, const void* data, uint32_t length) {
    if (!reader) return;
    std::memset(reader, 0, sizeof *reader);
    reader->data = static_cast<const uint8_t*>(data);
    reader->filled = data ? length : 0;
    reader->at_end = 1;
}

void dict_binary_close(DictBinaryReader* reader) {
    if (!reader) return;
    mem_free(reader->buffer);
    reader->data = nullptr;
    reader->capacity = reader->filled = reader->pos = 0;
}

ErrorCode dict_binary_read(DictBinaryReader* reader, NodePool* pool, Node** root,
                           uint32_t* sequence) {
    if (root) *root = nullptr;
    if (sequence) *sequence = 0;
    if (!reader || !pool || !root) return ERR_BAD_ARGUMENT;
    void* mark = pool_mark(pool);
    if (!mark) return ERR_POOL_MEMORY;
    uint32_t number = 0, seq = 0;
    Node* tree = nullptr;
    ErrorCode e = read_header(reader, &number, &seq);
    if (!e) e = read_nodes(reader, pool, number, &tree);
    if (e) {
        pool_reset(pool, mark);
        return e;
    }
    *root = tree;
    if (sequence) *sequence = seq;
    return 0;
}

} // extern "C"
