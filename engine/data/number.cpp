// Numbers as BCD and the conversions between value types and text.
#include <cstdio>

#include "data/charset.h"
#include "data/values.h"

namespace {

// Writes nibbles two to a byte, high nibble first.
struct NibbleWriter {
    uint8_t* out;
    size_t cap; // bytes
    size_t count = 0;
    bool put(uint8_t nibble) {
        size_t byte = count / 2;
        if (byte >= cap) return false;
        // The high nibble is stored by assignment, which clears the low one, so out need not be
        // zeroed beforehand; the low nibble is merged in later.
        if (count % 2 == 0)
            out[byte] = static_cast<uint8_t>(nibble << 4);
        else
            out[byte] |= nibble;
        ++count;
        return true;
    }
    // The terminator; when it lands in a high nibble the low one is left 0.
    bool finish() { return put(0xF); }
    // Rounds up so that a half-filled last byte counts: three nibbles take 2 bytes.
    size_t bytes() const { return (count + 1) / 2; }
};

struct ByteWriter {
    uint8_t* out;
    size_t cap;
    size_t len = 0;
    bool ok = true;
    void put(uint8_t c) {
        if (len < cap)
            out[len] = c;
        else
            ok = false;
        // Grows even when the byte did not fit, so after a failure len still tells how much room
        // the whole text needs.
        ++len;
    }
    void put(const char* s) {
        while (*s)
            put(static_cast<uint8_t>(*s++));
    }
};

bool is_blank(uint16_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The character a stored text element reads as for number and binary
// conversions: ASCII as itself, formatting forms as ' ' or '-', controls as
// themselves; 0 for elements that carry nothing; CHAR_NONE for characters
// outside ASCII.
uint16_t element_ascii(const TextElement& e) {
    switch (e.kind) {
    case TEXT_CHAR:
        return e.code < 0x80 && e.code != 0 ? e.code : CHAR_NONE;
    case TEXT_SPACE:
        return ' ';
    case TEXT_HYPHEN:
        return '-';
    case TEXT_CONTROL:
        return e.code;
    case TEXT_SKIP:
        return 0;
    default:
        return CHAR_NONE;
    }
}

} // namespace

size_t bcd_from_integer(uint32_t magnitude, bool negative, uint8_t out[BCD_MAX_U32]) {
    uint8_t digits[10];
    size_t n = 0;
    do { // least significant digit first
        digits[n++] = static_cast<uint8_t>(magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // The results of put go unchecked because the longest case fits: a sign, ten digits and the
    // terminator make 12 nibbles, which is 6 bytes.
    NibbleWriter w{out, BCD_MAX_U32};
    // Zero never gets a sign, so a negative zero is written as 0x0F just like a plain one.
    if (negative && !(n == 1 && digits[0] == 0)) w.put(0xB);
    // For -42 digits holds {2, 4}; taking them from the end gives the nibbles B 4 2 F, the bytes
    // 0xB4 0x2F.
    while (n > 0)
        w.put(digits[--n]);
    w.finish();
    return w.bytes();
}

ErrorCode bcd_to_integer(const uint8_t* bcd, size_t len, bool* negative, uint64_t* magnitude) {
    // Below this cap value * 10 + 9 stays under 2^44, so the digit step cannot overflow 64 bits
    // however long the number is.
    constexpr uint64_t kCap = uint64_t(1) << 40;
    bool neg = false, fraction = false, any_digit = false;
    uint64_t value = 0;
    for (size_t i = 0; i < len * 2; ++i) {
        uint8_t nib = (i % 2 == 0) ? bcd[i / 2] >> 4 : bcd[i / 2] & 0x0F;
        if (nib == 0xF) break;
        if (nib <= 9) {
            // Fraction digits count as well, so a value with digits only after the point reads as
            // 0 and not as damage.
            any_digit = true;
            if (!fraction) value = value >= kCap ? kCap : value * 10 + nib;
        } else if (nib == 0xB) {
            // A sign is accepted only as the very first nibble; 0x4B is damage.
            if (i != 0) return ERR_DATA_ERROR;
            neg = true;
        } else if (nib == 0xA) {
            if (fraction) return ERR_DATA_ERROR;
            fraction = true;
        } else if (nib != 0xC) {
            return ERR_WRONG_TYPE; // a fraction or exponent form is not an integer
        }
    }
    // Also the result for a zero length or a terminator in the first nibble. The outputs are left
    // unwritten on every error return.
    if (!any_digit) return ERR_DATA_ERROR;
    *negative = neg && value != 0;
    *magnitude = value > kCap ? kCap : value;
    return 0;
}

namespace {

// Walks a stored text as a number: one sign before the digits, leading zeros
// dropped, a blank ends it. digit(d) gets each significant digit and returns
// false when it cannot take more.
template <class Digit>
ErrorCode scan_number_text(const uint8_t* text, size_t len, bool* negative, Digit digit) {
    // seen_digit is set by any digit, zeros included, while any waits for the first nonzero one.
    // That is why "0-5" is rejected although no digit has been handed on before the sign.
    bool seen_sign = false, seen_digit = false, any = false;
    *negative = false;
    size_t pos = 0;
    while (pos < len) {
        TextElement e;
        pos += text_read_element(text + pos, len - pos, &e);
        uint16_t c = element_ascii(e);
        if (c == 0) continue;
        // What follows the blank is not examined: "12 abc" reads as 12.
        if (is_blank(c)) break;
        if (c == '+' || c == '-') {
            if (seen_sign || seen_digit) return ERR_BAD_NUMBER_TEXT;
            seen_sign = true;
            *negative = c == '-';
            continue;
        }
        if (c < '0' || c > '9') return ERR_BAD_NUMBER_TEXT;
        seen_digit = true;
        // "007" hands on only the 7, while "100" hands on all three digits because the 1 has set
        // any.
        if (c == '0' && !any) continue;
        any = true;
        if (!digit(static_cast<uint8_t>(c - '0'))) return ERR_BUFFER_TOO_SMALL;
    }
    if (!any) *negative = false; // "-0" is 0
    return 0;
}

} // namespace

ErrorCode text_to_number(const uint8_t* text, size_t len, uint8_t* out, size_t cap,
                         size_t* out_len) {
    NibbleWriter w{out, cap};
    bool negative = false, first = true;
    ErrorCode rc = scan_number_text(text, len, &negative, [&](uint8_t d) {
        // The sign is held back until the first significant digit arrives, so a zero result such
        // as "-0" carries none. The scan has already set negative by then, and the lambda sees it
        // by reference.
        if (first && negative && !w.put(0xB)) return false;
        first = false;
        return w.put(d);
    });
    if (rc != 0) return rc;
    if (first && !w.put(0)) return ERR_BUFFER_TOO_SMALL; // no significant digit: 0
    if (!w.finish()) return ERR_BUFFER_TOO_SMALL;
    *out_len = w.bytes();
    return 0;
}

ErrorCode text_to_integer(const uint8_t* text, size_t len, bool* negative, uint64_t* magnitude) {
    constexpr uint64_t kCap = uint64_t(1) << 40;
    uint64_t value = 0;
    ErrorCode rc = scan_number_text(text, len, negative, [&](uint8_t d) {
        // Same hold at the cap as in bcd_to_integer. The lambda never refuses a digit, so this
        // conversion cannot end in ERR_BUFFER_TOO_SMALL.
        value = value >= kCap ? kCap : value * 10 + d;
        return true;
    });
    *magnitude = value > kCap ? kCap : value;
    // The magnitude is stored even when the scan failed and then covers only the digits before the
    // bad character, so callers must check the status first.
    return rc;
}

ErrorCode number_to_text(const uint8_t* bcd, size_t len, uint8_t* out, size_t cap,
                         size_t* out_len) {
    ByteWriter w{out, cap};
    for (size_t i = 0; i < len * 2; ++i) {
        uint8_t nib = (i % 2 == 0) ? bcd[i / 2] >> 4 : bcd[i / 2] & 0x0F;
        if (nib == 0xF) break;
        if (nib <= 9)
            w.put(static_cast<uint8_t>('0' + nib));
        else if (nib == 0xA)
            w.put('.');
        else if (nib == 0xB)
            w.put('-');
        else if (nib == 0xD)
            w.put('/');
        else if (nib == 0xE) {
            w.put('E');
            // Looks one nibble ahead for the exponent's sign: 1 E 5 F becomes "1E+5", while 1 E B
            // 5 F becomes "1E-5", its '-' written by the next pass of the loop.
            size_t next = i + 1;
            uint8_t after = next < len * 2
                                ? ((next % 2 == 0) ? bcd[next / 2] >> 4 : bcd[next / 2] & 0x0F)
                                : 0xF;
            if (after != 0xB) w.put('+');
        }
    }
    *out_len = w.len;
    return w.ok ? ErrorCode{0} : ErrorCode{ERR_BUFFER_TOO_SMALL};
}

ErrorCode text_to_binary(const uint8_t* text, size_t len, uint8_t* out, size_t cap,
                         size_t* out_len) {
    NibbleWriter w{out, cap};
    size_t pos = 0;
    while (pos < len) {
        TextElement e;
        uint8_t lead = text[pos];
        pos += text_read_element(text + pos, len - pos, &e);
        // Multi-byte characters are refused by their lead byte, because the code alone can look
        // like ASCII: 0xE9 0x41 is read with code 0x41, which would pass for the digit A.
        if ((lead >= 0x80 && lead <= 0xBF) || lead == 0xE8 || lead == 0xE9)
            return ERR_BAD_NUMBER_TEXT;
        if (e.kind == TEXT_BAD) return ERR_BAD_NUMBER_TEXT;
        if (e.kind != TEXT_CHAR && e.kind != TEXT_CONTROL) continue; // not ASCII: skipped
        uint16_t c = e.code;
        if (is_blank(c)) continue;
        uint8_t nib;
        if (c >= '0' && c <= '9')
            nib = static_cast<uint8_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            nib = static_cast<uint8_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            nib = static_cast<uint8_t>(c - 'a' + 10);
        else
            return ERR_BAD_NUMBER_TEXT;
        // No terminator is written, and an odd digit count leaves the last low nibble 0: "ABC"
        // gives 0xAB 0xC0.
        if (!w.put(nib)) return ERR_BUFFER_TOO_SMALL;
    }
    *out_len = w.bytes();
    return 0;
}

ErrorCode datetime_to_text(uint8_t type, const uint8_t* v, size_t len, uint8_t* out, size_t cap,
                           size_t* out_len) {
    size_t want = type == 7 ? 8 : 4;
    if ((type < 5 || type > 7) || len != want) return ERR_DATA_ERROR;
    // Even with every input byte at 255 the text is 29 characters long, so the snprintf calls
    // never truncate and n stays a true length.
    char buf[64];
    int n = 0;
    if (type != 6) {
        // The year is stored high byte first: 0x07 0xCD is 1997.
        unsigned year = v[0] << 8 | v[1], month = v[2], day = v[3];
        n += std::snprintf(buf + n, sizeof buf - n, "%u", year);
        // A zero month is still written when a day follows, so the day keeps its place:
        // "1997-00-05". With both zero only the year appears.
        if (month != 0 || day != 0) n += std::snprintf(buf + n, sizeof buf - n, "-%02u", month);
        if (day != 0) n += std::snprintf(buf + n, sizeof buf - n, "-%02u", day);
        if (type == 7) buf[n++] = ' ';
        // Moves to the time half of a type 7 value, so the code below reads both types from v[0].
        v += 4;
    }
    if (type != 5) {
        unsigned hour = v[0], minute = v[1], second = v[2], hundredths = v[3];
        n += std::snprintf(buf + n, sizeof buf - n, "%u:%02u", hour, minute);
        // Zero seconds are written when hundredths follow, as in "9:05:00.25"; otherwise ".25"
        // would attach to the minutes.
        if (second != 0 || hundredths != 0)
            n += std::snprintf(buf + n, sizeof buf - n, ":%02u", second);
        if (hundredths != 0) n += std::snprintf(buf + n, sizeof buf - n, ".%02u", hundredths);
    }
    ByteWriter w{out, cap};
    for (int i = 0; i < n; ++i)
        w.put(static_cast<uint8_t>(buf[i]));
    *out_len = w.len;
    return w.ok ? ErrorCode{0} : ErrorCode{ERR_BUFFER_TOO_SMALL};
}
