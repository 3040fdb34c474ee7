// Index keys and text collation.
//
// A key is an unsigned byte string that orders by plain byte comparison
// (shorter first when one is a prefix of the other); every ordering decision
// is made while the key is built. Text is collated for one of 40 languages
// into three sections (letters, diacritics, case) so that diacritics decide
// before case. Index keys hold at most KEY_MAX_LENGTH bytes: a stored key of
// KEY_BUFFER_SIZE bytes would read as damage in the tree, so builders never
// make one. Builders and decoders take any bytes: bad input gives a status.
#pragma once

#include <cstdint>

#include "engine/errors.h"
#include "engine/node.h"

extern "C" {

constexpr uint16_t KEY_BUFFER_SIZE = 640;
constexpr uint16_t KEY_MAX_LENGTH = 639;

// ---- Languages and collation ------------------------------------------------

// Two-letter code -> language number 0-39 (exact match; unknown gives 0) and
// back (numbers outside 0-39 give "US"). out receives two letters and a zero.
uint8_t language_from_code(const char* code);
void language_to_code(uint8_t language, char out[3]);

// The collation key of a stored text. *key_length: capacity in, key length
// out; *post_length: the length of the case part at the key's end (marker and
// case bytes). upper: keys carry no case. A key that does not fit is
// shortened (characters, then diacritic and case bytes, dropped from the end)
// and ERR_BUFFER_TOO_SMALL comes back with it. key_build_text serves languages
// other than 34-39, key_build_text_asian those six.
ErrorCode key_build_text(const uint8_t* text, uint16_t length, uint8_t* key, uint16_t* key_length,
                         uint32_t upper, uint16_t* post_length, uint8_t language);
ErrorCode key_build_text_asian(const uint8_t* text, uint16_t length, uint8_t* key,
                               uint16_t* key_length, uint32_t upper, uint16_t* post_length,
                               uint8_t language);

// Rebuilds stored text from a text key (letters come back in upper case unless
// the key's case part says otherwise). separate_case: the key's case part is
// not in place but given in case_part (compound keys with post parts).
// *used: the key bytes the text took. *text_length: capacity in, length out.
ErrorCode key_decode_text(const uint8_t* key, uint16_t length, uint8_t language,
                          const uint8_t* case_part, uint16_t case_length, bool separate_case,
                          uint8_t* text, uint16_t* text_length, uint16_t* used);

// Collated comparison of two texts without keys: -1, 0 or 1. mode 0: native
// multibyte text, 1: 16-bit character codes; length: bytes of each text, or 0
// for zero-terminated texts. Unreadable text compares by what could be read.
int32_t text_collate_compare(const void* a, const void* b, uint16_t length, uint8_t language,
                             bool ignore_case, uint8_t mode);

// ---- Index definitions --------------------------------------------------------

constexpr uint32_t IXF_KEY_TYPE = 0x000F;
constexpr uint32_t IXF_EACH = 0x0020;
constexpr uint32_t IXF_CONTEXT = 0x0040;
constexpr uint32_t IXF_COMPOUND = 0x0080;
constexpr uint32_t IXF_POST = 0x0100;
constexpr uint32_t IXF_UPPER = 0x0200;
constexpr uint32_t IXF_OPTIONAL = 0x0400;
constexpr uint32_t IXF_UNIQUE = 0x0800;
constexpr uint8_t INDEX_UNIQUE = 0x01;
constexpr uint8_t INDEX_COUNT = 0x02;

struct IndexFieldDef {
    const uint16_t* path; // tags from the record's root (excluded) down to the field
    uint8_t path_length;
    uint8_t component;    // position in a compound key
    uint32_t options;     // IXF_* and the key type in the low four bits
};

struct IndexDef {
    uint16_t number;    // the index's tag number
    uint16_t container; // container whose records it indexes
    uint8_t language;   // 0-39
    uint8_t flags;      // INDEX_UNIQUE, INDEX_COUNT
    uint16_t field_count;
    const IndexFieldDef* fields; // definition order
};

// Root tag of a record rebuilt from a key.
constexpr uint16_t KEY_RECORD_TAG = 32108;

// ---- Keys of values -------------------------------------------------------------

// One key from one stored value; the key type is options & IXF_KEY_TYPE.
// *key_length: capacity in (held to KEY_MAX_LENGTH), key length out.
ErrorCode key_build(uint8_t* key, uint16_t* key_length, const uint8_t* value, uint16_t value_length,
                    uint32_t options, uint16_t* post_length, uint8_t language);

// The next word of a stored text from *position (*left bytes left): a slice
// from its first to its last word character, copied to word (which holds at
// least *left bytes). False when no word is left.
bool key_next_word(const uint8_t** position, uint16_t* left, uint8_t* word, uint16_t* word_length);

// ---- Key entries ------------------------------------------------------------------

constexpr uint8_t KEY_ENTRY_UNIQUE = 0x01;
constexpr uint8_t KEY_ENTRY_DELETE = 0x02;

struct KeyEntry {
    uint32_t file_id;
    uint16_t index;
    uint32_t record_number;
    uint16_t sequence;
    uint8_t flags;
    uint16_t key_length; // up to KEY_MAX_LENGTH, so wider than a byte
    uint8_t key[1];      // key_length bytes and a zero byte
};

// The pending key updates of a transaction: entries carved from a pool, their
// references in an array that grows 32 at a time up to KEY_ENTRY_MAX.
constexpr uint32_t KEY_ENTRY_MAX = 65503 / 10;
struct KeyEntryList {
    KeyEntry** entries;
    uint32_t count;
    uint32_t capacity;
    NodePool pool;
};
void key_list_init(KeyEntryList* list);
void key_list_free(KeyEntryList* list);

// What a record change is about.
struct KeyChange {
    const IndexDef* indexes; // the dictionary's indexes
    uint16_t index_count;
    uint32_t file_id;
    uint16_t container;
    uint32_t record_number;
    uint16_t sequence;
};

// Adds one entry with a finished key.
ErrorCode key_entry_add(KeyEntryList* list, const KeyChange* change, const IndexDef* index,
                        const uint8_t* key, uint16_t key_length, bool deleting);

// The entries a record contributes (deleting: delete entries). Field-presence,
// each-word, value and compound keys; a record tree is a root and its fields.
// A failing key (a real value, an unknown key type, a full list) stops with its
// status; a shortened text key is still added.
ErrorCode key_collect_record(KeyEntryList* list, const KeyChange* change, Node* record,
                             bool deleting);
// A modification: delete entries for the old tree, add entries for the new one
// (either may be null).
ErrorCode key_collect_change(KeyEntryList* list, const KeyChange* change, Node* old_record,
                             Node* new_record);

// Rebuilds a record from a key of the index: a root tagged KEY_RECORD_TAG with
// one child per component (the first field's for an index that is not
// compound), values in their stored encodings.
ErrorCode key_decode_record(const IndexDef* index, const uint8_t* key, uint16_t length,
                            NodePool* pool, Node** record);

} // extern "C"
