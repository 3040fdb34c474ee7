// Database files: create, open, close.
//
// db_create writes a new database file (header block, first two blocks, the
// roll-back log area) and opens it; db_open checks an existing file's header
// (signature, block size, version, password, checksums; reads that meet a file
// still being written are retried for about 14 seconds) and opens it; db_close
// closes a handle the client opened and sets the caller's variable to 0. Handles
// of one file in one process share its state. Paths whose extension is three
// digits are reserved for a database's auxiliary files (ERR_BAD_FILE_NAME).
#pragma once

#include <cstdint>

#include "engine/dbtypes.h"
#include "engine/env.h"
#include "engine/errors.h"

extern "C" {

// db_create flags
enum : uint8_t { DB_CREATE_EXCLUSIVE = 0x01 };
// db_open flags
enum : uint32_t { DB_OPEN_EXCLUSIVE = 0x01, DB_OPEN_READ_ONLY = 0x04 };

// params may be null for the defaults (block size 2048, 8 log blocks, 16 per
// extension, version 200). The new file gets the reserved containers and the
// definitions of the dictionary file or text (either may be null); a
// definition that does not compile leaves no file behind.
ErrorCode db_create(DbEnvHandle env, const char* path, const char* password, uint8_t flags,
                    const char* dictionaryFile, const char* dictionaryText,
                    const CreateParams* params, DbHandle* out);
ErrorCode db_open(DbEnvHandle env, const char* path, const char* password, uint32_t flags,
                  DbHandle* out, DbOpenInfo* info);
ErrorCode db_close(DbHandle* db);

// The header fields of an open database, as its shared state holds them.
struct DbHeaderInfo {
    uint16_t version; // 200, or 110-113
    uint16_t blockSize;
    uint32_t firstBlock;
    uint32_t secondBlock;
    uint32_t logAreaOffset; // 0: no roll-back log area
    uint32_t logAreaSize;
    uint32_t extensionSize;
    uint8_t hasKey;
    uint16_t passwordVersion; // 0 or 512
    uint32_t endOfFile;
    uint32_t freeBlocks;
    uint32_t transactionNumber;
    uint8_t updateInProgress;
};
ErrorCode db_header_info(DbHandle db, DbHeaderInfo* out);

// Makes the file shorter: blocks at its end move into free blocks nearer its
// start, free blocks at its end leave the free list, and the file is cut below
// them, never below the end of the roll-back log area. Works in passes, each
// an update transaction of its own (lock wait 15 seconds), until maxBlocks
// blocks (0 = no limit) are freed or nothing more can be. *blocksFreed is how
// many blocks shorter the file became, 0 after a failure. container 0 is the
// database's own file. ERR_READ_ONLY, ERR_TRANS_ACTIVE when the handle is in a
// transaction, ERR_DATA_ERROR for a damaged free list, ERR_BLOCK_CORRUPT when
// no parent element names a tree block to move.
ErrorCode db_reduce_size(DbHandle db, uint32_t container, uint32_t maxBlocks,
                         uint32_t* blocksFreed);

} // extern "C"
