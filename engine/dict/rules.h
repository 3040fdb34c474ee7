// The rules of changing a live dictionary that need no records: which adds,
// changes and deletes are refused, and which number a new definition gets.
// The update path (update.cpp) applies them before it writes anything.
#pragma once

#include <cstdint>

#include "dict/compiled.h"

// Refusals of one change (new or old definition null for an add or a delete)
// in the dictionary container numbered container, in a file of the version:
// deleting a field, record template or area (0xC015) or a reserved number
// outside the local dictionary (0xC015); a change of kind (0xC079) or of a
// field's or record template's value type (0xC016); in version 113 files a
// definition above tag 32110 or a record template (0xC034).
ErrorCode dict_change_check(uint16_t version, uint16_t container, Node* newDef, Node* oldDef);

// The number of a new definition. requested 0: the dictionary container's
// next record number, which only the record layer knows (*fromContainer is
// set and *number left 0); 0xFFFFFFFF (version 200 files): the lowest number
// that no definition of dict (nor of the linked shared dictionary, when
// given) uses, else one past either end of its range; any other number from
// 32000 up is 0xC078. A number so found that is 32000 or more is 0xC03C.
ErrorCode dict_number_choose(uint16_t version, const CompiledDict* dict, const CompiledDict* shared,
                             uint32_t requested, uint32_t* number, bool* fromContainer);

// The value type a field or record template definition declares (text when
// it names none).
uint8_t dict_definition_type(Node* definition);
