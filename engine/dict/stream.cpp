// Encoding and decoding the stored compiled dictionary.
#include "dict/stream.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "engine/dict.h"
#include "file/header.h"
#include "platform/byteorder.h"

namespace {

// Turns a compiled dictionary into its stored bytes and back, in two separate forms. The encoders
// append to the caller's vector through Out and give up at the first table that does not fit. The
// newer decoder works in two passes: split_items cuts the input into views and checks every
// length, then the tables are picked by type, so their order in the stream does not matter. The
// version 113 decoder instead reads straight through with a cursor. Both put the steps of index
// field paths in a list parallel to the index fields and end a full decode with dict_finish. After
// an error the output may be half filled and must be dropped.
enum : uint8_t {
    ITEM_INDEXES = 6,
    ITEM_INDEX_FIELDS = 7,
    ITEM_PATHS = 8,
    ITEM_TEMPLATE_ENTRIES = 9,
    ITEM_AREAS = 10,
    ITEM_LOCATIONS = 11,
    ITEM_TEMPLATES = 12,
    ITEM_FIELDS = 13,
    ITEM_SHARED_FIELDS = 14,
    ITEM_TAGS = 15,
};
constexpr size_t ITEM_HEADER = 7;
constexpr uint16_t ITEM_MAX_COUNT = 32000;
// Checked on decoding only; location lists are exempt, since their entry size is the length of the
// whole list.
constexpr uint16_t ITEM_MAX_SIZE = 20;
// Splits the path word of an index field: below this value it is the parent tag itself, or 0 for
// none; from here on, the low 15 bits are a word position in the path table, so 0x8004 means word
// 4.
constexpr uint16_t PATH_IN_STORE = 0x8000;
// Component 2 with options 0x10 is stored as 0x02000010, which leaves 24 bits for the options.
constexpr uint32_t COMPONENT_SHIFT = 24;
constexpr size_t LOCATIONS_MAX = 640; // bytes of an area's location list // index fields keep their
                                      // component in the option word's top byte

struct Out {
    // Borrowed from the caller; bytes already appended stay there when a later step fails.
    std::vector<uint8_t>& b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void bytes(const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
    // An item's header; its entries follow.
    ErrorCode item(uint8_t type, size_t count, size_t size, const std::vector<uint8_t>& extra) {
        // An empty table gets no header, and since the caller's loop over it then adds nothing,
        // callers need no test of their own.
        if (count == 0) return 0;
        if (count > ITEM_MAX_COUNT || size == 0 || size > 0xFFFF) return ERR_BAD_COMPILED_DICT;
        u8(type);
        u8(0);
        u16(uint16_t(count));
        u16(uint16_t(size));
        // The length has one byte; the callers here pass 0, 2 or 6 bytes.
        u8(uint8_t(extra.size()));
        bytes(extra.data(), extra.size());
        return 0;
    }
};

} // namespace

// Merges the reserved numbers into the list already there. Calling it twice, or with some of them
// present, gives the same list.
void dict_add_reserved_containers(CompiledDict* d, uint16_t version) {
    for (uint16_t c = LOCAL_DICTIONARY; c <= STORE_CATALOG; ++c)
        if (c != LOCAL_DICTIONARY_IX && (version != DB_VERSION_113 || c <= DEFAULT_DATA_CONTAINER))
            d->containers.push_back(c);
    // unique drops only neighbouring equals, so the sort has to come first.
    std::sort(d->containers.begin(), d->containers.end());
    d->containers.erase(std::unique(d->containers.begin(), d->containers.end()),
                        d->containers.end());
}

// Relies on indexExtra running parallel to indexes and on each index's fields and paths being set.
// The entry size given to each item must equal the bytes its loop writes, because the decoder
// steps through entries by that size.
ErrorCode dict_stream_encode(const CompiledDict& d, std::vector<uint8_t>* out) {
    if (!out) return ERR_BAD_ARGUMENT;
    out->clear();
    Out o{*out};
    ErrorCode e = 0;

    // The table is dense, one entry per tag from lowTag to highTag. The decoder insists on it:
    // tags 5 to 9 need exactly five entries, including those for undefined tags between them.
    if (!d.fields.empty()) {
        std::vector<uint8_t> extra(6);
        le_put16(&extra[0], d.lowTag);
        le_put16(&extra[2], d.highTag);
        le_put16(&extra[4], uint16_t(d.fields.size()));
        if ((e = o.item(ITEM_FIELDS, d.fields.size(), 5, extra))) return e;
        for (const FieldEntry& f : d.fields) {
            o.u8(f.byte);
            o.u32(f.value);
        }
    }
    if ((e = o.item(ITEM_SHARED_FIELDS, d.sharedIndexed.size(), 4, {}))) return e;
    for (const auto& [tag, word] : d.sharedIndexed) {
        o.u16(tag);
        o.u16(word);
    }

    // Index fields and their long paths first, so that item 6 can point at them.
    std::vector<uint8_t> fields, store;
    Out fo{fields}, so{store};
    // Because slot 0 is taken, a first slot of 0 never names a real field, and the decoder refuses
    // it.
    fo.bytes(std::vector<uint8_t>(12).data(), 12); // the first slot stays empty
    std::vector<uint16_t> firstSlot(d.indexes.size());
    size_t storeWords = 0;
    for (size_t i = 0; i < d.indexes.size(); ++i) {
        const IndexDef& x = d.indexes[i];
        // The next slot to be written. With indexes of 3, 2 and 1 fields the first slots are 1, 4
        // and 6.
        firstSlot[i] = uint16_t(fields.size() / 12);
        for (uint16_t k = 0; k < x.field_count; ++k) {
            const IndexFieldDef& f = x.fields[k];
            // The last step is read below, so a path needs at least one. Options that reach into
            // the top byte would mix with the component.
            if (!f.path_length || (f.options >> COMPONENT_SHIFT)) return ERR_BAD_COMPILED_DICT;
            uint16_t path = 0;
            // A path {7, 9} is stored as path 7 with tag 9, and a single step as path 0. Longer
            // paths, or a pair whose first tag has the top bit set, go to the path table.
            if (f.path_length == 2 && f.path[0] < PATH_IN_STORE) {
                path = f.path[0];
            } else if (f.path_length >= 2) {
                // A position has 15 bits, so the last possible start is word 0x7FFF. The table as
                // a whole is held to ITEM_MAX_COUNT when its item is written.
                if (storeWords >= PATH_IN_STORE) return ERR_BAD_COMPILED_DICT;
                path = uint16_t(PATH_IN_STORE + storeWords);
                for (uint8_t s = 0; s < f.path_length; ++s)
                    so.u16(f.path[s]);
                // No length is stored; the decoder reads steps until this zero word.
                so.u16(0);
                // Counts words, not bytes, with the closing zero included: after {3, 7, 9} the
                // next path starts at word 4 and is stored as 0x8004.
                storeWords += f.path_length + 1u;
            }
            fo.u16(x.number);
            fo.u16(f.path[f.path_length - 1]);
            fo.u16(path);
            // The index entry has no place for this word, so every field slot of the index repeats
            // it; the decoder takes it from the first.
            fo.u16(d.indexExtra[i].word);
            fo.u32(f.options | (uint32_t(f.component) << COMPONENT_SHIFT));
        }
    }
    if ((e = o.item(ITEM_INDEXES, d.indexes.size(), 12, {}))) return e;
    for (size_t i = 0; i < d.indexes.size(); ++i) {
        const IndexDef& x = d.indexes[i];
        const IndexExtra& xe = d.indexExtra[i];
        // The count is stored in one byte, where 256 would turn into 0.
        if (x.field_count > 255) return ERR_BAD_COMPILED_DICT;
        o.u16(x.number);
        o.u16(x.container);
        o.u8(x.language);
        o.u16(firstSlot[i]);
        o.u8(uint8_t(x.field_count));
        o.u16(xe.flags);
        o.u16(xe.area);
    }
    // The buffer always holds the empty slot, so without this test a dictionary with no indexes
    // would still get an item. The count includes that slot, which keeps slot numbers and entry
    // positions equal.
    if (!d.indexes.empty()) {
        if ((e = o.item(ITEM_INDEX_FIELDS, fields.size() / 12, 12, {}))) return e;
        o.bytes(fields.data(), fields.size());
    }
    if ((e = o.item(ITEM_PATHS, store.size() / 2, 2, {}))) return e;
    o.bytes(store.data(), store.size());

    if ((e = o.item(ITEM_TAGS, d.tagList.size(), 2, {}))) return e;
    for (uint16_t t : d.tagList)
        o.u16(t);

    if ((e = o.item(ITEM_TEMPLATES, d.templates.size(), 8, {}))) return e;
    for (const RecordTemplate& t : d.templates) {
        o.u16(t.tag);
        o.u16(t.first);
        // The template's count is not written separately: the decoder takes it from this word, so
        // the two have to agree.
        o.u16(t.words[0]);
        o.u16(t.words[1]);
    }
    if ((e = o.item(ITEM_TEMPLATE_ENTRIES, d.templateEntries.size(), 7, {}))) return e;
    for (const TemplateEntry& t : d.templateEntries) {
        o.u16(t.tag);
        o.u16(t.flags);
        o.u16(t.maxOccurs);
        o.u8(t.minOccurs);
    }

    if ((e = o.item(ITEM_AREAS, d.areas.size(), 17, {}))) return e;
    for (const AreaDef& a : d.areas) {
        o.u16(a.number);
        o.u16(a.base);
        o.u32(a.threshold);
        o.u16(a.options);
        o.u16(a.subdirCount);
        o.bytes(a.prefix, 4);
        o.u8(a.prefixEnd);
    }
    // A second pass, because the area entries must lie together behind their one header. Each list
    // becomes an item with a single entry as long as the list, tied to its area by the number in
    // the extra header.
    for (const AreaDef& a : d.areas) {
        if (a.locations.empty()) continue;
        if (a.locations.size() > LOCATIONS_MAX) return ERR_BAD_COMPILED_DICT;
        std::vector<uint8_t> extra(2);
        le_put16(&extra[0], a.number);
        if ((e = o.item(ITEM_LOCATIONS, 1, a.locations.size(), extra))) return e;
        o.bytes(a.locations.data(), a.locations.size());
    }
    return 0;
}

namespace {

// A view into the input, owning nothing: it is good only while the input bytes live, so the
// decoder copies everything it keeps.
struct Item {
    uint8_t type;
    uint16_t count;
    uint16_t size;
    const uint8_t* extra;
    uint8_t extraLength;
    const uint8_t* entries;
    // Does not check i; split_items has made sure that count entries lie inside the input.
    const uint8_t* entry(size_t i) const { return entries + i * size; }
};

// The fixed entry size and extra-header length of each item type (11: any size).
bool item_shape_ok(const Item& it) {
    static const struct {
        uint8_t type;
        uint16_t size;
        uint8_t extra;
    } shapes[] = {{ITEM_INDEXES, 12, 0},      {ITEM_INDEX_FIELDS, 12, 0},
                  {ITEM_PATHS, 2, 0},         {ITEM_TEMPLATE_ENTRIES, 7, 0},
                  {ITEM_AREAS, 17, 0},        {ITEM_LOCATIONS, 0, 2},
                  {ITEM_TEMPLATES, 8, 0},     {ITEM_FIELDS, 5, 6},
                  {ITEM_SHARED_FIELDS, 4, 0}, {ITEM_TAGS, 2, 0}};
    for (const auto& s : shapes)
        if (s.type == it.type)
            return it.extraLength == s.extra && (s.size == 0 || it.size == s.size);
    return false;
}

// Every round moves forward by at least a header, so the loop ends on any input. Since at never
// passes n, the limits are tested as n - at, which cannot wrap.
ErrorCode split_items(const uint8_t* p, size_t n, std::vector<Item>* items) {
    size_t at = 0;
    while (at < n) {
        if (n - at < ITEM_HEADER) return ERR_BAD_COMPILED_DICT;
        Item it{};
        it.type = p[at];
        it.count = le_get16(p + at + 2);
        it.size = le_get16(p + at + 4);
        it.extraLength = p[at + 6];
        if (it.type < 6 || it.type > 15 || p[at + 1] != 0 || it.size == 0 || it.count == 0 ||
            it.count > ITEM_MAX_COUNT || (it.size > ITEM_MAX_SIZE && it.type != ITEM_LOCATIONS))
            return ERR_BAD_COMPILED_DICT;
        if (!item_shape_ok(it)) return ERR_BAD_COMPILED_DICT;
        at += ITEM_HEADER;
        // At most 32000 * 65535 = 2097120000, which fits even a 32-bit size_t.
        const size_t body = size_t(it.count) * it.size;
        // The extra header is tested first, so that the second subtraction cannot go below zero.
        if (n - at < it.extraLength || n - at - it.extraLength < body) return ERR_BAD_COMPILED_DICT;
        it.extra = p + at;
        it.entries = p + at + it.extraLength;
        at += it.extraLength + body;
        // Every table but the location lists comes once.
        if (it.type != ITEM_LOCATIONS)
            for (const Item& seen : *items)
                if (seen.type == it.type) return ERR_BAD_COMPILED_DICT;
        items->push_back(it);
    }
    return 0;
}

// Null stands for an empty table, as those are not written. The pointer leads into the vector,
// which must not grow while it is in use.
const Item* find(const std::vector<Item>& items, uint8_t type) {
    for (const Item& it : items)
        if (it.type == type) return &it;
    return nullptr;
}

} // namespace

// Null data with length 0 is accepted and gives a dictionary with empty tables.
ErrorCode dict_stream_decode(const uint8_t* data, size_t length, CompiledDict* out) {
    if (!out || (!data && length)) return ERR_BAD_ARGUMENT;
    *out = CompiledDict{};
    std::vector<Item> items;
    if (ErrorCode e = split_items(data, length, &items)) return e;
    CompiledDict& d = *out;
    constexpr ErrorCode BAD = ERR_BAD_COMPILED_DICT;

    if (const Item* it = find(items, ITEM_FIELDS)) {
        d.lowTag = le_get16(it->extra);
        d.highTag = le_get16(it->extra + 2);
        // The sum is made in size_t, so the range 0 to 65535 counts as 65536 and cannot wrap to
        // match a count of 0.
        if (d.highTag < d.lowTag || size_t(d.highTag - d.lowTag) + 1 != it->count ||
            le_get16(it->extra + 4) != it->count)
            return BAD;
        for (size_t i = 0; i < it->count; ++i)
            d.fields.push_back({it->entry(i)[0], le_get32(it->entry(i) + 1)});
    }
    if (const Item* it = find(items, ITEM_SHARED_FIELDS))
        for (size_t i = 0; i < it->count; ++i)
            d.sharedIndexed.emplace_back(le_get16(it->entry(i)), le_get16(it->entry(i) + 2));

    const Item* paths = find(items, ITEM_PATHS);
    const Item* fields = find(items, ITEM_INDEX_FIELDS);
    if (const Item* it = find(items, ITEM_INDEXES)) {
        if (!fields) return BAD;
        for (size_t i = 0; i < it->count; ++i) {
            const uint8_t* p = it->entry(i);
            IndexDef x{};
            x.number = le_get16(p);
            x.container = le_get16(p + 2);
            x.language = p[4];
            const uint16_t first = le_get16(p + 5);
            x.field_count = p[7];
            IndexExtra xe{};
            xe.flags = le_get16(p + 8);
            xe.area = le_get16(p + 10);
            // The short flags fold both counting kinds into one; the full word stays in
            // indexExtra, and that is what the encoder writes back.
            x.flags = uint8_t(
                ((xe.flags & INDEX_EXTRA_UNIQUE) ? INDEX_UNIQUE : 0) |
                ((xe.flags & (INDEX_EXTRA_COUNT_KEYS | INDEX_EXTRA_COUNT_REFS)) ? INDEX_COUNT : 0));
            // With 6 slots in the table, first 4 and two fields use slots 4 and 5 and pass (4 + 2
            // = 6); three fields are refused.
            if (first == 0 || x.field_count == 0 || size_t(first) + x.field_count > fields->count)
                return BAD;
            // A position in d.indexFields, which has no empty slot: the first index gets 0 here
            // although its stored slot is normally 1.
            d.indexFieldFirst.push_back(uint16_t(d.indexFields.size()));
            for (uint16_t k = 0; k < x.field_count; ++k) {
                const uint8_t* f = fields->entry(first + k);
                // Stops an index from claiming slots that belong to another one.
                if (le_get16(f) != x.number) return BAD;
                if (k == 0) xe.word = le_get16(f + 6);
                const uint16_t tag = le_get16(f + 2), path = le_get16(f + 4);
                const uint32_t options = le_get32(f + 8);
                std::vector<uint16_t> steps;
                if (path & PATH_IN_STORE) {
                    size_t at = path - PATH_IN_STORE;
                    if (!paths) return BAD;
                    for (; at < paths->count && le_get16(paths->entry(at)); ++at)
                        steps.push_back(le_get16(paths->entry(at)));
                    // Refuses a path that runs off the table without its zero, one whose last step
                    // differs from the slot's tag, and a single step, which has its own form with
                    // path 0.
                    if (at >= paths->count || steps.size() < 2 || steps.size() > 255 ||
                        steps.back() != tag)
                        return BAD;
                } else {
                    if (path) steps.push_back(path);
                    steps.push_back(tag);
                }
                // Path pointer and length stay empty here; the steps go to the same position in
                // d.paths, so the two pushes must stay paired.
                d.indexFields.push_back({nullptr, 0, uint8_t(options >> COMPONENT_SHIFT),
                                         options & ((1u << COMPONENT_SHIFT) - 1)});
                d.paths.push_back(std::move(steps));
            }
            d.indexes.push_back(x);
            d.indexExtra.push_back(xe);
        }
    }
    if (const Item* it = find(items, ITEM_TAGS))
        for (size_t i = 0; i < it->count; ++i)
            d.tagList.push_back(le_get16(it->entry(i)));
    // Reserved containers are not added here, unlike in the version 113 decoder.
    d.containers = d.tagList;

    // Read before the templates, whose ranges are checked against the number of entries.
    if (const Item* it = find(items, ITEM_TEMPLATE_ENTRIES))
        for (size_t i = 0; i < it->count; ++i) {
            const uint8_t* p = it->entry(i);
            d.templateEntries.push_back({le_get16(p), le_get16(p + 2), le_get16(p + 4), p[6]});
        }
    if (const Item* it = find(items, ITEM_TEMPLATES))
        for (size_t i = 0; i < it->count; ++i) {
            const uint8_t* p = it->entry(i);
            RecordTemplate t{
                le_get16(p), le_get16(p + 2), le_get16(p + 4), {le_get16(p + 4), le_get16(p + 6)}};
            if (size_t(t.first) + t.count > d.templateEntries.size()) return BAD;
            d.templates.push_back(t);
        }

    if (const Item* it = find(items, ITEM_AREAS))
        for (size_t i = 0; i < it->count; ++i) {
            const uint8_t* p = it->entry(i);
            AreaDef a{};
            a.number = le_get16(p);
            a.base = le_get16(p + 2);
            a.threshold = le_get32(p + 4);
            a.options = le_get16(p + 8);
            a.subdirCount = le_get16(p + 10);
            std::memcpy(a.prefix, p + 12, 4);
            a.prefixEnd = p[16];
            d.areas.push_back(a);
        }
    // A record template per tag and an area per number: tables that name one
    // twice do not hold together (their order, and which one a look-up
    // finds, would be anyone's guess).
    const auto repeats = [](std::vector<uint16_t> keys) {
        // Sorts its own copy, so the tables keep their stored order.
        std::sort(keys.begin(), keys.end());
        return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    };
    std::vector<uint16_t> keys;
    for (const RecordTemplate& t : d.templates)
        keys.push_back(t.tag);
    if (repeats(keys)) return BAD;
    // Emptied so that an area number equal to a template tag does not count as a repeat.
    keys.clear();
    for (const AreaDef& a : d.areas)
        keys.push_back(a.number);
    if (repeats(keys)) return BAD;
    // Runs after all areas are in and known to be unique, so a list may stand before the area
    // table in the stream and still find its one area.
    for (const Item& it : items) {
        if (it.type != ITEM_LOCATIONS) continue;
        const uint16_t number = le_get16(it.extra);
        auto a = std::find_if(d.areas.begin(), d.areas.end(),
                              [number](const AreaDef& x) { return x.number == number; });
        const size_t n = size_t(it.count) * it.size;
        // A stored list has at least one byte, so a non-empty one here means a second list for the
        // same area.
        if (a == d.areas.end() || !a->locations.empty() || n > LOCATIONS_MAX) return BAD;
        a->locations.assign(it.entries, it.entries + n);
    }
    dict_finish(&d);
    return 0;
}

// ---- version 113 ---------------------------------------------------------------------

namespace {
// A space is 0x20 and '@' is 0x40, so neither can be mistaken for a field byte, which is 0x10 or
// 0x80 with the type in the low four bits.
constexpr uint8_t OLD_INDEX = ' ';
constexpr uint8_t OLD_CONTAINER = '@';
constexpr uint8_t OLD_FIELD = 0x10;
constexpr uint8_t OLD_TEMPLATE = 0x80;
constexpr uint8_t OLD_NONE = 0;
} // namespace

// Field values, index areas and the other tables have no place in this form and are not kept.
ErrorCode dict_stream_encode_113(const CompiledDict& d, std::vector<uint8_t>* out) {
    if (!out) return ERR_BAD_ARGUMENT;
    out->clear();
    Out o{*out};
    // The type table spans every field, index and container number below 32000.
    uint16_t low = d.fields.empty() ? 0xFFFF : d.lowTag, high = d.fields.empty() ? 0 : d.highTag;
    for (const IndexDef& x : d.indexes)
        low = std::min(low, x.number), high = std::max(high, x.number);
    for (uint16_t c : d.containers)
        if (c < LOCAL_DICTIONARY) low = std::min(low, c), high = std::max(high, c);
    // With no field, index or container, low stays 0xFFFF and high 0; the table then has no bytes
    // and is written with start 0.
    const bool any = low <= high;
    if (!any) low = high = 0;
    std::vector<uint8_t> table(any ? size_t(high - low) + 1 : 0, OLD_NONE);
    for (size_t i = 0; i < d.fields.size(); ++i) {
        const uint8_t b = d.fields[i].byte;
        if ((b & FIELD_TYPE_MASK) == FIELD_TYPE_NONE) continue;
        // Goes from field position to table position: with lowTag 10 and low 4, field 2 is tag 12
        // and lands in byte 8.
        table[d.lowTag + i - low] =
            uint8_t((b & FIELD_TYPE_MASK) | ((b & FIELD_TEMPLATE) ? OLD_TEMPLATE : OLD_FIELD));
    }
    for (const IndexDef& x : d.indexes)
        table[x.number - low] = OLD_INDEX;
    for (uint16_t c : d.containers)
        if (c < LOCAL_DICTIONARY) table[c - low] = OLD_CONTAINER;
    o.u16(low);
    o.u16(uint16_t(table.size()));
    o.bytes(table.data(), table.size());
    o.u16(uint16_t(d.indexes.size()));
    for (const IndexDef& x : d.indexes) {
        if (x.field_count > 255) return ERR_BAD_COMPILED_DICT;
        o.u16(x.number);
        o.u16(x.container);
        o.u8(x.language);
        o.u8(x.flags);
        o.u8(uint8_t(x.field_count));
        for (uint16_t k = 0; k < x.field_count; ++k) {
            const IndexFieldDef& f = x.fields[k];
            o.u8(f.component);
            o.u32(f.options);
            o.u8(f.path_length);
            for (uint8_t s = 0; s < f.path_length; ++s)
                o.u16(f.path[s]);
        }
    }
    return 0;
}

ErrorCode dict_stream_decode_113(const uint8_t* p, size_t n, CompiledDict* out) {
    if (!out || (!p && n)) return ERR_BAD_ARGUMENT;
    *out = CompiledDict{};
    CompiledDict& d = *out;
    size_t at = 0;
    bool ok = true;
    // Once a read fails, ok stays false and later reads give 0 without moving, so a run of reads
    // needs only one check at its end.
    auto need = [&](size_t k) { return ok = ok && n - at >= k && at <= n; };
    auto u8 = [&]() -> uint8_t { return need(1) ? p[at++] : 0; };
    auto u16 = [&]() -> uint16_t {
        if (!need(2)) return 0;
        at += 2;
        return le_get16(p + at - 2);
    };
    auto u32 = [&]() -> uint32_t {
        if (!need(4)) return 0;
        at += 4;
        return le_get32(p + at - 4);
    };
    if (n == 0) return 0;
    const uint16_t low = u16(), count = u16();
    // The table starts at byte 4 and must lie inside the input. Its last tag must stay below the
    // reserved numbers: low 31990 may have 10 entries, up to 31999, but not 11.
    if (!ok || !need(count) ||
        (count && (low == 0 || uint32_t(low) + count - 1 >= LOCAL_DICTIONARY)))
        return ERR_BAD_COMPILED_DICT;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t b = p[at + i];
        const uint16_t tag = uint16_t(low + i);
        FieldEntry f{};
        // Containers and indexes also get a field entry, marked defined but without a type, so
        // that d.fields stays dense and can be indexed by tag - low.
        if (b != OLD_NONE) f.value = FIELD_VALUE_DEFINED;
        if (b == OLD_CONTAINER)
            d.containers.push_back(tag);
        else if (b != OLD_NONE && b != OLD_INDEX) {
            // Bits 4 to 6 must be exactly 0x10 for a plain field and zero for a template, so 0x92,
            // which mixes the two, is refused.
            if ((b & 0x0F) > NODE_BLOB || (b & 0x70) != ((b & OLD_TEMPLATE) ? 0 : OLD_FIELD))
                return ERR_BAD_COMPILED_DICT;
            f.byte = uint8_t((b & 0x0F) | ((b & OLD_TEMPLATE) ? FIELD_TEMPLATE : 0));
        }
        d.fields.push_back(f);
    }
    at += count;
    if (count) {
        d.lowTag = low;
        d.highTag = uint16_t(low + count - 1);
    }
    const uint16_t indexes = u16();
    if (!ok) return ERR_BAD_COMPILED_DICT;
    for (uint16_t i = 0; i < indexes; ++i) {
        IndexDef x{};
        x.number = u16();
        x.container = u16();
        x.language = u8();
        x.flags = u8();
        x.field_count = u8();
        // An index definition stands for a tag the table marks as an index.
        if (!ok || !x.field_count || x.number < low || x.number - low >= count ||
            p[4 + (x.number - low)] != OLD_INDEX)
            return ERR_BAD_COMPILED_DICT;
        d.indexFieldFirst.push_back(uint16_t(d.indexFields.size()));
        for (uint16_t k = 0; k < x.field_count; ++k) {
            IndexFieldDef f{};
            f.component = u8();
            f.options = u32();
            const uint8_t len = u8();
            if (!ok || !len) return ERR_BAD_COMPILED_DICT;
            std::vector<uint16_t> steps;
            for (uint8_t s = 0; s < len; ++s)
                steps.push_back(u16());
            if (!ok) return ERR_BAD_COMPILED_DICT;
            // The indexed mark is not stored in this form; it is worked out again from the last
            // step of each index path.
            const uint16_t tag = steps.back();
            if (tag >= d.lowTag && tag <= d.highTag && !d.fields.empty() &&
                (d.fields[tag - d.lowTag].byte & FIELD_TYPE_MASK) != FIELD_TYPE_NONE)
                d.fields[tag - d.lowTag].byte |= FIELD_INDEXED;
            d.indexFields.push_back(f);
            d.paths.push_back(std::move(steps));
        }
        IndexExtra xe{};
        // The stored flags have one counting bit, which always comes back as counting references,
        // even if the encoded dictionary counted keys.
        xe.flags = uint16_t(((x.flags & INDEX_UNIQUE) ? INDEX_EXTRA_UNIQUE : 0) |
                            ((x.flags & INDEX_COUNT) ? INDEX_EXTRA_COUNT_REFS : 0));
        d.indexes.push_back(x);
        d.indexExtra.push_back(xe);
    }
    // Bytes left over after the last index mean the stream does not hold together.
    if (at != n) return ERR_BAD_COMPILED_DICT;
    // Comes before the copy, so that tagList holds the reserved containers too.
    dict_add_reserved_containers(&d, DB_VERSION_113);
    d.tagList = d.containers;
    dict_finish(&d);
    return 0;
}
