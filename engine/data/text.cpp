// Stored text elements and the native text forms.
#include <cstring>

#include "data/charset.h"
#include "data/values.h"

// ---- Stored text ----------------------------------------------------------

size_t text_read_element(const uint8_t* p, size_t avail, TextElement* e) {
    // Reads a byte unconditionally, which is why avail must be above 0.
    uint8_t b = p[0];
    e->lead = b;
    e->code = 0;
    // On a shortage this marks the element bad and returns avail, which is below n. Callers then
    // consume all the remaining bytes, so a reading loop still ends.
    auto need = [&](size_t n) {
        if (n <= avail) return n;
        e->kind = TEXT_BAD;
        return avail;
    };
    if (b < 0x80) {
        e->kind = TEXT_CHAR;
        e->code = b;
        return 1;
    }
    if (b < 0xC0) {
        if (need(2) < 2) return avail;
        e->kind = TEXT_CHAR;
        e->code = char_code(b & 0x3F, p[1]);
        return 2;
    }
    if (b < 0xE0) {
        // Space is the default for the whole range; the tests below pick out the exceptions.
        e->kind = TEXT_SPACE;
        if (b == 0xCC)
            e->kind = TEXT_CONTROL, e->code = '\t';
        else if (b == 0xCD)
            e->kind = TEXT_CONTROL, e->code = '\n';
        else if (b == 0xC7)
            e->kind = TEXT_CONTROL, e->code = '\r';
        else if ((b & 0x1F) >= 3 && (b & 0x1F) <= 5)
            e->kind = TEXT_HYPHEN;
        return 1;
    }
    if (b < 0xE8) {
        if (need(3) < 3) return avail;
        // The length is low byte first and does not count these 3 bytes: 0xE0 0x05 0x00 takes 8
        // bytes in all. It can be read only after the first check, hence the second one for the
        // body.
        size_t total = 3 + (p[1] | p[2] << 8);
        if (need(total) < total) return avail;
        e->kind = TEXT_SKIP;
        return total;
    }
    if (b == 0xE8 || b == 0xEA) {
        if (need(3) < 3) return avail;
        e->kind = b == 0xE8 ? TEXT_CHAR : TEXT_UNMAPPED;
        e->code = static_cast<uint16_t>(p[1] << 8 | p[2]);
        return 3;
    }
    if (b == 0xE9) {
        if (need(2) < 2) return avail;
        e->kind = TEXT_CHAR;
        e->code = p[1];
        return 2;
    }
    if (b < 0xF0) {
        e->kind = TEXT_BAD;
        return 1;
    }
    if (need(2) < 2) return avail;
    if (b < 0xF8) {
        e->kind = b == 0xF2 ? TEXT_CONTROL : TEXT_SKIP;
        e->code = b == 0xF2 ? p[1] : 0;
        return 2;
    }
    // Here the second byte counts what follows it: 0xF8 0x03 takes 5 bytes.
    size_t total = 2 + p[1];
    if (need(total) < total) return avail;
    e->kind = TEXT_SKIP;
    return total;
}

uint16_t text_element_char(const TextElement& e) {
    switch (e.kind) {
    case TEXT_CHAR:
        return e.code;
    case TEXT_SPACE:
        return ' ';
    case TEXT_HYPHEN:
        return '-';
    case TEXT_CONTROL:
        // Only TAB, LF and CR read as a space; controls stored behind 0xF2 are dropped.
        return e.lead == 0xF2 ? 0 : ' ';
    case TEXT_UNMAPPED:
        return CHAR_UNMAPPED;
    default:
        return 0;
    }
}

// Must agree with text_put_char case by case, since a size computed here is meant to match the
// bytes written there.
size_t text_char_size(uint16_t code) {
    uint8_t set = char_set(code), index = char_index(code);
    if (set == 0) {
        if (index == 0) return 0;
        if ((index >= 32 && index <= 126) || index == '\t' || index == '\n' || index == '\r' ||
            index == 129)
            return 1;
        return 2;
    }
    return set < 64 ? 2 : 3;
}

size_t text_put_char(uint8_t* out, uint16_t code) {
    uint8_t set = char_set(code), index = char_index(code);
    if (set == 0) {
        if (index == 0) return 0;
        if (index >= 32 && index <= 126) return out[0] = index, 1;
        if (index == '\t') return out[0] = 0xCC, 1;
        if (index == '\n') return out[0] = 0xCD, 1;
        if (index == '\r') return out[0] = 0xC7, 1;
        if (index == 129) return out[0] = 0xC2, 1;
        // The two leads keep the kinds apart on reading: 0xF2 comes back as a control, 0xE9 as a
        // character.
        out[0] = index < 32 ? 0xF2 : 0xE9;
        out[1] = index;
        return 2;
    }
    if (set < 64) {
        // Sets 1 to 63 fill the low six bits, giving leads 0x81 to 0xBF, and text_read_element
        // masks the set out again.
        out[0] = static_cast<uint8_t>(0x80 | set);
        out[1] = index;
        return 2;
    }
    out[0] = 0xE8;
    out[1] = set;
    out[2] = index;
    return 3;
}

