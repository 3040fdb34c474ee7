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

// The field's value in the form its key type asks for.
ErrorCode field_value(const Node* field, uint32_t key_type, Bytes& out) {
    const auto* v = static_cast<const uint8_t*>(node_value_ptr(field));
    size_t len = v ? field->length : 0;
    uint8_t type = node_type(field);
    out.assign(v, v + len);
    if (key_type == type || len == 0) return 0;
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
        if (rc == 0) out.assign(bcd.begin(), bcd.begin() + static_cast<std::ptrdiff_t>(n));
        return rc;
    } else {
        return 0; // keyed as stored
    }
    if (rc == 0) out.assign(buf, buf + n);
    return rc;
}

bool is_text_key(uint32_t options) {
    return (options & IXF_KEY_TYPE) == NODE_TEXT && !(options & IXF_CONTEXT);
}

// Each word of a text value, or the value itself.
std::vector<Bytes> value_parts(const Bytes& value, uint32_t options) {
    std::vector<Bytes> parts;
    if ((options & IXF_EACH) && is_text_key(options)) {
        const uint8_t* p = value.data();
        auto left = static_cast<uint16_t>(value.size());
        Bytes word(value.size() + 1);
        uint16_t n = 0;
        while (key_next_word(&p, &left, word.data(), &n))
            parts.emplace_back(word.begin(), word.begin() + n);
    } else {
        parts.push_back(value);
    }
    return parts;
}

struct Component {
    const IndexFieldDef* def = nullptr;
    std::vector<Bytes> values; // distinct values (presence keys: the tag bytes)
};
struct Compound {
    const IndexDef* index;
    std::vector<Component> components; // by component number
};

struct Walk {
    KeyEntryList* list;
    const KeyChange* change;
    bool deleting;
    std::vector<Compound> compounds;
};

Bytes presence_key(uint16_t tag) {
    return {KEY_PRESENCE_MARK, static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag)};
}

ErrorCode add_value_key(Walk& w, const IndexDef& index, const IndexFieldDef& def, const Bytes& value) {
    uint8_t key[KEY_BUFFER_SIZE];
    uint16_t len = KEY_MAX_LENGTH;
    ErrorCode rc = key_build(key, &len, value.data(), static_cast<uint16_t>(value.size()), def.options,
                             nullptr, index.language);
    if (rc != 0 && rc != ERR_BUFFER_TOO_SMALL) return rc;
    return key_entry_add(w.list, w.change, &index, key, len, w.deleting);
}

ErrorCode note_compound(Walk& w, const IndexDef& index, const IndexFieldDef& def, Bytes value) {
    Compound* c = nullptr;
    for (Compound& k : w.compounds)
        if (k.index == &index) c = &k;
    if (!c) {
        w.compounds.push_back({&index, {}});
        c = &w.compounds.back();
    }
    if (c->components.size() <= def.component) c->components.resize(def.component + 1u);
    Component& comp = c->components[def.component];
    comp.def = &def;
    for (const Bytes& v : comp.values)
        if (v == value) return 0;
    comp.values.push_back(std::move(value));
    return 0;
}

ErrorCode visit_field(Walk& w, Node* field) {
    for (uint16_t x = 0; x < w.change->index_count; ++x) {
        const IndexDef& index = w.change->indexes[x];
        if (index.container != w.change->container || !index.fields) continue;
        for (uint16_t f = 0; f < index.field_count; ++f) {
            const IndexFieldDef& def = index.fields[f];
            if (!path_matches(field, def)) continue;
            bool compound = (def.options & IXF_COMPOUND) && index.field_count > 1;
            ErrorCode rc = 0;
            Bytes value;
            if (def.options & IXF_CONTEXT) {
                value = presence_key(field->tag);
            } else {
                rc = field_value(field, def.options & IXF_KEY_TYPE, value);
                if (rc) return rc;
            }
            if (compound) {
                rc = note_compound(w, index, def, std::move(value));
            } else if (def.options & IXF_CONTEXT) {
                rc = key_entry_add(w.list, w.change, &index, value.data(),
                                   static_cast<uint16_t>(value.size()), w.deleting);
            } else {
                for (const Bytes& part : value_parts(value, def.options))
                    if ((rc = add_value_key(w, index, def, part)) != 0) break;
            }
            if (rc) return rc;
        }
    }
    return 0;
}

