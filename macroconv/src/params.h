// The parameter record of one command and the parser that fills it.
//
// The record lists the command's parameters in the order of its "Standard"
// template, each with its type (from its definition in "Required Parameters" or
// "Optional Parameters") and the value the command gives it. An empty value
// counts as no value. The same parser reads patterns of the "Templates" section
// (always in named mode) into a second record of the same shape.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "basekit.h"

namespace mc {

enum ParamType : int32_t {
    kTypeNone = 0,
    kTypeCharExp = 1,
    kTypeNumExp = 2,
    kTypeMeasExp = 3,
    kTypeRelExp = 4,
    kTypeVar = 5,
    kTypeEnum = 6, // "VSM": a number picks an item of the definition's list
};

const size_t kParamNameSize = 128;

struct ParamEntry {
    char name[kParamNameSize] = {};
    int32_t type = kTypeNone;
    std::string value;
};

struct ParamRecord {
    char command[kParamNameSize] = {};
    std::vector<ParamEntry> entries;
    void clear_values() {
        for (auto& e : entries) e.value.clear();
    }
};

// Where the parser finds definitions: the open store and the command's group.
struct CommandDb {
    const BaseKit& bk;
    StoreHandle h;
    WORD group;
};

// Builds the record from the group's "Standard" template and parameter counts.
bool build_record(const CommandDb& db, const char* command, ParamRecord& rec);

// Parses a command (or, with pattern set, a pattern) into rec's values.
bool parse_command(const CommandDb& db, const char* text, const char* command, bool pattern,
                   ParamRecord& rec);

// The first entry whose name begins with name (ignoring case); null when none
// or when name is empty.
ParamEntry* find_entry(ParamRecord& rec, const char* name, size_t len);

} // namespace mc