size_t text_put_unmapped(uint8_t* out, uint16_t unit) {
    out[0] = 0xEA;
    out[1] = static_cast<uint8_t>(unit >> 8);
    out[2] = static_cast<uint8_t>(unit);
    return 3;
}

// ---- Native multibyte text --------------------------------------------------

namespace {

// Length of the native multibyte element at p, 0 when it is malformed or runs
// past end. With end null the element lengths are believed: the form lets
// zero bytes stand inside elements (the set byte of a set-0 character, the high
// length byte of a short code), so only a bound can tell a cut-off element.
size_t mb_element_size(const uint8_t* p, const uint8_t* end) {
    auto have = [&](size_t n) { return !end || static_cast<size_t>(end - p) >= n; };
    uint8_t b = p[0];
    size_t n;
    if (b < 0xD0)
        n = 1;
    else if (b < 0xF0) {
        if (!have(4)) return 0;
        // Unlike in stored text, this length includes the 4 bytes of the header, so a smaller
        // value is malformed; a 0 would also stop a walk from advancing.
        n = p[2] | p[3] << 8;
        if (n < 4) return 0;
    } else if (b == 0xF0) {
        n = 4;
    } else if (b == 0xF1 || b == 0xFB)
        n = 5;
    else if (b <= 0xF5)
        n = 3;
    else if (b <= 0xFA)
        n = 4;
    else
        n = 6;
    if (!have(n)) return 0;
    // A character element closes with a second 0xF0: F0 index set F0.
    if (b == 0xF0 && p[3] != 0xF0) return 0;
    return n;
}

} // namespace

ErrorCode multibyte_next(const uint8_t** pp, const uint8_t* end, uint16_t* code) {
    const uint8_t* p = *pp;
    // Loops so that codes without a character are passed over and the caller sees only characters,
    // errors or the end.
    for (;;) {
        if ((end && p >= end) || *p == 0) {
            *pp = p;
            *code = 0;
            return 0;
        }
        size_t n = mb_element_size(p, end);
        if (n == 0) {
            *pp = p + 1;
            *code = CHAR_NONE;
            return ERR_BAD_CHARACTER;
        }
        uint8_t b = *p;
        *pp = p + n;
        if (b < 0x80) return *code = b, 0;
        if (b <= 0x81) return *code = ' ', 0;
        if (b <= 0x85) return *code = '-', 0;
        if (b == 0xF0) {
            *code = static_cast<uint16_t>(p[1] | p[2] << 8);
            if (*code == 0) { // would read as the end of the text
                *code = CHAR_NONE;
                return ERR_BAD_CHARACTER;
            }
            return 0;
        }
        // *pp has already moved past this element; p has to follow for the next pass.
        p += n; // codes that carry no character
    }
}

uint16_t text_next_char(const uint8_t** p, uint32_t mode) {
    if (!p || !*p) return 0;
    const uint8_t* s = *p;
    if (mode == 1) {
        uint16_t c;
        // Copied bytewise because the text pointer need not be aligned for 16-bit access.
        std::memcpy(&c, s, 2);
        if (c != 0) *p = s + 2;
        return c;
    }
    if (mode == 2) {
        if (s[0] == 0) return 0;
        if (!dbcs_is_lead(s[0])) {
            *p = s + 1;
            return dbcs_single_to_code(s[0]);
        }
        uint8_t trail = s[1];
        // Only the lead is consumed here, so the byte after it is read again on its own. This also
        // keeps a terminator behind a cut-off lead from being stepped over.
        if (trail < 0x40 || trail > 0xFC || trail == 0x7F) {
            *p = s + 1;
            return CHAR_NONE;
        }
        *p = s + 2;
        return dbcs_to_code(s[0], trail);
    }
    uint16_t code;
    // The status can be dropped because a malformed element already leaves CHAR_NONE in code.
    multibyte_next(p, nullptr, &code);
    return code;
}

uint16_t multibyte_length(const uint8_t* text) {
    if (!text) return 0;
    size_t len = 0;
    while (text[len] != 0 && len < 0xFFFF) {
        size_t n = mb_element_size(text + len, nullptr);
        // A malformed element counts as one byte, the same step multibyte_next takes.
        len += n ? n : 1;
    }
    return static_cast<uint16_t>(len < 0xFFFF ? len : 0xFFFF);
}

uint16_t wide_length(const uint16_t* text) {
    if (!text) return 0;
    size_t n = 0;
    // 0x7FFF units make 65534 bytes, the largest even length that fits the 16-bit result.
    while (text[n] != 0 && n < 0x7FFF)
        ++n;
    return static_cast<uint16_t>(n * 2);
}

