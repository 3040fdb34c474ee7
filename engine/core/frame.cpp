// The call frame: how every interface operation enters and leaves the engine.
#include <cstring>

#include "core/frame.h"
#include "core/heap.h"
#include "core/seams.h"

// call_exit uses the answer to decide whether an open update transaction gets mustAbort. Any error
// code not listed here falls to the default and marks the transaction, so a newly added code dooms
// it until it is named in this switch.
bool status_keeps_transaction(ErrorCode code) {
    if (code == 0 || error_is_status(code)) return true;
    switch (code) {
    case ERR_NOT_UNIQUE:
    case ERR_MUST_ABORT:
    case ERR_IO_LOCKED:
    case ERR_IO_ACCESS:
    case ERR_IO_PATH_NOT_FOUND:
    case ERR_OLD_VIEW:
    case ERR_READ_ONLY:
    case ERR_TRANS_STATE: return true;
    default: return false;
    }
}

// Binds only the environment and its registry, with no use count, lock or transaction. The frame
// is cleared before the environment is checked, so after a refusal call_exit finds null pointers
// instead of stack leftovers.
ErrorCode call_enter_env(DbEnv* env, CallFrame* frame) {
    if (!frame) return ERR_MEMORY;
    zero_fill(frame);
    if (!env || !env->registry) return ERR_MEMORY;
    frame->env = env;
    frame->registry = env->registry;
    return 0;
}

// A failure after the use count was raised is not undone here. holdsDb records the raise and
// call_exit takes it back, so call_exit has to follow a failed call_enter as well.
ErrorCode call_enter(DbHandle db, uint32_t container, uint8_t need, uint8_t enterFlags,
                     uint16_t transFlags, uint32_t* implicitTrans, CallFrame* frame) {
    if (implicitTrans) *implicitTrans = 0;
    if (!frame) return ERR_MEMORY;
    zero_fill(frame);
    if (!db || !db->env || !db->env->registry) return ERR_MEMORY;
    frame->env = db->env;
    frame->registry = db->env->registry;
    frame->db = db;
    ++db->useCount;
    frame->holdsDb = true;
    env_touch_database(db->env, db);

    if (container != 0) {
        if (ErrorCode e = seam_bind_container(frame, container)) return e;
    } else {
        frame->shared = db->shared;
    }
    if (ErrorCode e = seam_make_current(frame)) return e;
    if (need == NEED_NONE) return 0;

    DbHandleRec* d = frame->db; // a store binding may have re-bound the frame
    if (need != NEED_READ && (d->flags & DB_READ_ONLY)) return ERR_READ_ONLY;
    // With a transaction already open, nothing is started. For example, NEED_UPDATE inside a read
    // transaction ends in ERR_TRANS_STATE.
    if (d->trans.trans) {
        if (!(enterFlags & ENTER_IN_TRANSACTION)) return ERR_TRANS_ACTIVE;
        if (d->trans.type == TRANS_UPDATE && d->trans.trans->mustAbort) return ERR_MUST_ABORT;
        if (need == NEED_UPDATE && d->trans.type != TRANS_UPDATE) return ERR_TRANS_STATE;
        return seam_dict_bind(frame);
    }
    // A read may always start its own transaction. An update entered with ENTER_IN_TRANSACTION and
    // without TFLAG_IMPLICIT skips the block below and gets ERR_NO_TRANS.
    if (need == NEED_READ) transFlags |= TFLAG_IMPLICIT;
    if (!(enterFlags & ENTER_IN_TRANSACTION) || (transFlags & TFLAG_IMPLICIT)) {
        // The mask leaves only the lock wait: transFlags 0x0105 passes on 5 seconds.
        if (ErrorCode e = seam_trans_start_implicit(frame, need == NEED_READ ? TRANS_READ : TRANS_UPDATE,
                                                    uint8_t(transFlags & 0xFF)))
            return e;
        frame->implicitTrans = true;
        if (implicitTrans) *implicitTrans = 1;
        // Starting a read transaction bound the dictionaries of its view; an
        // update's number moved on after that, so it binds again.
        return need == NEED_READ ? 0 : seam_dict_bind(frame);
    }
    return ERR_NO_TRANS;
}

ErrorCode call_end_implicit(CallFrame* frame, uint32_t implicitTrans, ErrorCode result) {
    if (!frame || !implicitTrans || !frame->implicitTrans) return result;
    // Cleared before the commit or abort, so a second call for the same frame returns its result
    // unchanged.
    frame->implicitTrans = false;
    if (result != 0 && !error_is_status(result)) {
        seam_trans_abort_implicit(frame);
        return result;
    }
    ErrorCode c = seam_trans_commit_implicit(frame);
    return c ? c : result;
}

void call_exit(CallFrame* frame, ErrorCode* result) {
    if (!frame) return;
    ErrorCode r = result ? *result : 0;
    DbHandleRec* d = frame->db;
    // A null result pointer counts as success and marks nothing.
    if (d && !status_keeps_transaction(r) && d->trans.trans && d->trans.type == TRANS_UPDATE)
        d->trans.trans->mustAbort = 1;
    if (frame->env) pool_reset(&frame->env->scratch, nullptr);
    seam_release_blocks(frame);
    frame->container = nullptr;
    std::memset(frame->dictTables, 0, sizeof frame->dictTables);
    if (frame->holdsDb && d && d->useCount) --d->useCount;
    frame->holdsDb = false;
    if (frame->lockDepth) {
        // One unlock at depth 1 releases the mutex however deeply the call had nested its lock
        // requests.
        frame->lockDepth = 1;
        registry_unlock(frame);
    }
}
