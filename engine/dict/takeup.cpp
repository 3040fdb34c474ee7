// The versions of a file's compiled dictionary a process keeps, and which one
// a transaction and each of its calls see.
#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

#include "core/fileio.h"
#include "core/seams.h"
#include "dict/shared.h"
#include "dict/store.h"
#include "file/block.h"
#include "file/header.h"
#include "file/trans.h"
#include "platform/byteorder.h"

namespace {

struct Version {
    CompiledDict* dict; // owned
    uint32_t writer;    // transaction that wrote the chain's first block
};

Version* version_of(const DictObject* o) {
    return static_cast<Version*>(o->compiled);
}

// The name of the version the frame's transaction sees.
ErrorCode view_of(CallFrame* frame, uint32_t* writer, uint32_t* sequence) {
    DbHandleRec* db = frame->db;
    *sequence = db->trans.localDictSeq;
    *writer = 0;
    uint32_t head = db->shared->params.secondBlock;
    if (!head || head == BLOCK_NONE) return 0;
    const bool cached = cache_find(frame->env, db, head) != CACHE_NONE;
    uint16_t slot = CACHE_NONE;
    if (ErrorCode e = block_read(frame, nullptr, head, &slot)) return e;
    *writer = le_get32(block_data(frame, slot) + BLOCK_TRANS);
    block_release(frame, slot, false);
    if (!cached && !frame->env->cache.slots[slot].holds) cache_slot_free(frame->env, slot);
    return 0;
}

DictObject* version_find(const SharedDb* s, uint32_t writer, uint32_t sequence) {
    for (DictObject* d = s->dicts; d; d = d->next) {
        const Version* v = version_of(d);
        if (v && v->writer == writer && v->dict->sequence == sequence) return d;
    }
    return nullptr;
}

// Which version each handle's transaction took up, so that the calls inside
// it bind that version without looking at the file again. An entry counts
// only for the transaction it was made in (same object, number and change
// number); entries of closed handles are never followed, only compared, and
// go with the versions they name.
struct Binding {
    const TransObject* trans;
    uint32_t number;
    uint32_t sequence;
    const SharedDb* shared;
    DictObject* version;
    const CompiledDict* sharedDict; // the shared dictionary a store takes, or null
    uint64_t parentStamp;           // the parent's commits and number when it was bound
};

// A store's binding also depends on its parent, where the shared dictionary
// lives: it holds while the parent's header image shows no later commit.
uint64_t parent_stamp(const DbHandleRec* db) {
    if (!db->parent || !db->parent->shared) return 0;
    const uint8_t* lh = db->parent->shared->logHeader;
    return uint64_t(le_get32(lh + LOG_COMMITS)) << 32 | le_get32(lh + LOG_TRANS_NUMBER);
}
std::mutex bindingsLock;
std::unordered_map<const DbHandleRec*, Binding> bindings;
// Raised (under the lock) by every change of the table. A thread keeps a copy
// of the entry it looked up last together with the count it read then: while
// the count is the same, the table still holds exactly that entry, so the
// copy answers as the table would, without the lock and the hash.
std::atomic<uint64_t> bindingsChanges{0};
struct LastBinding {
    const DbHandleRec* db = nullptr;
    uint64_t changes = 0;
    bool present = false; // the table had an entry for db
    Binding b{};
};
thread_local LastBinding t_lastBinding;

DictObject* binding_answer(const DbHandleRec* db, const Binding& b,
                           const CompiledDict** sharedDict) {
    const bool current = b.trans == db->trans.trans && b.number == db->trans.number &&
                         b.sequence == db->trans.localDictSeq && b.shared == db->shared &&
                         b.parentStamp == parent_stamp(db);
    if (current) *sharedDict = b.sharedDict;
    return current ? b.version : nullptr;
}

DictObject* binding_of(const DbHandleRec* db, const CompiledDict** sharedDict) {
    LastBinding& last = t_lastBinding;
    if (last.db == db && last.changes == bindingsChanges.load(std::memory_order_acquire))
        return last.present ? binding_answer(db, last.b, sharedDict) : nullptr;
    std::lock_guard<std::mutex> hold(bindingsLock);
    auto it = bindings.find(db);
    last.db = db;
    last.changes = bindingsChanges.load(std::memory_order_relaxed);
    last.present = it != bindings.end();
    if (!last.present) return nullptr;
    last.b = it->second;
    return binding_answer(db, last.b, sharedDict);
}

void binding_set(const DbHandleRec* db, DictObject* version, const CompiledDict* sharedDict) {
    std::lock_guard<std::mutex> hold(bindingsLock);
    bindings[db] = {db->trans.trans, db->trans.number, db->trans.localDictSeq, db->shared, version,
                    sharedDict, parent_stamp(db)};
    bindingsChanges.fetch_add(1, std::memory_order_release);
}

void bindings_forget(const DictObject* version) {
    std::lock_guard<std::mutex> hold(bindingsLock);
    std::erase_if(bindings, [version](const auto& e) { return e.second.version == version; });
    bindingsChanges.fetch_add(1, std::memory_order_release);
}

// A new version object of the shared state (found first from now on).
DictObject* version_attach(CallFrame* frame, Version* v) {
    auto* o = new (std::nothrow) DictObject{};
    if (!o) return nullptr;
    o->compiled = v;
    o->destroy = [](DictObject* d) {
        bindings_forget(d);
        if (Version* v = version_of(d)) delete v->dict;
        delete version_of(d);
        delete d;
    };
    registry_lock(frame);
    dict_object_attach(frame->db->shared, o);
    frame->db->shared->currentDict = o;
    registry_unlock(frame);
    return o;
}

// With no other handle of the file open, the versions other than the one
// this handle's new transaction takes up cannot be in use: they go.
void versions_prune(CallFrame* frame, SharedDb* s, DictObject* keep) {
    registry_lock(frame);
    if (s->useCount <= 1) {
        for (DictObject** p = &s->dicts; *p;) {
            DictObject* d = *p;
            const bool listedUnused = d->unusedPrev || d->unusedNext ||
                                      (frame->registry && frame->registry->unusedDictHead == d);
            if (d != keep && d->useCount == 0 && !listedUnused) {
                *p = d->next;
                if (s->currentDict == d) s->currentDict = keep;
                d->destroy(d);
            } else {
                p = &d->next;
            }
        }
    }
    registry_unlock(frame);
}

// Binds the version of the transaction's view, loading it when the process
// has none of that name. With no other handle of the file open, no other
// version can be in use: they go.
ErrorCode bind_view(CallFrame* frame) {
    DbHandleRec* db = frame->db;
    SharedDb* s = db->shared;
    const CompiledDict* sharedDict = nullptr;
    if (DictObject* o = binding_of(db, &sharedDict)) {
        dict_frame_bind(frame, version_of(o)->dict, sharedDict);
        return 0;
    }
    // A store takes the shared dictionary its catalog entry names first, so
    // that its own dictionary loads beside it.
    if (ErrorCode e = shared_store_bind(frame, &sharedDict)) return e;
    uint32_t writer = 0, sequence = 0;
    if (ErrorCode e = view_of(frame, &writer, &sequence)) return e;
    registry_lock(frame);
    DictObject* o = version_find(s, writer, sequence);
    registry_unlock(frame);
    if (!o) {
        auto* v = new (std::nothrow) Version{new (std::nothrow) CompiledDict{}, writer};
        ErrorCode e = !v || !v->dict ? ERR_MEMORY : dict_load(frame, v->dict);
        if (!e) {
            v->dict->sequence = sequence;
            if (!(o = version_attach(frame, v))) e = ERR_MEMORY;
        }
        if (e) {
            if (v) delete v->dict;
            delete v;
            return e;
        }
    }
    registry_lock(frame);
    s->currentDict = o;
    registry_unlock(frame);
    versions_prune(frame, s, o);
    binding_set(db, o, sharedDict);
    dict_frame_bind(frame, version_of(o)->dict, sharedDict);
    return 0;
}

} // namespace