// Builds the keys of every combination of component values.
ErrorCode emit_compound(Walk& w, const Compound& c) {
    const IndexDef& index = *c.index;
    bool asian = language_is_asian(index.language);
    // The values of each component, words split; a required component
    // without values means no key at all.
    size_t count = c.components.size();
    for (uint16_t f = 0; f < index.field_count; ++f)
        count = std::max<size_t>(count, index.fields[f].component + 1u);
    std::vector<std::vector<Bytes>> parts(count);
    for (size_t k = 0; k < c.components.size(); ++k) {
        const Component& comp = c.components[k];
        for (const Bytes& v : comp.values)
            for (Bytes& p : comp.def->options & IXF_CONTEXT ? std::vector<Bytes>{v}
                                                            : value_parts(v, comp.def->options))
                parts[k].push_back(std::move(p));
    }
    for (uint16_t f = 0; f < index.field_count; ++f) {
        const IndexFieldDef& def = index.fields[f];
        bool present = def.component < parts.size() && !parts[def.component].empty();
        if (!present && !(def.options & IXF_OPTIONAL)) return 0;
    }
    std::vector<const IndexFieldDef*> defs(parts.size(), nullptr);
    for (uint16_t f = 0; f < index.field_count; ++f)
        if (index.fields[f].component < defs.size()) defs[index.fields[f].component] = &index.fields[f];
    std::vector<size_t> pick(parts.size(), 0);
    for (;;) {
        uint8_t key[KEY_BUFFER_SIZE];
        size_t at = 0;
        Bytes post;
        bool prev_asian_text = false, full = false;
        for (size_t k = 0; k < parts.size() && !full; ++k) {
            const IndexFieldDef* def = defs[k];
            if (k > 0) {
                if (prev_asian_text && at < KEY_MAX_LENGTH) key[at++] = 0;
                if (at < KEY_MAX_LENGTH) key[at++] = KEY_SEPARATOR;
            }
            prev_asian_text = false;
            if (!def || parts[k].empty()) continue; // a missing optional component
            const Bytes& v = parts[k][pick[k]];
            uint16_t len = static_cast<uint16_t>(KEY_MAX_LENGTH - at), post_len = 0;
            ErrorCode rc = 0;
            if (def->options & IXF_CONTEXT) {
                len = static_cast<uint16_t>(std::min<size_t>(len, v.size()));
                std::memcpy(key + at, v.data(), len);
                if (len < v.size()) rc = ERR_BUFFER_TOO_SMALL;
            } else {
                rc = key_build(key + at, &len, v.data(), static_cast<uint16_t>(v.size()), def->options,
                               &post_len, index.language);
                if (rc != 0 && rc != ERR_BUFFER_TOO_SMALL) return rc;
            }
            bool text = is_text_key(def->options);
            if ((def->options & IXF_POST) && text && post_len <= len) {
                post.insert(post.end(), key + at + len - post_len, key + at + len);
                len = static_cast<uint16_t>(len - post_len);
            }
            at += len;
            prev_asian_text = asian && text;
            if (rc == ERR_BUFFER_TOO_SMALL || at >= KEY_MAX_LENGTH) full = true;
        }
        if (!post.empty() && post.size() <= 255) {
            size_t need = (prev_asian_text ? 1 : 0) + 1 + post.size() + 1;
            if (at + need <= KEY_MAX_LENGTH) {
                if (prev_asian_text) key[at++] = 0;
                key[at++] = KEY_POST_MARK;
                std::memcpy(key + at, post.data(), post.size());
                at += post.size();
                key[at++] = static_cast<uint8_t>(post.size());
            }
        }
        ErrorCode rc = key_entry_add(w.list, w.change, &index, key, static_cast<uint16_t>(at), w.deleting);
        if (rc) return rc;
        // Next combination.
        size_t k = parts.size();
        while (k > 0) {
            --k;
            if (!parts[k].empty() && ++pick[k] < parts[k].size()) break;
            pick[k] = 0;
            if (k == 0) return 0;
        }
        if (parts.empty()) return 0;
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
    Walk w{list, change, deleting, {}};
    uint8_t root_level = record->level;
    for (Node* n = record->next; n && n->level > root_level; n = n->next) {
        ErrorCode rc = visit_field(w, n);
        if (rc) return rc;
    }
    for (const Compound& c : w.compounds) {
        ErrorCode rc = emit_compound(w, c);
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
