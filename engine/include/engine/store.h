// Making a store file: a database of its own that holds one container of a
// parent database, entered in the parent's store catalog (container 32005).
//
// store_create makes the file in the directory of the parent's area (a plain
// file name of at most 12 characters), with the container number as the
// store link value in its header, the given dictionary text (which defines
// what the store holds) and create parameters (version 200 only), and writes
// the catalog record numbered like the container: file name, area number and
// the password when one is given. The catalog record is written in the
// parent's transaction when it takes part in one, else in an implicit update
// transaction. Afterwards every call that names the container as its store
// works on the store file.
//
// Statuses: ERR_BAD_ARGUMENT (null parent, container 0 or from 32000, area 0,
// a version 113 store), ERR_BAD_FILE_NAME / ERR_BUFFER_TOO_SMALL for the name,
// ERR_BUFFER_TOO_SMALL for a password over 64 characters, ERR_EXISTS when the
// container is the parent's own or already in the catalog, ERR_DICT_VERSION
// for a parent without a store catalog (version 113), and those of db_create.
// A failure leaves no file and no catalog record behind.
#pragma once

#include <cstdint>

#include "engine/dbtypes.h"
#include "engine/errors.h"

extern "C" {

ErrorCode store_create(DbHandle parent, uint32_t container, const char* fileName, uint16_t area,
                       const char* password, const char* dictionaryText,
                       const CreateParams* params);

} // extern "C"
