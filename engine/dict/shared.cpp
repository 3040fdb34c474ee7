// Importing shared dictionaries into a main database and keeping their
// compiled form in the registry container 32004.
#include "dict/shared.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "core/seams.h"
#include "dict/build.h"
#include "dict/compile.h"
#include "dict/rules.h"
#include "dict/stream.h"
#include "file/header.h"
#include "file/trans.h"
#include "index/btree.h"
#include "record/record.h"

namespace {

// Keeps shared dictionaries in a main database: their definitions go into a container of their
// own, and a registry record holds the compiled stream, version, name and linked stores. Imports
// and single updates take the same path: shared_container finds or makes the container,
// definition_put checks and writes each definition, and recompile then rebuilds the stream and
// raises the version. Recompiling comes last because it reads the definitions back from the
// container. Decoded streams are shared by the whole process through a cache under a mutex.
bool version_113(const CallFrame* frame) {
    return frame->db->shared->params.create.version == DB_VERSION_113;
}

// Does nothing once *e is set and returns null on any failure, so callers can chain additions and
// test only the returned node.
Node* add_child(NodePool* pool, Node* root, uint16_t tag, ErrorCode* e) {
    Node* n = *e ? nullptr : node_create(pool, tag, 0, e);
    if (n && !node_add_child(root, n, 32767)) *e = ERR_MEMORY;
    return *e ? nullptr : n;
}

// Builds the whole record as a tree in a temporary pool and writes it in one call. exists must
// match what is stored, since it decides between replacing a record and creating one, and only a
// new one has its number noted.
ErrorCode record_put(CallFrame* frame, uint16_t number, const SharedRecord& rec, bool exists) {
    LogicalFile registry{};
    if (ErrorCode e = logical_file_find(frame, SHARED_REGISTRY, &registry)) return e;
    NodePool pool;
    pool_init(&pool, 4096);
    ErrorCode e = 0;
    Node* root = node_create(&pool, TAG_SDIC, 0, &e);
    if (!e && !rec.name.empty()) e = node_set_text(&pool, root, rec.name.c_str());
    if (Node* v = add_child(&pool, root, TAG_VERS, &e)) e = node_set_u32(&pool, v, rec.version);
    // Splits the stream into fields of at most PCOD_MAX bytes in stream order: 5000 bytes become
    // 2048, 2048 and 904. The reader joins them in the order it meets them, so this order must
    // hold.
    for (size_t at = 0; !e && at < rec.stream.size(); at += PCOD_MAX) {
        const size_t n = std::min(PCOD_MAX, rec.stream.size() - at);
        if (Node* p = add_child(&pool, root, TAG_PCOD, &e))
            e = node_set_binary(&pool, p, rec.stream.data() + at, uint16_t(n));
    }
    for (uint32_t c : rec.children)
        if (Node* p = add_child(&pool, root, TAG_CHIL, &e)) e = node_set_u32(&pool, p, c);
    if (!e)
        e = record_write(frame, &registry, root, number, exists ? 0 : RECORD_WRITE_NEW, nullptr);
    if (!e && !exists) e = record_number_note(frame, &registry, number);
    pool_free(&pool);
    return e;
}

// Every definition of container n, compiled on its own.
ErrorCode compile_container(CallFrame* frame, LogicalFile* defs, CompiledDict* out) {
    uint32_t next = 0;
    if (ErrorCode e = btree_next_record_get(frame, defs, &next)) return e;
    NodePool pool;
    pool_init(&pool, 4096);
    std::vector<Node*> roots;
    ErrorCode e = 0;
    // Record numbers may have gaps left by deletions, so a number not found is skipped, while any
    // other error ends the scan.
    for (uint32_t n = 1; n < next && n < LOCAL_DICTIONARY && !e; ++n) {
        Node* root = nullptr;
        e = record_read_tree(frame, defs, n, &pool, &root);
        if (e == ERR_NOT_FOUND) {
            e = 0;
            continue;
        }
        if (!e) roots.push_back(root);
    }
    DictFailure failure;
    if (!e)
        e = dict_compile_nodes(roots.data(), roots.size(), DB_VERSION_200, nullptr, out, &failure);
    // The definition trees live in this pool, so it can go only after dict_compile_nodes has used
    // them.
    pool_free(&pool);
    return e;
}

// The stream bytes are the key. The dictionary sits behind its own pointer, so addresses handed to
// callers stay valid when the cache vector grows.
struct Cached {
    std::vector<uint8_t> stream;
    std::unique_ptr<CompiledDict> dict;
};
// Guards cache, for searching as well as for adding.
std::mutex cacheLock;
std::vector<std::unique_ptr<Cached>> cache;

} // namespace

