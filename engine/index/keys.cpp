// Keys of single values and the each-word scan.
//
// Numbers become a length-and-sign header and digit nibbles shifted so that
// byte order is numeric order; binary values become nibble pairs; context,
// dates and times a 0x1F marker and their bytes; text the collation key.
#include <cstring>

#include "data/charset.h"
#include "data/values.h"
#include "engine/keys.h"
#include "index/collate.h"
#include "index/keys_internal.h"

namespace {

// Reads nibbles up to 0xF, with 0xB as the minus sign, and writes the header and digit pairs. Plus
// 123 becomes C2 67 8F; minus 12 becomes 3E DC. An empty value gives the header BF alone.
ErrorCode number_key(uint8_t* key, uint16_t* key_length, const uint8_t* value, uint16_t length) {
    uint16_t cap = *key_length;
    bool negative = false;
    uint8_t digits[64]; // the header counts at most 64 digits
    size_t count = 0;
    bool ended = false;
    for (uint16_t i = 0; i < length && !ended; ++i)
        for (int half = 0; half < 2; ++half) {
            uint8_t n = half ? value[i] & 0x0F : value[i] >> 4;
            if (n == 0xF) {
                ended = true;
                break;
            }
            if (n == 0xB) negative = true;
            else if (n <= 9 && count < sizeof digits) digits[count++] = n;
        }
    if (cap < 1) {
        *key_length = 0;
        return ERR_BUFFER_TOO_SMALL;
    }
    auto header = static_cast<uint8_t>(63 + count);
    // A longer positive number gets a higher header and a longer negative one a lower header, so
    // length decides before any digit is compared. The top bit puts negative numbers first.
    key[0] = negative ? static_cast<uint8_t>(0x7F & ~header) : static_cast<uint8_t>(0x80 | header);
    size_t at = 1;
    for (size_t k = 0; k < count; k += 2) {
        if (at >= cap) {
            *key_length = static_cast<uint16_t>(at);
            return ERR_BUFFER_TOO_SMALL;
        }
        // Both forms keep digit nibbles in 5 to 14. For negative numbers the order is reversed, so
        // a larger magnitude sorts lower: 9 becomes 5 and 0 becomes 14.
        auto enc = [&](uint8_t d) { return static_cast<uint8_t>(negative ? 14 - d : d + 5); };
        uint8_t hi = enc(digits[k]);
        // An odd digit count leaves a half byte, filled with 0xF. decode_number knows the count
        // from the header and skips it.
        uint8_t lo = k + 1 < count ? enc(digits[k + 1]) : 0x0F;
        key[at++] = static_cast<uint8_t>(hi << 4 | lo);
    }
    *key_length = static_cast<uint16_t>(at);
    return 0;
}

// Splits each byte into two key bytes from 0x20 to 0x2F, which keeps byte order and stays clear of
// the separator and post mark: A7 becomes 2A 27. If room runs out, only whole pairs are written
// and *key_length covers them.
ErrorCode binary_key(uint8_t* key, uint16_t* key_length, const uint8_t* value, uint16_t length) {
    uint16_t cap = *key_length;
    size_t at = 0;
    for (uint16_t i = 0; i < length; ++i) {
        if (at + 2 > cap) {
            *key_length = static_cast<uint16_t>(at);
            return ERR_BUFFER_TOO_SMALL;
        }
        key[at++] = static_cast<uint8_t>((value[i] >> 4) + 0x20);
        key[at++] = static_cast<uint8_t>((value[i] & 0x0F) + 0x20);
    }
    *key_length = static_cast<uint16_t>(at);
    return 0;
}

// Writes the whole key or nothing: these values have a fixed size and decode_component refuses a
// part of one. A key too large for the buffer reports length 0.
ErrorCode marked_key(uint8_t* key, uint16_t* key_length, const uint8_t* bytes, uint16_t size) {
    if (*key_length < size + 1u) {
        *key_length = 0;
        return ERR_BUFFER_TOO_SMALL;
    }
    key[0] = KEY_VALUE_MARK;
    std::memcpy(key + 1, bytes, size);
    *key_length = static_cast<uint16_t>(size + 1);
    return 0;
}

} // namespace

