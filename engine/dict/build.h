// The initial dictionary of a new database, built inside the update
// transaction of db_create: the reserved containers and their logical files,
// then the client's definitions from a dictionary text or file, each stored
// through the dictionary update path with a logical file for every index and
// container it defines.
//
// Storing definitions goes through the record layer (update.cpp); shared
// dictionaries are not built and fail with 0xC005 (shared.cpp).
#pragma once

#include <cstdint>

#include "core/frame.h"
#include "dict/compiled.h"
#include "engine/dict.h"

struct LogicalFile;

// Containers 32000 and 32001, and in version 200 files also 32002, the index
// 32003, 32004 and 32005, each with its logical-file entry; *dictionary gets
// the entry of 32000.
ErrorCode dict_create_reserved(CallFrame* frame, LogicalFile* dictionary);

// file: a dictionary file (text or binary, told by its signature); text: a
// zero-terminated dictionary text, used when both are given; source: a
// database whose shared-dictionary references are copied, or null.
ErrorCode dict_build_initial(CallFrame* frame, const char* file, const char* text, DbHandle source);

// ---- the compile layer ---------------------------------------------------------
// Builds a new version of the database's compiled dictionary from every
// definition record of container 32000, stores it and makes it current.
ErrorCode dict_compile(CallFrame* frame);
// Adds, changes or deletes a definition (new or old null); *number 0 asks for
// the next free number and returns the one used.
ErrorCode dict_update(CallFrame* frame, LogicalFile* dictionary, uint32_t* number, Node* newDef,
                      Node* oldDef, uint32_t flags);
// Makes the logical files of the dictionary's containers and indexes that the
// frame's database lacks; a new index over a container of records is filled.
ErrorCode dict_files_for(CallFrame* frame, const CompiledDict* dict);
// Copies the shared-dictionary references of another database.
ErrorCode dict_copy_shared_refs(CallFrame* frame, DbHandle source);
// Imports the shared dictionary a definition with root tag 32154 describes.
ErrorCode dict_import_shared(CallFrame* frame, Node* definition);
