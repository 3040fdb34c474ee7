// The update path's middle: a record checked against the dictionary, its key
// entries collected, and the entries of one change applied together.
//
// keys_flush checks every unique key before it applies any entry, so a
// duplicate leaves the indexes exactly as they were.
#include <algorithm>
#include <cstring>

#include "dict/compiled.h"
#include "file/block.h"
#include "index/btree.h"
#include "blob/lifetime.h"
#include "record/record.h"

namespace {

RecordBlobHook g_blobHook = blob_touch_field;
thread_local RecordFailure g_failure{};

ErrorCode fail(ErrorCode e, uint16_t tag, uint8_t type) {
    record_failure_set(tag, type);
    return e;
}

// The children of a templated field counted against its template.
ErrorCode check_template(CallFrame* frame, Node* field, bool adding) {
    const RecordTemplate* tpl = nullptr;
    const TemplateEntry* entries = nullptr;
    if (ErrorCode e = dict_template_find(frame, field->tag, &tpl, &entries))
        return fail(e, field->tag, node_type(field));
    if (!adding || !tpl->count) return 0;
    std::vector<uint32_t> counts(tpl->count, 0);
    const auto* end = entries + tpl->count;
    for (Node* c = node_first_child(field); c; c = node_next_sibling(c)) {
        const TemplateEntry* t = std::lower_bound(
            entries, end, c->tag, [](const TemplateEntry& x, uint16_t tag) { return x.tag < tag; });
        if (t == end || t->tag != c->tag) continue; // unlisted children are free
        if ((t->flags & TPL_VALUE_REQUIRED) && c->length == 0)
            return fail(ERR_VALUE_REQUIRED, c->tag, node_type(c));
        ++counts[size_t(t - entries)];
    }
    for (uint16_t i = 0; i < tpl->count; ++i) {
        if (counts[i] < entries[i].minOccurs) return fail(ERR_TOO_FEW, entries[i].tag, 0);
        if (entries[i].maxOccurs && counts[i] > entries[i].maxOccurs)
            return fail(ERR_TOO_MANY, entries[i].tag, 0);
    }
    return 0;
}

int compare_entries(const KeyEntry* a, const KeyEntry* b) {
    if (a->index != b->index) return a->index < b->index ? -1 : 1;
    // The terminating zero takes part: a key sorts before its extensions.
    const size_t n = std::min(a->key_length, b->key_length) + 1u;
    if (int c = std::memcmp(a->key, b->key, n)) return c;
    if (a->record_number != b->record_number) return a->record_number < b->record_number ? -1 : 1;
    return 0;
}

// Empties the list and keeps its memory: the pool's first block and the
// reference array.
void list_empty(KeyEntryList* list) {
    list->count = 0;
    pool_reset(&list->pool, nullptr);
}

// The emptied list of the thread's last change, taken up by its next one: a
// change of one record would otherwise allocate a pool block and a reference
// array each time. Kept only while its array is small.
constexpr uint32_t SPARE_ENTRIES_MAX = 256;
struct SpareList {
    KeyEntryList list{};
    bool held = false;
    ~SpareList() {
        if (held) key_list_free(&list);
    }
};
thread_local SpareList t_spare;

// Does the index tree hold the key?
// s: where the search ended (not valid when the tree has no root yet).
ErrorCode key_present(CallFrame* frame, LogicalFile* lf, const KeyEntry* e, bool* present,
                      BTreeStack& s) {
    *present = false;
    s.valid = false;
    if (lf->root == BLOCK_NONE) return 0;
    if (ErrorCode r = btree_search(frame, lf, &s, e->key, e->key_length, 0)) return r;
    if (s.leaf().result != 0) return 0;
    BTreeElem el;
    if (ErrorCode r = btree_current(frame, lf, &s, &el)) return r;
    *present =
        el.key.size() == e->key_length && std::memcmp(el.key.data(), e->key, e->key_length) == 0;
    return 0;
}

ErrorCode flush(CallFrame* frame, KeyEntryList* list) {
    KeyEntry** v = list->entries;
    std::sort(v, v + list->count,
              [](const KeyEntry* a, const KeyEntry* b) { return compare_entries(a, b) < 0; });
    // Collapse entries of one kind, then drop an add met by a delete.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list->count;) {
        uint32_t j = i;
        bool adds = false, deletes = false;
        for (; j < list->count && compare_entries(v[i], v[j]) == 0; ++j)
            ((v[j]->flags & KEY_ENTRY_DELETE) ? deletes : adds) = true;
        if (adds != deletes) {
            KeyEntry* keep = v[i];
            for (uint32_t k = i; k < j; ++k)
                if (bool(v[k]->flags & KEY_ENTRY_DELETE) == deletes) keep = v[k];
            v[kept++] = keep;
        }
        i = j;
    }
    list->count = kept;

