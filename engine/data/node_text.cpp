// Text values of nodes: the caller's text forms in and out of the stored form.
//
// Every setter walks its input twice, once to measure and once to write, so
// the value is allocated once and nothing is stored when the input is bad.
#include <cstring>

#include "data/charset.h"
#include "data/values.h"
#include "engine/node.h"

namespace {

// Measures (out null) or writes stored text.
struct Sink {
    // Null in the measuring pass; n advances in both passes, so the first yields the exact length
    // for the second.
    uint8_t* out;
    size_t n = 0;
    void raw(const uint8_t* b, size_t k) {
        if (out) std::memcpy(out + n, b, k);
        n += k;
    }
    void ch(uint16_t code) {
        uint8_t t[3];
        raw(t, text_put_char(t, code));
    }
    void unmapped(uint16_t unit) {
        uint8_t t[3];
        raw(t, text_put_unmapped(t, unit));
    }
    bool too_long() const { return n > VALUE_MAX_LENGTH; }
};

// Fill runs twice and must produce the same bytes each time. It has to stop with an error once
// too_long holds, since the measured length is then cut to 16 bits. A failure in the first pass
// leaves the node's old value in place.
template <class Fill> ErrorCode set_text(NodePool* pool, Node* node, Fill fill) {
    if (!node) return ERR_NULL_NODE;
    Sink measure{nullptr};
    ErrorCode rc = fill(measure);
    if (rc != 0) return rc;
    auto* buf = static_cast<uint8_t*>(
        node_alloc_value(pool, node, NODE_TEXT, static_cast<uint16_t>(measure.n)));
    if (!buf) return ERR_POOL_MEMORY;
    Sink write{buf};
    return fill(write);
}

// Characters that native multibyte text may carry: any non-zero set-0 byte,
// the valid characters of the sets, and the double-byte user area.
bool multibyte_code_ok(uint16_t code) {
    // Looser than char_code_valid for set 0: control characters and bytes above 127 pass here, as
    // only the zero byte is refused.
    uint8_t set = char_set(code), index = char_index(code);
    if (set == 0) return index != 0;
    if (set >= 43 && set <= 81 && index >= 188 && index <= 251) return true;
    return char_code_valid(code);
}

// Only code 0 from multibyte_next ends the loop with success, for zero-terminated text (end null)
// as for counted text.
ErrorCode fill_multibyte(Sink& s, const uint8_t* text, const uint8_t* end) {
    const uint8_t* p = text;
    for (;;) {
        uint16_t code;
        if (multibyte_next(&p, end, &code) != 0) return ERR_BAD_CHARACTER;
        if (code == 0) return 0;
        if (!multibyte_code_ok(code)) return ERR_BAD_CHARACTER;
        s.ch(code);
        if (s.too_long()) return ERR_POOL_MEMORY;
    }
}

// ---- Output forms -----------------------------------------------------------

enum class Form { Single, Multibyte, Pairs, Unicode };

// Bytes of one element in the output form; writes them when out is set.
size_t put_element(Form form, const TextElement& e, uint8_t* out) {
    // Four bytes is the longest form: a multibyte character outside ASCII is its index and set
    // between two 0xF0 bytes, so set 1 index 38 becomes F0 26 01 F0.
    uint8_t b[4];
    size_t n = 0;
    uint16_t unit = 0; // for the 16-bit form
    // Only pairs and Unicode can tell a hard space apart, as index 129 of set 0 and as U+00A0; the
    // two byte forms get a plain blank.
    bool hard_space = e.kind == TEXT_SPACE && e.lead == 0xC2;
    switch (e.kind) {
    case TEXT_CHAR: {
        uint8_t set = char_set(e.code), index = char_index(e.code);
        if (e.code == 0) return 0;
        // Single has one byte per character, so anything outside set 0 becomes 0xFF.
        if (form == Form::Single)
            b[n++] = set == 0 ? index : 0xFF;
        else if (form == Form::Pairs)
            b[n++] = index, b[n++] = set;
        else if (form == Form::Unicode)
            unit = char_to_unicode(e.code);
        else if (set == 0 && index < 0x80)
            b[n++] = index;
        else
            b[n++] = 0xF0, b[n++] = index, b[n++] = set, b[n++] = 0xF0;
        break;
    }
    case TEXT_SPACE:
    case TEXT_HYPHEN:
    case TEXT_CONTROL: {
        if (e.kind == TEXT_CONTROL && e.code == 0) return 0; // would end the text early
        uint8_t c = e.kind == TEXT_SPACE ? ' ' : e.kind == TEXT_HYPHEN ? '-' : uint8_t(e.code);
        if (form == Form::Pairs)
            b[n++] = hard_space ? 129 : c, b[n++] = 0;
        else if (form == Form::Unicode)
            unit = hard_space ? 0x00A0 : c;
        else
            b[n++] = c;
        break;
    }
    // Only the Unicode form can give the kept unit back; the others write 0xFF markers in their
    // own shape.
    case TEXT_UNMAPPED:
        if (form == Form::Single)
            b[n++] = 0xFF;
        else if (form == Form::Pairs)
            b[n++] = 0xFF, b[n++] = 0xFF;
        else if (form == Form::Unicode)
            unit = e.code;
        else
            b[n++] = 0xF0, b[n++] = 0xFF, b[n++] = 0xFF, b[n++] = 0xF0;
        break;
    default:
        return 0;
    }
    if (form == Form::Unicode) std::memcpy(b, &unit, 2), n = 2;
    if (out) std::memcpy(out, b, n);
    return n;
}

size_t terminator_size(Form form) {
    return form == Form::Single || form == Form::Multibyte ? 1 : 2;
}

// The value as stored text: text as it is, numbers, dates and times converted.
ErrorCode text_of(const Node* node, uint8_t* scratch, const uint8_t** text, size_t* len) {
    // Converted text lies in scratch, so the caller has to keep that buffer as long as it uses
    // *text.
    auto* v = static_cast<const uint8_t*>(node_value_ptr(node));
    switch (node_type(node)) {
    case NODE_TEXT:
        *text = v;
        *len = node->length;
        return 0;
    case NODE_NUMBER:
        *text = scratch;
        return number_to_text(v, node->length, scratch, CONVERTED_TEXT_MAX, len);
    case NODE_DATE:
    case NODE_TIME:
    case NODE_TMSTAMP:
        *text = scratch;
        return datetime_to_text(node_type(node), v, node->length, scratch, CONVERTED_TEXT_MAX, len);
    default:
        return ERR_WRONG_TYPE;
    }
}

// Renders text into the caller's buffer: size in bytes, terminator included
// when terminate is set. See engine/node.h for the size protocol.
ErrorCode render(const uint8_t* text, size_t len, Form form, bool terminate, uint8_t* buffer,
                 uint16_t* size) {
    // The first pass counts the output and checks each element, so bad stored text is reported
    // before the buffer or *size is touched.
    size_t need = terminate ? terminator_size(form) : 0;
    for (size_t pos = 0; pos < len;) {
        TextElement e;
        pos += text_read_element(text + pos, len - pos, &e);
        if (e.kind == TEXT_BAD) return ERR_DATA_ERROR;
        need += put_element(form, e, nullptr);
    }
    // One stored character can grow to several bytes, so the total may not fit the 16-bit size;
    // 0xFFFF is then reported with the error.
    if (need > 0xFFFF) {
        *size = 0xFFFF;
        return ERR_BUFFER_TOO_SMALL;
    }
    // The caller's room must be read before *size is overwritten with the needed length, which is
    // reported even when the buffer is too small.
    uint16_t room = *size;
    *size = static_cast<uint16_t>(need);
    // A null buffer or zero room is a pure size query and succeeds.
    if (!buffer || room == 0) return 0;
    if (room < need) return ERR_BUFFER_TOO_SMALL;
    size_t at = 0;
    for (size_t pos = 0; pos < len;) {
        TextElement e;
        pos += text_read_element(text + pos, len - pos, &e);
        at += put_element(form, e, buffer + at);
    }
    if (terminate) std::memset(buffer + at, 0, terminator_size(form));
    return 0;
}

// Without a value, *size still reports the terminator alone and the result is ERR_NO_VALUE.
// Numbers, dates and times pass through scratch, which lives until render has copied from it.
ErrorCode get_text(const Node* node, Form form, uint8_t* buffer, uint16_t* size) {
    if (!size) return ERR_BAD_ARGUMENT;
    if (!node || node->length == 0) {
        // An empty text all the same, for callers that only look at the buffer.
        if (buffer && *size >= terminator_size(form)) std::memset(buffer, 0, terminator_size(form));
        *size = static_cast<uint16_t>(terminator_size(form));
        return ERR_NO_VALUE;
    }
    uint8_t scratch[CONVERTED_TEXT_MAX];
    const uint8_t* text;
    size_t len;
    ErrorCode rc = text_of(node, scratch, &text, &len);
    if (rc != 0) return rc;
    return render(text, len, form, true, buffer, size);
}

} // namespace

