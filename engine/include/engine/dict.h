// Dictionary definitions: the text a client writes them in, the binary
// dictionary file, and the keyword table that turns words into tag numbers.
//
// A definition is a record tree (node.h): the root's tag names its kind (the
// keyword tags below), its record number is the definition's number, its value
// the item's name; children carry the settings. Readers hand out one
// definition per call, built in the caller's pool, and report the end with
// ERR_END_OF_INPUT. A failed read leaves the pool as it was (nothing of the
// definition stays in it) and a text source where the definition began. Every
// input, however damaged, ends in a status; nothing reads past its source.
#pragma once

#include <cstdint>

#include "engine/errors.h"
#include "engine/node.h"

struct FileHandle;

extern "C" {

// ---- Reserved numbers ---------------------------------------------------------
enum : uint16_t {
    LOCAL_DICTIONARY = 32000,
    DEFAULT_DATA_CONTAINER = 32001,
    TRACKER_CONTAINER = 32002,
    LOCAL_DICTIONARY_IX = 32003,
    SHARED_DICT_REGISTRY = 32004,
    STORE_CATALOG = 32005,
    FIRST_SHARED_DICT = 32050, // shared dictionaries 32050-32349, their indexes + 300
    LAST_SHARED_DICT = 32349,
    SHARED_DICT_IX_OFFSET = 300,
};

// Keyword tags (32100 + position in the keyword table) that the engine uses by
// name; the others are known by their number.
enum : uint16_t {
    TAG_FIRST_KEYWORD = 32100,
    TAG_FIELD = 32100,
    TAG_INDEX = 32101,
    TAG_TYPE = 32102,
    TAG_RECORD = 32103,
    TAG_CONTAINER = 32104,
    TAG_AREA = 32117,
    TAG_NAME = 32133,
    TAG_DICT = 32154,
    TAG_PASSWORD = 32166,
    TAG_RECORD_FILE = 32170,
    TAG_NEXT_NUMBER = 32171,
    TAG_SEQUENCE = 32172,
    TAG_LAST_KEYWORD = 32172,
};

// Dictionary text syntax statuses. They have no status names of their own (the
// status table lists them by number only); these constants name the numbers for
// the reader and its tests, without the ERR_ prefix of named statuses.
inline constexpr ErrorCode DICT_SYNTAX_READ = 0xC02A; // the file source failed
inline constexpr ErrorCode DICT_SYNTAX_LINE = 0xC02B; // no level number, or not followed by a blank
inline constexpr ErrorCode DICT_SYNTAX_IDENTIFIER = 0xC02C; // an identifier not followed by a blank
inline constexpr ErrorCode DICT_SYNTAX_REFERENCE = 0xC02D;  // a malformed @number@ value
inline constexpr ErrorCode DICT_SYNTAX_LEVEL = 0xC02E;      // a level above 31
inline constexpr ErrorCode DICT_SYNTAX_LEVEL_JUMP = 0xC02F; // a level more than one deeper
// An unknown or malformed keyword is ERR_DICT_VERSION (0xC034).

// ---- Name table ----------------------------------------------------------------
// The names of the definitions read so far, so that a later line may use a
// defined name where a keyword stands ("Name" then gives tag 3). Names are
// compared byte for byte; only names of at most 31 bytes (the longest word a
// line keeps) and numbers 1-65535 can ever match, so only those are kept.
struct DictName;
struct DictNameTable {
    NodePool pool;
    DictName* first;
};
void dict_names_init(DictNameTable* names);
ErrorCode dict_names_add(DictNameTable* names, const char* name, uint16_t length, uint32_t number);
void dict_names_free(DictNameTable* names);

// The tag of a word: a defined name first, then the keyword table (first four
// letters, case-insensitive; "doma" is "cont"), then TAG_<decimal 1-65535>;
// anything else ERR_DICT_VERSION. The word is zero-terminated.
ErrorCode tag_from_word(const DictNameTable* names, const char* word, uint16_t* tag);

// ---- Dictionary text -------------------------------------------------------------
// Either a file positioned at the next definition (left positioned after it)
// or a memory buffer (text and length advanced past the definition).
struct DictTextSource {
    FileHandle* file;
    const char* text;
    uint32_t length;
};

// Reads the next definition. With a name table, the root's name (its text
// value) is added under its identifier once the definition is read.
ErrorCode dict_text_read(NodePool* pool, DictTextSource* source, Node** root, DictNameTable* names);

// ---- Binary dictionary file --------------------------------------------------------
// *binary = 1 when the file starts with 0xFF "KVRDICT" (left at byte 8), else 0
// (left at byte 0).
ErrorCode dict_file_kind(FileHandle* file, uint8_t* binary);

// Reads a binary dictionary from a file positioned after its signature, or
// from memory (the bytes after the signature). The buffer is 32768 bytes,
// smaller when memory is short.
struct DictBinaryReader {
    FileHandle* file;
    const uint8_t* data; // memory source, or the buffer of a file source
    uint8_t* buffer;
    uint32_t capacity;
    uint32_t filled;
    uint32_t pos;
    uint8_t record_file; // a 32170 header item was seen: the end is an error
    uint8_t at_end;      // the file has no more bytes
};
ErrorCode dict_binary_open_file(DictBinaryReader* reader, FileHandle* file);
void dict_binary_open_memory(DictBinaryReader* reader, const void* data, uint32_t length);
void dict_binary_close(DictBinaryReader* reader);

// Reads the next definition. The header's 32171 item gives the root's record
// number, its 32172 item the sequence number (0 when absent).
ErrorCode dict_binary_read(DictBinaryReader* reader, NodePool* pool, Node** root,
                           uint32_t* sequence);

} // extern "C"
