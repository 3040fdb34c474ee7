// The database password record.
//
// A 128-byte record, kept in the database header, against which a candidate
// password can be checked but from which the password cannot be read back. The
// password's 8-byte blocks are enciphered with DES (one block at a time) under
// a key summed from the blocks themselves and the record's time stamp, then the
// record is packed into 30 words, each masked by the time stamp and its
// position, laid out in one of three fixed orders, and closed by two check
// words (time stamp, and the sum of the packed words).
//
// Every constant of the record (orders, masks, check words, the starting value
// of the key sum, the way words become DES bytes) is fixed for good: records
// made with other values cannot be read, and the reverse.
//
// The default value is the password tried when no given password fits, and so
// the block key of every database made without one. It is a setting:
// ENGINE_DEFAULT_KEY (up to 8 characters; unset or empty = the built-in value).
#pragma once

#include <cstdint>

#include "engine/errors.h"

constexpr uint16_t PASSWORD_RECORD_VERSION = 512;
constexpr uint16_t PASSWORD_RECORD_SIZE = 128;
constexpr uint16_t PASSWORD_MAX_LENGTH = 64;

// Results of password_record_make and password_record_check.
enum : int16_t {
    PWREC_OK = 0,
    PWREC_DAMAGED = 1,
    PWREC_MISSING_ARGUMENT = 2,
    PWREC_MISMATCH = 3,
    PWREC_TOO_LONG = 4,
    PWREC_UNKNOWN_VERSION = 6,
};

// Makes a record for the password (length bytes, at most 64; 0 bytes is
// allowed with a null password). callerValue may be null (stored as 0).
int16_t password_record_make(uint16_t length, const uint32_t* callerValue, const uint8_t* password,
                             uint8_t record[PASSWORD_RECORD_SIZE]);
// The same with the time stamp given (the clock's seconds in the other form).
int16_t password_record_make_at(uint32_t stamp, uint16_t length, const uint32_t* callerValue,
                                const uint8_t* password, uint8_t record[PASSWORD_RECORD_SIZE]);
// Checks a candidate: PWREC_OK with *valid = 1 when it matches.
int16_t password_record_check(uint16_t length, uint16_t version, const uint8_t* password,
                              const uint8_t record[PASSWORD_RECORD_SIZE], uint16_t* valid);
uint16_t password_record_version();

// The default value (ENGINE_DEFAULT_KEY, or the built-in value): its bytes and
// length. A setting longer than 8 characters is refused with ERR_BAD_ARGUMENT.
ErrorCode password_default_value(uint8_t value[8], uint16_t* length);