uint16_t multibyte_char_count(const uint8_t* text) {
    if (!text) return 0;
    size_t count = 0;
    const uint8_t* p = text;
    uint16_t code;
    for (;;) {
        ErrorCode rc = multibyte_next(&p, nullptr, &code);
        // The pointer has already moved past the bad bytes, so the loop goes on and they are not
        // counted.
        if (rc != 0) continue;
        if (code == 0) break;
        if (code < 0x20) continue;
        uint8_t set = char_set(code);
        count += (set >= 36 && set <= 224) ? 2 : 1;
        if (count >= 0xFFFF) return 0xFFFF;
    }
    return static_cast<uint16_t>(count);
}

uint16_t multibyte_to_upper(uint8_t* text) {
    if (!text) return 0;
    size_t count = 0;
    uint8_t* p = text;
    while (*p != 0) {
        size_t n = mb_element_size(p, nullptr);
        // Malformed bytes are stepped over singly, unchanged and uncounted.
        if (n == 0)
            n = 1;
        else if (*p < 0x86) {
            if (*p >= 'a' && *p <= 'z') *p &= ~0x20;
            ++count;
        } else if (*p == 0xF0) {
            uint16_t up = char_to_upper(static_cast<uint16_t>(p[1] | p[2] << 8));
            // Only index and set are replaced, so the element keeps its 4 bytes and the text its
            // length.
            p[1] = char_index(up);
            p[2] = char_set(up);
            ++count;
        }
        p += n;
    }
    return static_cast<uint16_t>(count < 0xFFFF ? count : 0xFFFF);
}

// ---- Double-byte East-Asian text -------------------------------------------

bool dbcs_is_lead(uint8_t byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

uint16_t dbcs_to_code(uint8_t lead, uint8_t trail) {
    // Trail 0x7F is not used, so trails from 0x80 up move down by one: 0x7E gives 62 and 0x80
    // gives 63. The result runs from 0 to 187.
    unsigned t = trail - 0x40u - (trail >= 0x80 ? 1u : 0u);
    if (lead <= 0xEF) {
        // Closes the gap between the lead ranges: 0x9F gives set 66 and 0xE0 gives set 67, so
        // these leads cover sets 36 to 82 without a break.
        unsigned l = lead >= 0xE0 ? lead - 64u : lead;
        return char_code(static_cast<uint8_t>(l - 93), static_cast<uint8_t>(t));
    }
    // Leads from 0xF0 up are packed 64 to a set into indexes 188 to 251, which the pairs above
    // never use. Lead 0xF1 with trail 0x40 gives n = 188, hence set 45, index 248.
    unsigned n = (lead - 0xF0u) * 188 + t;
    return char_code(static_cast<uint8_t>(43 + n / 64), static_cast<uint8_t>(188 + n % 64));
}

// Single bytes: controls and ASCII stand for themselves; the half-width kana
// bytes 0xA1-0xDF are set 11; the few other bytes that cannot lead a pair
// (0x7F, 0x80, 0xA0, 0xFD-0xFF) are kept as set-0 characters of that index.
uint16_t dbcs_single_to_code(uint8_t byte) {
    if (byte >= 0xA1 && byte <= 0xDF) return char_code(11, static_cast<uint8_t>(byte - 0xA1));
    return byte;
}

size_t dbcs_from_code(uint16_t code, uint8_t out[2]) {
    uint8_t set = char_set(code), index = char_index(code);
    if (set == 0) {
        // Refuses indexes that would be read back as a pair's lead or as half-width kana.
        if (index == 0 || (index > 0x80 && index < 0xFD && index != 0xA0)) return 0;
        out[0] = index;
        return 1;
    }
    if (set == 11) {
        if (index >= 63) return 0;
        out[0] = static_cast<uint8_t>(0xA1 + index);
        return 1;
    }
    if (set >= 36 && set <= 82 && index < 188) {
        unsigned trail = index + 64u, lead = set + 93u;
        // Undoes both shifts of dbcs_to_code: set 67, index 63 gives trail 127, raised to 0x80,
        // and lead 160, raised to 0xE0.
        if (trail >= 127) ++trail;
        if (lead >= 160) lead += 64;
        out[0] = static_cast<uint8_t>(lead);
        out[1] = static_cast<uint8_t>(trail);
        return 2;
    }
    if (set >= 43 && set <= 81 && index >= 188) {
        // Reverses the packing: set 45, index 248 gives n = 2 * 64 + 60 = 188, hence lead 0xF1 and
        // trail 0x40.
        unsigned n = (set - 43u) * 64 + (index - 188u);
        unsigned lead = 240 + n / 188, trail = 64 + n % 188;
        // The last set is only partly used: set 81, index 200 gives n = 2444 and lead 0xFD, which
        // cannot start a pair.
        if (lead > 0xFC) return 0;
        if (trail > 126) ++trail;
        out[0] = static_cast<uint8_t>(lead);
        out[1] = static_cast<uint8_t>(trail);
        return 2;
    }
    return 0;
}
