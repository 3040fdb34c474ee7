// A record rebuilt from an index key: one child per component under a root
// tagged KEY_RECORD_TAG, values written in their stored encodings. Every read
// stays inside the key; a key that does not parse gives ERR_DATA_ERROR.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/keys.h"
#include "index/collate.h"
#include "index/keys_internal.h"

namespace {

// Read position shared by the decoders: at moves through the components, post_at through the case
// parts. key_decode_record shortens length when it finds a post part, so component reads stop
// before the post mark.
struct Reader {
    const uint8_t* key;
    size_t length;
    size_t at = 0;
    const uint8_t* post = nullptr; // case parts moved to the key's end
    size_t post_length = 0;
    size_t post_at = 0;
};

// Null bytes make a child without a value, as field-presence components need. With a length of 0
// node_alloc_value may give null without that being a failure, so the type is then set by hand.
ErrorCode add_child(NodePool* pool, Node* root, uint16_t tag, uint8_t type, const uint8_t* bytes,
                    size_t length) {
    ErrorCode rc = 0;
    Node* child = node_create(pool, tag, 0, &rc);
    if (!child) return rc ? rc : ERR_POOL_MEMORY;
    if (bytes) {
        void* v = node_alloc_value(pool, child, type, static_cast<uint16_t>(length));
        if (!v && length) return ERR_POOL_MEMORY;
        if (length) std::memcpy(v, bytes, length);
        if (!length) child->type = type;
    }
    return node_add_child(root, child, 32767) ? 0 : ERR_POOL_MEMORY;
}

// Reverses number_key and rebuilds the stored nibbles: 0xB first for a negative number, the
// digits, 0xF, then a 0 if needed to fill the byte. Key C1 67 gives 12 F0, and 3E DC (minus 12)
// gives B1 2F. The header is read without a length check, so the caller must have seen that a byte
// is left.
ErrorCode decode_number(Reader& r, std::vector<uint8_t>& bcd) {
    uint8_t h = r.key[r.at++];
    bool negative = !(h & 0x80);
    // A negative header has its low seven bits inverted. 0xC2 is 66 - 63 = 3 digits, and 0x3D
    // inverts to 0x42, again 3 digits.
    int count = (negative ? (~h & 0x7F) : (h & 0x7F)) - 63;
    if (count < 0) return ERR_DATA_ERROR;
    std::vector<uint8_t> nibbles;
    if (negative) nibbles.push_back(0xB);
    for (int k = 0; k < count; ++k) {
        size_t byte = r.at + static_cast<size_t>(k / 2);
        if (byte >= r.length) return ERR_DATA_ERROR;
        uint8_t n = k % 2 ? r.key[byte] & 0x0F : r.key[byte] >> 4;
        // Undoes the shift of number_key, d + 5 or 14 - d. The filler nibble 0xF after an odd
        // digit count is not read, because the loop stops at count.
        int d = negative ? 14 - n : n - 5;
        if (d < 0 || d > 9) return ERR_DATA_ERROR;
        nibbles.push_back(static_cast<uint8_t>(d));
    }
    r.at += static_cast<size_t>((count + 1) / 2);
    nibbles.push_back(0xF);
    if (nibbles.size() % 2) nibbles.push_back(0);
    for (size_t k = 0; k < nibbles.size(); k += 2)
        bcd.push_back(static_cast<uint8_t>(nibbles[k] << 4 | nibbles[k + 1]));
    return 0;
}

// Appends one child for the component at r.at and leaves r.at behind its bytes, where
// key_decode_record looks for the separator. The caller has checked that a byte is left.
ErrorCode decode_component(Reader& r, const IndexDef& index, const IndexFieldDef& def, bool post,
                           NodePool* pool, Node* root) {
    uint16_t tag = def.path && def.path_length ? def.path[def.path_length - 1] : 0;
    uint32_t type = def.options & IXF_KEY_TYPE;
    // A presence component carries the tag in the key itself, high byte first, so the path of the
    // definition is not used: 1E 01 2C gives an empty child with tag 300.
    if (def.options & IXF_CONTEXT) {
        if (r.at + 3 > r.length || r.key[r.at] != KEY_PRESENCE_MARK) return ERR_DATA_ERROR;
        auto field = static_cast<uint16_t>(r.key[r.at + 1] << 8 | r.key[r.at + 2]);
        r.at += 3;
        return add_child(pool, root, field, 0, nullptr, 0);
    }
    switch (type) {
    case NODE_TEXT: {
        const uint8_t* case_part = nullptr;
        uint16_t case_length = 0;
        if (post && r.post) {
            // This component's case part: a marker, then case bytes after marker 5.
            case_part = r.post + r.post_at;
            // The size of a case part is not stored; it follows from the number of weights in the
            // text, which are counted here before the text is decoded.
            size_t avail = r.post_length - r.post_at;
            bool asian = language_is_asian(index.language);
            size_t weights = 0, n = 0;
            if (asian) {
                while (r.at + 2 * weights + 1 < r.length &&
                       !(r.key[r.at + 2 * weights] == 0 && r.key[r.at + 2 * weights + 1] < 8))
                    ++weights;
                // Two lead bytes, then two bits a weight rounded up to whole bytes: 5 weights take
                // 2 + 17 / 8 = 4 bytes.
                n = 2 + (2 * weights + 7) / 8;
            } else {
                while (r.at + weights < r.length && r.key[r.at + weights] >= 8)
                    ++weights;
                // One bit a weight after marker 5: 10 weights take 1 + 17 / 8 = 3 bytes. With
                // another marker the part is that single byte.
                n = avail && case_part[0] == 5 ? 1 + (weights + 7) / 8 : 1;
            }
            // Keeps a short or damaged post part from being read past its end.
            n = std::min(n, avail);
            case_length = static_cast<uint16_t>(n);
        }
        std::vector<uint8_t> text(4 * r.length + 8);
        auto text_length = static_cast<uint16_t>(text.size());
        uint16_t used = 0;
        ErrorCode rc = key_decode_text(r.key + r.at, static_cast<uint16_t>(r.length - r.at),
                                       index.language, case_part, case_length, post && r.post,
                                       text.data(), &text_length, &used);
        if (rc) return rc;
        r.at += used;
        // The next text component must find its own case part. Other component types take nothing
        // from the post part.
        if (post && r.post) r.post_at += case_length;
        return add_child(pool, root, tag, NODE_TEXT, text.data(), text_length);
    }
    case NODE_NUMBER: {
        std::vector<uint8_t> bcd;
        ErrorCode rc = decode_number(r, bcd);
        return rc ? rc : add_child(pool, root, tag, NODE_NUMBER, bcd.data(), bcd.size());
    }
    case NODE_BINARY: {
        std::vector<uint8_t> bytes;
        // Both bytes of a pair must lie in 0x20 to 0x2F, so a separator or post mark ends the
        // value. The pair 2A 27 gives the byte A7.
        while (r.at + 1 < r.length && (r.key[r.at] & 0xF0) == 0x20 && (r.key[r.at + 1] & 0xF0) == 0x20) {
            bytes.push_back(static_cast<uint8_t>((r.key[r.at] - 0x20) << 4 | (r.key[r.at + 1] - 0x20)));
            r.at += 2;
        }
        return add_child(pool, root, tag, NODE_BINARY, bytes.data(), bytes.size());
    }
    case NODE_CONTEXT:
    case NODE_DATE:
    case NODE_TIME:
    case NODE_TMSTAMP: {
        size_t size = type == NODE_TMSTAMP ? 8 : 4;
        if (r.at + 1 + size > r.length || r.key[r.at] != KEY_VALUE_MARK) return ERR_DATA_ERROR;
        uint8_t bytes[8];
        std::memcpy(bytes, r.key + r.at + 1, size);
        // key_build turned the context bytes round to sort high byte first; this restores the
        // stored order, low byte first.
        if (type == NODE_CONTEXT) std::swap(bytes[0], bytes[3]), std::swap(bytes[1], bytes[2]);
        r.at += 1 + size;
        return add_child(pool, root, tag, static_cast<uint8_t>(type), bytes, size);
    }
    default:
        return ERR_BAD_KEY_TYPE;
    }
}

} // namespace