    // Unique indexes: no two adds of one key, no add of a key the tree holds
    // (unless this change deletes it).
    LogicalFile lf{};
    uint16_t lfNumber = 0;
    auto file_of = [&](uint16_t index) -> ErrorCode {
        if (lfNumber == index && lf.number == index) return 0;
        lfNumber = index;
        return logical_file_find(frame, index, &lf);
    };
    // The search that found a unique key absent also tells where it goes: the
    // first entry of each index is applied before its tree changes, so that
    // place still holds (other trees' changes move none of its blocks).
    struct Found {
        uint32_t entry;
        BTreeStack stack;
    };
    Found found[4];
    unsigned foundCount = 0;
    for (uint32_t i = 0; i < kept; ++i) {
        const KeyEntry* e = v[i];
        if (!(e->flags & KEY_ENTRY_UNIQUE) || (e->flags & KEY_ENTRY_DELETE)) continue;
        bool deleted = false;
        for (uint32_t k = 0; k < kept; ++k) {
            const KeyEntry* o = v[k];
            if (k == i || o->index != e->index || o->key_length != e->key_length ||
                std::memcmp(o->key, e->key, e->key_length) != 0)
                continue;
            if (!(o->flags & KEY_ENTRY_DELETE)) return fail(ERR_NOT_UNIQUE, e->index, 0);
            deleted = true;
        }
        if (deleted) continue;
        bool present = false;
        BTreeStack at{};
        if (ErrorCode r = file_of(e->index)) return r;
        if (ErrorCode r = key_present(frame, &lf, e, &present, at)) return r;
        if (present) return fail(ERR_NOT_UNIQUE, e->index, 0);
        const bool firstOfIndex = i == 0 || v[i - 1]->index != e->index;
        if (firstOfIndex && at.valid && foundCount < 4) found[foundCount++] = {i, at};
    }

    for (uint32_t i = 0; i < kept; ++i) {
        const KeyEntry* e = v[i];
        const IndexDef* def = nullptr;
        bool counting = false;
        if (dict_index_find(frame, e->index, &def) == 0) counting = def->flags & INDEX_COUNT;
        if (ErrorCode r = file_of(e->index)) return r;
        BTreeStack* at = nullptr;
        for (unsigned k = 0; k < foundCount; ++k)
            if (found[k].entry == i) at = &found[k].stack;
        if (ErrorCode r = index_apply_key_at(frame, &lf, e, counting, at)) return r;
    }
    return 0;
}

} // namespace

void record_blob_hook_set(RecordBlobHook hook) {
    g_blobHook = hook ? hook : blob_touch_field;
}

RecordFailure record_last_failure() {
    return g_failure;
}
void record_failure_set(uint16_t tag, uint8_t type) {
    g_failure.tag = tag;
    g_failure.type = type;
}

void record_keys_init(RecordKeys* keys) {
    if (!keys) return;
    if (t_spare.held) {
        keys->list = t_spare.list;
        t_spare.held = false;
    } else {
        key_list_init(&keys->list);
    }
    keys->onlyIndex = 0;
}

void record_keys_free(RecordKeys* keys) {
    if (!keys) return;
    if (!t_spare.held && keys->list.capacity <= SPARE_ENTRIES_MAX) {
        list_empty(&keys->list);
        t_spare.list = keys->list;
        t_spare.held = true;
    } else {
        key_list_free(&keys->list);
    }
    key_list_init(&keys->list);
}

