// Value encodings: stored text, numbers, and the text forms callers use.
//
// Stored text (value type 0) is a byte string of elements: ASCII bytes, two-
// and three-byte characters, formatting codes, embedded objects and characters
// kept by Unicode value (0xEA). Numbers (type 1) are BCD, most significant digit
// first, an optional sign nibble 0xB and a terminator nibble 0xF. Callers hand
// text in as native single-byte text, native multibyte text (characters as
// 0xF0 elements), pairs of (index, set), UTF-16, 16-bit character codes or
// double-byte East-Asian text. Every reader here is bounded by the length it is
// given and reports damage with a status; none reads past its input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/errors.h"

// ---- Stored text ----------------------------------------------------------

enum TextElementKind : uint8_t {
    TEXT_CHAR,     // code: a character code
    TEXT_SPACE,    // a space form (0xC0-0xDF other than the hyphens and controls)
    TEXT_HYPHEN,   // a hyphen form (0xC3, 0xC4, 0xC5 and their aliases)
    TEXT_CONTROL,  // code: TAB, LF, CR (0xCC, 0xCD, 0xC7) or another control (0xF2 b)
    TEXT_UNMAPPED, // code: a Unicode unit kept as it came (0xEA hi lo)
    TEXT_SKIP,     // embedded object or another formatting code
    TEXT_BAD,      // an unknown lead byte or an element cut off by the end
};

struct TextElement {
    TextElementKind kind;
    uint8_t lead; // the element's first byte
    uint16_t code;
};

// Reads the element at p (avail > 0 bytes left); returns the bytes it takes
// (at least 1, at most avail).
size_t text_read_element(const uint8_t* p, size_t avail, TextElement* e);

// The character an element reads as when a text is read character by
// character (keys, comparisons): characters as their code, every formatting
// code 0xC0-0xDF (TAB, LF and CR among them) as ' ' or '-', a Unicode-kept
// character as CHAR_UNMAPPED (its unit is in e.code); 0 for elements that are
// skipped (embedded objects, other formatting codes, damage).
uint16_t text_element_char(const TextElement& e);

// The shortest stored element for a character code (0 for code 0, which is
// never stored): set 0 as one byte (controls and the hard space as formatting
// codes, 127-255 as 0xE9 b), sets 1-63 as two bytes, others as 0xE8 set index.
size_t text_char_size(uint16_t code);
size_t text_put_char(uint8_t* out, uint16_t code);
// A Unicode unit with no character: 0xEA, high byte, low byte.
constexpr size_t TEXT_UNMAPPED_SIZE = 3;
size_t text_put_unmapped(uint8_t* out, uint16_t unit);

// The largest value a node can hold (the pool's largest allocation, less the
// text terminator).
constexpr size_t VALUE_MAX_LENGTH = 65400;

// ---- Native text forms ----------------------------------------------------

// Reads one character of caller text and advances *p. Mode 0: native
// multibyte text (formatting forms read as ' ' or '-', other codes skipped);
// mode 1: 16-bit character codes; mode 2: double-byte East-Asian text. The end
// (a zero byte or unit) returns 0 without advancing; a malformed element
// returns CHAR_NONE after advancing one byte. Null pointers return 0.
uint16_t text_next_char(const uint8_t** p, uint32_t mode);

// Bounded form of mode 0: reads one element of native multibyte text from
// [*p, end), returning ERR_BAD_CHARACTER for a malformed or cut-off element;
// *code is 0 at the end, CHAR_NONE for an element that carries no character.
ErrorCode multibyte_next(const uint8_t** p, const uint8_t* end, uint16_t* code);

// Byte length of native multibyte text up to (not counting) its terminator,
// walking elements by their length rule; capped at 0xFFFF.
uint16_t multibyte_length(const uint8_t* text);
// Byte length of a zero-terminated 16-bit text, without the terminator.
uint16_t wide_length(const uint16_t* text);
// Printable characters; characters of the East-Asian sets count twice.
uint16_t multibyte_char_count(const uint8_t* text);
// Upper-cases ASCII letters and 0xF0 characters in place; returns the number
// of characters seen.
uint16_t multibyte_to_upper(uint8_t* text);

// Double-byte East-Asian text: the character code of a lead/trail pair (or of
// a single byte when trail is unused), and the way back. dbcs_from_code
// returns the number of bytes (1 or 2), 0 for a code without a form.
bool dbcs_is_lead(uint8_t byte);
uint16_t dbcs_to_code(uint8_t lead, uint8_t trail);
uint16_t dbcs_single_to_code(uint8_t byte);
size_t dbcs_from_code(uint16_t code, uint8_t out[2]);

// ---- Numbers ----------------------------------------------------------------

constexpr size_t BCD_MAX_U32 = 6; // ten digits and a terminator, or a sign and nine digits
// BCD of an integer (sign nibble when negative); returns the bytes written.
size_t bcd_from_integer(uint32_t magnitude, bool negative, uint8_t out[BCD_MAX_U32]);

// Reads a BCD number as an integer: the integer part (a fraction after the
// decimal point nibble is dropped); magnitudes above 2^40 are held at 2^40 so
// that the caller's range check still sees an overflow. Numbers written with
// '/' or an exponent are not integers: ERR_WRONG_TYPE; a misplaced sign nibble
// or an empty value: ERR_DATA_ERROR.
ErrorCode bcd_to_integer(const uint8_t* bcd, size_t len, bool* negative, uint64_t* magnitude);

// Text read as number: the BCD bytes of a stored text ("-42" -> 0xB4 0x2F).
// ERR_BAD_NUMBER_TEXT for anything but one leading sign and digits up to a
// blank; ERR_BUFFER_TOO_SMALL when out cannot hold the result.
ErrorCode text_to_number(const uint8_t* text, size_t len, uint8_t* out, size_t cap,
                         size_t* out_len);

// Text read as an integer, by the same rules; the magnitude is held at 2^40.
ErrorCode text_to_integer(const uint8_t* text, size_t len, bool* negative, uint64_t* magnitude);

// Number read as text (ASCII bytes, no terminator counted in *out_len).
ErrorCode number_to_text(const uint8_t* bcd, size_t len, uint8_t* out, size_t cap, size_t* out_len);

// Text read as binary: hexadecimal digit pairs, blanks skipped.
ErrorCode text_to_binary(const uint8_t* text, size_t len, uint8_t* out, size_t cap,
                         size_t* out_len);

// Date (type 5), time (6) or tmstamp (7) value bytes read as text, e.g.
// "1997-03-05 9:05:07.25"; ERR_DATA_ERROR when the length does not fit the type.
ErrorCode datetime_to_text(uint8_t type, const uint8_t* value, size_t len, uint8_t* out, size_t cap,
                           size_t* out_len);

// The longest text a non-text value is converted to.
constexpr size_t CONVERTED_TEXT_MAX = 80;
