// The state registry: per-file state shared by every handle of a process.
//
// Everything that belongs to a database file rather than to one handle (create
// parameters and block key, the transaction log header image, compiled
// dictionaries, stores opened beneath it) is kept once in a SharedDb, found by
// path in the StateRegistry's 256-bucket path table. A closed file's state and
// dictionaries nobody uses stay on unused lists for the keep time (120 s), so a
// quick reopen finds them ready; registry_tidy frees what has expired.
//
// Locking: when several environments share one registry a mutex guards it;
// a registry made by its environment is private and never locked. A call frame
// counts its own nested lock requests, so the mutex is taken once per call.
#pragma once

#include <cstdint>

#include "core/fileio.h"
#include "engine/dbtypes.h"
#include "engine/errors.h"

struct CallFrame;
struct SharedDb;

// ---- mutex -------------------------------------------------------------------
struct MutexObject {
    uint32_t tag;
    HANDLE handle;
};
ErrorCode mutex_create(MutexObject* m, uint16_t lockNow);
ErrorCode mutex_wait(MutexObject* m, uint32_t milliseconds);
ErrorCode mutex_release(MutexObject* m);
ErrorCode mutex_close(MutexObject* m);

// ---- dictionary objects ----------------------------------------------------------
// A compiled dictionary of a file. Its contents belong to the dictionary layer,
// which supplies destroy; the registry only keeps it alive and expires it.
struct DictObject {
    DictObject* next;        // in the owner's list
    SharedDb* owner;
    uint32_t useCount;
    uint32_t stamp;
    DictObject* unusedNext;  // registry's unused list, oldest first
    DictObject* unusedPrev;
    void* compiled;
    void (*destroy)(DictObject*);
};

// ---- shared state of one file -------------------------------------------------------
enum : uint8_t {
    SHARED_HAS_LOG = 0x01,
    SHARED_HAS_KEY = 0x02,
    SHARED_SETUP = 0x08,
    SHARED_EXCLUSIVE = 0x10,
    SHARED_UNUSED = 0x20,
    SHARED_NO_PATH = 0x40,
};

// The create parameters with the values derived from them and from the header.
struct DbParams {
    CreateParams create;
    uint8_t blockShift;
    uint16_t passwordVersion;
    uint8_t passwordRecord[128];
    uint8_t blockKey[8];
    uint32_t logAreaSize;      // header record bytes 16-39, in order
    uint32_t logExtensionSize;
    uint32_t logAreaOffset;
    uint32_t logHeaderOffset;
    uint32_t firstBlock;
    uint32_t secondBlock;
    uint16_t linkNumber;       // store link record
    uint32_t linkValue;
    bool linkNonZero;
    uint32_t linkFlag;
};

struct SetupWaiter {
    SetupWaiter* next;
    HANDLE event;
    ErrorCode result;
    bool woken;
};

struct SharedDb {
    SharedDb* self;
    uint16_t storeIndex;       // bucket in the parent's store table
    SharedDb* chainNext;       // in the registry's path chain or the parent's store chain
    SharedDb* parent;          // for a store
    uint16_t storeArea;        // area of the parent holding the store file (0: main database)
    uint8_t flags;
    SetupWaiter* waiters;
    DictObject* dicts;         // this file's dictionary objects
    DictObject* currentDict;
    uint16_t storeCount;
    SharedDb** storeTable;     // 256 buckets keyed by link value, made on first use
    DbParams params;
    uint8_t logHeader[512];    // image of the transaction log header
    uint32_t logWriteAddress;  // live log write position
    uint16_t logWriteOffset;
    DbHandleRec* updater;      // the handle of this process in an update transaction, or 0
    uint32_t useCount;
    uint32_t stamp;
    SharedDb* unusedNext;      // registry's unused list, oldest first
    SharedDb* unusedPrev;
    char path[PATH_BUFFER];    // full path; store file name for a store; empty without file
};

struct StateRegistry {
    StateRegistry* self;
    MutexObject mutex;
    SharedDb* unusedHead;
    SharedDb* unusedTail;
    DictObject* unusedDictHead;
    DictObject* unusedDictTail;
    uint16_t keepSeconds;
    struct Bucket {
        uint8_t perm;
        SharedDb* head;
    } table[256];
};

constexpr uint16_t REGISTRY_KEEP_SECONDS = 120;
constexpr uint32_t SETUP_WAIT_MS = 6000;

uint8_t table_hash(const uint8_t* key, size_t length, const StateRegistry::Bucket* table);
uint8_t table_hash_path(const StateRegistry* r, const char* path);
uint8_t table_hash_number(const StateRegistry* r, uint32_t number);

ErrorCode registry_create(uint16_t keepSeconds, StateRegistry** out);
void registry_free(StateRegistry** r);
ErrorCode registry_lock(CallFrame* frame);
void registry_unlock(CallFrame* frame);
void registry_tidy(StateRegistry* r, uint32_t now);

ErrorCode shared_find(StateRegistry* r, const char* path, SharedDb** out);
SharedDb* shared_create(CallFrame* frame, const char* path, uint16_t storeArea,
                        const char* storeFileName, uint8_t exclusive);
void shared_link(DbHandleRec* db, SharedDb* s);
void shared_unlink(DbHandleRec* db, SharedDb* s);
ErrorCode shared_remove(StateRegistry* r, SharedDb* s);
ErrorCode shared_store_link(SharedDb* store, SharedDb* parent);
ErrorCode shared_wait_setup(CallFrame* frame, SharedDb* s);
void shared_wake(SharedDb* s, ErrorCode result);

// Dictionary objects: a use count falling to 0 parks the object on the
// registry's unused list, stamped with the time.
void dict_object_attach(SharedDb* s, DictObject* d);
void dict_object_use(StateRegistry* r, DictObject* d);
void dict_object_unuse(StateRegistry* r, DictObject* d);