ErrorCode node_set_text(NodePool* pool, Node* node, const char* text) {
    // Printable ASCII (the usual names and words) is stored as it is: one
    // pass and a copy instead of two passes a character at a time.
    if (node && text) {
        size_t n = 0;
        // Stops at the closing zero or at the first byte outside 32-126. If it was not the zero,
        // or the text is too long, the general path starts again from the beginning.
        while (text[n] >= 32 && text[n] <= 126)
            ++n;
        if (text[n] == 0 && n <= VALUE_MAX_LENGTH) {
            auto* buf = static_cast<uint8_t*>(
                node_alloc_value(pool, node, NODE_TEXT, static_cast<uint16_t>(n)));
            if (!buf) return ERR_POOL_MEMORY;
            if (n) std::memcpy(buf, text, n);
            return 0;
        }
    }
    return set_text(pool, node, [&](Sink& s) -> ErrorCode {
        for (const char* p = text; p && *p; ++p) {
            auto b = static_cast<uint8_t>(*p);
            // Byte 0xE4, for instance, becomes E9 E4 and so costs two bytes of the length limit.
            if (b >= 127) {
                uint8_t e[2] = {0xE9, b}; // kept byte for byte, whatever its code page
                s.raw(e, 2);
            } else {
                s.ch(b);
            }
            if (s.too_long()) return ERR_POOL_MEMORY;
        }
        return 0;
    });
}

