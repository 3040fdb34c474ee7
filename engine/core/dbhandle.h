// The in-memory records of an open database: the handle a client holds
// (DbHandleRec), its per-database transaction state, and the transaction object.
//
// The engine's core (environments and the call frame) reads these to bind a
// database and to decide about transactions; the database-file layer fills
// them at open and create, and the transaction layer keeps the transaction
// fields. All of them live on the engine heap.
#pragma once

#include <cstdint>

#include "core/fileio.h"
#include "engine/dbtypes.h"

struct DbEnv;
struct SharedDb;

// DbHandleRec::flags
enum : uint16_t {
    DB_EXCLUSIVE = 0x0001,
    DB_READ_ONLY = 0x0002,
    DB_FILE_OPEN = 0x0010,
    DB_CLIENT = 0x0020,    // opened by the client (db_open/db_create)
    DB_MAY_CLOSE = 0x0100, // the file may be closed when file handles run short
};

enum : uint8_t { TRANS_NONE = 0, TRANS_UPDATE = 1, TRANS_READ = 2 };

struct TransObject {
    TransObject* self;
    DbHandleRec* databases; // databases taking part, linked through DbTransState
    uint8_t type;           // TRANS_UPDATE or TRANS_READ
    uint8_t lockWait;       // seconds to wait for the update lock
    TransObject* inner;
    TransObject* outer;
    uint32_t mustAbort;     // set when an update failed inside it
};

// What a database knows about the transaction it takes part in.
struct DbTransState {
    TransObject* trans;     // 0 when it takes part in none
    uint8_t type;
    DbHandleRec* next;      // in the transaction's database list
    DbHandleRec* prev;
    bool updateWasInProgress;
    uint32_t number;        // transaction number the database works with
    uint32_t endOfFileAtStart;
    uint32_t endOfFile;
    uint32_t physicalSize;
    uint32_t freeHead;
    uint32_t freeCount;
    uint32_t lastMarker;
    uint8_t sinceMarker;
    uint32_t localDictSeq;
    uint32_t sharedDictSeq;
    bool localDictChanged;
    bool sharedDictChanged;
    bool olderVersionRead;
    bool progressOnDisk;    // the header on disk says this update is in progress
    uint32_t headerNumber;  // the header's current number when the transaction began
    uint32_t logSegment;    // roll-back log segment being filled
    uint32_t logOffset;     // next image's offset in it
};

struct DbHandleRec {
    DbHandleRec* self;
    DbEnv* env;
    SharedDb* shared;
    DbHandleRec* newer;          // environment's most-recently-used list
    DbHandleRec* older;
    DbHandleRec* parent;         // for a store opened for a container
    uint32_t container;
    DbHandleRec* storeNext;      // chain among the parent's stores
    DbHandleRec** storeTable;    // 256 buckets, made on first use
    uint16_t storeCount;
    FileHandle file;
    uint16_t flags;
    uint32_t useCount;           // call frames holding the handle
    DbTransState trans;
    uint32_t endOfFile;
    // Cache slots of this database: the data chain (searched by address) and
    // the log-buffer chain in order of creation. Stored as slot index + 1 so
    // that a zero-filled handle has empty chains.
    uint16_t dataSlots;
    uint16_t logSlotsHead;
    uint16_t logSlotsTail;
    // Every data slot carries transaction number slotsNumber (when
    // slotsKnown): a read transaction starting with that number has no stale
    // block to look for.
    uint32_t slotsNumber;
    bool slotsKnown;
};