// Clears *out first, then fills it as fields are read, so after an error it may hold part of a
// record. recompile relies on this to keep the name and children of a record it finds incomplete.
ErrorCode shared_record_read(CallFrame* frame, uint16_t number, SharedRecord* out) {
    *out = SharedRecord{};
    LogicalFile registry{};
    ErrorCode e = logical_file_find(frame, SHARED_REGISTRY, &registry);
    // Without a registry container no shared dictionary can be recorded, so this counts as a
    // missing record.
    if (e == ERR_BAD_INDEX) return ERR_SHARED_MISSING;
    if (e) return e;
    NodePool pool;
    pool_init(&pool, 4096);
    Node* root = nullptr;
    e = record_read_tree(frame, &registry, number, &pool, &root);
    if (e == ERR_NOT_FOUND) e = ERR_SHARED_MISSING;
    bool haveVersion = false, haveCode = false;
    if (!e && root->tag != TAG_SDIC) e = ERR_SHARED_MISSING;
    // The name is optional: one that is absent or cannot be read into the buffer leaves out->name
    // empty without an error.
    if (!e && root->length && node_type(root) == NODE_TEXT) {
        char name[256];
        uint16_t size = sizeof name;
        if (node_get_text(root, name, &size) == 0) out->name = name;
    }
    for (Node* c = e ? nullptr : node_first_child(root); c && !e; c = node_next_sibling(c)) {
        // The first version field counts and later ones are ignored, whereas code fields
        // accumulate.
        if (c->tag == TAG_VERS && !haveVersion) {
            e = node_get_u32(c, &out->version);
            haveVersion = !e;
        } else if (c->tag == TAG_PCOD) {
            uint8_t buf[PCOD_MAX];
            uint16_t length = sizeof buf;
            // A code field of the wrong type or one that cannot be read fails the whole read,
            // since a stream with a piece left out would be useless.
            if (node_type(c) != NODE_BINARY || (e = node_get_binary(c, buf, &length)))
                e = ERR_BAD_COMPILED_DICT;
            else
                out->stream.insert(out->stream.end(), buf, buf + length);
            haveCode = true;
        } else if (c->tag == TAG_CHIL) {
            uint32_t child = 0;
            if (node_get_u32(c, &child) == 0) out->children.push_back(child);
        }
    }
    pool_free(&pool);
    // Tested only when no error came earlier, so damaged code is reported as damaged and not as
    // missing.
    if (!e && (!haveVersion || !haveCode)) e = ERR_SHARED_MISSING;
    return e;
}

// The version stays as it is, because linking a store changes no definition.
ErrorCode shared_child_link(CallFrame* frame, uint16_t number, uint32_t store, bool add) {
    SharedRecord rec;
    if (ErrorCode e = shared_record_read(frame, number, &rec)) return e;
    auto& c = rec.children;
    // Removing every occurrence first keeps a store listed at most once: adding 3 to 3, 5, 3 gives
    // 5, 3. Unlinking a store that is not listed writes the same list back.
    c.erase(std::remove(c.begin(), c.end(), store), c.end());
    if (add) c.push_back(store);
    return record_put(frame, number, rec, true);
}

// The lock is held through the decoding, so two threads asking for the same new stream decode it
// once. A hit leaves *e untouched; the returned pointer tells success.
const CompiledDict* shared_compiled(const std::vector<uint8_t>& stream, ErrorCode* e) {
    std::lock_guard<std::mutex> hold(cacheLock);
    for (const auto& c : cache)
        if (c->stream == stream) return c->dict.get();
    auto c = std::make_unique<Cached>();
    c->stream = stream;
    c->dict = std::make_unique<CompiledDict>();
    // A stream that fails to decode is not cached, so the next call tries it again.
    if ((*e = dict_stream_decode(stream.data(), stream.size(), c->dict.get()))) return nullptr;
    cache.push_back(std::move(c));
    return cache.back()->dict.get();
}

