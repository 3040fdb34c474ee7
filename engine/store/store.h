// Store files: containers kept in database files of their own beneath a
// parent database.
//
// When an operation names a container (the "store" argument of the record,
// cursor, blob and transaction calls), the call frame is bound to it here:
// first among the stores already opened through the database (a 256-bucket
// table keyed by container number), then among the database's own containers
// (the frame stays on the database), and otherwise through the store catalog,
// container 32005 of the database: its record numbered like the container
// names the store file (32133, a plain file name of at most 12 characters),
// the database's area whose directory holds it (32117, not 0) and optionally
// the store's password (32166, at most 64 characters). The file is opened
// like db_open (read-only when the parent is), must carry the container's
// number as its link value (else 0xC06F), is entered in the parent's store
// table, closed with the parent, and the frame is re-bound to it.
//
// The store's shared state keeps the area number and the file name, never a
// full path: store_path rebuilds the path through the parent database each
// time the file is opened again.
//
// Catalog statuses: no record → ERR_NO_SUCH_CONTAINER; no name or no (or a
// zero) area number → 0xC009; a longer name or password →
// ERR_BUFFER_TOO_SMALL; a name that is not a plain file name (separators,
// "..", a drive) or one of the reserved three-digit extensions →
// ERR_BAD_FILE_NAME, so that catalog contents never reach outside the area's
// directory.
#pragma once

#include <cstdint>

#include "core/frame.h"

constexpr uint16_t STORE_CATALOG_CONTAINER = 32005;
constexpr uint16_t TAG_STORE_RECORD = 32165; // "stor": root of a catalog record
constexpr uint16_t TAG_STORE_NAME = 32133;   // "name"
constexpr uint16_t TAG_STORE_AREA = 32117;   // "area"
constexpr uint16_t TAG_STORE_PASSWORD = 32166; // "pass"
constexpr uint16_t TAG_STORE_DICT = 32154;     // "dict": the shared dictionary it takes
constexpr uint16_t TAG_STORE_VERSION = 32162;  // "vers": the shared version it last took
constexpr size_t STORE_NAME_MAX = 12;
constexpr size_t STORE_PASSWORD_MAX = 64;
constexpr ErrorCode ERR_STORE_ENTRY_INCOMPLETE = 0xC009;
constexpr ErrorCode ERR_STORE_OTHER_CONTAINER = 0xC06F;

// What the catalog says about one store.
struct StoreEntry {
    char name[STORE_NAME_MAX + 1];
    uint16_t area;
    bool hasPassword;
    char password[STORE_PASSWORD_MAX + 1];
    uint16_t dictionary; // shared dictionary (0 none)
    bool hasVersion;
    uint32_t version;    // the shared version the store last took
};

// Checks a store file name (plain, at most 12 characters, no reserved
// extension): 0, ERR_BUFFER_TOO_SMALL or ERR_BAD_FILE_NAME.
ErrorCode store_name_check(const char* name);

// Reads the catalog entry of container in the frame's database (bound for a
// read): the statuses above.
ErrorCode store_catalog_read(CallFrame* frame, uint32_t container, StoreEntry* out);

// Records in the catalog entry of container the shared version the store took.
ErrorCode store_catalog_version_set(CallFrame* frame, uint32_t container, uint32_t version);

// The full path of a store file of the frame's database (bound for a read):
// the area's directory joined with the file name.
ErrorCode store_path_in(CallFrame* frame, uint16_t area, const char* name, char* path);

// The full path of an opened store's file, rebuilt through its parent
// database in a read frame of its own. 0xC005 for a database without a file.
ErrorCode store_path(DbHandleRec* store, char* path);
