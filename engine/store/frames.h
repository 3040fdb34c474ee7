// A frame of the store layer's own on a parent database, bound for a read
// (or an update) as an interface call binds it (joining the transaction the
// database takes part in, else in an implicit transaction of its own). It is left without
// emptying the environment's scratch pool, which the interface call around
// it still uses.
#pragma once

#include "core/frame.h"
#include "core/seams.h"

struct ParentRead {
    CallFrame frame;
    uint32_t implicit = 0;
    ErrorCode status = 0;
    bool ended = false;

    explicit ParentRead(DbHandleRec* db, uint8_t need = NEED_READ) {
        const uint16_t flags = need == NEED_UPDATE ? 5 | TFLAG_IMPLICIT : TFLAG_IMPLICIT;
        status = call_enter(db, 0, need, ENTER_IN_TRANSACTION, flags, &implicit, &frame);
    }
    ErrorCode end(ErrorCode result) {
        if (ended) return result;
        ended = true;
        result = call_end_implicit(&frame, implicit, result);
        seam_release_blocks(&frame);
        if (frame.holdsDb && frame.db && frame.db->useCount) --frame.db->useCount;
        frame.holdsDb = false;
        if (frame.lockDepth) {
            frame.lockDepth = 1;
            registry_unlock(&frame);
        }
        return result;
    }
    ~ParentRead() { end(0); }
    ParentRead(const ParentRead&) = delete;
    ParentRead& operator=(const ParentRead&) = delete;
};
