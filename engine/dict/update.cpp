// The dictionary update path and the full compile. Both read and write
// records of the dictionary container through the record layer.
#include <algorithm>
#include <new>
#include <vector>

#include "core/seams.h"
#include "dict/build.h"
#include "dict/compile.h"
#include "dict/rules.h"
#include "dict/shared.h"
#include "dict/store.h"
#include "core/heap.h"
#include "file/header.h"
#include "index/btree.h"
#include "file/block.h"
#include "record/record.h"

namespace {

uint16_t version_of(const CallFrame* frame) {
    return frame->db->shared->params.create.version;
}

// Reads every definition record of the container into the compile state.
ErrorCode read_definitions(CallFrame* frame, LogicalFile* dictionary, NodePool* pool,
                           DictCompileState* state) {
    uint32_t next = 0;
    if (ErrorCode e = btree_next_record_get(frame, dictionary, &next)) return e;
    for (uint32_t n = 1; n < next && n < LOCAL_DICTIONARY; ++n) {
        Node* root = nullptr;
        ErrorCode e = record_read_tree(frame, dictionary, n, pool, &root);
        if (e == ERR_NOT_FOUND) continue;
        if (e) return e;
        if ((e = dict_compile_definition(state, root, uint16_t(n), DICT_MODE_ADD))) return e;
    }
    return 0;
}

struct Numbers {
    std::vector<uint16_t> indexes, containers;
};

Numbers numbers_of(const CompiledDict* d) {
    Numbers n;
    if (!d) return n;
    for (const IndexDef& x : d->indexes)
        n.indexes.push_back(x.number);
    n.containers = d->containers;
    return n;
}

bool holds(const std::vector<uint16_t>& v, uint16_t n) {
    return std::find(v.begin(), v.end(), n) != v.end();
}

// A new index lists the records its container already holds: every record is
// walked in add mode with only this index taking keys.
ErrorCode fill_index(CallFrame* frame, const IndexDef& index) {
    LogicalFile container;
    if (ErrorCode e = logical_file_find(frame, index.container, &container)) return e;
    uint32_t next = 0;
    if (ErrorCode e = btree_next_record_get(frame, &container, &next)) return e;
    NodePool pool;
    pool_init(&pool, 1024);
    RecordKeys keys;
    record_keys_init(&keys);
    keys.onlyIndex = index.number;
    ErrorCode e = 0;
    for (uint32_t n = 1; n < next && !e; ++n) {
        pool_reset(&pool, nullptr);
        Node* root = nullptr;
        e = record_read_tree(frame, &container, n, &pool, &root);
        if (e == ERR_NOT_FOUND) {
            e = 0;
            continue;
        }
        if (!e) e = record_check_and_keys(frame, &keys, index.container, n, root, CHECK_ADD);
        if (!e) e = keys_flush(frame, &keys);
    }
    record_keys_free(&keys);
    pool_free(&pool);
    return e;
}

// The numbers of the records a container holds, from a scan of its tree.
ErrorCode record_numbers_of(CallFrame* frame, LogicalFile* container,
                            std::vector<uint32_t>* out) {
    if (container->root == BLOCK_NONE) return 0;
    BTreeStack s{};
    const uint8_t first[4] = {0, 0, 0, 0};
    ErrorCode e = btree_search(frame, container, &s, first, 4, 0);
    BTreeElemBuf el;
    while (!e && s.leaf().result != BTREE_END) {
        if ((e = btree_current_into(frame, container, &s, &el))) break;
        if (el.keyLength != 4) return ERR_BLOCK_CORRUPT;
        const uint32_t n = uint32_t(el.key[0]) << 24 | uint32_t(el.key[1]) << 16 |
                           uint32_t(el.key[2]) << 8 | el.key[3];
        if (n == BTREE_NEXT_RECORD_KEY) break;
        if (el.flags & BT_FIRST) out->push_back(n);
        e = btree_next(frame, container, &s);
    }
    return e == ERR_EOF ? 0 : e;
}

// Frees the tree of a logical file that no definition names any more and
// marks its entry unused. An index's statistics record goes with it, so that
// a later index of the same number does not count on from stale figures.
ErrorCode logical_file_drop(CallFrame* frame, uint16_t number) {
    LogicalFile lf;
    ErrorCode e = logical_file_find(frame, number, &lf);
    if (e == ERR_BAD_INDEX) return 0; // it never got one
    if (e) return e;
    const bool index = lf.kind == LF_INDEX;
    if ((e = btree_free_tree(frame, &lf, nullptr))) return e;
    lf.kind = LF_UNUSED;
    if ((e = logical_file_write(frame, &lf))) return e;
    if (!index) return 0;
    LogicalFile stats;
    e = logical_file_find(frame, STATS_CONTAINER, &stats);
    if (e == ERR_BAD_INDEX) return 0; // version 113 files keep no statistics
    if (e) return e;
    bool exists = false;
    if ((e = record_exists(frame, &stats, number, &exists)) || !exists) return e;
    return record_write(frame, &stats, nullptr, number, 0, nullptr);
}

// A container may go once no index of the dictionary is over it (the index
// definitions are deleted first: the compile would refuse an index over a
// container that is not defined). Its records release what they hold (blob
// files) as a record delete would, before the tree is freed.
ErrorCode container_deletable(CallFrame* frame, uint16_t number) {
    const CompiledDict* d = dict_frame_local(frame);
    if (d)
        for (const IndexDef& x : d->indexes)
            if (x.container == number) return ERR_BAD_REFERENCE;
    LogicalFile container;
    ErrorCode e = logical_file_find(frame, number, &container);
    if (e == ERR_BAD_INDEX) return 0;
    if (e) return e;
    std::vector<uint32_t> numbers;
    if ((e = record_numbers_of(frame, &container, &numbers))) return e;
    NodePool pool;
    pool_init(&pool, 1024);
    RecordKeys keys;
    record_keys_init(&keys);
    for (size_t i = 0; i < numbers.size() && !e; ++i) {
        pool_reset(&pool, nullptr);
        Node* root = nullptr;
        const uint32_t n = numbers[i];
        e = record_read_tree(frame, &container, n, &pool, &root);
        if (!e) e = record_check_and_keys(frame, &keys, number, n, root, CHECK_DELETE);
        if (!e) e = keys_flush(frame, &keys);
    }
    record_keys_free(&keys);
    pool_free(&pool);
    return e;
}

// The containers of the shared dictionaries a main database keeps are its
// containers too: their records can be read and changed (through the
// dictionary path) like those of container 32000.
ErrorCode add_shared_containers(CallFrame* frame, CompiledDict* dict) {
    if (version_of(frame) == DB_VERSION_113 || frame->db->parent) return 0;
    LogicalFile* files = nullptr;
    uint16_t count = 0;
    if (ErrorCode e = logical_files_load(frame, &files, &count)) return e;
    for (uint16_t i = 0; i < count; ++i)
        if (files[i].kind == LF_CONTAINER && files[i].number >= FIRST_SHARED_DICT &&
            files[i].number <= LAST_SHARED_DICT)
            dict->containers.push_back(files[i].number);
    mem_free(files);
    std::sort(dict->containers.begin(), dict->containers.end());
    dict->containers.erase(std::unique(dict->containers.begin(), dict->containers.end()),
                           dict->containers.end());
    dict->tagList = dict->containers; // the stored form keeps the containers there
    return 0;
}

} // namespace