// A transaction takes up the version of its view when it starts, and every
// call inside it binds that same version; outside a transaction a call sees
// the version last taken up.
ErrorCode seam_dict_bind(CallFrame* frame) {
    DbHandleRec* db = frame->db;
    if (db && db->shared && db->trans.trans) return bind_view(frame);
    const DictObject* d = frame->shared ? frame->shared->currentDict : nullptr;
    const CompiledDict* sharedDict =
        db && db->parent && frame->shared ? shared_store_last(frame->shared) : nullptr;
    dict_frame_bind(frame, d ? version_of(d)->dict : nullptr, sharedDict);
    return 0;
}

ErrorCode dict_publish(CallFrame* frame, CompiledDict* dict) {
    if (!dict) return ERR_BAD_ARGUMENT;
    DbHandleRec* db = frame ? frame->db : nullptr;
    auto* v = new (std::nothrow) Version{dict, 0};
    ErrorCode e = !v ? ERR_MEMORY : !db || db->trans.type != TRANS_UPDATE ? ERR_NO_TRANS : 0;
    if (!e) e = dict_store(frame, *dict);
    if (e) {
        delete dict;
        delete v;
        return e;
    }
    // A new change number whose high half is drawn at random: a version made
    // by an update that was rolled back never shares its name with a version
    // another process commits later under the same transaction number.
    SharedDb* s = db->shared;
    const uint32_t old = db->trans.localDictSeq;
    uint32_t sequence = 0;
    do {
        sequence =
            ((old + 1) & 0xFFFFu) | (uint32_t(random_range(&frame->env->random, 0, 0xFFFF)) << 16);
    } while (sequence == old);
    dict->sequence = sequence;
    v->writer = db->trans.number;
    DictObject* o = version_attach(frame, v);
    if (!o) {
        delete dict;
        delete v;
        return ERR_MEMORY;
    }
    // The commit writes the header image, and with it the new number.
    registry_lock(frame);
    le_put32(s->logHeader + LOG_LOCAL_DICT, sequence);
    registry_unlock(frame);
    db->trans.localDictSeq = sequence;
    db->trans.localDictChanged = true;
    binding_set(db, o, dict_frame_shared(frame));
    dict_frame_bind(frame, dict, dict_frame_shared(frame));
    return 0;
}

ErrorCode dict_install(CallFrame* frame, CompiledDict* dict) {
    if (!frame || !frame->db || !frame->db->shared || !dict) return ERR_BAD_ARGUMENT;
    DbHandleRec* db = frame->db;
    auto* v = new (std::nothrow) Version{dict, 0};
    if (!v) return ERR_MEMORY;
    // It takes the name of the version it stands in for.
    if (db->trans.trans) {
        if (ErrorCode e = view_of(frame, &v->writer, &dict->sequence)) {
            delete v;
            return e;
        }
    } else if (const DictObject* current = db->shared->currentDict) {
        v->writer = version_of(current)->writer;
        dict->sequence = version_of(current)->dict->sequence;
    }
    DictObject* o = version_attach(frame, v);
    if (!o) {
        delete v;
        return ERR_MEMORY;
    }
    if (db->trans.trans) binding_set(db, o, dict_frame_shared(frame));
    dict_frame_bind(frame, dict, dict_frame_shared(frame));
    return 0;
}
