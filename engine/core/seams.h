// What the environment and the call frame need from the layers above the core.
//
// Each function here belongs to a later layer (database files, transactions,
// blocks, store files, the dictionary) and is defined there; the core calls
// them without depending on those layers' headers.
#pragma once

#include <cstdint>

#include "engine/errors.h"

struct CallFrame;
struct DbEnv;

// Status of an operation whose layer is not built yet.
constexpr ErrorCode ERR_STATE_PENDING = 0xC005;

// Binds the named container (store catalog, store files; 0 = the database's own
// default container) into the frame, re-binding the frame to a store's database.
ErrorCode seam_bind_container(CallFrame* frame, uint32_t container);
// Reopens the database file when the file-handle limit closed it and brings the
// shared state up to date with the file.
ErrorCode seam_make_current(CallFrame* frame);
// Starts an implicit transaction of the given type on the frame's database.
ErrorCode seam_trans_start_implicit(CallFrame* frame, uint8_t type, uint8_t waitSeconds);
ErrorCode seam_trans_commit_implicit(CallFrame* frame);
void seam_trans_abort_implicit(CallFrame* frame);
// Binds the compiled dictionaries the call is to see into the frame.
ErrorCode seam_dict_bind(CallFrame* frame);
// Once an update transaction has begun: brings a store's dictionary up to
// date with the shared dictionary it takes, when its binding found it outdated.
ErrorCode seam_dict_sync(CallFrame* frame);
// The initial dictionary of a new database (reserved containers, then the
// definitions of the dictionary file or text, either may be null).
ErrorCode seam_dict_build_initial(CallFrame* frame, const char* file, const char* text);
// Commit and abort steps for the blob files the update referenced or released;
// seam_blob_committed runs once the commit stands (its header is on disk).
ErrorCode seam_blob_commit(CallFrame* frame);
void seam_blob_committed(CallFrame* frame);
void seam_blob_abort(CallFrame* frame);
// Gives back the cache blocks the frame holds.
void seam_release_blocks(CallFrame* frame);
// env_end: abort every transaction still attached to a database, then close
// every database the client opened.
void seam_abort_transactions(DbEnv* env);
void seam_close_databases(DbEnv* env);