ErrorCode record_check_and_keys(CallFrame* frame, RecordKeys* keys, uint16_t container,
                                uint32_t number, Node* record, uint8_t mode) {
    if (!frame || !keys || !record) return ERR_BAD_ARGUMENT;
    const bool deleting = mode & CHECK_DELETE;
    const bool adding = (mode & CHECK_ADD) && !deleting;
    for (Node* n = record; n; n = n->next) {
        if (n != record && n->level == 0) break;
        uint8_t type = 0;
        bool indexed = false, isTemplate = false;
        if (ErrorCode e = field_info(frame, n->tag, &type, &indexed, &isTemplate, nullptr))
            return fail(e, n->tag, node_type(n));
        // A field without a value has no type to check; a templated root's
        // value is its version number.
        const bool versionRoot = n == record && isTemplate;
        if (n->tag < TAG_TYPED_FROM && n->length && !versionRoot && node_type(n) != type)
            return fail(ERR_BAD_FIELD_TYPE, n->tag, node_type(n));
        // Filling a new index reads records that already hold their blobs.
        if (node_type(n) == NODE_BLOB && !keys->onlyIndex)
            if (ErrorCode e = g_blobHook(frame, n, deleting)) return e;
        if (isTemplate)
            if (ErrorCode e = check_template(frame, n, adding)) return e;
    }
    const CompiledDict* dict = dict_frame_local(frame);
    if (!dict || dict->indexes.empty()) return 0;
    KeyChange change{};
    change.indexes = dict->indexes.data();
    change.index_count = uint16_t(dict->indexes.size());
    change.container = container;
    change.record_number = number;
    const uint32_t before = keys->list.count;
    if (ErrorCode e = key_collect_record(&keys->list, &change, record, deleting)) return e;
    if (keys->onlyIndex) {
        uint32_t kept = before;
        for (uint32_t i = before; i < keys->list.count; ++i)
            if (keys->list.entries[i]->index == keys->onlyIndex)
                keys->list.entries[kept++] = keys->list.entries[i];
        keys->list.count = kept;
    }
    return 0;
}

ErrorCode keys_flush(CallFrame* frame, RecordKeys* keys) {
    if (!frame || !keys) return ERR_BAD_ARGUMENT;
    index_count_keeper_set(record_count_keeper);
    ErrorCode e = keys->list.count ? flush(frame, &keys->list) : 0;
    list_empty(&keys->list);
    return e;
}

// ---- statistics of counting indexes ------------------------------------------

ErrorCode record_count_keeper(CallFrame* frame, uint16_t index, int32_t keys, int32_t refs) {
    LogicalFile lf{};
    if (logical_file_find(frame, STATS_CONTAINER, &lf)) return ERR_NO_CONTAINER;
    NodePool pool;
    pool_init(&pool, 256);
    Node* root = nullptr;
    ErrorCode e = record_read_tree(frame, &lf, index, &pool, &root);
    int64_t counts[2] = {0, 0};
    const int32_t deltas[2] = {keys, refs};
    const uint16_t tags[2] = {STATS_KEYS_TAG, STATS_REFS_TAG};
    if (e == ERR_NOT_FOUND) {
        // A missing record starts as one key with one reference.
        e = refs < 0 ? ERR_NUMBER_UNDERFLOW : 0;
        counts[0] = counts[1] = 1;
        if (!e) root = node_create(&pool, STATS_ROOT_TAG, index, &e);
    } else if (!e) {
        for (int i = 0; i < 2; ++i) {
            uint32_t v = 0;
            Node* f = node_find(1, root, tags[i], 1);
            if (f && node_get_u32(f, &v) == 0)
                counts[i] = int64_t(v) + deltas[i];
            else
                counts[i] = deltas[i];
            if (counts[i] < 0) e = ERR_NUMBER_UNDERFLOW;
        }
        // Rebuild the record with just the two counts.
        if (!e) root = node_create(&pool, STATS_ROOT_TAG, index, &e);
    }
    for (int i = 0; i < 2 && !e && root; ++i) {
        Node* f = node_create(&pool, tags[i], 0, &e);
        if (!f) break;
        if (!(e = node_set_u32(&pool, f, uint32_t(counts[i]))))
            if (!node_add_child(root, f, 32767)) e = ERR_POOL_MEMORY;
    }
    if (!e) {
        RecordHeaderInfo h{record_update_sequence(frame)};
        e = record_write(frame, &lf, root, index, 0, &h);
    }
    pool_free(&pool);
    return e;
}
