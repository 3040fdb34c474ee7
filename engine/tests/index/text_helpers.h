// Stored text and collation keys for the index tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/charset.h"
#include "data/values.h"
#include "engine/keys.h"

using Bytes = std::vector<uint8_t>;

// Stored text of a UTF-16 string (every unit must have a character).
inline Bytes stored(std::u16string_view s) {
    Bytes out;
    for (char16_t u : s) {
        uint16_t code = unicode_to_char(u);
        EXPECT_NE(code, CHAR_NONE) << "no character for U+" << std::hex << int(u);
        uint8_t buf[4];
        size_t n = text_put_char(buf, code);
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// Zero-terminated 16-bit character codes of a UTF-16 string.
inline std::vector<uint16_t> codes16(std::u16string_view s) {
    std::vector<uint16_t> out;
    for (char16_t u : s)
        out.push_back(unicode_to_char(u));
    out.push_back(0);
    return out;
}

// Stored text of character codes.
inline Bytes stored_codes(std::initializer_list<uint16_t> codes) {
    Bytes out;
    for (uint16_t code : codes) {
        uint8_t buf[4];
        size_t n = text_put_char(buf, code);
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

struct TextKey {
    Bytes key;
    uint16_t post = 0;
    ErrorCode rc = 0;
};

inline TextKey text_key(const Bytes& text, uint8_t language, bool upper = false,
                        uint16_t cap = KEY_BUFFER_SIZE) {
    TextKey k;
    k.key.assign(cap, 0xEE);
    uint16_t len = cap;
    auto build = language >= 34 && language <= 39 ? key_build_text_asian : key_build_text;
    k.rc = build(text.data(), static_cast<uint16_t>(text.size()), k.key.data(), &len, upper, &k.post,
                 language);
    EXPECT_LE(len, cap);
    k.key.resize(len);
    return k;
}

inline TextKey text_key(std::u16string_view s, uint8_t language, bool upper = false) {
    return text_key(stored(s), language, upper);
}
