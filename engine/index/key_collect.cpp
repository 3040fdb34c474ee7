// Key entries of a record change: which keys a record's fields produce.
//
// The record is walked field by field; every index field definition whose
// path matches a field contributes a field-presence key, one key per word, a
// value key, or (compound indexes) a remembered component value. When the
// walk ends, each compound index with remembered values gets one key per
// combination of one value per component, unless a required component is
// missing. A key shortened to fit is still added: the update goes on.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "data/values.h"
#include "engine/keys.h"
#include "index/collate.h"
#include "index/keys_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The field's ancestors match the path tag by tag upwards. A path either
// starts below the root ("2": field 2 of any record) or names the root's tag
// first ("1 3": field 3 of records whose root is 1, as an index of one kind of
// record is written).
bool path_matches(Node* field, const IndexFieldDef& def) {
    if (!def.path || def.path_length == 0 || field->level == 0) return false;
    Node* n = field;
    for (int k = def.path_length - 1; k >= 0; --k) {
        if (!n || n->tag != def.path[k]) return false;
        if (n->level == 0) return k == 0;
        n = node_parent(n);
    }
    return n && n->level == 0;
}

// Values met during a walk live back to back in one arena (kept by the
// thread, so a record's keys take no allocation once it has grown); a slice
// names one by offset, which stays right when the arena grows.
struct Slice {
    uint32_t at, length;
};

// A component value of a compound index, in the order the walk met it.
struct Noted {
    const IndexDef* index;
    const IndexFieldDef* def;
    Slice value;
    bool repeat; // the same bytes were noted for the component already
};

// An index field that may take values from the record's container, with the
// tag its path ends in (the tag a field must have to match it).
struct Target {
    const IndexDef* index;
    const IndexFieldDef* def;
    uint16_t tag;
};

struct Scratch {
    std::vector<Target> targets; // in the order of the indexes and their fields
    Bytes arena;
    Bytes word;                         // one word of a text being split
    std::vector<Noted> noted;
    std::vector<const IndexDef*> order; // compound indexes, first noted first
    std::vector<Slice> parts;           // emit: values of every component, words split
    std::vector<uint32_t> first, count; // emit: each component's run in parts
    std::vector<const IndexFieldDef*> defs;
    std::vector<uint32_t> pick;
    void clear() {
        arena.clear();
        noted.clear();
        order.clear();
    }
};

struct Walk {
    KeyEntryList* list;
    const KeyChange* change;
    bool deleting;
    Scratch& s;
    const uint8_t* bytes(Slice v) const { return s.arena.data() + v.at; }
};

Slice append(Bytes& arena, const uint8_t* p, size_t n) {
    const Slice v{static_cast<uint32_t>(arena.size()), static_cast<uint32_t>(n)};
    arena.insert(arena.end(), p, p + n);
    return v;
}

// The field's value in the form its key type asks for, appended to the arena.
ErrorCode field_value(const Node* field, uint32_t key_type, Bytes& arena, Slice* out) {
    const auto* v = static_cast<const uint8_t*>(node_value_ptr(field));
    size_t len = v ? field->length : 0;
    uint8_t type = node_type(field);
    if (key_type == type || len == 0) {
        *out = append(arena, v, len);
        return 0;
    }
    uint8_t buf[CONVERTED_TEXT_MAX];
    size_t n = 0;
    ErrorCode rc = 0;
    if (key_type == NODE_TEXT && type == NODE_NUMBER) {
        rc = number_to_text(v, len, buf, sizeof buf, &n);
    } else if (key_type == NODE_TEXT && type >= NODE_DATE && type <= NODE_TMSTAMP) {
        rc = datetime_to_text(type, v, len, buf, sizeof buf, &n);
    } else if (key_type == NODE_NUMBER && type == NODE_TEXT) {
        Bytes bcd(len + 2);
        rc = text_to_number(v, len, bcd.data(), bcd.size(), &n);
        if (rc == 0) *out = append(arena, bcd.data(), n);
        return rc;
    } else {
        *out = append(arena, v, len); // keyed as stored
        return 0;
    }
    if (rc == 0) *out = append(arena, buf, n);
    return rc;
}