ErrorCode dict_compile(CallFrame* frame) {
    if (!frame || !frame->db) return ERR_BAD_ARGUMENT;
    LogicalFile dictionary;
    if (ErrorCode e = logical_file_find(frame, LOCAL_DICTIONARY, &dictionary)) return e;
    DictCompileState state;
    state.version = version_of(frame);
    state.shared = dict_frame_shared(frame);
    NodePool pool;
    pool_init(&pool, 1024);
    ErrorCode e = read_definitions(frame, &dictionary, &pool, &state);
    auto* dict = e ? nullptr : new (std::nothrow) CompiledDict{};
    if (!e && !dict) e = ERR_MEMORY;
    if (!e) e = dict_compile_finish(&state, dict);
    if (!e) e = add_shared_containers(frame, dict);
    pool_free(&pool);
    if (e) {
        delete dict;
        return e;
    }
    return dict_publish(frame, dict);
}

ErrorCode dict_files_for(CallFrame* frame, const CompiledDict* dict) {
    if (!frame || !frame->db || !dict) return 0;
    for (uint16_t c : dict->containers) {
        LogicalFile lf;
        ErrorCode e = logical_file_find(frame, c, &lf);
        if (e == ERR_BAD_INDEX) e = logical_file_create(frame, c, LF_CONTAINER, &lf);
        if (e) return e;
    }
    for (const IndexDef& x : dict->indexes) {
        LogicalFile lf;
        ErrorCode e = logical_file_find(frame, x.number, &lf);
        if (e != ERR_BAD_INDEX) {
            if (e) return e;
            continue;
        }
        if ((e = logical_file_create(frame, x.number, LF_INDEX, &lf))) return e;
        if (x.container != LOCAL_DICTIONARY &&
            !(x.container >= FIRST_SHARED_DICT && x.container <= LAST_SHARED_DICT))
            if ((e = fill_index(frame, x))) return e;
    }
    return 0;
}