// A null text stores an empty value, which the getters then report as ERR_NO_VALUE.
ErrorCode node_set_multibyte(NodePool* pool, Node* node, const uint8_t* text) {
    return set_text(pool, node, [&](Sink& s) -> ErrorCode {
        return text ? fill_multibyte(s, text, nullptr) : 0;
    });
}

ErrorCode node_set_multibyte_n(NodePool* pool, Node* node, const uint8_t* text, uint32_t len) {
    return set_text(pool, node, [&](Sink& s) -> ErrorCode {
        return text ? fill_multibyte(s, text, text + len) : 0;
    });
}

ErrorCode node_set_char_pairs(NodePool* pool, Node* node, const uint8_t* pairs) {
    return set_text(pool, node, [&](Sink& s) -> ErrorCode {
        // Each pair is index, then set, and only two zero bytes end the text: 00 01 is index 0 of
        // set 1, not the end.
        for (const uint8_t* p = pairs; p && (p[0] != 0 || p[1] != 0); p += 2) {
            uint16_t code = char_code(p[1], p[0]);
            if (!char_code_valid(code)) return ERR_BAD_CHARACTER;
            s.ch(code);
            if (s.too_long()) return ERR_POOL_MEMORY;
        }
        return 0;
    });
}

ErrorCode node_set_text_unicode(NodePool* pool, Node* node, const uint16_t* text) {
    return set_text(pool, node, [&](Sink& s) -> ErrorCode {
        for (const uint16_t* p = text; p && *p; ++p) {
            uint16_t unit = *p;
            // Units below 127 are their own codes, control characters included; only the rest need
            // the table.
            uint16_t code = unit < 127 ? unit : unicode_to_char(unit);
            if (code == CHAR_NONE)
                s.unmapped(unit);
            else
                s.ch(code);
            if (s.too_long()) return ERR_POOL_MEMORY;
        }
        return 0;
    });
}

ErrorCode node_get_text(const Node* node, char* buffer, uint16_t* size) {
    return get_text(node, Form::Single, reinterpret_cast<uint8_t*>(buffer), size);
}

ErrorCode node_get_multibyte(const Node* node, uint8_t* buffer, uint16_t* size) {
    return get_text(node, Form::Multibyte, buffer, size);
}

ErrorCode node_get_char_pairs(const Node* node, uint8_t* buffer, uint16_t* size) {
    return get_text(node, Form::Pairs, buffer, size);
}

// Size counts bytes, not units: the text abc needs 8, its 2-byte terminator included.
ErrorCode node_get_text_unicode(const Node* node, uint16_t* buffer, uint16_t* size) {
    return get_text(node, Form::Unicode, reinterpret_cast<uint8_t*>(buffer), size);
}

ErrorCode node_get_binary(const Node* node, void* buffer, uint16_t* length) {
    if (!length) return ERR_BAD_ARGUMENT;
    if (!node || node->length == 0) {
        *length = 0;
        return ERR_NO_VALUE;
    }
    auto* v = static_cast<const uint8_t*>(node_value_ptr(node));
    uint8_t type = node_type(node);
    // Text comes out in the single-byte form without a terminator, so the length is that of the
    // characters alone.
    if (type == NODE_TEXT)
        return render(v, node->length, Form::Single, false, static_cast<uint8_t*>(buffer), length);
    if (type != NODE_BINARY) return ERR_WRONG_TYPE;
    // As in render, *length gets the full size first, and a null buffer or zero room only asks for
    // it.
    uint16_t room = *length;
    *length = node->length;
    if (!buffer || room == 0) return 0;
    if (room < node->length) return ERR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, v, node->length);
    return 0;
}
