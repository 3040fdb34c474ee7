// The compiled dictionary in the database file, and the versions a process
// keeps of it.
//
// Storing: the stream (stream.h, in the file version's form) is written into
// the chain of dictionary blocks that begins at the file's second block, from
// byte 32 of each block to its end of used bytes; blocks the stream no longer
// needs are freed, and a chain that does not exist yet is started. Loading
// reads the chain back as of the calling transaction's view.
//
// Versions: each compiled dictionary is a DictObject of the file's shared
// state. A version is named by the transaction that wrote the chain's first
// block (as the calling transaction sees that block) and by the local
// dictionary change number of the transaction log header, which every new
// version changes: so a transaction that reads an older view of the file, or
// an update that was rolled back, never meets a version that is not what the
// file holds for it. A transaction takes up the version of its view when it
// starts (from trans_start_db): found among the process's
// versions or loaded from the file. Every call inside the transaction binds
// the version of the same view (both through seam_dict_bind), so a transaction sees one
// dictionary from start to end, and a new version reaches other users at the
// start of their next transaction. A version stays alive as long as the
// shared state, unless it is superseded while no other handle of the file is
// open: then nothing can be using it.
#pragma once

#include <cstdint>
#include <vector>

#include "dict/compiled.h"

// The raw stream of the chain (empty for a chain that holds nothing).
// ERR_BAD_COMPILED_DICT for a chain block that is not a dictionary block, a
// bad end of used bytes, or a chain that loops.
ErrorCode dict_stored_read(CallFrame* frame, std::vector<uint8_t>* out);
// Writes the stream into the chain (inside an update transaction).
ErrorCode dict_stored_write(CallFrame* frame, const std::vector<uint8_t>& bytes);

// Encode and store, or read and decode, in the form of the file's version;
// loading adds the reserved containers the file has.
ErrorCode dict_store(CallFrame* frame, const CompiledDict& dict);
ErrorCode dict_load(CallFrame* frame, CompiledDict* out);

// Makes dict (heap-allocated; owned by the shared state from now on) the new
// version of the frame's database in its update transaction: a fresh
// sequence number, stored in the file and in the header image the commit
// writes, and bound to the frame. On failure dict is freed and the previous
// version stays in force for the transaction.
ErrorCode dict_publish(CallFrame* frame, CompiledDict* dict);