// Looks beyond the field table, since indexes, areas and containers have numbers of their own in
// separate tables.
bool dict_defines(const CompiledDict* d, uint16_t n) {
    if (!d) return false;
    if (!d->fields.empty() && n >= d->lowTag && n <= d->highTag) {
        const FieldEntry& f = d->fields[n - d->lowTag];
        if ((f.byte & FIELD_TYPE_MASK) != FIELD_TYPE_NONE || (f.value & FIELD_VALUE_DEFINED))
            return true;
    }
    for (const IndexDef& x : d->indexes)
        if (x.number == n) return true;
    for (const AreaDef& a : d->areas)
        if (a.number == n) return true;
    // The container list includes the reserved ones, so numbers from LOCAL_DICTIONARY up are left
    // out here. The binary search needs the list sorted, as dict_finish leaves it.
    return n < LOCAL_DICTIONARY &&
           std::binary_search(d->containers.begin(), d->containers.end(), n);
}

namespace {

// Stores (or deletes) one definition of shared dictionary n under the rules
// of the local dictionary.
ErrorCode definition_put(CallFrame* frame, LogicalFile* defs, uint32_t num, Node* def,
                         NodePool* pool) {
    // Covers the zero of a definition without a number as well as the reserved range.
    if (num == 0 || num >= LOCAL_DICTIONARY) return ERR_BAD_DEFINITION_NUMBER;
    if (def && def->tag == TAG_DICT) return ERR_BAD_ARGUMENT; // shared dictionaries do not nest
    Node* old = nullptr;
    ErrorCode e = record_read_tree(frame, defs, num, pool, &old);
    // Not finding the record makes this an add; for a delete, where def is null, it becomes an
    // error again below.
    if (e == ERR_NOT_FOUND) {
        e = 0;
        old = nullptr;
    }
    if (!e && !def && !old) e = ERR_NOT_FOUND;
    // The rules compare against the definition actually stored, not against one the caller
    // supplies.
    if (!e) e = dict_change_check(DB_VERSION_200, defs->number, def, old);
    if (!e) e = record_write(frame, defs, def, num, old ? 0 : RECORD_WRITE_NEW, nullptr);
    if (!e && def) e = record_number_note(frame, defs, num);
    return e;
}

// Compiles every definition of shared dictionary n and keeps the result,
// with a raised version, in its registry record.
ErrorCode recompile(CallFrame* frame, LogicalFile* defs, const char* name) {
    const uint16_t number = defs->number;
    CompiledDict compiled;
    // Compiling comes before the registry is touched, so definitions that do not compile leave the
    // previous stream and version in place.
    if (ErrorCode e = compile_container(frame, defs, &compiled)) return e;
    SharedRecord rec;
    // Read for what must survive the rewrite: the linked stores, the version to raise, and the
    // name when the caller gives none.
    ErrorCode old = shared_record_read(frame, number, &rec);
    if (old && old != ERR_SHARED_MISSING) return old;
    if (name) rec.name = name;
    rec.version = old == 0 ? rec.version + 1 : 1;
    rec.stream.clear();
    if (ErrorCode e = dict_stream_encode(compiled, &rec.stream)) return e;
    // A record that lost its "vers" or "pcod" is replaced whole.
    bool present = false;
    LogicalFile registry{};
    if (ErrorCode e = logical_file_find(frame, SHARED_REGISTRY, &registry)) return e;
    // Asked separately because a stored record can read as ERR_SHARED_MISSING; old alone would
    // make record_put treat it as new.
    if (ErrorCode e = record_exists(frame, &registry, number, &present)) return e;
    return record_put(frame, number, rec, present);
}

ErrorCode shared_container(CallFrame* frame, uint32_t n, LogicalFile* defs) {
    if (version_113(frame)) return ERR_DICT_VERSION;
    if (frame->db->parent)
        return ERR_BAD_ARGUMENT; // stores take shared dictionaries, never keep them
    // Checked at 32 bits before narrowing: 97586 would otherwise become 32050, a valid shared
    // number.
    if (n < FIRST_SHARED_DICT || n > LAST_SHARED_DICT) return ERR_NOT_SHARED_NUMBER;
    ErrorCode e = logical_file_find(frame, uint16_t(n), defs);
    if (e == ERR_BAD_INDEX) e = logical_file_create(frame, uint16_t(n), LF_CONTAINER, defs);
    return e;
}

} // namespace