bool is_text_key(uint32_t options) {
    return (options & IXF_KEY_TYPE) == NODE_TEXT && !(options & IXF_CONTEXT);
}

// Calls part(bytes, length) for each word of a text value, or once for the
// value itself; stops at the first status that is not 0. part must not
// touch word.
template <class Part>
ErrorCode each_part(const uint8_t* value, size_t length, uint32_t options, Bytes& word, Part part) {
    if (!((options & IXF_EACH) && is_text_key(options))) return part(value, length);
    const uint8_t* p = value;
    auto left = static_cast<uint16_t>(length);
    if (word.size() < length + 1) word.resize(length + 1);
    uint16_t n = 0;
    while (key_next_word(&p, &left, word.data(), &n))
        if (ErrorCode rc = part(word.data(), size_t(n))) return rc;
    return 0;
}

const uint8_t* presence_key(uint16_t tag, uint8_t out[3]) {
    out[0] = KEY_PRESENCE_MARK;
    out[1] = static_cast<uint8_t>(tag >> 8);
    out[2] = static_cast<uint8_t>(tag);
    return out;
}

ErrorCode add_value_key(Walk& w, const IndexDef& index, const IndexFieldDef& def,
                        const uint8_t* value, size_t length) {
    uint8_t key[KEY_BUFFER_SIZE];
    uint16_t len = KEY_MAX_LENGTH;
    ErrorCode rc = key_build(key, &len, value, static_cast<uint16_t>(length), def.options, nullptr,
                             index.language);
    if (rc != 0 && rc != ERR_BUFFER_TOO_SMALL) return rc;
    return key_entry_add(w.list, w.change, &index, key, len, w.deleting);
}

void note_compound(Walk& w, const IndexDef& index, const IndexFieldDef& def, Slice value) {
    bool known = false, repeat = false;
    for (const Noted& n : w.s.noted) {
        if (n.index != &index) continue;
        known = true;
        if (!n.repeat && n.def->component == def.component && n.value.length == value.length &&
            std::memcmp(w.bytes(n.value), w.bytes(value), value.length) == 0)
            repeat = true;
    }
    if (!known) w.s.order.push_back(&index);
    w.s.noted.push_back({&index, &def, value, repeat});
}

// The index fields of the change's container, taken once per record.
void find_targets(const KeyChange& change, std::vector<Target>& targets) {
    targets.clear();
    for (uint16_t x = 0; x < change.index_count; ++x) {
        const IndexDef& index = change.indexes[x];
        if (index.container != change.container || !index.fields) continue;
        for (uint16_t f = 0; f < index.field_count; ++f) {
            const IndexFieldDef& def = index.fields[f];
            if (def.path && def.path_length) targets.push_back({&index, &def, def.path[def.path_length - 1]});
        }
    }
}

ErrorCode visit_field(Walk& w, Node* field) {
    for (const Target& t : w.s.targets) {
        if (t.tag != field->tag) continue;
        const IndexDef& index = *t.index;
        const IndexFieldDef& def = *t.def;
        if (!path_matches(field, def)) continue;
        bool compound = (def.options & IXF_COMPOUND) && index.field_count > 1;
        ErrorCode rc = 0;
        if (def.options & IXF_CONTEXT) {
            uint8_t presence[3];
            presence_key(field->tag, presence);
            if (compound) note_compound(w, index, def, append(w.s.arena, presence, 3));
            else rc = key_entry_add(w.list, w.change, &index, presence, 3, w.deleting);
            if (rc) return rc;
            continue;
        }
        Slice value{};
        if ((rc = field_value(field, def.options & IXF_KEY_TYPE, w.s.arena, &value))) return rc;
        if (compound) {
            note_compound(w, index, def, value);
            continue;
        }
        rc = each_part(w.bytes(value), value.length, def.options, w.s.word,
                       [&](const uint8_t* p, size_t n) { return add_value_key(w, index, def, p, n); });
        if (rc) return rc;
    }
    return 0;
}