ErrorCode dict_update(CallFrame* frame, LogicalFile* dictionary, uint32_t* number, Node* newDef,
                      Node* oldDef, uint32_t) {
    if (!frame || !frame->db || !dictionary || !number) return ERR_BAD_ARGUMENT;
    if (dictionary->number >= FIRST_SHARED_DICT && dictionary->number <= LAST_SHARED_DICT) {
        ErrorCode e = dict_update_shared(frame, dictionary, number, newDef, oldDef);
        return e ? e : dict_compile(frame); // the local list of containers names it
    }
    const uint16_t version = version_of(frame);
    if (ErrorCode e = dict_change_check(version, dictionary->number, newDef, oldDef)) return e;
    const Numbers before = numbers_of(dict_frame_local(frame));
    if (!newDef && oldDef && oldDef->tag == TAG_CONTAINER)
        if (ErrorCode e = container_deletable(frame, uint16_t(*number))) return e;
    uint32_t n = *number;
    if (newDef && !oldDef) {
        bool fromContainer = false;
        const CompiledDict* shared = dict_frame_shared(frame);
        if (ErrorCode e = dict_number_choose(version, dict_frame_local(frame), shared, n, &n,
                                             &fromContainer))
            return e;
        // A number the engine assigns passes over those the linked shared
        // dictionary uses; one the caller gives is refused below.
        while (fromContainer) {
            n = 0;
            if (ErrorCode e = record_number_assign(frame, dictionary, &n)) return e;
            if (n >= LOCAL_DICTIONARY) return ERR_NO_MORE_NUMBERS;
            fromContainer = dict_defines(shared, uint16_t(n));
            if (fromContainer)
                if (ErrorCode e = record_number_note(frame, dictionary, n)) return e;
        }
        // The shared dictionary the database takes keeps its numbers.
        if (dict_defines(shared, uint16_t(n)))
            return newDef->tag == TAG_RESERVED_NUMBER ? ERR_RESERVED_IN_SHARED
                                                      : ERR_NUMBER_IN_SHARED;
    } else if (n == 0 || n >= LOCAL_DICTIONARY) {
        return ERR_BAD_DEFINITION_NUMBER;
    }
    if (ErrorCode e =
            record_write(frame, dictionary, newDef, n, oldDef ? 0 : RECORD_WRITE_NEW, nullptr))
        return e;
    if (newDef)
        if (ErrorCode e = record_number_note(frame, dictionary, n)) return e;
    if (ErrorCode e = dict_compile(frame)) return e;

    // Indexes and containers the change took away lose their trees and
    // their logical-file entries.
    const CompiledDict* now = dict_frame_local(frame);
    const Numbers gone = numbers_of(now);
    for (uint16_t x : before.indexes)
        if (!holds(gone.indexes, x))
            if (ErrorCode e = logical_file_drop(frame, x)) return e;
    for (uint16_t c : before.containers)
        if (!holds(gone.containers, c))
            if (ErrorCode e = logical_file_drop(frame, c)) return e;

    // New indexes and containers get their logical files; new indexes over a
    // container of records are filled at once.
    const CompiledDict* after = dict_frame_local(frame);
    std::vector<const IndexDef*> fill;
    for (uint16_t c : after->containers) {
        if (holds(before.containers, c)) continue;
        LogicalFile lf;
        if (logical_file_find(frame, c, &lf) == 0) continue;
        if (ErrorCode e = logical_file_create(frame, c, LF_CONTAINER, &lf)) return e;
    }
    for (const IndexDef& x : after->indexes) {
        if (holds(before.indexes, x.number)) continue;
        LogicalFile lf;
        if (logical_file_find(frame, x.number, &lf) == 0) continue;
        if (ErrorCode e = logical_file_create(frame, x.number, LF_INDEX, &lf)) return e;
        // Every container of records is filled, the default data container
        // 32001 included; only dictionary containers are not.
        const bool dictionary =
            x.container == LOCAL_DICTIONARY ||
            (x.container >= FIRST_SHARED_DICT && x.container <= LAST_SHARED_DICT);
        if (!dictionary) fill.push_back(&x);
    }
    for (const IndexDef* x : fill)
        if (ErrorCode e = fill_index(frame, *x)) return e;
    *number = n;
    return 0;
}