// Definitions already in the container that root does not mention stay, and are compiled together
// with the imported ones.
ErrorCode dict_import_shared(CallFrame* frame, Node* root) {
    if (!frame || !frame->db || !root) return ERR_BAD_ARGUMENT;
    LogicalFile defs{};
    if (ErrorCode e = shared_container(frame, node_record_number(root), &defs)) return e;
    // Collected first because detaching a node while walking would lose the link to its next
    // sibling.
    std::vector<Node*> kids;
    for (Node* c = node_first_child(root); c; c = node_next_sibling(c))
        kids.push_back(c);
    NodePool pool;
    pool_init(&pool, 4096);
    ErrorCode e = 0;
    for (size_t i = 0; i < kids.size() && !e; ++i) {
        const uint32_t num = node_record_number(kids[i]);
        e = definition_put(frame, &defs, num, node_detach(1, kids[i]), &pool);
    }
    pool_free(&pool);
    if (e) return e;
    char name[256] = {};
    if (root->length && node_type(root) == NODE_TEXT) {
        uint16_t size = sizeof name;
        // An unreadable name is treated like an absent one, so the registry keeps the name it has.
        if (node_get_text(root, name, &size)) name[0] = 0;
    }
    return recompile(frame, &defs, name[0] ? name : nullptr);
}

// A null newDef deletes the definition numbered *number. oldDef serves only to tell an add from a
// change, as definition_put reads the stored record itself.
ErrorCode dict_update_shared(CallFrame* frame, LogicalFile* defs, uint32_t* number, Node* newDef,
                             Node* oldDef) {
    if (!frame || !frame->db || !defs || !number) return ERR_BAD_ARGUMENT;
    LogicalFile lf{};
    if (ErrorCode e = shared_container(frame, defs->number, &lf)) return e;
    uint32_t n = *number;
    // Only an add may leave the number open; a change or delete with number 0 is refused by
    // definition_put.
    if (newDef && !oldDef && n == 0)
        if (ErrorCode e = record_number_assign(frame, &lf, &n)) return e;
    NodePool pool;
    pool_init(&pool, 4096);
    ErrorCode e = definition_put(frame, &lf, n, newDef, &pool);
    pool_free(&pool);
    if (!e) e = recompile(frame, &lf, nullptr);
    // The caller sees the assigned number only once the definition is stored and the dictionary
    // recompiled.
    if (!e) *number = n;
    return e;
}

// No call of db_create names a source database: copying another database's
// shared dictionaries has no caller and is not built.
ErrorCode dict_copy_shared_refs(CallFrame*, DbHandle) {
    return ERR_STATE_PENDING;
}

// Reads one root at a time and stores it before reading the next, until the reader reports the end
// of the input.
ErrorCode shared_import_text(CallFrame* frame, const char* text) {
    if (!frame || !frame->db || !text) return ERR_BAD_ARGUMENT;
    LogicalFile dictionary{};
    if (ErrorCode e = logical_file_find(frame, LOCAL_DICTIONARY, &dictionary)) return e;
    DictTextSource source{nullptr, text, uint32_t(std::strlen(text))};
    NodePool pool;
    pool_init(&pool, 1024);
    DictNameTable names;
    dict_names_init(&names);
    ErrorCode e = 0;
    bool imported = false;
    for (;;) {
        Node* root = nullptr;
        if ((e = dict_text_read(&pool, &source, &root, &names))) break;
        if (root->tag == TAG_DICT) {
            e = version_113(frame) ? ERR_DICT_VERSION : dict_import_shared(frame, root);
            imported = true;
        } else if (version_113(frame) && (root->tag > 32110 || root->tag == TAG_RECORD)) {
            // The same limit dict_change_check sets for version 113, applied before dict_update is
            // called.
            e = ERR_DICT_VERSION;
        } else {
            uint32_t number = node_record_number(root);
            e = dict_update(frame, &dictionary, &number, root, nullptr, 0);
        }
        if (e) break;
        // Frees each root's nodes before the next is read. The names table has a pool of its own,
        // so names gathered so far survive the reset.
        pool_reset(&pool, nullptr);
    }
    dict_names_free(&names);
    pool_free(&pool);
    // The end of the text is how the loop normally finishes, so it counts as success.
    if (e == ERR_END_OF_INPUT) e = 0;
    // The local list of containers names the shared dictionaries' containers.
    return !e && imported ? dict_compile(frame) : e;
}
