// Shared dictionaries: sets of definitions a main database keeps for its
// store files to take up.
//
// Importing (a definition whose root tag is "dict", 32154): the root's
// identifier names the shared dictionary, 32050-32349 (else 0xC066); its
// level-1 children are the definitions, each numbered by its own identifier
// (1-31999, else 0xC078), one level deeper than in the local dictionary.
// They are written into container n of the main database (made on first
// import), where a later import of the same number changes or adds
// definitions under the rules of the local dictionary. All definitions of
// container n are then compiled on their own and the compiled stream kept in
// the registry record numbered n of container 32004: root "sdic" (the
// dictionary's name), "vers" (raised by every import), the stream in "pcod"
// fields of at most 2048 bytes in order, and one "chil" per store container
// that takes its definitions from it.
//
// Using: a store's catalog entry names the shared dictionary ("dict") and the
// version the store last took ("vers"); the store keeps the same version in
// its transaction log header. Binding a store's dictionary at transaction
// start loads the shared dictionary's compiled form (damaged: 0xC043; no
// record, "vers" or "pcod": 0xC068; no catalog entry 0xC067, no "vers" in it
// 0xC009). When the versions differ a read transaction or a read-only store
// gets 0xC071; an update transaction synchronises (seam_dict_sync): no
// transaction may be active on the main database (0xC072), no local
// definition may share a number with the new shared dictionary (0xC027), the
// store gets logical files for the shared containers and indexes, its
// dictionary is recompiled against the shared one, and the new version is
// recorded in the store and its catalog entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dict/compiled.h"
#include "engine/dict.h"
#include "file/trans.h"

constexpr uint16_t SHARED_REGISTRY = 32004;
constexpr uint16_t TAG_SDIC = 32161;
constexpr uint16_t TAG_VERS = 32162;
constexpr uint16_t TAG_PCOD = 32164;
constexpr uint16_t TAG_CHIL = 32139;
constexpr uint16_t TAG_RESERVED_NUMBER = 32131;
constexpr size_t PCOD_MAX = 2048;
constexpr uint32_t LOG_SHARED_DICT = 36; // transaction log header: the shared version taken

constexpr ErrorCode ERR_NUMBER_IN_SHARED = 0xC027;
constexpr ErrorCode ERR_NOT_A_DICTIONARY = 0xC046;
constexpr ErrorCode ERR_NOT_SHARED_NUMBER = 0xC066;
constexpr ErrorCode ERR_SHARED_MISSING = 0xC068;
constexpr ErrorCode ERR_SHARED_OUTDATED = 0xC071;
constexpr ErrorCode ERR_PARENT_IN_TRANS = 0xC072;
constexpr ErrorCode ERR_RESERVED_IN_SHARED = 0xC075;

// One registry record of container 32004.
struct SharedRecord {
    std::string name;
    uint32_t version = 0;
    std::vector<uint8_t> stream;
    std::vector<uint32_t> children; // store containers linked to it
};

// Reads the registry record of shared dictionary number in the frame's
// (main) database: 0xC068 when the record, its "vers" or its "pcod" is missing.
ErrorCode shared_record_read(CallFrame* frame, uint16_t number, SharedRecord* out);
// Links (or unlinks) a store container as a child of the shared dictionary.
ErrorCode shared_child_link(CallFrame* frame, uint16_t number, uint32_t store, bool add);

// The compiled form of a stream, decoded once per process and kept while it
// runs (callers bind it without owning it); null with *e set when it does
// not decode (0xC043).
const CompiledDict* shared_compiled(const std::vector<uint8_t>& stream, ErrorCode* e);

// True when the dictionary has a definition of any kind numbered n.
bool dict_defines(const CompiledDict* d, uint16_t n);

// The shared dictionary the frame's store takes its definitions from (null
// for a main database or a store without one), with the statuses above.
ErrorCode shared_store_bind(CallFrame* frame, const CompiledDict** out);
// The shared dictionary last bound for a database's shared state (for calls
// outside a transaction), or null.
const CompiledDict* shared_store_last(const SharedDb* s);

// A definition record added, changed or deleted in container n (32050-32349)
// of a main database: the dictionary update path of a shared dictionary,
// which recompiles it and raises its version.
ErrorCode dict_update_shared(CallFrame* frame, LogicalFile* defs, uint32_t* number, Node* newDef,
                             Node* oldDef);

// Adds the definitions of a dictionary text to the frame's database in its
// update transaction: "dict" roots import shared dictionaries (main
// databases only), the others go to the local dictionary.
ErrorCode shared_import_text(CallFrame* frame, const char* text);
