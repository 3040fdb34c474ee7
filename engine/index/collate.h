// Collation tables and per-character collation rules.
//
// A language number (0-39) picks the weight list (Latin or right-to-left),
// the column of per-language weights for twelve letter pairs, and the rules
// of the contraction/expansion state machine. Everything here describes one
// character at a time; collate.cpp strings the characters into keys. The
// weights end up inside stored index keys, so they never move.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/errors.h"

constexpr uint8_t LANGUAGE_COUNT = 40;
constexpr uint8_t LANGUAGE_GREEK = 18;

bool language_is_rtl(uint8_t language);
bool language_is_asian(uint8_t language);

// Primary weights with a meaning of their own.
constexpr uint8_t WEIGHT_NONE = 255;    // no weight: the character is kept by code
constexpr uint8_t WEIGHT_IGNORED = 253; // right-to-left: no primary byte, kept by code
constexpr uint8_t WEIGHT_LAM = 199;     // the right-to-left letter that marks its follower

// Primary weight of a character in a language (right-to-left languages use
// their own list and skip the per-language column).
uint8_t collate_weight(uint16_t code, uint8_t language);

// What a character writes into the diacritic section.
enum DiacriticKind : uint8_t { DIAC_PLAIN, DIAC_RANK, DIAC_KEPT };
struct Diacritic {
    DiacriticKind kind;
    uint8_t rank; // DIAC_RANK: 0-31
};
// prev_primary: the primary byte written before this character (0 at the start).
Diacritic collate_diacritic(uint16_t code, uint8_t weight, uint8_t language, uint8_t prev_primary);

// The language state machine: the effect of the characters at the start of
// text (n characters) or none. consumed: how many characters it takes.
enum RuleEffect : uint8_t { RULE_NONE, RULE_CONTRACTION, RULE_EXPANSION };
struct RuleResult {
    RuleEffect effect;
    uint8_t consumed;
    uint8_t weight1, weight2; // primary bytes (for a contraction both the same)
};
RuleResult collate_rule(const uint16_t* text, uint32_t n, uint8_t language);
// Whether collate_rule can have an effect on a text starting with this
// character: false means it gives RULE_NONE whatever follows.
bool collate_rule_may_start(uint16_t code, uint8_t language);
// The expansion a single character undergoes in a language, if any (decoding).
bool collate_is_expansion(uint16_t code, uint8_t language);

// Decoding: the representative character of a primary weight (0 = none).
uint16_t collate_weight_char(uint8_t weight, uint8_t language);
// The set-1 letter (upper case) that has this primary weight and diacritic
// rank in the language, or 0 when there is none.
uint16_t collate_compose(uint8_t weight, uint8_t rank, uint8_t language);

// East-Asian weights: the 2-byte primary weight (0xFFFF = none), the
// sub-collation value (0 = none) and the two flag bits of a character.
struct AsianWeight {
    uint16_t weight;
    uint16_t sub;       // 0 none; below 32 a small value; else a kept code
    bool has_sub;
    bool single_byte;   // given in the single-byte set 11
    bool second_script; // second phonetic script or an upper-case letter
};
AsianWeight collate_asian(uint16_t code, uint8_t language, bool upper_flag);
// The character of an East-Asian weight, with its form and script back.
uint16_t collate_asian_char(uint16_t weight, uint8_t sub, bool single_byte, bool second_script);

// key_build_text by the general rules alone, one character at a time through
// the functions above. key_build_text gives the same bytes from per-language
// tables; the general form is kept as the reference it is checked against.
ErrorCode key_build_text_general(const uint8_t* text, uint16_t length, uint8_t* key, uint16_t* key_length,
                                 uint32_t upper, uint16_t* post_length, uint8_t language);

// The key text_collate_compare orders a text by (length and mode as there):
// two keys compared bytewise, the shorter first on a tie, give its result.
void text_collate_key(const void* text, uint16_t length, uint8_t language, bool ignore_case,
                      uint8_t mode, std::vector<uint8_t>* key);
