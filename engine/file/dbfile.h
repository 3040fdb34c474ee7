// Database handles and their files: what creating, opening and closing share.
//
// A DbHandleRec is made per successful db_open/db_create and kept in its
// environment's most-recently-used list; its SharedDb (per file and process)
// holds the parameters, block key and log header image. The environment counts
// open database files against its limit; db_release_file closes the least
// recently used file that may be closed before another is opened.
#pragma once

#include <cstdint>

#include "core/frame.h"

// Makes a handle (may-be-closed set) at the most recently used end.
DbHandleRec* handle_new(DbEnv* env);
// Takes the handle out of its environment's list and frees it.
void handle_free(DbHandleRec* db);

// The open flags for a handle's flags (exclusive, read-only).
uint32_t db_open_flags(uint16_t handleFlags);
// Frees a file handle when the limit is reached, then opens the handle's file
// with db_open_flags and counts it.
ErrorCode db_file_open(CallFrame* frame, DbHandleRec* db, const char* path);
void db_file_close(DbHandleRec* db);
// When the environment's open files reached the limit, closes the least
// recently used file that may go (not exclusive, not in a call, not current):
// a client's handle or one in a transaction only loses its file, any other
// handle is closed. ERR_IO_TOO_MANY_FILES when none may go.
ErrorCode db_release_file(CallFrame* frame, DbHandleRec* current);
// Closes one handle without the client checks: leaves its transaction (read
// transactions without nested users only), unlinks the shared state, closes
// the file, frees the handle.
ErrorCode db_close_one(CallFrame* frame, DbHandleRec* db);

// Undoes a failed open or create: the handle goes, and a state this call was
// setting up (fresh) is withdrawn, waking whoever waits for it with the failure.
void open_undo(CallFrame* frame, DbHandleRec* db, bool fresh, ErrorCode failure);
// Sets the shared state's has-log and has-key flags from its parameters.
void shared_flags_from_params(SharedDb* s);

// True when the file name's extension (after the first '.') is three digits:
// such names belong to a database's auxiliary files.
bool file_name_reserved(const char* path);

// Finds the value that opens a keyed database: the given password (cut to 63
// characters) or else the default value; its first 8 bytes, zero-padded, are
// the block key. ERR_BAD_PASSWORD_FORMAT for an unknown record version,
// ERR_BAD_PASSWORD when neither fits.
ErrorCode password_accept(const DbParams& p, const char* password, uint8_t key[8]);

// Reads and checks the header block into params and the log header image,
// under the common retry rule.
ErrorCode header_read(DbHandleRec* db, const char* password, DbParams* params,
                      uint8_t logHeader[512]);
