// The header block: the first 2048 bytes of a database file.
//
//   0    0xFF "QLC", u32 offset of the transaction log header, 4 identification
//        bytes, 4 zero bytes
//   16   transaction log header, 512 bytes (version 200; at 1364 in version 113)
//   1866 store link record (version 200): u32 link value, u16 link number,
//        u32 link flag
//   1876 database header record, 172 bytes: "KAVRO", version text "2.00" or
//        "1.13" ("0.00" while being created), block size, log area and extension
//        sizes, log area / log header / first / second block offsets, password
//        record version (0 = no key, 512) and the 128-byte password record
//
// This module builds the block of a new file from the create parameters,
// parses and checks an existing one (header_check), and knows the fields and
// checksums of the transaction log header that a new file needs.
#pragma once

#include <cstdint>

#include "core/registry.h"
#include "engine/errors.h"

constexpr uint32_t HEADER_BLOCK_SIZE = 2048;
constexpr uint32_t HEADER_READ_SIZE = 6144; // header_read takes the first blocks along
constexpr uint32_t HDR_LOG_HEADER_AT = 4;
constexpr uint32_t HDR_IDENT = 8;
constexpr uint32_t HDR_LINK = 1866;
constexpr uint32_t HDR_RECORD = 1876;
constexpr uint32_t HDR_VERSION = HDR_RECORD + 5;
constexpr uint32_t LOG_HEADER_AT_200 = 16;
constexpr uint32_t LOG_HEADER_AT_113 = 1364;
constexpr uint32_t LOG_HEADER_SIZE = 512;

// Database header record fields (offsets inside the record).
enum : uint32_t {
    REC_SIGNATURE = 0,
    REC_VERSION = 5,
    REC_BYTE13 = 13,
    REC_BLOCK_SIZE = 14,
    REC_LOG_AREA_SIZE = 16,
    REC_EXT_SIZE = 20,
    REC_LOG_AREA = 24,
    REC_LOG_HEADER = 28,
    REC_FIRST_BLOCK = 32,
    REC_SECOND_BLOCK = 36,
    REC_PASSWORD_VERSION = 40,
    REC_WORD42 = 42,
    REC_PASSWORD = 44,
};

// Transaction log header fields.
enum : uint32_t {
    LOG_FIRST_EXT = 0,
    LOG_LAST_EXT = 4,
    LOG_AREA_113 = 8,
    LOG_WRITE_ADDRESS = 14,
    LOG_WRITE_OFFSET = 18,
    LOG_UPDATES = 20,
    LOG_TRANS_NUMBER = 24,
    LOG_COMMITS = 28,
    LOG_CHECK_FIRST = 44,
    LOG_CHECK_SECOND = 46,
    LOG_113_DICT_CONTAINER = 48,
    LOG_LAST_MARKER = 60,
    LOG_FREE_HEAD = 64,
    LOG_END_OF_FILE = 68,
    LOG_LOCAL_DICT = 72,
    LOG_UPDATE_IN_PROGRESS = 76,
    LOG_SINCE_MARKER = 77,
    LOG_UNUSABLE = 79,
    LOG_FREE_COUNT = 80,
    LOG_CHANGE_TABLE = 88,
};

enum : uint16_t { DB_VERSION_113 = 113, DB_VERSION_200 = 200 };

// A requested block size made valid: up to 1024 gives 1024, else the next power
// of two, at most 16384.
uint16_t block_size_round(uint32_t requested);
bool block_size_valid(uint32_t size);

// Normalises the create parameters (defaults for none, block size rounded, log
// sizes raised, version 113 or 200) and derives the layout and, when the
// database gets a key, the password record and block key. password may be null
// or empty. *endOfFile receives the end of the new file.
ErrorCode params_prepare(const CreateParams* given, const char* password, DbParams* out,
                         uint32_t* endOfFile);
// Builds the 2048-byte header block of a new file (version text "0.00") with its
// transaction log header (checksums set).
void header_build(const DbParams& p, uint32_t endOfFile, uint8_t block[HEADER_BLOCK_SIZE]);
// The version field's text for a version ("2.00" or "1.13").
const char* version_text(uint16_t version);

// The log header checksums: 16-bit sums of the 16-bit words of bytes 0-87
// (without the word at 44) and of bytes 88-511; 0 and 0xFFFF become 1.
void log_header_checksums(const uint8_t* logHeader, uint16_t* first, uint16_t* second);
void log_header_checksums_set(uint8_t* logHeader);
// Stored 0 or 0xFFFF means "no checksum kept" and is accepted.
bool log_header_checksums_ok(const uint8_t* logHeader);

// What checking a header block found.
struct HeaderCheck {
    ErrorCode status;
    bool retry;       // the file may be in the middle of being written: try again
    uint16_t version; // numeric version (113-style or 200)
};
// Checks the first 2048 bytes in the order the engine always has: signature,
// engine signature, block size, version, log header offset; then reads the
// link record and the parameters into *out (block key and password not yet).
HeaderCheck header_check(const uint8_t* block, DbParams* out);
