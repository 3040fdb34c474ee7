// Lookups in the compiled dictionaries a call frame carries.
#include "dict/compiled.h"

#include <algorithm>

#include "core/seams.h"

#include "engine/dict.h"

namespace {

// The frame keeps the two dictionaries in its first two table slots.
constexpr int SLOT_SHARED = DICT_SLOT_SHARED;
constexpr int SLOT_LOCAL = DICT_SLOT_LOCAL;

// The test for an empty table is needed because a dictionary without fields has lowTag and highTag
// both 0, so tag 0 would pass the range test and read past the vector. With lowTag 100, tag 103
// reads fields[3]. On false, *out is left untouched.
bool field_entry(const CompiledDict* d, uint16_t tag, const FieldEntry** out) {
    if (!d || d->fields.empty() || tag < d->lowTag || tag > d->highTag) return false;
    const FieldEntry& e = d->fields[tag - d->lowTag];
    if ((e.byte & FIELD_TYPE_MASK) == FIELD_TYPE_NONE) return false;
    *out = &e;
    return true;
}

bool shared_indexed_by(const CompiledDict* local, uint16_t tag) {
    if (!local) return false;
    // The comparison looks at the tag alone, so the second word of a pair plays no part. The
    // search relies on the order dict_finish gives the list.
    auto it = std::lower_bound(
        local->sharedIndexed.begin(), local->sharedIndexed.end(), tag,
        [](const std::pair<uint16_t, uint16_t>& p, uint16_t t) { return p.first < t; });
    return it != local->sharedIndexed.end() && it->first == tag;
}

const IndexDef* index_in(const CompiledDict* d, uint16_t number) {
    if (!d) return nullptr;
    auto it = std::lower_bound(d->indexes.begin(), d->indexes.end(), number,
                               [](const IndexDef& x, uint16_t n) { return x.number < n; });
    // lower_bound stops at the first number not below the one wanted: among 10 and 30, a search
    // for 20 lands on 30, so equality must be checked. The result points into the dictionary's own
    // vector.
    return it != d->indexes.end() && it->number == number ? &*it : nullptr;
}

const RecordTemplate* template_in(const CompiledDict* d, uint16_t tag) {
    if (!d) return nullptr;
    auto it = std::lower_bound(d->templates.begin(), d->templates.end(), tag,
                               [](const RecordTemplate& x, uint16_t t) { return x.tag < t; });
    return it != d->templates.end() && it->tag == tag ? &*it : nullptr;
}

const AreaDef* area_in(const CompiledDict* d, uint16_t number) {
    if (!d) return nullptr;
    auto it = std::lower_bound(d->areas.begin(), d->areas.end(), number,
                               [](const AreaDef& x, uint16_t n) { return x.number < n; });
    return it != d->areas.end() && it->number == number ? &*it : nullptr;
}

} // namespace

