// Compiling definition records into a CompiledDict.
//
// A definition is a record tree of the dictionary container: its root's tag
// names the kind (field, index, record template, container, area, reserved
// number), its record number is the definition's number, its text value the
// item's name. The compiler reads each definition into a pending form
// (dict_compile_definition), then resolves every reference by number or name
// and builds the tables (dict_compile_finish). It touches no database: the
// callers read the definitions and store the result.
//
// Failures name the definition and the tag that failed: 0xC045 for an
// unexpected child or a bad word, 0xC069 for a reference to a missing or
// wrong kind of definition, 0xC034 for a kind the file version does not know,
// 0xC078 for a definition number outside 1-31999. Children with tags 32769 and
// above are extension data and ignored everywhere.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dict/compiled.h"

struct DictFailure {
    uint32_t definition = 0; // number of the definition that failed
    uint16_t tag = 0;        // the tag that failed
};

namespace dictc {
// A reference to another definition: by number, or by name when name is set.
struct Ref {
    uint16_t number = 0;
    std::string name;
    bool given = false;
};
struct PendingEntry {
    Ref child;
    uint16_t flags = 0;
    uint16_t maxOccurs = 0xFFFF;
    uint8_t minOccurs = 0;
};
struct PendingField {
    std::vector<Ref> path;
    uint8_t component = 0;
    uint32_t options = 0;
    bool typed = false; // the definition gave the key type itself
};
struct Definition {
    uint16_t kind = 0;
    uint16_t number = 0;
    std::string name;
    // fields and record templates
    uint8_t type = NODE_TEXT;
    Ref isa;
    uint32_t value = 0; // the value kept with the field (flags part)
    uint16_t templateFlags = 0;
    std::vector<PendingEntry> entries;
    // indexes
    Ref container;
    uint8_t language = 0;
    uint8_t indexFlags = 0;
    IndexExtra extra{};
    Ref area;
    Ref base;
    std::vector<PendingField> fields;
    // areas
    AreaDef areaDef{};
    Ref areaBase;
};
} // namespace dictc

struct DictCompileState {
    uint16_t version = 200;               // file version: 200 or 113
    const CompiledDict* shared = nullptr; // the shared dictionary, looked up after the definitions
    const CompiledDict* own = nullptr;    // the database's previous version, looked up last
    std::map<uint16_t, dictc::Definition> definitions;
    DictFailure failure;
};

enum : uint8_t { DICT_MODE_ADD = 1, DICT_MODE_CHANGE = 2, DICT_MODE_SKIP = 3 };

// Reads one definition into the state. Add: a new number; change: replaces
// the definition of that number; skip: the number is dropped (a deleted
// definition).
ErrorCode dict_compile_definition(DictCompileState* state, Node* definition, uint16_t number,
                                  uint8_t mode);
// Resolves and checks the references and builds the tables into out (which
// is cleared first), with the reserved containers of the file's version.
ErrorCode dict_compile_finish(DictCompileState* state, CompiledDict* out);

// The whole compilation over a list of definition roots (each root's record
// number is its definition number).
ErrorCode dict_compile_nodes(Node* const* definitions, size_t count, uint16_t version,
                             const CompiledDict* shared, CompiledDict* out, DictFailure* failure);

// Value type of a type word ("text" "numb" "bina" "cont" "real" "date" "time"
// "tmst" "blob", first four letters, any case); false for any other word.
bool dict_type_word(const char* word, uint8_t* type);