// Builds the keys of every combination of component values.
ErrorCode emit_compound(Walk& w, const IndexDef& index) {
    Scratch& s = w.s;
    bool asian = language_is_asian(index.language);
    size_t count = 0;
    for (const Noted& n : s.noted)
        if (n.index == &index) count = std::max<size_t>(count, n.def->component + 1u);
    for (uint16_t f = 0; f < index.field_count; ++f)
        count = std::max<size_t>(count, index.fields[f].component + 1u);
    // The values of each component, words split (as the component's last
    // noted definition says); a required component without values means no
    // key at all.
    s.parts.clear();
    s.first.assign(count, 0);
    s.count.assign(count, 0);
    for (size_t k = 0; k < count; ++k) {
        const IndexFieldDef* split = nullptr;
        for (const Noted& n : s.noted)
            if (n.index == &index && n.def->component == k) split = n.def;
        s.first[k] = static_cast<uint32_t>(s.parts.size());
        for (size_t j = 0; split && j < s.noted.size(); ++j) {
            const Noted n = s.noted[j];
            if (n.index != &index || n.def->component != k || n.repeat) continue;
            if (split->options & IXF_CONTEXT) {
                s.parts.push_back(n.value);
                continue;
            }
            // Words go to the arena after the values; the room reserved for
            // them first (they are slices of the value) keeps the value being
            // read where it is.
            s.arena.reserve(s.arena.size() + n.value.length);
            each_part(s.arena.data() + n.value.at, n.value.length, split->options, s.word,
                      [&](const uint8_t* p, size_t len) {
                          if (p >= s.arena.data() && p < s.arena.data() + s.arena.size())
                              s.parts.push_back({static_cast<uint32_t>(p - s.arena.data()),
                                                 static_cast<uint32_t>(len)});
                          else
                              s.parts.push_back(append(s.arena, p, len));
                          return ErrorCode(0);
                      });
        }
        s.count[k] = static_cast<uint32_t>(s.parts.size()) - s.first[k];
    }
    for (uint16_t f = 0; f < index.field_count; ++f) {
        const IndexFieldDef& def = index.fields[f];
        bool present = def.component < count && s.count[def.component] > 0;
        if (!present && !(def.options & IXF_OPTIONAL)) return 0;
    }
    s.defs.assign(count, nullptr);
    for (uint16_t f = 0; f < index.field_count; ++f)
        if (index.fields[f].component < count) s.defs[index.fields[f].component] = &index.fields[f];
    s.pick.assign(count, 0);
    for (;;) {
        uint8_t key[KEY_BUFFER_SIZE];
        uint8_t post[KEY_BUFFER_SIZE];
        size_t at = 0, postLength = 0;
        bool prev_asian_text = false, full = false;
        for (size_t k = 0; k < count && !full; ++k) {
            const IndexFieldDef* def = s.defs[k];
            if (k > 0) {
                if (prev_asian_text && at < KEY_MAX_LENGTH) key[at++] = 0;
                if (at < KEY_MAX_LENGTH) key[at++] = KEY_SEPARATOR;
            }
            prev_asian_text = false;
            if (!def || s.count[k] == 0) continue; // a missing optional component
            const Slice v = s.parts[s.first[k] + s.pick[k]];
            const uint8_t* bytes = w.bytes(v);
            uint16_t len = static_cast<uint16_t>(KEY_MAX_LENGTH - at), post_len = 0;
            ErrorCode rc = 0;
            if (def->options & IXF_CONTEXT) {
                len = static_cast<uint16_t>(std::min<size_t>(len, v.length));
                std::memcpy(key + at, bytes, len);
                if (len < v.length) rc = ERR_BUFFER_TOO_SMALL;
            } else {
                rc = key_build(key + at, &len, bytes, static_cast<uint16_t>(v.length), def->options,
                               &post_len, index.language);
                if (rc != 0 && rc != ERR_BUFFER_TOO_SMALL) return rc;
            }
            bool text = is_text_key(def->options);
            if ((def->options & IXF_POST) && text && post_len <= len) {
                std::memcpy(post + postLength, key + at + len - post_len, post_len);
                postLength += post_len;
                len = static_cast<uint16_t>(len - post_len);
            }
            at += len;
            prev_asian_text = asian && text;
            if (rc == ERR_BUFFER_TOO_SMALL || at >= KEY_MAX_LENGTH) full = true;
        }
        if (postLength && postLength <= 255) {
            size_t need = (prev_asian_text ? 1 : 0) + 1 + postLength + 1;
            if (at + need <= KEY_MAX_LENGTH) {
                if (prev_asian_text) key[at++] = 0;
                key[at++] = KEY_POST_MARK;
                std::memcpy(key + at, post, postLength);
                at += postLength;
                key[at++] = static_cast<uint8_t>(postLength);
            }
        }
        ErrorCode rc = key_entry_add(w.list, w.change, &index, key, static_cast<uint16_t>(at), w.deleting);
        if (rc) return rc;
        // Next combination.
        size_t k = count;
        while (k > 0) {
            --k;
            if (s.count[k] && ++s.pick[k] < s.count[k]) break;
            s.pick[k] = 0;
            if (k == 0) return 0;
        }
        if (count == 0) return 0;
    }
}

} // namespace