// On entry *key_length is the room in key, on return the length written. An argument error leaves
// it unchanged. Room above KEY_MAX_LENGTH is ignored, and an unknown language is treated as
// language 0.
extern "C" ErrorCode key_build(uint8_t* key, uint16_t* key_length, const uint8_t* value,
                               uint16_t value_length, uint32_t options, uint16_t* post_length,
                               uint8_t language) {
    if (!key || !key_length || (!value && value_length)) return ERR_BAD_ARGUMENT;
    if (*key_length > KEY_MAX_LENGTH) *key_length = KEY_MAX_LENGTH;
    if (post_length) *post_length = 0;
    if (language >= LANGUAGE_COUNT) language = 0;
    uint32_t upper = options & IXF_UPPER;
    switch (options & IXF_KEY_TYPE) {
    case NODE_TEXT:
        return language_is_asian(language)
                   ? key_build_text_asian(value, value_length, key, key_length, upper, post_length, language)
                   : key_build_text(value, value_length, key, key_length, upper, post_length, language);
    case NODE_NUMBER:
        return number_key(key, key_length, value, value_length);
    case NODE_BINARY:
        return binary_key(key, key_length, value, value_length);
    case NODE_CONTEXT: {
        // A break from this switch leads to the wrong-size error at the end; the other cases
        // return directly.
        if (value_length != 4) break;
        // Stored low byte first, keyed high byte first.
        uint8_t be[4] = {value[3], value[2], value[1], value[0]};
        return marked_key(key, key_length, be, 4);
    }
    case NODE_DATE:
    case NODE_TIME:
        if (value_length != 4) break;
        return marked_key(key, key_length, value, 4);
    case NODE_TMSTAMP:
        if (value_length != 8) break;
        return marked_key(key, key_length, value, 8);
    default:
        *key_length = 0;
        return ERR_BAD_KEY_TYPE;
    }
    // A context, date, time or tmstamp value of the wrong size.
    *key_length = 0;
    return ERR_DATA_ERROR;
}

// Copies the next word's stored bytes to word and moves *position and *left past it, so repeated
// calls walk the text. False with a word length of 0 means no word was left. No size is passed for
// word, so it needs room for up to *left bytes.
extern "C" bool key_next_word(const uint8_t** position, uint16_t* left, uint8_t* word,
                              uint16_t* word_length) {
    if (!position || !*position || !left || !word || !word_length) return false;
    const uint8_t* p = *position;
    size_t avail = *left;
    const uint8_t* start = nullptr;
    const uint8_t* last_end = nullptr;
    while (avail > 0) {
        TextElement e;
        size_t n = text_read_element(p, avail, &e);
        bool word_char = false, skipped = false;
        switch (e.kind) {
        case TEXT_CHAR:
            // Hyphen forms are stored as '-': a hyphenated word stays one word.
            word_char = e.code == '-' ||
                        char_word_class(char_set(e.code), char_index(e.code)) == CHAR_WORD;
            break;
        case TEXT_HYPHEN:
            word_char = true;
            break;
        case TEXT_SKIP:
            skipped = true;
            break;
        case TEXT_CONTROL:
            // Controls with lead 0xF2 are passed over like skipped elements, so they do not split
            // a word. Other controls end it.
            skipped = e.lead == 0xF2;
            break;
        default:
            break;
        }
        if (word_char) {
            if (!start) start = p;
            // Marks the end behind the last word character. Skipped elements inside a word are
            // copied with it, while those trailing it are left out.
            last_end = p + n;
        } else if (!skipped && start) {
            // The element that ends the word is not consumed; the next call starts on it and
            // passes over it.
            break;
        }
        p += n;
        avail -= n;
    }
    *position = p;
    *left = static_cast<uint16_t>(avail);
    if (!start) {
        *word_length = 0;
        return false;
    }
    *word_length = static_cast<uint16_t>(last_end - start);
    std::memcpy(word, start, *word_length);
    return true;
}
