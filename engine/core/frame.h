// Environments and the call frame.
//
// DbEnv is the client's top-level object: the state registry, the block cache,
// the list of open databases (most recently used first), the file-handle limit,
// a random generator and a scratch pool. Every interface operation keeps a
// CallFrame on its own stack for exactly one call: call_enter (or
// call_enter_env) checks the handles, binds the database, its shared state and
// container, and starts an implicit transaction where one is allowed; the
// operation works through the frame; call_end_implicit commits or aborts that
// transaction; call_exit marks a failed update transaction, empties the scratch
// pool and releases the frame. Interface calls allocate no heap memory for
// temporaries.
#pragma once

#include <cstdint>

#include "core/dbhandle.h"
#include "core/registry.h"
#include "engine/env.h"
#include "engine/node.h"
#include "file/cache.h"

struct DbEnv {
    DbEnv* self;
    StateRegistry* registry;
    bool ownsRegistry;
    BlockCache cache;
    DbHandleRec* newest;       // open databases, most recently used first
    DbHandleRec* oldest;
    uint16_t fileLimit;        // 65535
    uint16_t filesOpen;
    RandomState random;
    NodePool scratch;          // block size 3335, emptied at every call exit
};

constexpr uint16_t ENV_FILE_LIMIT = 65535;
constexpr uint16_t ENV_SCRATCH_BLOCK = 3335;
constexpr uint16_t ENV_DEFAULT_CACHE_KB = 128;

// call_enter transaction need
enum : uint8_t { NEED_NONE = 0, NEED_UPDATE = 1, NEED_READ = 2 };
// call_enter enter flags
enum : uint8_t { ENTER_IN_TRANSACTION = 0x01 };
// call_enter transaction flags: low byte = lock wait in seconds
enum : uint16_t { TFLAG_IMPLICIT = 0x0100 };

constexpr unsigned FRAME_MAX_HELD = 16;

struct CallFrame {
    StateRegistry* registry;
    uint32_t lockDepth;        // nested registry lock requests of this call
    DbEnv* env;
    DbHandleRec* db;
    SharedDb* shared;
    void* container;           // the container description selected for the call
    void* dictTables[9];       // copies of the compiled dictionary's table pointers
    uint16_t held[FRAME_MAX_HELD]; // cache slots this call holds
    uint16_t heldCount;
    bool implicitTrans;        // this call started an implicit transaction
    bool holdsDb;              // the database's use count was raised for the call
};

ErrorCode call_enter_env(DbEnv* env, CallFrame* frame);
ErrorCode call_enter(DbHandle db, uint32_t container, uint8_t need, uint8_t enterFlags,
                     uint16_t transFlags, uint32_t* implicitTrans, CallFrame* frame);
// Ends the implicit transaction the call started (if any): commit on success,
// abort on failure; a commit failure becomes the result.
ErrorCode call_end_implicit(CallFrame* frame, uint32_t implicitTrans, ErrorCode result);
void call_exit(CallFrame* frame, ErrorCode* result);

// True for results that do not mark an update transaction as failed.
bool status_keeps_transaction(ErrorCode code);

// Moves the database to the most-recently-used end of the environment's list.
void env_touch_database(DbEnv* env, DbHandleRec* db);