extern "C" {

void key_list_init(KeyEntryList* list) {
    if (!list) return;
    list->entries = nullptr;
    list->count = list->capacity = 0;
    pool_init(&list->pool, 16384);
}

void key_list_free(KeyEntryList* list) {
    if (!list) return;
    delete[] list->entries;
    list->entries = nullptr;
    list->count = list->capacity = 0;
    pool_free(&list->pool);
}

ErrorCode key_entry_add(KeyEntryList* list, const KeyChange* change, const IndexDef* index,
                        const uint8_t* key, uint16_t key_length, bool deleting) {
    if (!list || !change || !index || (!key && key_length) || key_length > KEY_MAX_LENGTH)
        return ERR_BAD_ARGUMENT;
    if (list->count == list->capacity) {
        uint32_t grown = list->capacity + 32;
        if (grown > KEY_ENTRY_MAX) return ERR_POOL_MEMORY;
        auto** entries = new (std::nothrow) KeyEntry*[grown];
        if (!entries) return ERR_POOL_MEMORY;
        if (list->count) std::memcpy(entries, list->entries, list->count * sizeof *entries);
        delete[] list->entries;
        list->entries = entries;
        list->capacity = grown;
    }
    size_t size = offsetof(KeyEntry, key) + key_length + 1u;
    auto* e = static_cast<KeyEntry*>(pool_alloc(&list->pool, static_cast<uint16_t>(size)));
    if (!e) return ERR_POOL_MEMORY;
    e->file_id = change->file_id;
    e->index = index->number;
    e->record_number = change->record_number;
    e->sequence = change->sequence;
    bool unique = index->flags & INDEX_UNIQUE;
    for (uint16_t f = 0; f < index->field_count && index->fields; ++f)
        if (index->fields[f].options & IXF_UNIQUE) unique = true;
    e->flags = static_cast<uint8_t>((unique ? KEY_ENTRY_UNIQUE : 0) | (deleting ? KEY_ENTRY_DELETE : 0));
    e->key_length = key_length;
    if (key_length) std::memcpy(e->key, key, key_length);
    e->key[key_length] = 0;
    list->entries[list->count++] = e;
    return 0;
}

ErrorCode key_collect_record(KeyEntryList* list, const KeyChange* change, Node* record, bool deleting) {
    if (!list || !change || (change->index_count && !change->indexes)) return ERR_BAD_ARGUMENT;
    if (!record) return 0;
    thread_local Scratch scratch;
    scratch.clear();
    find_targets(*change, scratch.targets);
    Walk w{list, change, deleting, scratch};
    uint8_t root_level = record->level;
    for (Node* n = record->next; n && n->level > root_level; n = n->next) {
        ErrorCode rc = visit_field(w, n);
        if (rc) return rc;
    }
    for (size_t i = 0; i < scratch.order.size(); ++i) {
        ErrorCode rc = emit_compound(w, *scratch.order[i]);
        if (rc) return rc;
    }
    return 0;
}

ErrorCode key_collect_change(KeyEntryList* list, const KeyChange* change, Node* old_record,
                             Node* new_record) {
    ErrorCode rc = key_collect_record(list, change, old_record, true);
    return rc ? rc : key_collect_record(list, change, new_record, false);
}

} // extern "C"