// Splits off the post part, then walks the components in key order. The record is handed out only
// on success; after an error *record stays null and the nodes already made remain in the caller's
// pool.
extern "C" ErrorCode key_decode_record(const IndexDef* index, const uint8_t* key, uint16_t length,
                                       NodePool* pool, Node** record) {
    if (!index || !pool || !record || (!key && length) || !index->fields || !index->field_count)
        return ERR_BAD_ARGUMENT;
    *record = nullptr;
    ErrorCode rc = 0;
    Node* root = node_create(pool, KEY_RECORD_TAG, 0, &rc);
    if (!root) return rc ? rc : ERR_POOL_MEMORY;
    // Without the compound option on the first field, the key is read as one value of that first
    // field, however many fields the index has.
    bool compound = index->field_count > 1 && (index->fields[0].options & IXF_COMPOUND);
    bool asian = language_is_asian(index->language);
    Reader r{key, length};
    // Components in component order.
    std::vector<const IndexFieldDef*> defs;
    if (compound) {
        for (uint16_t f = 0; f < index->field_count; ++f) {
            uint8_t c = index->fields[f].component;
            // Slots are numbered by component, not by field order. A number no field uses leaves a
            // null slot, and of two fields with the same number the later one counts.
            if (defs.size() <= c) defs.resize(c + 1u, nullptr);
            defs[c] = &index->fields[f];
        }
    } else {
        defs.push_back(&index->fields[0]);
    }
    bool post = compound && (index->fields[0].options & IXF_POST);
    if (post && length >= 2) {
        size_t n = key[length - 1];
        // The post part: the mark 1, n bytes, their count.
        if (n + 2 <= length && key[length - n - 2] == KEY_POST_MARK) {
            r.post = key + length - n - 1;
            r.post_length = n;
            r.length = length - n - 2;
            // In East-Asian keys a 0 may stand before the mark; it belongs to the ending, not to
            // the last component.
            if (asian && r.length && key[r.length - 1] == 0) --r.length;
        }
    }
    for (size_t c = 0; c < defs.size(); ++c) {
        if (c > 0) {
            if (asian && r.at + 1 < r.length && r.key[r.at] == 0 && r.key[r.at + 1] == KEY_SEPARATOR) ++r.at;
            // Running out of components is not an error: the record is returned with the children
            // read so far.
            if (r.at >= r.length || r.key[r.at] != KEY_SEPARATOR) break; // dropped when the key was full
            ++r.at;
        }
        // A component ends at a byte below 3; East-Asian text weights may
        // begin with 0, so there only 0 followed by such a byte ends it.
        bool asian_weight = asian && r.at + 1 < r.length && r.key[r.at] == 0 && r.key[r.at + 1] >= 3;
        // Besides marking an empty component, this test gives decode_component its guarantee of a
        // readable byte. An empty component adds no child, but the loop goes on, so the components
        // after it keep their numbers.
        bool missing = r.at >= r.length || (r.key[r.at] < 3 && !asian_weight);
        if (!defs[c] || missing) continue;
        rc = decode_component(r, *index, *defs[c], post, pool, root);
        if (rc) return rc;
    }
    *record = root;
    return 0;
}
