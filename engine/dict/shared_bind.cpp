// A store's shared dictionary: bound at transaction start, brought up to
// date in an update transaction of the store.
#include <mutex>
#include <unordered_map>

#include "core/seams.h"
#include "dict/build.h"
#include "dict/shared.h"
#include "file/trans.h"
#include "platform/byteorder.h"
#include "store/frames.h"
#include "store/store.h"

namespace {

// A store whose transaction must take up a newer shared version.
struct Pending {
    const TransObject* trans;
    uint32_t version;
};

std::mutex lock;
std::unordered_map<const DbHandleRec*, Pending> pending;
std::unordered_map<const SharedDb*, const CompiledDict*> last;

// Numbers defined both locally and in the shared dictionary.
bool conflicts(const CompiledDict* local, const CompiledDict* shared) {
    if (!local || !shared) return false;
    for (uint32_t n = 1; n < LOCAL_DICTIONARY; ++n)
        if (dict_defines(local, uint16_t(n)) && dict_defines(shared, uint16_t(n))) return true;
    return false;
}

} // namespace

ErrorCode shared_store_bind(CallFrame* frame, const CompiledDict** out) {
    *out = nullptr;
    DbHandleRec* st = frame->db;
    if (!st || !st->parent) return 0;
    // Every transaction start decides afresh, so no mark outlives its
    // transaction (nor a closed handle whose address comes back).
    {
        std::lock_guard<std::mutex> hold(lock);
        pending.erase(st);
    }
    StoreEntry entry{};
    SharedRecord rec;
    {
        ParentRead pr(st->parent);
        ErrorCode e = pr.status;
        if (!e) e = store_catalog_read(&pr.frame, st->container, &entry);
        if (!e && entry.dictionary) e = shared_record_read(&pr.frame, entry.dictionary, &rec);
        if ((e = pr.end(e))) return e;
    }
    if (!entry.dictionary) return 0;
    if (!entry.hasVersion) return ERR_STORE_ENTRY_INCOMPLETE;
    ErrorCode e = 0;
    const CompiledDict* d = shared_compiled(rec.stream, &e);
    if (!d) return e;
    const bool current = st->trans.sharedDictSeq == rec.version && entry.version == rec.version;
    std::lock_guard<std::mutex> hold(lock);
    if (!current) {
        if ((st->flags & DB_READ_ONLY) || st->trans.type != TRANS_UPDATE)
            return ERR_SHARED_OUTDATED;
        pending[st] = {st->trans.trans, rec.version};
    }
    last[st->shared] = d;
    *out = d;
    return 0;
}

const CompiledDict* shared_store_last(const SharedDb* s) {
    std::lock_guard<std::mutex> hold(lock);
    auto it = last.find(s);
    return it == last.end() ? nullptr : it->second;
}

// Runs once the store's update transaction has begun: the new shared version
// is bound already; the store's own definitions are checked against it, the
// logical files of its containers and indexes made, the local dictionary
// recompiled and the version recorded in the store and in its catalog entry.
ErrorCode seam_dict_sync(CallFrame* frame) {
    DbHandleRec* st = frame->db;
    Pending p{};
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = pending.find(st);
        if (it == pending.end()) return 0;
        p = it->second;
        pending.erase(it);
    }
    if (p.trans != st->trans.trans || !st->parent) return 0;
    if (st->parent->trans.trans) return ERR_PARENT_IN_TRANS;
    const CompiledDict* shared = dict_frame_shared(frame);
    if (conflicts(dict_frame_local(frame), shared)) return ERR_NUMBER_IN_SHARED;
    if (ErrorCode e = dict_compile(frame)) return e;
    if (ErrorCode e = dict_files_for(frame, shared)) return e;
    registry_lock(frame);
    le_put32(st->shared->logHeader + LOG_SHARED_DICT, p.version);
    registry_unlock(frame);
    st->trans.sharedDictSeq = p.version;
    st->trans.sharedDictChanged = true;
    ParentRead pu(st->parent, NEED_UPDATE);
    ErrorCode e = pu.status;
    if (!e) e = store_catalog_version_set(&pu.frame, st->container, p.version);
    return pu.end(e);
}
