// Character codes and character sets.
//
// A character is a 16-bit code: high byte the character set, low byte the index
// in it. Set 0 is ASCII; sets 1-14 are the alphabetic and symbol sets with fixed
// sizes; sets 36-223 are the double-byte East-Asian sets (indexes 0-187). 0xFFFF
// is "no character". The sets' contents and their Unicode forms are this
// engine's data (charset.cpp): stored files depend on them, so they never move.
// Case pairs lie side by side in the bicameral ranges (upper even, lower odd).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t CHAR_NONE = 0xFFFF;
// The marker code that stands for a character kept by its Unicode value.
constexpr uint16_t CHAR_UNMAPPED = 0xFFFE;

constexpr uint16_t char_code(uint8_t set, uint8_t index) {
    return static_cast<uint16_t>(set << 8 | index);
}
constexpr uint8_t char_set(uint16_t code) {
    return static_cast<uint8_t>(code >> 8);
}
constexpr uint8_t char_index(uint16_t code) {
    return static_cast<uint8_t>(code);
}

// Number of valid indexes of a set: 95 for set 0 (32-126), the fixed sizes of
// sets 1-14, 188 for the East-Asian sets, 0 for every other set.
uint16_t charset_size(uint8_t set);

// The strict validity rule for characters handed in by index and set: set 0
// indexes 32-127 and 129, sets 1-14 below their size, sets 36-223 up to 187.
bool char_code_valid(uint16_t code);

// Case rule: ASCII letters by bit 5; in the bicameral ranges (set 1 indexes
// 26-241, set 8 0-69, set 10 0-199) odd indexes are lower case and the partner
// differs in bit 0. Every other character counts as upper case.
uint16_t char_to_upper(uint16_t code);
uint16_t char_to_lower(uint16_t code);
bool char_is_upper(uint16_t code);

constexpr int CHAR_WORD = 2;
constexpr int CHAR_DELIMITER = 3;
// Word characters: ASCII digits, letters and '@'; sets 1, 2, 8, 9, 10, 11.
int char_word_class(uint8_t set, uint8_t index);

// The Unicode unit of a character, or 0xFFFD when the character has none. Set 0
// indexes 128-255 (single bytes kept from native text) read as Windows-1252.
uint16_t char_to_unicode(uint16_t code);

// The character for a Unicode unit through the engine's table (units 32-126
// map to themselves), or CHAR_NONE when the unit has no mapping.
uint16_t unicode_to_char(uint16_t unit);

struct UnicodePair {
    uint16_t unit;
    uint16_t code;
};
// The Unicode-to-character table: every mapped unit once, sorted by unit.
const UnicodePair* unicode_table(size_t* count);
