// The compiled dictionary: the tables every other layer looks definitions up
// in (fields by tag, indexes, record templates, containers, areas).
//
// A CompiledDict is built by the compiler from the definition records, or
// loaded from its stored form, and then never changes: a new dictionary
// version is a new object. A call frame carries two of them, the shared
// dictionary the database takes definitions from (or null) and the
// database's own; lookups try the shared one first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/frame.h"
#include "engine/keys.h"

// Field byte of the field table: the value type in the low nibble (15: no
// field definition for the tag), and two marks.
enum : uint8_t {
    FIELD_TYPE_MASK = 0x0F,
    FIELD_TYPE_NONE = 15,
    FIELD_INDEXED = 0x40,
    FIELD_TEMPLATE = 0x80,
};

struct FieldEntry {
    uint8_t byte = FIELD_TYPE_NONE;
    uint32_t value = 0; // the value kept with the field
};

// Flags of a record template entry.
enum : uint16_t {
    TPL_TYPE_MASK = 0x000F,
    TPL_VALUE_REQUIRED = 0x0200,
    TPL_FIRST = 0x4000,
    TPL_LAST = 0x8000,
};

struct TemplateEntry {
    uint16_t tag;
    uint16_t flags;
    uint16_t maxOccurs;
    uint8_t minOccurs;
};

struct RecordTemplate {
    uint16_t tag;
    uint16_t first; // position of its first entry in CompiledDict::templateEntries
    uint16_t count; // number of entries
    uint16_t words[2];
};

// Settings of an index beyond IndexDef, as item 6 of the stored form keeps them.
struct IndexExtra {
    uint16_t flags; // bit 0 unique; the counting, "opti" and granularity settings
    uint16_t word;
    uint16_t area; // area recorded with the index, 0 for none
};

struct AreaDef {
    uint16_t number;
    uint16_t base;
    uint32_t threshold;
    uint16_t options;
    uint16_t subdirCount;
    uint8_t prefix[4];
    uint8_t prefixEnd;
    std::vector<uint8_t> locations; // the location list as compiled
};

struct CompiledDict {
    uint32_t sequence = 0; // dictionary version

    // Fields, indexed by tag - lowTag (empty when there are none).
    uint16_t lowTag = 0;
    uint16_t highTag = 0;
    std::vector<FieldEntry> fields;
    // The type of each tag below 256 as fields gives it, FIELD_TYPE_NONE
    // for one it leaves undefined: record readers look up every field's type
    // and most fields have such a tag. dict_finish fills it.
    uint8_t shortTypes[256] = {};
    bool shortTypesSet = false;
    // Fields of the shared dictionary that this dictionary's indexes reference
    // (tag, second word), sorted by tag.
    std::vector<std::pair<uint16_t, uint16_t>> sharedIndexed;

    // Indexes sorted by number; indexExtra runs in step with indexes. Each
    // IndexDef points into indexFields, whose paths point into pathStore;
    // dict_finish sets the pointers, so fill the vectors first.
    std::vector<IndexDef> indexes;
    std::vector<IndexExtra> indexExtra;
    std::vector<IndexFieldDef> indexFields;
    std::vector<uint16_t> indexFieldFirst;    // per index: its first entry in indexFields
    std::vector<std::vector<uint16_t>> paths; // per entry of indexFields: its path

    std::vector<uint16_t> containers;      // container numbers, sorted (reserved ones included)
    std::vector<RecordTemplate> templates; // sorted by tag
    std::vector<TemplateEntry> templateEntries;
    std::vector<AreaDef> areas;    // sorted by number
    std::vector<uint16_t> tagList; // item 15, sorted
};

// Sorts the tables and points every IndexDef at its fields and every field at
// its path. Call once the vectors are filled.
void dict_finish(CompiledDict* dict);

// ---- the frame's dictionaries ----------------------------------------------------
// Makes dict the current compiled dictionary of the frame's database (the
// database's shared state owns it from now on) and binds it to the frame.
ErrorCode dict_install(CallFrame* frame, CompiledDict* dict);
void dict_frame_bind(CallFrame* frame, const CompiledDict* local, const CompiledDict* shared);
// The frame's dictionaries, in the first two of its table slots (inline:
// every record read asks for both).
constexpr int DICT_SLOT_SHARED = 0;
constexpr int DICT_SLOT_LOCAL = 1;
inline const CompiledDict* dict_frame_local(const CallFrame* frame) {
    return static_cast<const CompiledDict*>(frame->dictTables[DICT_SLOT_LOCAL]);
}
inline const CompiledDict* dict_frame_shared(const CallFrame* frame) {
    return static_cast<const CompiledDict*>(frame->dictTables[DICT_SLOT_SHARED]);
}

// ---- lookups (shared dictionary first, then the database's own) -----------------
// A tag without a field definition still counts as a text field when it is a
// keyword tag (32100-32172) or 32769 and above; otherwise ERR_BAD_FIELD. Any
// output may be null.
ErrorCode field_info(CallFrame* frame, uint16_t tag, uint8_t* type, bool* indexed, bool* isTemplate,
                     uint32_t* value);
// ERR_BAD_INDEX when no index has the number.
ErrorCode dict_index_find(CallFrame* frame, uint16_t number, const IndexDef** out);
// The template of a record tag and its entries (sorted by child tag);
// ERR_BAD_FIELD when the tag is not a record template.
ErrorCode dict_template_find(CallFrame* frame, uint16_t tag, const RecordTemplate** out,
                             const TemplateEntry** entries);
// ERR_NO_AREA when no area has the number.
ErrorCode dict_area_find(CallFrame* frame, uint16_t number, const AreaDef** out);
// True when the number is a container of the dictionary (or a reserved one).
bool dict_is_container(CallFrame* frame, uint16_t number);

// ---- meanings of the words the tables leave to the engine ----------------------
// FieldEntry::value: the base field ("isa") in the low 16 bits, and marks;
// every number that has a definition of any kind carries FIELD_VALUE_DEFINED,
// so that numbering new definitions never reuses an index's or container's.
enum : uint32_t {
    FIELD_VALUE_BASE_MASK = 0xFFFF,
    FIELD_VALUE_OBSOLETE = 0x10000,
    FIELD_VALUE_TEMPLATE = 0x20000,
    FIELD_VALUE_DEFINED = 0x40000,
};
// RecordTemplate::words: [0] the number of entries, [1] these flags.
enum : uint16_t {
    TEMPLATE_CHECK_VERSION = 0x0001, // "chec" with the word "vers"
    TEMPLATE_OBSOLETE = 0x0002,
};
// IndexExtra::flags. IndexExtra::word holds the key's base field (0 none),
// IndexExtra::area the area recorded with the index.
enum : uint16_t {
    INDEX_EXTRA_UNIQUE = 0x0001,
    INDEX_EXTRA_COUNT_KEYS = 0x0002,
    INDEX_EXTRA_OPTI = 0x0004,
    INDEX_EXTRA_COUNT_REFS = 0x0008,
    INDEX_EXTRA_GRAIN_MASK = 0x00F0, // 1 record, 2 field, 3 paragraph, 4 sentence
    INDEX_EXTRA_EACH = 0x0100,       // the key's value was "EACH"
};
// AreaDef::options are 1 compress, 2 scramble, 4 checksum, 8 raw; the layout
// of AreaDef::locations belongs to the blob layer (blob/area.h), which reads it.