// The pointers set here lead into this object's vectors, so growing indexFields or a path
// afterwards would leave them dangling, and a copy of the dictionary would still point into the
// original.
void dict_finish(CompiledDict* d) {
    for (unsigned tag = 0; tag < 256; ++tag) {
        // For a tag below lowTag this subtraction wraps to a huge value; it is used as a position
        // only once defined has checked the range.
        const size_t i = tag - size_t(d->lowTag);
        const bool defined = tag >= d->lowTag && tag <= d->highTag && i < d->fields.size();
        d->shortTypes[tag] =
            defined ? uint8_t(d->fields[i].byte & FIELD_TYPE_MASK) : uint8_t(FIELD_TYPE_NONE);
    }
    d->shortTypesSet = true;
    // Sort indexes with their extras and field ranges kept together.
    std::vector<size_t> order(d->indexes.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Positions are sorted instead of the indexes, so one order can rearrange all three vectors:
    // numbers 30, 10, 20 give positions 1, 2, 0. Equal numbers keep their order, and index_in then
    // finds the earliest.
    std::stable_sort(order.begin(), order.end(), [d](size_t a, size_t b) {
        return d->indexes[a].number < d->indexes[b].number;
    });
    std::vector<IndexDef> indexes;
    std::vector<IndexExtra> extra;
    std::vector<uint16_t> first;
    for (size_t i : order) {
        indexes.push_back(d->indexes[i]);
        // An index with no extra of its own gets a zeroed one, which keeps both vectors the same
        // length.
        extra.push_back(i < d->indexExtra.size() ? d->indexExtra[i] : IndexExtra{});
        first.push_back(i < d->indexFieldFirst.size() ? d->indexFieldFirst[i] : 0);
    }
    d->indexes = std::move(indexes);
    d->indexExtra = std::move(extra);
    d->indexFieldFirst = std::move(first);
    // Fields without a stored path get an empty one here, and so a null path pointer below.
    d->paths.resize(d->indexFields.size());
    for (size_t f = 0; f < d->indexFields.size(); ++f) {
        d->indexFields[f].path = d->paths[f].empty() ? nullptr : d->paths[f].data();
        d->indexFields[f].path_length = uint8_t(d->paths[f].size());
    }
    for (size_t i = 0; i < d->indexes.size(); ++i) {
        // Only the first position is stored, so the fields of one index must lie next to each
        // other in indexFields.
        const uint16_t f = d->indexFieldFirst[i];
        d->indexes[i].fields =
            d->indexes[i].field_count && f < d->indexFields.size() ? &d->indexFields[f] : nullptr;
    }
    std::sort(d->containers.begin(), d->containers.end());
    // unique drops only neighbouring duplicates, which is why the sort comes first.
    d->containers.erase(std::unique(d->containers.begin(), d->containers.end()),
                        d->containers.end());
    // Templates can move freely because each finds its entries by position in templateEntries,
    // which is not reordered.
    std::sort(d->templates.begin(), d->templates.end(),
              [](const RecordTemplate& a, const RecordTemplate& b) { return a.tag < b.tag; });
    std::sort(d->areas.begin(), d->areas.end(),
              [](const AreaDef& a, const AreaDef& b) { return a.number < b.number; });
    std::sort(d->sharedIndexed.begin(), d->sharedIndexed.end());
    std::sort(d->tagList.begin(), d->tagList.end());
}

void dict_frame_bind(CallFrame* frame, const CompiledDict* local, const CompiledDict* shared) {
    frame->dictTables[SLOT_SHARED] = const_cast<CompiledDict*>(shared);
    frame->dictTables[SLOT_LOCAL] = const_cast<CompiledDict*>(local);
}

ErrorCode field_info(CallFrame* frame, uint16_t tag, uint8_t* type, bool* indexed, bool* isTemplate,
                     uint32_t* value) {
    const CompiledDict* shared = dict_frame_shared(frame);
    const CompiledDict* local = dict_frame_local(frame);
    const FieldEntry* e = nullptr;
    bool fromShared = field_entry(shared, tag, &e);
    // The database's own table is asked only when the shared one lacks the tag, so e comes from
    // exactly one of them.
    if (!fromShared && !field_entry(local, tag, &e)) {
        if ((tag >= TAG_FIRST_KEYWORD && tag <= TAG_LAST_KEYWORD) || tag >= 32769) {
            if (type) *type = NODE_TEXT;
            if (indexed) *indexed = false;
            if (isTemplate) *isTemplate = false;
            if (value) *value = 0;
            return 0;
        }
        return ERR_BAD_FIELD;
    }
    if (type) *type = e->byte & FIELD_TYPE_MASK;
    // An index of the database's own may cover a shared field, which the shared field byte need
    // not show; sharedIndexed supplies that.
    if (indexed)
        *indexed = (e->byte & FIELD_INDEXED) || (fromShared && shared_indexed_by(local, tag));
    if (isTemplate) *isTemplate = (e->byte & FIELD_TEMPLATE) != 0;
    if (value) *value = e->value;
    return 0;
}

ErrorCode dict_index_find(CallFrame* frame, uint16_t number, const IndexDef** out) {
    const IndexDef* x = index_in(dict_frame_shared(frame), number);
    if (!x) x = index_in(dict_frame_local(frame), number);
    if (!x) return ERR_BAD_INDEX;
    *out = x;
    return 0;
}

ErrorCode dict_template_find(CallFrame* frame, uint16_t tag, const RecordTemplate** out,
                             const TemplateEntry** entries) {
    const CompiledDict* d = dict_frame_shared(frame);
    const RecordTemplate* t = template_in(d, tag);
    // d is reassigned along with the search because t->first is a position in the entries of the
    // dictionary that holds the template.
    if (!t) t = template_in(d = dict_frame_local(frame), tag);
    if (!t) return ERR_BAD_FIELD;
    if (out) *out = t;
    // A template without entries yields null, which also avoids indexing a possibly empty vector.
    if (entries) *entries = t->count ? &d->templateEntries[t->first] : nullptr;
    return 0;
}

ErrorCode dict_area_find(CallFrame* frame, uint16_t number, const AreaDef** out) {
    const AreaDef* a = area_in(dict_frame_shared(frame), number);
    if (!a) a = area_in(dict_frame_local(frame), number);
    if (!a) return ERR_NO_AREA;
    *out = a;
    return 0;
}

// Either dictionary is enough for a yes, and an unbound one is skipped.
bool dict_is_container(CallFrame* frame, uint16_t number) {
    for (const CompiledDict* d : {dict_frame_shared(frame), dict_frame_local(frame)})
        if (d && std::binary_search(d->containers.begin(), d->containers.end(), number))
            return true;
    return false;
}
