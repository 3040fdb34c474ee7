// Refusals and numbering of the dictionary update path.
#include "dict/rules.h"

#include "dict/compile.h"
#include "engine/dict.h"
#include "file/header.h"

namespace {

// Guards changes to a dictionary in two independent steps. One compares the old and new definition
// trees and returns a refusal or 0, and the other scans the compiled field tables for a free
// number. Neither writes anything, so a caller can stop on an error with nothing to undo.
constexpr uint32_t NUMBER_FIND_FREE = 0xFFFFFFFF;
constexpr uint16_t TAG_RESERVED = 32131;

// Tags outside lowTag to highTag count as free. A slot without a field type still counts as taken
// when it carries FIELD_VALUE_DEFINED, which covers indexes and containers.
bool defined(const CompiledDict* d, uint32_t n) {
    if (!d || d->fields.empty() || n < d->lowTag || n > d->highTag) return false;
    const FieldEntry& f = d->fields[n - d->lowTag];
    return (f.byte & FIELD_TYPE_MASK) != FIELD_TYPE_NONE || (f.value & FIELD_VALUE_DEFINED);
}

} // namespace

uint8_t dict_definition_type(Node* def) {
    uint8_t type = NODE_TEXT;
    for (Node* c = node_first_child(def); c; c = node_next_sibling(c)) {
        // Children that are not text, are empty or cannot be read into the 64-byte buffer are
        // passed over, so type keeps its text default.
        if (c->tag != TAG_TYPE || node_type(c) != NODE_TEXT || !c->length) continue;
        char word[64];
        uint16_t size = sizeof word;
        if (node_get_text(c, word, &size) == 0) dict_type_word(word, &type);
    }
    return type;
}

ErrorCode dict_change_check(uint16_t version, uint16_t container, Node* newDef, Node* oldDef) {
    if (!newDef && !oldDef) return ERR_BAD_ARGUMENT;
    if (!newDef) {
        const uint16_t kind = oldDef->tag;
        if (kind == TAG_FIELD || kind == TAG_RECORD || kind == TAG_AREA) return ERR_CANNOT_DELETE;
        if (kind == TAG_RESERVED && container != LOCAL_DICTIONARY) return ERR_CANNOT_DELETE;
        return 0;
    }
    const uint16_t kind = newDef->tag;
    if (oldDef) {
        if (oldDef->tag != kind) return ERR_KIND_CHANGED;
        if ((kind == TAG_FIELD || kind == TAG_RECORD) &&
            dict_definition_type(newDef) != dict_definition_type(oldDef))
            return ERR_TYPE_CHANGED;
    }
    if (version == DB_VERSION_113 && (kind > 32110 || kind == TAG_RECORD)) return ERR_DICT_VERSION;
    return 0;
}

ErrorCode dict_number_choose(uint16_t version, const CompiledDict* dict, const CompiledDict* shared,
                             uint32_t requested, uint32_t* number, bool* fromContainer) {
    if (!number || !fromContainer) return ERR_BAD_ARGUMENT;
    *number = 0;
    *fromContainer = false;
    if (requested == 0) {
        *fromContainer = true;
        return 0;
    }
    // An explicit number is only range checked here, not tested for being in use. In version 113
    // the find-free value lands here too and fails the range check.
    if (requested != NUMBER_FIND_FREE || version == DB_VERSION_113) {
        if (requested >= LOCAL_DICTIONARY) return ERR_BAD_DEFINITION_NUMBER;
        *number = requested;
        return 0;
    }
    auto used = [&](uint32_t n) { return defined(dict, n) || defined(shared, n); };
    uint32_t found = 1;
    int step = 1;
    if (dict && !dict->fields.empty()) {
        const uint32_t low = dict->lowTag, high = dict->highTag;
        // This start applies only when the range has no gap: 1 to 5 all used gives 6 and counts
        // up, 10 to 12 all used gives 9 and counts down.
        found = low < 2 ? high + 1 : low - 1;
        step = low < 2 ? 1 : -1;
        for (uint32_t n = low; n <= high; ++n)
            if (!used(n)) {
                found = n;
                break;
            }
    }
    // Past the local range, the numbers a linked shared dictionary uses are
    // skipped the same way.
    while (found != 0 && found < LOCAL_DICTIONARY && used(found)) found += step;
    if (found >= LOCAL_DICTIONARY || found == 0) return ERR_NO_MORE_NUMBERS;
    *number = found;
    return 0;
}
